/*
 * Checks the processor as a host sees it before anything is loaded: which bus layouts it accepts,
 * what a fresh instance reports, and its parameters. A parameterised suite passes each layout case
 * to isBusesLayoutSupported. The fixture tests compare the fresh processor, its ordered parameters
 * and their ranges, and its raw-value pointer members against fixed tables. Two static_asserts tie
 * each table's length to kParameterCount, so neither table can fall behind the parameter list.
 */
#include "plugin_support.h"

#include <iterator>
#include <utility>

#include "plugin/PluginParameters.h"

namespace
{
using juce::AudioChannelSet;
using plugin_test::ProcessorFixture;

// One layout case: the input and output bus sets given to the processor and whether it must accept
// them. The name becomes the suffix of the instantiated test's name.
struct LayoutCase
{
  const char* name;
  std::vector<AudioChannelSet> inputs;
  std::vector<AudioChannelSet> outputs;
  bool accepted;
};

class BusLayoutTest : public ProcessorFixture, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P(BusLayoutTest, AcceptsMonoOrStereoOnEachSide)
{
  const auto& c = GetParam();
  juce::AudioProcessor::BusesLayout layout;
  // An empty vector leaves that side with no bus at all, which the MissingIn and MissingOut rows
  // expect the processor to refuse.
  layout.inputBuses.addArray(c.inputs.data(), static_cast<int>(c.inputs.size()));
  layout.outputBuses.addArray(c.outputs.data(), static_cast<int>(c.outputs.size()));
  EXPECT_EQ(processor->isBusesLayoutSupported(layout), c.accepted);
}

// The accepted rows cover every mono and stereo pairing of one input bus with one output bus. Each
// refused row changes only one side, to 5.1, a disabled set or no bus, so a failure shows which
// side's check let the layout through.
INSTANTIATE_TEST_SUITE_P(
  Layouts, BusLayoutTest,
  ::testing::Values(
    LayoutCase{"MonoMono", {AudioChannelSet::mono()}, {AudioChannelSet::mono()}, true},
    LayoutCase{"MonoStereo", {AudioChannelSet::mono()}, {AudioChannelSet::stereo()}, true},
    LayoutCase{"StereoMono", {AudioChannelSet::stereo()}, {AudioChannelSet::mono()}, true},
    LayoutCase{"StereoStereo", {AudioChannelSet::stereo()}, {AudioChannelSet::stereo()}, true},
    LayoutCase{"SurroundIn", {AudioChannelSet::create5point1()}, {AudioChannelSet::stereo()}, false},
    LayoutCase{"SurroundOut", {AudioChannelSet::stereo()}, {AudioChannelSet::create5point1()}, false},
    LayoutCase{"DisabledIn", {AudioChannelSet::disabled()}, {AudioChannelSet::stereo()}, false},
    LayoutCase{"DisabledOut", {AudioChannelSet::stereo()}, {AudioChannelSet::disabled()}, false},
    LayoutCase{"MissingIn", {}, {AudioChannelSet::stereo()}, false},
    LayoutCase{"MissingOut", {AudioChannelSet::stereo()}, {}, false}),
  [](const auto& info) { return std::string(info.param.name); });

// Nothing here calls prepareToPlay, so the sample rate of 48000 and block size of 512 checked at
// the end are the values the processor starts with. No model or impulse response is loaded, and
// the load state has no names and no error.
TEST_F(ProcessorFixture, FreshProcessorAnswersAsAPlainStereoEffect)
{
  EXPECT_EQ(processor->getName(), "ZYL Player");
  EXPECT_EQ(processor->getNumPrograms(), 1);
  EXPECT_EQ(processor->getCurrentProgram(), 0);
  EXPECT_EQ(processor->getProgramName(0), "");
  EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);
  EXPECT_FALSE(processor->acceptsMidi());
  EXPECT_FALSE(processor->producesMidi());
  EXPECT_FALSE(processor->isMidiEffect());
  EXPECT_TRUE(processor->hasEditor());
  EXPECT_EQ(processor->getLatencySamples(), 0);
  EXPECT_FALSE(processor->supportsDoublePrecisionProcessing());

  ASSERT_EQ(processor->getBusCount(true), 1);
  ASSERT_EQ(processor->getBusCount(false), 1);
  EXPECT_EQ(processor->getBus(true, 0)->getName(), "Input");
  EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
  EXPECT_EQ(processor->getBus(true, 0)->getDefaultLayout(), AudioChannelSet::stereo());
  EXPECT_EQ(processor->getBus(false, 0)->getDefaultLayout(), AudioChannelSet::stereo());
  EXPECT_TRUE(processor->getBus(true, 0)->isEnabled());
  EXPECT_TRUE(processor->getBus(false, 0)->isEnabled());

  EXPECT_FALSE(processor->modelLoaded);
  EXPECT_FALSE(processor->irLoaded);
  EXPECT_EQ(std::atomic_load(&processor->loadedModel), nullptr);
  const auto state = processor->getLoadState();
  EXPECT_TRUE(state.modelName.isEmpty());
  EXPECT_TRUE(state.irName.isEmpty());
  EXPECT_TRUE(state.lastError.isEmpty());
  EXPECT_EQ(processor->currentSampleRate, 48000.0);
  EXPECT_EQ(processor->currentBlockSize, 512);
}

// What hosts see, in the order they list it; a parameter added to kParameters
// without its row here does not build.
struct ParameterCase
{
  const char* id;
  const char* name;
  bool isBool;
  float min;
  float max;
  float defaultValue;
};
// Bool rows use a 0 to 1 range and give their default as a plain value, so cabOn starts switched
// on and tunerOn starts off.
constexpr ParameterCase kExpectedParameters[] = {
  {"input", "Input", false, -24.0f, 24.0f, 0.0f},   {"gate", "Gate", false, -80.0f, -12.0f, -80.0f},
  {"bass", "Bass", false, -15.0f, 15.0f, 0.0f},     {"mid", "Middle", false, -15.0f, 15.0f, 0.0f},
  {"treble", "Treble", false, -15.0f, 15.0f, 0.0f}, {"presence", "Presence", false, -15.0f, 15.0f, 0.0f},
  {"output", "Output", false, -24.0f, 24.0f, 0.0f}, {"cabOn", "Cab On", true, 0.0f, 1.0f, 1.0f},
  {"tunerOn", "Tuner On", true, 0.0f, 1.0f, 0.0f}};
static_assert(std::size(kExpectedParameters) == kParameterCount, "one expected row per parameter of kParameters");

TEST_F(ProcessorFixture, ParametersInHostOrder)
{
  const auto& expected = kExpectedParameters;
  const auto& params = processor->getParameters();
  ASSERT_EQ(params.size(), static_cast<int>(std::size(expected)));
  for (size_t i = 0; i < std::size(expected); ++i)
  {
    SCOPED_TRACE(expected[i].id);
    // An ASSERT inside the loop returns from the whole test, so the first parameter that is not a
    // RangedAudioParameter stops the checks at its row.
    auto* p = dynamic_cast<juce::RangedAudioParameter*>(params[static_cast<int>(i)]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getParameterID(), expected[i].id);
    EXPECT_EQ(p->getVersionHint(), 1);
    EXPECT_EQ(p->getName(64), expected[i].name);
    EXPECT_EQ(p->getLabel(), "");
    EXPECT_TRUE(p->isAutomatable());
    EXPECT_FALSE(p->isMetaParameter());
    EXPECT_EQ(dynamic_cast<juce::AudioParameterBool*>(p) != nullptr, expected[i].isBool);
    const auto& range = p->getNormalisableRange();
    EXPECT_EQ(range.start, expected[i].min);
    EXPECT_EQ(range.end, expected[i].max);
    // The default is compared in plain units. getDefaultValue gives the normalised value, and
    // convertFrom0to1 maps it back. For gate, whose range is -80 to -12, a normalised 0 maps back
    // to -80.
    EXPECT_EQ(p->convertFrom0to1(p->getDefaultValue()), expected[i].defaultValue);
    // Only the continuous knobs are held to a 0.1 step and a linear, unskewed mapping. The bool
    // parameters are checked only at the ends of their range.
    if (!expected[i].isBool)
    {
      EXPECT_FLOAT_EQ(range.interval, 0.1f);
      EXPECT_EQ(range.skew, 1.0f);
      EXPECT_FALSE(range.symmetricSkew);
    }
    // The raw values that the audio thread reads start at the defaults.
    EXPECT_EQ(processor->apvts.getRawParameterValue(expected[i].id)->load(), expected[i].defaultValue);
  }
}

// The processor's raw value of each parameter, by the parameter's ID; a
// parameter added to kParameters without its member here does not build.
using RawValue = std::atomic<float>* ZYLPlayerProcessor::*;
// Each entry pairs a parameter ID with a pointer to a member, so one loop can read every raw-value
// pointer from the processor through ->*.
const std::pair<const char*, RawValue> kRawValues[] = {
  {"input", &ZYLPlayerProcessor::inputParam},     {"gate", &ZYLPlayerProcessor::gateParam},
  {"bass", &ZYLPlayerProcessor::bassParam},       {"mid", &ZYLPlayerProcessor::midParam},
  {"treble", &ZYLPlayerProcessor::trebleParam},   {"presence", &ZYLPlayerProcessor::presenceParam},
  {"output", &ZYLPlayerProcessor::outputParam},   {"cabOn", &ZYLPlayerProcessor::cabOnParam},
  {"tunerOn", &ZYLPlayerProcessor::tunerOnParam}};
static_assert(std::size(kRawValues) == kParameterCount, "one raw value per parameter of kParameters");

TEST_F(ProcessorFixture, RawParameterPointersFollowTheParameters)
{
  for (const auto& [id, member] : kRawValues)
  {
    // The member must be the very atomic that the parameter state returns for this ID. A separate
    // atomic, even one holding the same value, fails this check.
    EXPECT_NE(processor.get()->*member, nullptr) << id;
    EXPECT_EQ(processor.get()->*member, processor->apvts.getRawParameterValue(id)) << id;
  }
}

} // namespace
