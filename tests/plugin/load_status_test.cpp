// The error text the processor keeps, which the editor draws on every
// repaint, is bounded: each source's message keeps its start (which names the
// file) and is marked when cut, and the three sources joined stay within
// three such messages.

#include "plugin_support.h"

#include <string>

#include "model/message_excerpt.h"
#include "plugin/LoadStatus.h"
#include "plugin/MessageText.h"
#include "plugin/ModelSlot.h"
#include "support/hostile_files.h"

namespace
{
using Source = LoadStatus::Source;

constexpr std::size_t kMark = 32; // "... (<size> bytes)" at most
constexpr std::size_t kMaxErrorBytes = 3 * (LoadStatus::maxMessageBytes + kMark) + 2;

std::size_t bytesOf(const juce::String& text)
{
  return text.getNumBytesAsUTF8();
}

// The message cut as the status keeps it.
std::string kept(const std::string& message)
{
  return message.substr(0, LoadStatus::maxMessageBytes) + "... (" + std::to_string(message.size()) + " bytes)";
}

TEST(LoadStatusBound, EachSourceKeepsTheStartOfItsMessage)
{
  std::shared_ptr<zyl::DSP> published;
  ModelSlot slot(published);
  LoadStatus status(slot);

  const std::string modelError = "Could not load model [/a/amp.zyl]: " + std::string(10 << 20, 'm');
  // Two-byte characters, one of them across the cut.
  std::string irError = "Could not load impulse response [/a/cab.wav]: ";
  while (irError.size() < (1u << 20))
    irError += "\xC3\xA9";
  const std::string hostError = "The host asked for a sample rate of " + std::string(3000, '9');

  status.setError(Source::Model, juce::String::fromUTF8(modelError.c_str()));
  status.setError(Source::ImpulseResponse, juce::String::fromUTF8(irError.c_str()));
  status.setError(Source::Host, juce::String::fromUTF8(hostError.c_str()));
  const juce::String error = status.snapshot().lastError;
  EXPECT_LE(bytesOf(error), kMaxErrorBytes);
  std::string irKept = irError.substr(0, LoadStatus::maxMessageBytes);
  if ((irKept.size() - irError.find("]: ") - 3) % 2 == 1)
    irKept.pop_back();
  EXPECT_EQ(error.toStdString(), kept(modelError) + " " + irKept + "... (" + std::to_string(irError.size()) +
                                   " bytes) " + kept(hostError));

  // A model set aside for a reason within the bound keeps it whole (the
  // cabinet's error is cleared, the host's stays).
  status.modelSetAside(juce::File("/a/amp.zyl"), "Model [/a/amp.zyl] is silent");
  EXPECT_EQ(status.snapshot().lastError.toStdString(), "Model [/a/amp.zyl] is silent " + kept(hostError));
  status.modelSetAside(juce::File("/a/amp.zyl"), juce::String::fromUTF8(modelError.c_str()));
  EXPECT_EQ(status.snapshot().lastError.toStdString(), kept(modelError) + " " + kept(hostError));
}

bool wellFormed(const juce::String& text)
{
  return zyl::is_well_formed_utf8(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

// Every message becomes the plug-in's text through one conversion: the
// framework's own overran its copy on a lone continuation byte or a C0, E0 or
// F0 lead that no continuation byte follows.
TEST(MessageText, IllFormedBytesAreShownAsTheReplacementCharacter)
{
  for (const auto& c : zyl_test::illFormedTexts())
  {
    SCOPED_TRACE(c.name);
    const juce::String text = messageText(c.text);
    EXPECT_EQ(text.toStdString(), c.shown);
    EXPECT_TRUE(wellFormed(text));
  }
  EXPECT_EQ(messageText(std::string_view("Red\0Amp", 7)), "Red");
  EXPECT_EQ(messageText(""), "");

  // The slot's buffer for the audio thread's message ends inside a
  // character: a long message from a model's process.
  std::shared_ptr<zyl::DSP> published;
  ModelSlot slot(published);
  LoadStatus status(slot);
  auto model = std::make_shared<plugin_test::TestModel>(nlohmann::json::object(), 1.0f, 48000.0);
  slot.publish(model);
  const std::string message = std::string(509, 'm') + "\xF0\x9F\x8E\xB8" + std::string(100, 'm');
  ASSERT_TRUE(slot.withdraw(model, message.c_str()));
  const juce::String error = status.snapshot().lastError;
  EXPECT_TRUE(wellFormed(error));
  EXPECT_EQ(error.toStdString(), std::string(509, 'm') + zyl_test::kReplacement);
  status.setError(Source::Host, "settled");
  EXPECT_EQ(status.snapshot().lastError.toStdString(), std::string(509, 'm') + zyl_test::kReplacement + " settled");
}

class LoadStatusProcessor : public plugin_test::ProcessorFixture
{
protected:
  // A path of about 3000 bytes, of folders that need not exist.
  juce::File underLongPath(const std::string& name) const
  {
    std::filesystem::path path = dir.path();
    for (int i = 0; i < 12; ++i)
      path /= std::string(240, static_cast<char>('a' + i));
    return juce::File((path / name).string());
  }
};

// What a refused file leaves: the runtime's short message whole, and one
// longer than the bound (a long path) cut with its start kept; a model and a
// cabinet refused from long paths together stay within the bound.
TEST_F(LoadStatusProcessor, StoredErrorStaysWithinItsBound)
{
  const std::string name(1 << 20, 'x');
  const juce::File architecture = writeText(
    "architecture.zyl", nlohmann::json{{"version", "0.7.0"}, {"architecture", name}, {"config", {}}, {"weights", {1}}}
                          .dump());
  EXPECT_FALSE(processor->loadModel(architecture));
  EXPECT_EQ(processor->getLoadState().lastError,
            juce::String("No config parser registered for architecture: ") + juce::String(std::string(64, 'x')) +
              "... (1048576 bytes)");

  // Within the bound on a string's length, so the parse stops at the control byte.
  const juce::File token = writeText("token.zyl", "{\"version\": \"" + name.substr(0, 1 << 19) + "\x01\"}");
  EXPECT_FALSE(processor->loadModel(token));
  const juce::String parseError = processor->getLoadState().lastError;
  EXPECT_TRUE(parseError.startsWith("Could not parse .zyl file [" + token.getFullPathName() + "]: ")) << parseError;
  EXPECT_TRUE(parseError.endsWith("... (524297 bytes)'")) << parseError;
  EXPECT_LT(bytesOf(parseError), bytesOf(token.getFullPathName()) + 400);

  const juce::File model = underLongPath("amp.zyl");
  const juce::File cabinet = underLongPath("cab.wav");
  const std::string modelMessage =
    "Could not validate .zyl file [" + model.getFullPathName().toStdString() + "]: file does not exist.";
  ASSERT_GT(modelMessage.size(), LoadStatus::maxMessageBytes);
  EXPECT_FALSE(processor->loadModel(model));
  EXPECT_EQ(processor->getLoadState().lastError.toStdString(), kept(modelMessage));

  EXPECT_FALSE(processor->loadIR(cabinet));
  const juce::String both = processor->getLoadState().lastError;
  EXPECT_LE(bytesOf(both), kMaxErrorBytes);
  EXPECT_TRUE(both.startsWith(juce::String::fromUTF8(kept(modelMessage).c_str()) +
                              " Could not load impulse response [" + cabinet.getFullPathName().substring(0, 100)))
    << both;
  EXPECT_TRUE(both.endsWith(" bytes)")) << both;
}

} // namespace
