/*
 * Cuts the text at its first NUL and converts it, first passing text that fails
 * zyl::is_well_formed_utf8 through zyl::well_formed_utf8.
 */
#include "plugin/MessageText.h"

#include <string>

#include "model/message_excerpt.h"

namespace
{
juce::String fromWellFormed(std::string_view utf8)
{
  return juce::String(juce::CharPointer_UTF8(utf8.data()), juce::CharPointer_UTF8(utf8.data() + utf8.size()));
}
} // namespace

juce::String messageText(std::string_view utf8)
{
  // Without a NUL, find returns npos and substr keeps the whole view.
  utf8 = utf8.substr(0, utf8.find('\0'));
  if (zyl::is_well_formed_utf8(utf8))
    return fromWellFormed(utf8);
  return fromWellFormed(zyl::well_formed_utf8(utf8));
}
