/*
 * Checks that layer processing allocates nothing while on the audio thread. AudioThreadScope
 * counts allocations and frees made while it lives and reports them as violation text. The fixture
 * skips every test in builds without those checks. The first test proves the counting sees Eigen
 * and operator new and delete; the second sizes every layer beforehand and then processes only
 * inside the scope.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/activations.h"
#include "model/conv1d.h"
#include "model/dsp.h"
#include "support/audio_thread.h"

namespace
{

// A repeating pattern from -0.05 to 0.07 in steps of 0.01, so outputs stay small whatever the
// layer shape.
std::vector<float> ramp(long n)
{
  std::vector<float> w(static_cast<size_t>(n));
  for (size_t i = 0; i < w.size(); ++i)
    w[i] = 0.01f * static_cast<float>(i % 13) - 0.05f;
  return w;
}

class LayersRealtime : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ZYL_SKIP_WITHOUT_AUDIO_THREAD_CHECKS();
  }
};

TEST_F(LayersRealtime, CountingSeesEigenAndOperatorNewAndDelete)
{
  zyl_test::AudioThreadScope audio;
  {
    Eigen::MatrixXf m = Eigen::MatrixXf::Constant(16, 64, 1.0f);
    auto p = std::make_unique<int>(3);
    // Used, so that the compiler keeps both allocations.
    volatile float sink = m.sum() + static_cast<float>(*p);
    static_cast<void>(sink);
  }
  // At least the matrix and the int, each allocated and freed inside the scope.
  EXPECT_GE(audio.allocations(), 2);
  EXPECT_GE(audio.frees(), 2);
  // Any counted allocation produces violation text.
  EXPECT_NE(audio.violations(), "");
}

// Shapes of the standard WaveNet (16 and 8 channels, kernel 3) and the other forms.
TEST_F(LayersRealtime, ProcessingBlocksAllocatesNothing)
{
  constexpr int kMax = 512;
  struct Conv1DShape
  {
    int in, out, kernel, dilation, groups;
  };
  // Dilation 512 with kernel 3 keeps the longest history; groups equal to the channel count give
  // the depthwise form.
  const Conv1DShape conv_shapes[] = {{16, 16, 3, 512, 1}, {8, 8, 3, 1, 1}, {16, 16, 3, 8, 16}, {16, 8, 2, 4, 2},
                                     {16, 8, 1, 1, 1}};
  struct Conv1x1Shape
  {
    int in, out, groups;
    bool bias;
  };
  const Conv1x1Shape pointwise_shapes[] = {{1, 16, 1, false}, {16, 16, 1, true}, {16, 8, 1, false},
                                           {16, 16, 4, true}, {16, 16, 16, true}, {8, 1, 1, true}};

  std::vector<std::unique_ptr<zyl::Conv1D>> convs;
  for (const auto& s : conv_shapes)
  {
    auto conv = std::make_unique<zyl::Conv1D>();
    conv->set_size_(s.in, s.out, s.kernel, true, s.dilation, s.groups);
    auto w = ramp(conv->get_num_weights());
    auto it = w.begin();
    conv->set_weights_(it);
    // Buffers are sized here, outside the scope, so processing up to kMax frames needs nothing
    // new.
    conv->SetMaxBufferSize(kMax);
    convs.push_back(std::move(conv));
  }
  std::vector<std::unique_ptr<zyl::Conv1x1>> pointwise;
  for (const auto& s : pointwise_shapes)
  {
    auto conv = std::make_unique<zyl::Conv1x1>(s.in, s.out, s.bias, s.groups);
    // 4096 values, more than the largest dense shape's 16 by 16 weights plus 16 biases.
    auto w = ramp(4096);
    auto it = w.begin();
    conv->set_weights_(it);
    conv->SetMaxBufferSize(kMax);
    pointwise.push_back(std::move(conv));
  }
  std::vector<std::shared_ptr<zyl::activations::Activation>> activations;
  for (const char* name : {"Tanh", "Hardtanh", "Fasttanh", "ReLU", "LeakyReLU", "PReLU", "Sigmoid", "SiLU", "Hardswish",
                           "LeakyHardtanh", "Softsign"})
    activations.push_back(zyl::activations::Activation::get_activation(name));
  activations.push_back(std::make_shared<zyl::activations::ActivationPReLU>(std::vector<float>(16, 0.2f)));
  activations.push_back(std::make_shared<zyl::activations::FastLUTActivation>(
    -4.0f, 4.0f, 1024, [](float v) { return zyl::activations::sigmoid(v); }));

  Eigen::MatrixXf input = Eigen::MatrixXf::Random(16, kMax);
  Eigen::MatrixXf scratch = Eigen::MatrixXf::Random(16, kMax);
  std::string violations;
  {
    zyl_test::AudioThreadScope audio;
    // Uneven block sizes, so the histories rewind along the way.
    for (int n : {1, 32, 7, 512, 512, 64, 511, 3, 512, 128, 0})
    {
      for (size_t i = 0; i < convs.size(); ++i)
        convs[i]->Process(input.topRows(conv_shapes[i].in), n);
      for (size_t i = 0; i < pointwise.size(); ++i)
        pointwise[i]->process_(input.topRows(pointwise_shapes[i].in), n);
      for (auto& a : activations)
      {
        a->apply(scratch.leftCols(n));
        // The same 16 by n block through the raw-pointer form: the matrix is column-major with 16
        // rows.
        a->apply(scratch.data(), 16L * n);
      }
      // Index 5 is the "PReLU" from get_activation, applied to the whole matrix.
      activations[5]->apply(scratch);
    }
    // Caching and restoring the prewarmed state are also checked inside the scope.
    convs[0]->CacheStateAsPrewarmed();
    convs[0]->PrewarmFromCache();
    violations = audio.violations();
  }
  EXPECT_EQ(violations, "");
}

} // namespace
