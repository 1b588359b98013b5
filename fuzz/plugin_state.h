#pragma once
// Saved-state blocks for the state target and its seeds, framed as the
// framework's copyXmlToBinary frames them: "VC2!", the text's length (little
// endian), the XML on one line and a zero byte.

#include <cstdint>
#include <string>

#include <juce_core/juce_core.h>

namespace zyl_fuzz
{

inline std::string frameState(const std::string& text)
{
  std::string block = "VC2!";
  const auto length = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i)
    block.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  return block + text + '\0';
}

inline std::string stateBlock(const juce::XmlElement& xml)
{
  return frameState(xml.toString(juce::XmlElement::TextFormat().singleLine()).toStdString());
}

} // namespace zyl_fuzz
