#include "plugin/StateBlock.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "model/message_excerpt.h"

namespace state_block
{
namespace
{
constexpr std::uint32_t kMagic = 0x21324356; // "VC2!" as the framework writes it
constexpr size_t kHeaderBytes = 8;

// ASCII letters and digits, whatever the locale.
bool isAsciiDigit(unsigned char c)
{
  return c >= '0' && c <= '9';
}
bool isAsciiHexDigit(unsigned char c)
{
  return isAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
bool isAsciiAlphanumeric(unsigned char c)
{
  return isAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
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
// Whether every '&' starts a reference closed by ';': a name, "#" and decimal
// digits, or "#x" and hexadecimal digits. The parser steps past whatever ends
// a hexadecimal reference, its zero terminator included, so "&#X" at the very
// end of the text makes it read past the text.
bool referencesAreClosed(const char* text, size_t length)
{
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length; ++i)
  {
    if (s[i] != '&')
      continue;
    size_t j = i + 1;
    const bool numeric = j < length && s[j] == '#';
    const bool hex = numeric && j + 1 < length && (s[j + 1] == 'x' || s[j + 1] == 'X');
    j += numeric ? (hex ? 2 : 1) : 0;
    const size_t first = j;
    while (j < length && (hex ? isAsciiHexDigit(s[j]) : (numeric ? isAsciiDigit(s[j]) : isAsciiAlphanumeric(s[j]))))
      ++j;
    if (j == first || j == length || s[j] != ';')
      return false;
    i = j;
  }
  return true;
}

// Whether a processing instruction follows anything but leading white space
// (the XML declaration): the parser skips one that comes before text in an
// element's content and then steps back to it, for ever.
bool hasLaterProcessingInstruction(const juce::String& text)
{
  const int start = text.length() - text.trimStart().length();
  const int first = text.indexOf("<?");
  if (first < 0)
    return false;
  return first != start || text.indexOf(start + 2, "<?") >= 0;
}

// Bytes the framework's writer gives an ASCII character of an attribute
// value: the character, or the reference it escapes it as.
constexpr size_t writtenLength(std::uint32_t c)
{
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return 1;
  for (const char plain : " .,;:-()_+=?!$#@[]/|*%~{}'\\")
    if (plain != 0 && c == static_cast<unsigned char>(plain))
      return 1;
  switch (c)
  {
    case '&':
      return 5; // "&amp;"
    case '"':
      return 6; // "&quot;"
    case '<':
    case '>':
      return 4; // "&lt;", "&gt;"
    default:
      return c < 10 ? 4 : (c < 100 ? 5 : 6); // "&#9;", "&#10;", "&#127;"
  }
}

struct WrittenLengths
{
  unsigned char of[128] = {};
  constexpr WrittenLengths()
  {
    for (std::uint32_t c = 0; c < 128; ++c)
      of[c] = static_cast<unsigned char>(writtenLength(c));
  }
};
constexpr WrittenLengths kWritten;

// It writes every character beyond ASCII as a decimal reference, and no
// character of its strings has more than seven digits.
constexpr size_t kWrittenBeyondAscii = 10;

std::uint32_t digitValue(char c)
{
  return static_cast<std::uint32_t>(c >= '0' && c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10) & 0xFu;
}

// A reference at s[i] ('&'), as the parser reads it: the character it stands
// for (none for 0) and where its ';' is (n when there is none). `known` is
// false for a name the parser does not read (refused elsewhere).
struct Reference
{
  bool known;
  std::uint32_t character;
  size_t end;
};

Reference readReference(const char* s, size_t i, size_t n)
{
  size_t end = i + 1;
  while (end < n && s[end] != ';')
    ++end;
  const char* name = s + i + 1;
  const size_t length = end - i - 1;
  const auto is = [&](const char* entity)
  {
    if (std::strlen(entity) != length)
      return false;
    for (size_t k = 0; k < length; ++k)
      if ((name[k] | 0x20) != entity[k])
        return false;
    return true;
  };
  if (is("amp"))
    return {true, '&', end};
  if (is("quot"))
    return {true, '"', end};
  if (is("apos"))
    return {true, '\'', end};
  if (is("lt"))
    return {true, '<', end};
  if (is("gt"))
    return {true, '>', end};
  if (length > 1 && name[0] == '#')
  {
    // The parser keeps the low 32 bits of the number.
    std::uint64_t code = 0;
    const bool hex = (name[1] | 0x20) == 'x';
    for (size_t k = hex ? 2 : 1; k < length; ++k)
      code = hex ? (code << 4) | digitValue(name[k]) : code * 10 + digitValue(name[k]);
    return {true, static_cast<std::uint32_t>(code), end};
  }
  return {false, 0, end};
}

// Bytes the next save writes for the value that this text, between its quotes,
// reads as, each reference counted as at least its own text (see
// kMaxValueBytes).
size_t writtenValueLength(const char* s, size_t n)
{
  size_t total = 0;
  for (size_t i = 0; i < n;)
  {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80)
    {
      for (++i; i < n && (static_cast<unsigned char>(s[i]) & 0xC0u) == 0x80u; ++i)
        ;
      total += kWrittenBeyondAscii;
      continue;
    }
    if (c != '&')
    {
      total += kWritten.of[c];
      ++i;
      continue;
    }
    const Reference reference = readReference(s, i, n);
    if (!reference.known)
    {
      total += reference.end - i;
      i = reference.end;
      continue;
    }
    const std::uint32_t character = reference.character;
    const size_t written = character == 0 ? 0 : (character < 0x80 ? kWritten.of[character] : kWrittenBeyondAscii);
    total += std::max(written, std::min(reference.end + 1, n) - i);
    i = reference.end + 1;
  }
  return total;
}

// The value this text reads as, when it is ASCII of at most `limit` bytes.
std::optional<std::string> asciiValue(const char* s, size_t n, size_t limit)
{
  std::string value;
  for (size_t i = 0; i < n;)
  {
    auto c = static_cast<std::uint32_t>(static_cast<unsigned char>(s[i]));
    size_t next = i + 1;
    if (c == '&')
    {
      const Reference reference = readReference(s, i, n);
      if (!reference.known)
        return std::nullopt;
      c = reference.character;
      next = reference.end + 1;
    }
    if (c >= 0x80 || value.size() == limit)
      return std::nullopt;
    if (c != 0)
      value.push_back(static_cast<char>(c));
    i = next;
  }
  return value;
}

// One pass over the text as the parser reads it, counting what the bounds
// limit and the text the next save writes from it: the elements and
// attributes of the value tree built from it, with the values escaped as the
// framework's writer escapes them. It follows the parser's own reading rather
// than the XML standard's: white space and comments may stand between a
// tag's attributes and after its '<', a closing tag ends at the first '>'
// whatever its name, and nothing after the document element is read.
// Whatever the parser would refuse or read otherwise is refused, so a text
// this takes is parsed just as it was scanned.
//
// What the next save adds (NextSave) is counted at its largest: a parameter's
// value as the longer of its own and the longest number, a path as the longer
// of its own and the longest path, and a child for each parameter no child
// names. So the state the next save writes counts no more than this one, and
// is taken in its turn.
class StructureScan
{
public:
  StructureScan(const char* text, size_t length, const NextSave& next)
  : s_(text)
  , n_(length)
  , next_(next)
  , named_(next.parameterCount, false)
  , pathsSet_(next.pathCount, false)
  {
  }

  bool withinBounds()
  {
    // The XML declaration and any comment before the document element.
    if (!skipSpace() || !at('<') || !startTag())
      return false;
    while (open_ > 0)
    {
      if (!skipSpace() || pos_ == n_)
        return false;
      if (!at('<'))
      {
        // Text up to the next markup; its references hold no '<' (see
        // referencesAreClosed).
        const auto next = find("<", pos_);
        if (next == n_)
          return false;
        pos_ = next;
      }
      else if (at("</"))
      {
        const auto end = find(">", pos_ + 2);
        if (end == n_)
          return false;
        pos_ = end + 1;
        --open_;
      }
      else if (at("<![CDATA["))
      {
        const auto end = find("]]>", pos_ + 9);
        if (end == n_ || ++elements_ > kMaxElements)
          return false;
        pos_ = end + 3;
      }
      else if (!startTag())
        return false;
    }
    addWhatTheNextSaveAdds();
    return elements_ <= kMaxElements && attributes_ <= kMaxAttributes && written_ <= kMaxTextBytes;
  }

private:
  // The parser's name characters, ASCII only: it reads later ones as letters
  // or not by the locale.
  static bool isNameChar(unsigned char c)
  {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
  }
  // ASCII white space, which every locale counts as such.
  static bool isSpace(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

  bool at(char c) const { return pos_ < n_ && s_[pos_] == c; }
  bool at(const char* markup) const
  {
    const size_t length = std::strlen(markup);
    return n_ - pos_ >= length && std::memcmp(s_ + pos_, markup, length) == 0;
  }
  // Where the markup next starts at or after `from`, or n_.
  size_t find(const char* markup, size_t from) const
  {
    const size_t length = std::strlen(markup);
    for (size_t i = from; i + length <= n_; ++i)
    {
      const void* first = std::memchr(s_ + i, markup[0], n_ - i - length + 1);
      if (first == nullptr)
        break;
      i = static_cast<size_t>(static_cast<const char*>(first) - s_);
      if (std::memcmp(s_ + i, markup, length) == 0)
        return i;
    }
    return n_;
  }
  size_t nameEnd(size_t from) const
  {
    while (from < n_ && isNameChar(static_cast<unsigned char>(s_[from])))
      ++from;
    return from;
  }

  // White space, comments and processing instructions, as the parser skips
  // them between markup; false when one is not closed.
  bool skipSpace()
  {
    for (;;)
    {
      while (pos_ < n_ && isSpace(static_cast<unsigned char>(s_[pos_])))
        ++pos_;
      size_t end;
      if (at("<!--"))
        end = find("-->", pos_ + 4) + 3;
      else if (at("<?"))
        end = find("?>", pos_ + 2) + 2;
      else
        return true;
      if (end > n_)
        return false;
      pos_ = end;
    }
  }

  // A start tag at '<': its name and attributes, up to its '>' or '/>'.
  bool startTag()
  {
    ++pos_;
    if (nameEnd(pos_) == pos_ && !skipSpace())
      return false;
    const size_t name = pos_;
    pos_ = nameEnd(pos_);
    if (pos_ == name || ++elements_ > kMaxElements || open_ + 1 > kMaxDepth)
      return false;
    // "<name" and "></name>", or "/>".
    written_ += 2 * (pos_ - name) + 5;
    tag_ = Tag{};
    tag_.level = open_;
    for (;;)
    {
      if (!skipSpace())
        return false;
      const bool closed = at("/>");
      if (closed || at('>'))
      {
        pos_ += closed ? 2 : 1;
        open_ += closed ? 0 : 1;
        if (tag_.level == 1)
          endParameterChild();
        return true;
      }
      if (!attribute())
        return false;
    }
  }

  // name, '=' and a quoted value, with white space between them.
  bool attribute()
  {
    const size_t name = pos_;
    pos_ = nameEnd(pos_);
    const size_t nameLength = pos_ - name;
    // The value tree reads a "base64:" attribute as binary data of the size
    // written before the value's first '.', allocated before the data is read:
    // "2000000000." takes 2 GB, "-1." throws out of the restore. The
    // plug-in's tree holds no binary property.
    static constexpr char kBinary[] = "base64:";
    if (nameLength == 0 || ++attributes_ > kMaxAttributes ||
        (nameLength >= sizeof(kBinary) - 1 && std::memcmp(s_ + name, kBinary, sizeof(kBinary) - 1) == 0))
      return false;
    if (!skipSpace() || !at('='))
      return false;
    ++pos_;
    if (!skipSpace() || !(at('"') || at('\'')))
      return false;
    const char quote[] = {s_[pos_], 0};
    const size_t end = find(quote, pos_ + 1);
    if (end == n_)
      return false;
    const size_t value = writtenValueLength(s_ + pos_ + 1, end - pos_ - 1);
    if (value > kMaxValueBytes)
      return false;
    // ' name="value"'
    written_ += nameLength + 4 + value;
    if (tag_.level == 0)
      pathValue(name, nameLength, value);
    else if (tag_.level == 1)
      parameterAttribute(name, nameLength, s_ + pos_ + 1, end - pos_ - 1, value);
    pos_ = end + 1;
    return true;
  }

  bool named(size_t name, size_t length, const char* as) const
  {
    return std::strlen(as) == length && std::memcmp(s_ + name, as, length) == 0;
  }

  // A path the save sets on the document element, counted at its longest.
  void pathValue(size_t name, size_t length, size_t value)
  {
    for (size_t k = 0; k < next_.pathCount; ++k)
      if (named(name, length, next_.pathAttributes[k]))
      {
        pathsSet_[k] = true;
        written_ += std::max(value, kLongestPath) - value;
      }
  }

  // An attribute of a child of the document element: its id (the last one
  // is the one the tree keeps) and its values.
  void parameterAttribute(size_t name, size_t length, const char* text, size_t textLength, size_t value)
  {
    if (named(name, length, "id"))
      tag_.id = asciiValue(text, textLength, kLongestId);
    else if (named(name, length, "value"))
    {
      ++tag_.values;
      tag_.valuesShortOfNumber += std::max(value, kMaxNumberBytes) - value;
    }
  }

  // A child naming a parameter: its values counted at their longest, and one
  // added when it has none.
  void endParameterChild()
  {
    if (!tag_.id)
      return;
    for (size_t k = 0; k < next_.parameterCount; ++k)
      if (*tag_.id == next_.parameterIds[k])
      {
        named_[k] = true;
        if (tag_.values > 0)
          written_ += tag_.valuesShortOfNumber;
        else
        {
          written_ += kWrittenValue;
          ++attributes_;
        }
        return;
      }
  }

  // A child for each parameter that no child names, and each path not set.
  void addWhatTheNextSaveAdds()
  {
    for (size_t k = 0; k < next_.parameterCount; ++k)
      if (!named_[k])
      {
        ++elements_;
        attributes_ += 2;
        // <PARAM id="..." value="..."/> as counted above
        written_ += 2 * std::strlen("PARAM") + 5 + std::strlen(" id=\"\"") +
                    writtenValueLength(next_.parameterIds[k], std::strlen(next_.parameterIds[k])) + kWrittenValue;
      }
    for (size_t k = 0; k < next_.pathCount; ++k)
      if (!pathsSet_[k])
      {
        ++attributes_;
        written_ += std::strlen(next_.pathAttributes[k]) + 4 + kLongestPath;
      }
  }

  static constexpr size_t kLongestPath = 6 * kMaxPathBytes;
  static constexpr size_t kWrittenValue = std::char_traits<char>::length(" value=\"\"") + kMaxNumberBytes;
  // Longer than any parameter's id.
  static constexpr size_t kLongestId = 64;

  // The start tag being read: its level (0 for the document element) and, for
  // a child of it, its id and values.
  struct Tag
  {
    int level = 0;
    std::optional<std::string> id;
    int values = 0;
    size_t valuesShortOfNumber = 0;
  };

  const char* const s_;
  const size_t n_;
  const NextSave& next_;
  std::vector<bool> named_;
  std::vector<bool> pathsSet_;
  Tag tag_;
  size_t pos_ = 0;
  // The next save's text, from its XML declaration on.
  size_t written_ = std::strlen("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  int open_ = 0;
  int elements_ = 0;
  int attributes_ = 0;
};

// A document type declaration defines entities that the parser expands into
// markup and parses again, from a copy of its own with the same fault; a saved
// state never holds one.
bool declaresDocumentType(const juce::String& text)
{
  return text.contains("<!DOCTYPE");
}
} // namespace

bool structureWithinBounds(const char* text, size_t length, const NextSave& next)
{
  return StructureScan(text, length, next).withinBounds();
}

bool isValidUtf8(const char* text, size_t length)
{
  const std::string_view bytes(text, length);
  return bytes.find('\0') == std::string_view::npos && zyl::is_well_formed_utf8(bytes);
}

std::optional<juce::String> xmlText(const void* data, int sizeInBytes)
{
  if (data == nullptr || sizeInBytes < 0 || static_cast<size_t>(sizeInBytes) <= kHeaderBytes)
    return std::nullopt;
  const auto* bytes = static_cast<const unsigned char*>(data);
  const auto size = static_cast<size_t>(sizeInBytes);
  if (juce::ByteOrder::littleEndianInt(bytes) != kMagic)
    return std::nullopt;
  const size_t length = juce::ByteOrder::littleEndianInt(bytes + 4);
  // The text and its zero byte lie inside the block.
  if (length == 0 || length > kMaxTextBytes || length > size - kHeaderBytes - 1 || bytes[kHeaderBytes + length] != 0)
    return std::nullopt;
  const char* text = reinterpret_cast<const char*>(bytes + kHeaderBytes);
  if (!isValidUtf8(text, length))
    return std::nullopt;
  return juce::String::fromUTF8(text, static_cast<int>(length));
}

std::unique_ptr<juce::XmlElement> parse(const void* data, int sizeInBytes, const NextSave& next)
{
  const auto text = xmlText(data, sizeInBytes);
  if (!text)
    return nullptr;
  // The structure first: it refuses a deep or wide document at its first
  // element beyond a bound.
  const char* utf8 = text->toRawUTF8();
  const size_t length = text->getNumBytesAsUTF8();
  if (!structureWithinBounds(utf8, length, next) || declaresDocumentType(*text) ||
      hasLaterProcessingInstruction(*text) || !referencesAreClosed(utf8, length))
    return nullptr;
  juce::XmlDocument document(*text);
  auto root = document.getDocumentElement();
  // Also refuses what the parser carries on past (a bad escape, an unknown entity).
  if (root == nullptr || document.getLastParseError().isNotEmpty() || !endsWithRootElement(*text, *root))
    return nullptr;
  return root;
}

} // namespace state_block
