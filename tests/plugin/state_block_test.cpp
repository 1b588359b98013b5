// The saved-state wrapper and the document's structure are checked before the
// framework's XML parser sees them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/StateBlock.h"

namespace
{
using Bytes = std::vector<unsigned char>;

Bytes wrap(const std::string& text, bool terminated = true, std::int64_t declaredLength = -1)
{
  const auto length = static_cast<std::uint32_t>(declaredLength < 0 ? text.size() : declaredLength);
  Bytes block = {'V', 'C', '2', '!'};
  for (int i = 0; i < 4; ++i)
    block.push_back(static_cast<unsigned char>((length >> (8 * i)) & 0xFF));
  block.insert(block.end(), text.begin(), text.end());
  if (terminated)
    block.push_back(0);
  return block;
}

std::unique_ptr<juce::XmlElement> parse(const Bytes& block)
{
  return state_block::parse(block.data(), static_cast<int>(block.size()));
}

// A state as the processor writes it, with a path that needs multi-byte UTF-8.
juce::MemoryBlock savedState()
{
  juce::XmlElement root("PARAMS");
  root.setAttribute("modelPath", juce::String::fromUTF8("/home/g/Verst\xc3\xa4rker \xe2\x9c\x93 \xf0\x9f\x8e\xb8.zyl"));
  root.setAttribute("irPath", "");
  for (const char* id : {"input", "gate", "bass", "mid", "treble", "presence", "output", "cabOn", "tunerOn"})
  {
    auto* param = root.createNewChildElement("PARAM");
    param->setAttribute("id", id);
    param->setAttribute("value", 0.5);
  }
  juce::MemoryBlock block;
  juce::AudioProcessor::copyXmlToBinary(root, block);
  return block;
}

Bytes bytesOf(const juce::MemoryBlock& block)
{
  const auto* p = static_cast<const unsigned char*>(block.getData());
  return Bytes(p, p + block.getSize());
}

TEST(StateBlock, ReadsWhatTheFrameworkWrites)
{
  const auto block = bytesOf(savedState());
  const auto xml = parse(block);
  ASSERT_NE(xml, nullptr);
  EXPECT_EQ(xml->getTagName(), "PARAMS");
  EXPECT_EQ(xml->getNumChildElements(), 9);
  EXPECT_EQ(xml->getStringAttribute("modelPath").toStdString(),
            "/home/g/Verst\xc3\xa4rker \xe2\x9c\x93 \xf0\x9f\x8e\xb8.zyl");

  // Bytes after the block's own end (a host's padding) do not matter; an
  // element that closes itself is complete.
  auto padded = block;
  padded.insert(padded.end(), {0, 0, 7});
  EXPECT_NE(parse(padded), nullptr);
  EXPECT_NE(parse(wrap("<PARAMS a=\"1\"/>")), nullptr);
}

// What the framework writes for text that needs escaping reads back whole.
TEST(StateBlock, ReadsClosedReferences)
{
  juce::XmlElement root("PARAMS");
  const auto path = juce::String("/home/g/a & b \"<c>\" 'd'\t.zyl");
  root.setAttribute("modelPath", path);
  root.addTextElement("x & y < z");
  juce::MemoryBlock block;
  juce::AudioProcessor::copyXmlToBinary(root, block);
  const auto xml = parse(bytesOf(block));
  ASSERT_NE(xml, nullptr);
  EXPECT_EQ(xml->getStringAttribute("modelPath"), path);
  EXPECT_EQ(xml->getAllSubText(), "x & y < z");

  const auto references = parse(wrap("<P a=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#X43;\"/>"));
  ASSERT_NE(references, nullptr);
  EXPECT_EQ(references->getStringAttribute("a"), "&<>\"'ABC");
}

TEST(StateBlock, RefusesMalformedWrappersAndText)
{
  const struct
  {
    const char* name;
    Bytes block;
  } cases[] = {
    // Ends inside a quoted value after a byte that starts a four-byte sequence:
    // the framework's parser would read past the block.
    {"cut multi-byte sequence", wrap(std::string("<P a=\"") + '\xF6')},
    {"cut multi-byte sequence, no terminator", wrap(std::string("<P a=\"") + '\xF6', false)},
    {"empty", {}},
    {"header only", wrap("", false)},
    {"not the magic", [] { auto b = wrap("<P/>"); b[0] = 'X'; return b; }()},
    {"declared length zero", wrap("<P/>", true, 0)},
    {"declared length beyond the block", wrap("<P/>", true, 1000)},
    {"declared length at 4 GB", wrap("<P/>", true, 0xFFFFFFFFll)},
    {"no zero byte after the text", wrap("<P/>", false)},
    {"zero byte inside the text", wrap(std::string("<P a=\"x\0y\"/>", 12))},
    {"overlong slash", wrap(std::string("<P a=\"\xC0\xAF\"/>"))},
    {"surrogate", wrap(std::string("<P a=\"\xED\xA0\x80\"/>"))},
    {"beyond U+10FFFF", wrap(std::string("<P a=\"\xF5\x80\x80\x80\"/>"))},
    {"stray continuation byte", wrap(std::string("<P a=\"\x80\"/>"))},
    {"missing continuation byte", wrap(std::string("<P a=\"\xE2\x9C\"/>"))},
    {"not XML", wrap("just text")},
    {"unknown entity", wrap("<P a=\"&nope;\"/>")},
    {"unclosed attribute list", wrap("<P a=\"1\"")},
    {"unclosed element", wrap("<P><C/>")},
    {"child cut in its closing tag", wrap("<P><C></")},
    // The parser steps past the end of a hexadecimal reference that the text
    // ends in, and reads past the block.
    {"hexadecimal reference at the very end", wrap("<C&#X")},
    {"hexadecimal reference ending the content", wrap("<P>&#x4")},
    {"hexadecimal reference ending an attribute", wrap("<P a=\"&#x41")},
    {"reference without its semicolon", wrap("<P a=\"&#65 \"/>")},
    {"decimal reference with a letter", wrap("<P a=\"&#6a;\"/>")},
    {"empty hexadecimal reference", wrap("<P a=\"&#x;\"/>")},
    {"bare ampersand", wrap("<P a=\"x & y\"/>")},
    // The parser skips the instruction before the text, steps back to it, and
    // so on for ever.
    {"processing instruction before text", wrap("<P><?x?>a</P>")},
    {"second declaration", wrap("<?xml version=\"1.0\"?><?xml version=\"1.0\"?><P/>")},
    // Entities that expand to markup ending in a cut reference.
    {"document type", wrap("<!DOCTYPE P [<!ENTITY e \"<C&#38;#X\">]><P>&e;</P>")},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.block), nullptr);
  }
  EXPECT_EQ(state_block::parse(nullptr, 100), nullptr);
  const auto good = wrap("<P/>");
  EXPECT_EQ(state_block::parse(good.data(), -1), nullptr);
}

// A project file cut short on disk: every shorter block is refused, whether
// its length field still declares the whole text or was made to fit.
TEST(StateBlock, RefusesEveryTruncation)
{
  const auto block = bytesOf(savedState());
  const std::string text(reinterpret_cast<const char*>(block.data()) + 8, block.size() - 9);
  for (size_t size = 0; size < block.size() - 1; ++size)
  {
    SCOPED_TRACE(size);
    ASSERT_EQ(state_block::parse(block.data(), static_cast<int>(size)), nullptr);
  }
  for (size_t length = 1; length < text.size(); ++length)
  {
    SCOPED_TRACE(length);
    const auto cut = text.substr(0, length);
    // Only cuts that leave valid UTF-8 reach the parser.
    if (state_block::isValidUtf8(cut.data(), cut.size()))
    {
      ASSERT_EQ(parse(wrap(cut)), nullptr);
    }
  }
}

std::string repeated(const std::string& piece, size_t count)
{
  if (piece.size() == 1)
    return std::string(count, piece[0]);
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i)
    out += piece;
  return out;
}

// levels of nested elements, the innermost holding `inner`.
std::string nested(size_t levels, const std::string& inner = "")
{
  return repeated("<a>", levels) + inner + repeated("</a>", levels);
}

// A document element holding `inner`, padded with a comment to exactly `bytes`.
std::string textOfLength(size_t bytes, const std::string& inner = "")
{
  const std::string bare = "<P>" + inner + "<!---->" + "</P>";
  return "<P>" + inner + "<!--" + std::string(bytes - bare.size(), 'x') + "-->" + "</P>";
}

int levelsOf(const juce::XmlElement& e)
{
  int deepest = 0;
  for (const auto* child : e.getChildIterator())
    deepest = std::max(deepest, levelsOf(*child));
  return deepest + 1;
}

int elementsOf(const juce::XmlElement& e)
{
  int count = 1;
  for (const auto* child : e.getChildIterator())
    count += elementsOf(*child);
  return count;
}

// A value the next save writes in exactly `bytes`: quotes, escaped in six
// bytes each, then plain letters.
std::string writtenIn(size_t bytes)
{
  return repeated("\"", bytes / 6) + std::string(bytes % 6, 'x');
}

// The state the next save writes from the document: its value tree, escaped
// by the framework's writer.
Bytes savedAgain(const juce::XmlElement& xml)
{
  juce::MemoryBlock block;
  juce::AudioProcessor::copyXmlToBinary(*juce::ValueTree::fromXml(xml).createXml(), block);
  return bytesOf(block);
}

constexpr size_t kDepth = state_block::kMaxDepth;
constexpr size_t kElements = state_block::kMaxElements;
constexpr size_t kAttributes = state_block::kMaxAttributes;

// Each bound is met exactly by the first text of its pair, which the parser
// reads into a tree of that size and which is taken again once saved, and
// passed by the second.
TEST(StateBlock, TakesStructuresUpToEachBound)
{
  const struct
  {
    const char* name;
    std::string atBound;
    std::string beyond;
    int levels;
    int elements;
  } cases[] = {
    {"depth", nested(kDepth), nested(kDepth + 1), int(kDepth), int(kDepth)},
    {"depth of an empty element", nested(kDepth - 1, "<b/>"), nested(kDepth, "<b/>"), int(kDepth), int(kDepth)},
    {"elements", "<P>" + repeated("<a/>", kElements - 1) + "</P>", "<P>" + repeated("<a/>", kElements) + "</P>", 2,
     int(kElements)},
    // Each section is a text element of the parser's tree.
    {"CDATA sections with the elements", "<P>" + repeated("<![CDATA[x]]>", kElements - 1) + "</P>",
     "<P>" + repeated("<![CDATA[x]]>", kElements) + "</P>", 2, int(kElements)},
    {"attributes", "<P" + repeated(" a=\"1\"", kAttributes) + "/>", "<P" + repeated(" a=\"1\"", kAttributes + 1) + "/>",
     1, 1},
    {"attributes over the whole document", "<P a=\"1\">" + repeated("<b c=\"2\"/>", kAttributes - 1) + "</P>",
     "<P a=\"1\">" + repeated("<b c=\"2\"/>", kAttributes) + "</P>", 2, int(kAttributes)},
    {"value", "<P a=\"" + std::string(state_block::kMaxValueBytes, 'v') + "\"/>",
     "<P a=\"" + std::string(state_block::kMaxValueBytes + 1, 'v') + "\"/>", 1, 1},
    // The next save escapes the quotes: the bound holds for what it writes.
    {"value as saved again", "<P a='" + writtenIn(state_block::kMaxValueBytes) + "'/>",
     "<P a='" + writtenIn(state_block::kMaxValueBytes + 1) + "'/>", 1, 1},
    {"value beyond ASCII as saved again", "<P a='" + repeated("\xc3\xa4", state_block::kMaxValueBytes / 10) + "xxxxxx'/>",
     "<P a='" + repeated("\xc3\xa4", state_block::kMaxValueBytes / 10) + "xxxxxxx'/>", 1, 1},
    {"text", textOfLength(state_block::kMaxTextBytes), textOfLength(state_block::kMaxTextBytes + 1), 1, 1},
    // The declaration, "<P></P>" and four values of " a=\"...\"".
    {"text as saved again", "<P a='" + writtenIn(65520) + "' b='" + writtenIn(65520) + "' c='" + writtenIn(65520) +
                              "' d='" + writtenIn(state_block::kMaxTextBytes - 38 - 7 - 20 - 3 * 65520) + "'/>",
     "<P a='" + writtenIn(65520) + "' b='" + writtenIn(65520) + "' c='" + writtenIn(65520) + "' d='" +
       writtenIn(state_block::kMaxTextBytes - 38 - 7 - 20 - 3 * 65520 + 1) + "'/>",
     1, 1},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto xml = parse(wrap(c.atBound));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(levelsOf(*xml), c.levels);
    EXPECT_EQ(elementsOf(*xml), c.elements);
    // A state taken is taken again once saved.
    EXPECT_NE(parse(savedAgain(*xml)), nullptr);
    EXPECT_EQ(parse(wrap(c.beyond)), nullptr);
  }
}

// A value is bounded as the framework's writer escapes it, each character
// beyond ASCII counted as its longest reference, so that what the next save
// writes is taken again, and each reference as at least its own text, so that
// the bound holds on what the parser reads: every ASCII character, plain and
// as references.
TEST(StateBlock, BoundsValuesAsTheNextSaveWritesThem)
{
  std::string everyCharacter;
  juce::String read;
  for (int c = 1; c < 128; ++c)
  {
    everyCharacter += c == '&' ? "&amp;" : (c == '"' ? "&quot;" : std::string(1, static_cast<char>(c)));
    read += juce::String::charToString(static_cast<juce::juce_wchar>(c));
  }
  juce::XmlElement written("P");
  written.setAttribute("a", read);
  const std::pair<std::string, size_t> pieces[] = {
    // <P a="..."/>
    {everyCharacter,
     static_cast<size_t>(written.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()).length()) - 9},
    // Written in a byte, read from five.
    {repeated("&#65;", 100), 500},
    {repeated("&QUOT;", 100), 600},
    {repeated("&#x9;", 100), 500},
    {repeated("&#0;", 100), 400},
    // The parser keeps the low 32 bits of a character's number.
    {repeated("&#4294967361;", 100), 1300},
    {repeated("&#xE4;", 100), 1000},
    {repeated("&#228;", 100), 1000},
    {repeated("\xc3\xa4", 100), 1000},
    {repeated("\xf0\x9f\x8e\xb8", 100), 1000},
  };
  for (const auto& [piece, bytes] : pieces)
  {
    SCOPED_TRACE(piece.substr(0, 20));
    for (size_t extra : {0, 1})
    {
      const std::string text =
        "<P a=\"" + piece + std::string(state_block::kMaxValueBytes - bytes + extra, 'x') + "\"/>";
      EXPECT_EQ(state_block::structureWithinBounds(text.data(), text.size()), extra == 0);
    }
  }
}

// What the next save adds is counted: an entry for each parameter that no
// child of the document element names by its id (as the tree reads the id:
// its references read, its last one kept), values at the longest number and
// paths at the longest path, whatever their own length below those.
TEST(StateBlock, CountsWhatTheNextSaveAdds)
{
  const char* const ids[] = {"gain", "tone"};
  const char* const paths[] = {"path"};
  const state_block::NextSave next{ids, 2, paths, 1};
  const auto within = [&](const std::string& text)
  { return state_block::structureWithinBounds(text.data(), text.size(), next); };
  // The document element and `others` empty children around `children`.
  const auto document = [](size_t others, const std::string& children)
  { return "<P>" + repeated("<a/>", others) + children + "</P>"; };
  const size_t room = kElements - 1 - 2;
  const std::string both = "<a id=\"gain\" value=\"1\"/><a id=\"tone\" value=\"1\"/>";
  const struct
  {
    const char* name;
    std::string text;
    bool taken;
  } cases[] = {
    {"both entries added", document(room, ""), true},
    {"both entries added, one element over", document(room + 1, ""), false},
    {"both named", document(room, both), true},
    {"named by a reference", document(room, "<a id=\"g&#97;in\" value=\"1\"/><a id=\"tone\" value=\"1\"/>"), true},
    {"the last id kept", document(room, "<a id=\"gain\" id=\"x\"/><a id=\"tone\"/>"), false},
    {"named below a child", document(room - 1, "<b>" + both + "</b>"), false},
    {"named by the attribute's own name only", document(room, "<a ID=\"gain\"/><a id=\"tone\"/>"), false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(within(c.text), c.taken);
  }

  // The most bytes of other values taken with the document element's
  // `path` attribute and the children `with`.
  const auto most = [&](const std::string& path, const std::string& with)
  {
    const auto text = [&](size_t bytes)
    {
      std::string out = "<P" + path;
      for (size_t i = 0; bytes > 0; ++i)
      {
        const size_t value = std::min<size_t>(bytes, 60000);
        out += " q" + std::to_string(i) + "='" + writtenIn(value) + "'";
        bytes -= value;
      }
      return out + ">" + with + "</P>";
    };
    size_t bytes = 0;
    for (size_t step = state_block::kMaxTextBytes; step > 0; step /= 2)
      if (within(text(bytes + step)))
        bytes += step;
    return bytes;
  };
  const auto entries = [](const std::string& value)
  { return "<a id=\"gain\"" + value + "/><a id=\"tone\" value=\"1\"/>"; };
  const auto longest = [](size_t written) { return " path='" + writtenIn(written) + "'"; };
  const size_t shortest = most(" path=\"/\"", entries(" value=\"1\""));
  const size_t pathBytes = 6 * state_block::kMaxPathBytes;
  const struct
  {
    const char* name;
    std::string path;
    std::string children;
    size_t bytes;
  } sizes[] = {
    {"the longest number", " path=\"/\"", entries(" value=\"" + std::string(state_block::kMaxNumberBytes, '1') + "\""),
     shortest},
    {"a longer number", " path=\"/\"", entries(" value=\"" + std::string(state_block::kMaxNumberBytes + 6, '1') + "\""),
     shortest - 6},
    {"no value", " path=\"/\"", entries(""), shortest},
    {"no path", "", entries(" value=\"1\""), shortest},
    {"the longest path", longest(pathBytes), entries(" value=\"1\""), shortest},
    {"a longer path", longest(pathBytes + 6), entries(" value=\"1\""), shortest - 6},
  };
  for (const auto& c : sizes)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(most(c.path, c.children), c.bytes);
  }
}

// Markup inside values, comments, CDATA sections and escaped text is text:
// none of it counts, however deep it looks. The parser's own leniencies
// (space and comments inside a tag and after its '<', a closing tag of any
// name, single quotes) read the same in the scan.
TEST(StateBlock, CountsOnlyTheMarkupTheParserReads)
{
  const std::string deepMarkup = nested(10 * kDepth, repeated("<a/>", kElements));
  const std::string deepest = repeated("<a>", kDepth - 1);
  const std::string closing = repeated("</a>", kDepth - 1);
  const std::string taken[] = {
    "<P v=\"" + deepMarkup + "\"/>",
    "<P v='" + deepMarkup + "\"/>'/>",
    deepest + "<!--" + deepMarkup + "-->" + closing,
    deepest + "<![CDATA[" + deepMarkup + "]]>" + closing,
    deepest + "&lt;a&gt;&lt;a&gt;&lt;a&gt;" + closing,
    "<P v=\"&quot;/&gt;&lt;a&gt;\"></P>",
    "<?xml version=\"1.0\"?>\n<!-- <a><a> -->\n<P >\n <a/>\t</P>",
    "< P <!-- <a> --> a = '1' <!-- /> -->/>",
    "<P><a></b></P>",
    "<P><a></a ><b></b c=\"x\"></P>",
  };
  const std::string refused[] = {
    // Where the parser ends a tag quietly or reads on after a fault, it reads
    // what the scan would take for a value as markup.
    "<P a=1/>",
    "<R><P a=1 b=\"" + deepMarkup + "\"/></R>",
    "<P a=\"1\"b/>",
    "<P a=\"1\"",
    "<P><a></a",
    "<P><!-- </P>",
    "<P><![CDATA[ </P>",
    "<P><!a/></P>",
    // Whether the parser reads a letter or a space beyond ASCII as one depends
    // on the locale.
    "<R><P \xc3\xa4=\"" + deepMarkup + "\"/></R>",
    "<R><\xc3\xa4 a=\"" + deepMarkup + "\"/></R>",
    "<P\xe3\x80\x80" "a=\"1\"/>",
    // Binary data of the size its value gives, allocated unchecked.
    "<P base64:x=\"2000000000.\"/>",
    "<P base64:x=\"-1.\"/>",
    "<P><a base64:=\"4.AAAAAA\"/></P>",
  };
  for (const auto& text : taken)
  {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_TRUE(state_block::structureWithinBounds(text.data(), text.size()));
    EXPECT_NE(parse(wrap(text)), nullptr);
  }
  for (const auto& text : refused)
  {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_FALSE(state_block::structureWithinBounds(text.data(), text.size()));
    EXPECT_EQ(parse(wrap(text)), nullptr);
  }
  // Names that only hold the word are names like any other.
  EXPECT_NE(parse(wrap("<P base64=\"1\" xbase64:y=\"2\"><base64:a/></P>")), nullptr);
}

// The plug-in's own state with the longest paths a system names, every
// character escaped, and what a host or an older version may add, reads back
// whole, and so does the state the next save writes from it.
TEST(StateBlock, ReadsTheLongestStateThePlugInWrites)
{
  const std::string special = std::string("\"&'<>\t\n\r\x01") + "\xc3\xa4\xe2\x9c\x93\xf0\x9f\x8e\xb8 ";
  std::string modelPath = "/";
  while (modelPath.size() < 4096)
    modelPath += "\"";
  std::string irPath = "/";
  while (irPath.size() + special.size() <= 4096)
    irPath += special;
  juce::XmlElement root("PARAMS");
  root.setAttribute("modelPath", juce::String::fromUTF8(modelPath.data(), int(modelPath.size())));
  root.setAttribute("irPath", juce::String::fromUTF8(irPath.data(), int(irPath.size())));
  root.setAttribute("hostData", "7");
  for (const char* id : {"input", "gate", "bass", "mid", "treble", "presence", "output", "cabOn", "tunerOn"})
  {
    auto* param = root.createNewChildElement("PARAM");
    param->setAttribute("id", id);
    param->setAttribute("value", -12.300000190734863);
  }
  root.createNewChildElement("EXTRA")->createNewChildElement("MORE")->setAttribute("x", "y");
  juce::MemoryBlock block;
  juce::AudioProcessor::copyXmlToBinary(root, block);

  const auto xml = parse(bytesOf(block));
  ASSERT_NE(xml, nullptr);
  EXPECT_TRUE(xml->isEquivalentTo(&root, false));
  const auto tree = juce::ValueTree::fromXml(*xml);
  juce::MemoryBlock again;
  juce::AudioProcessor::copyXmlToBinary(*tree.createXml(), again);
  const auto reread = parse(bytesOf(again));
  ASSERT_NE(reread, nullptr);
  EXPECT_TRUE(reread->isEquivalentTo(&root, false));
}

} // namespace
