// Chains, containers and slimmable WaveNets load into the processor and play.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "plugin_support.h"
#include "support/composite_models.h"

namespace
{
using json = nlohmann::json;
using zyl_test::small_wavenet;

// Empty fixture so these cases run on the shared processor and temporary directory that
// ProcessorFixture provides.
class CompositeModelsInTheProcessor : public plugin_test::ProcessorFixture
{
};

TEST_F(CompositeModelsInTheProcessor, LoadAndPlay)
{
  json slim = small_wavenet(5, 1, 1, std::nullopt, 4).model_json();
  // Marks the first layer of the five-argument WaveNet as slimmable by uniform channel slicing, so
  // the slimmable path is loaded too.
  slim["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
  const json a = small_wavenet(1).model_json();
  const json b = small_wavenet(2).model_json();
  const std::pair<const char*, json> models[] = {
    {"chain.zyl", zyl_test::sequential_json({a, b})},
    {"container.zyl", zyl_test::container_json({{0.5, a}, {1.0, b}})},
    {"slimmable.zyl", slim},
    {"nested.zyl", zyl_test::sequential_json({zyl_test::container_json({{1.0, slim}}), a})},
  };
  // Prepared once at 48 kHz with 64-sample blocks; each load in the loop then replaces the model
  // before it.
  processor->prepareToPlay(48000.0, 64);
  for (const auto& [name, model] : models)
  {
    SCOPED_TRACE(name);
    dir.write(name, model.dump());
    ASSERT_TRUE(processor->loadModel(file(name))) << processor->getLoadState().lastError;
    double energy = 0.0;
    bool finite = true;
    for (int block = 0; block < 8; ++block)
    {
      // The phase index block * 64 + t keeps the sine continuous across the eight blocks, 512
      // samples in all.
      juce::AudioBuffer<float> buffer(2, 64);
      for (int t = 0; t < 64; ++t)
        for (int c = 0; c < 2; ++c)
          buffer.setSample(c, t, 0.3f * std::sin(0.05f * static_cast<float>(block * 64 + t)));
      juce::MidiBuffer midi;
      processor->processBlock(buffer, midi);
      for (int t = 0; t < 64; ++t)
      {
        // Only channel 0 is checked; positive energy shows the model's output is not silent.
        finite = finite && std::isfinite(buffer.getSample(0, t));
        energy += buffer.getSample(0, t) * buffer.getSample(0, t);
      }
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(energy, 0.0);
  }
}

} // namespace
