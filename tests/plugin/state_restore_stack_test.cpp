// A host restores state on a thread of its own, whose stack may be 512 KB.
// The whole restore of the largest states the checks take, with the most
// deeply nested model the loader takes and a cabinet, fits in one; the states
// beyond the bounds, which overflowed it or held it for seconds, are refused
// at once and change nothing.

#include "plugin_support.h"

#include <pthread.h>

#include <functional>
#include <string>

#include "builders/linear.h"
#include "builders/wavenet.h"
#include "model/model_limits.h"
#include "plugin/StateBlock.h"
#include "support/wav_file.h"

namespace
{
using json = nlohmann::json;
namespace builders = zyl_builders;

constexpr size_t kHostStack = 512 * 1024;

// Runs the call on a new thread with a stack of that many bytes, and waits.
void onThreadWithStack(size_t bytes, const std::function<void()>& call)
{
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  const int created = pthread_create(
    &thread, &attributes,
    [](void* c) -> void*
    {
      (*static_cast<const std::function<void()>*>(c))();
      return nullptr;
    },
    const_cast<std::function<void()>*>(&call));
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(created, 0);
  pthread_join(thread, nullptr);
}

size_t jsonDepth(const json& value)
{
  size_t deepest = 0;
  if (value.is_structured())
    for (const auto& child : value)
      deepest = std::max(deepest, jsonDepth(child));
  return value.is_structured() ? deepest + 1 : 0;
}

// WaveNets each holding the next as its condition model (two levels deeper),
// the innermost a Linear model: the longest chain of nested models that the
// loader's nesting bound takes.
json deepestModel()
{
  json model = builders::linear::model_file(builders::linear::Model{}, 1);
  for (std::uint32_t seed = 2;; ++seed)
  {
    builders::wavenet::Model outer;
    outer.condition_dsp = model;
    json file = builders::wavenet::model_file(outer, seed, 0.5);
    if (jsonDepth(file) > zyl::kMaxJsonNestingDepth)
      return model;
    model = std::move(file);
  }
}

std::string repeated(const std::string& piece, size_t count)
{
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i)
    out += piece;
  return out;
}

// The plug-in's state naming the two files, with "input" at the given value
// and `extra` inside the document element after the nine parameters.
juce::MemoryBlock state(const juce::File& model, const juce::File& ir, float input, const std::string& extra)
{
  juce::XmlElement root("PARAMS");
  root.setAttribute("modelPath", model.getFullPathName());
  root.setAttribute("irPath", ir.getFullPathName());
  for (const char* id : {"input", "gate", "bass", "mid", "treble", "presence", "output", "cabOn", "tunerOn"})
  {
    auto* param = root.createNewChildElement("PARAM");
    param->setAttribute("id", id);
    param->setAttribute("value", std::string(id) == "input" ? input : (std::string(id) == "gate" ? -80.0f : 0.0f));
  }
  std::string text = root.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
  text.insert(text.size() - std::string("</PARAMS>").size(), extra);
  juce::MemoryBlock block;
  const auto length = static_cast<std::uint32_t>(text.size());
  block.append("VC2!", 4);
  for (int i = 0; i < 4; ++i)
    block.append(std::string(1, static_cast<char>((length >> (8 * i)) & 0xFF)).data(), 1);
  block.append(text.data(), text.size() + 1);
  return block;
}

class RestoreOnAHostThread : public plugin_test::ProcessorFixture
{
protected:
  void SetUp() override
  {
    dir.write("deep.zyl", deepestModel().dump());
    std::vector<float> response(512);
    for (size_t i = 0; i < response.size(); ++i)
      response[i] = std::exp(-static_cast<float>(i) / 64.0f) * (i % 2 == 0 ? 0.8f : -0.6f);
    zyl_test::writeWav(dir.path() / "cab.wav", {}, response);
  }

  void restoreOnHostThread(const juce::MemoryBlock& block)
  {
    onThreadWithStack(kHostStack,
                      [&] { processor->setStateInformation(block.getData(), static_cast<int>(block.getSize())); });
  }

  float input() const { return processor->apvts.getRawParameterValue("input")->load(); }
};

TEST_F(RestoreOnAHostThread, LargestStatesTheChecksTakeRestoreWhole)
{
  const size_t parameters = 9;
  const size_t theirAttributes = 2 + 2 * parameters;
  // Elements, attributes, one value and the text at their bounds at once.
  const size_t extraElements = state_block::kMaxElements - 1 - parameters;
  std::string wide = "<x v=\"" + std::string(state_block::kMaxValueBytes, 'v') + "\"/>" +
                     repeated("<x a=\"1\"/>", state_block::kMaxAttributes - theirAttributes - 1) +
                     repeated("<x/>", extraElements - (state_block::kMaxAttributes - theirAttributes));
  const size_t withoutPadding = state(file("deep.zyl"), file("cab.wav"), 0.0f, wide + "<!---->").getSize() - 9;
  wide += "<!--" + std::string(state_block::kMaxTextBytes - withoutPadding, '-') + "-->";

  const struct
  {
    const char* name;
    std::string extra;
    float input;
  } cases[] = {
    {"deepest", repeated("<a>", state_block::kMaxDepth - 1) + repeated("</a>", state_block::kMaxDepth - 1), -3.5f},
    {"widest", wide, 4.5f},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    processor = std::make_unique<ZYLPlayerProcessor>();
    const auto block = state(file("deep.zyl"), file("cab.wav"), c.input, c.extra);
    ASSERT_NE(state_block::parse(block.getData(), static_cast<int>(block.getSize())), nullptr);
    restoreOnHostThread(block);
    EXPECT_EQ(input(), c.input);
    const auto loaded = processor->getLoadState();
    EXPECT_EQ(loaded.modelFile, file("deep.zyl")) << loaded.lastError;
    EXPECT_EQ(loaded.irFile, file("cab.wav")) << loaded.lastError;
  }
  EXPECT_EQ(state(file("deep.zyl"), file("cab.wav"), 0.0f, wide).getSize() - 9, state_block::kMaxTextBytes);
}

TEST_F(RestoreOnAHostThread, StatesBeyondTheBoundsAreRefusedAndChangeNothing)
{
  const auto amp = writeModel("amp.zyl", 0.5f);
  ASSERT_TRUE(processor->loadModel(amp));
  plugin_test::setParameter(*processor, "input", 2.0f);
  const struct
  {
    const char* name;
    std::string extra;
  } cases[] = {
    {"30 000 levels", repeated("<a>", 30000) + repeated("</a>", 30000)},
    {"100 000 levels", repeated("<a>", 100000) + repeated("</a>", 100000)},
    {"a million siblings", repeated("<a/>", 1000000)},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    restoreOnHostThread(state(file("deep.zyl"), file("cab.wav"), -3.5f, c.extra));
    EXPECT_EQ(input(), 2.0f);
    const auto loaded = processor->getLoadState();
    EXPECT_EQ(loaded.modelFile, amp);
    EXPECT_EQ(loaded.irFile, juce::File());
  }
}

} // namespace
