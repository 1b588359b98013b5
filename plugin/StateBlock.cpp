#include "plugin/StateBlock.h"

#include <cstdint>
#include <cstring>

namespace state_block
{
namespace
{
constexpr std::uint32_t kMagic = 0x21324356; // "VC2!" as the framework writes it
constexpr size_t kHeaderBytes = 8;

std::uint32_t littleEndian32(const unsigned char* p)
{
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Whether the text ends where its root element ends: the parser stops quietly
// at the end of its input, inside an attribute list or a child's closing tag
// included, so a document cut short has to be recognised by its end.
bool endsWithRootElement(const juce::String& text, const juce::XmlElement& root)
{
  const auto trimmed = text.trimEnd();
  if (trimmed.endsWith("</" + root.getTagName() + ">"))
    return true;
  // Only an element without content may close itself.
  return root.getNumChildElements() == 0 && trimmed.endsWith("/>");
}
} // namespace

bool isValidUtf8(const char* text, size_t length)
{
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length)
  {
    const unsigned char c = s[i];
    if (c == 0)
      return false;
    if (c < 0x80)
    {
      ++i;
      continue;
    }
    size_t extra;
    std::uint32_t code;
    if (c >= 0xC2 && c <= 0xDF)
    {
      extra = 1;
      code = c & 0x1Fu;
    }
    else if (c >= 0xE0 && c <= 0xEF)
    {
      extra = 2;
      code = c & 0x0Fu;
    }
    else if (c >= 0xF0 && c <= 0xF4)
    {
      extra = 3;
      code = c & 0x07u;
    }
    else
      return false; // a continuation byte, an overlong lead (C0, C1) or beyond U+10FFFF (F5 and up)
    if (length - i <= extra)
      return false;
    for (size_t k = 1; k <= extra; ++k)
    {
      if ((s[i + k] & 0xC0u) != 0x80u)
        return false;
      code = (code << 6) | (s[i + k] & 0x3Fu);
    }
    const std::uint32_t smallest = extra == 1 ? 0x80u : (extra == 2 ? 0x800u : 0x10000u);
    if (code < smallest || code > 0x10FFFFu || (code >= 0xD800u && code <= 0xDFFFu))
      return false;
    i += extra + 1;
  }
  return true;
}

std::optional<juce::String> xmlText(const void* data, int sizeInBytes)
{
  if (data == nullptr || sizeInBytes < 0 || static_cast<size_t>(sizeInBytes) <= kHeaderBytes)
    return std::nullopt;
  const auto* bytes = static_cast<const unsigned char*>(data);
  const auto size = static_cast<size_t>(sizeInBytes);
  if (littleEndian32(bytes) != kMagic)
    return std::nullopt;
  const size_t length = littleEndian32(bytes + 4);
  // The text and its zero byte lie inside the block.
  if (length == 0 || length > size - kHeaderBytes - 1 || bytes[kHeaderBytes + length] != 0)
    return std::nullopt;
  const char* text = reinterpret_cast<const char*>(bytes + kHeaderBytes);
  if (!isValidUtf8(text, length))
    return std::nullopt;
  return juce::String::fromUTF8(text, static_cast<int>(length));
}

std::unique_ptr<juce::XmlElement> parse(const void* data, int sizeInBytes)
{
  const auto text = xmlText(data, sizeInBytes);
  if (!text)
    return nullptr;
  juce::XmlDocument document(*text);
  auto root = document.getDocumentElement();
  // Also refuses what the parser carries on past (a bad escape, an unknown entity).
  if (root == nullptr || document.getLastParseError().isNotEmpty() || !endsWithRootElement(*text, *root))
    return nullptr;
  return root;
}

} // namespace state_block
