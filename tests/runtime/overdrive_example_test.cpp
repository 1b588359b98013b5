// The example overdrive that tools/ writes: it loads, and it sounds like an
// overdrive: silence stays silent, quiet input is amplified nearly cleanly,
// loud input is clipped softly to a bounded level.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/get_dsp.h"
#include "support/model_runner.h"
#include "tools/overdrive_model.h"

namespace
{

struct SineResponse
{
  double input_peak;
  double output_peak;
  // Energy at the second and third harmonic relative to the fundamental.
  double harmonics;
};

SineResponse play_sine(zyl::DSP& model, double amplitude)
{
  const double rate = 48000.0, frequency = 375.0; // 128 samples per period
  const int frames = 48000;
  zyl_test::Signal input(1, std::vector<double>(frames));
  for (int t = 0; t < frames; ++t)
    input[0][t] = amplitude * std::sin(2.0 * M_PI * frequency * t / rate);
  const zyl_test::Signal output = zyl_test::run_in_blocks(model, input, {256});

  // The last quarter, after any start-up.
  SineResponse r{amplitude, 0.0, 0.0};
  double bins[4] = {0, 0, 0, 0};
  for (int h = 1; h <= 3; ++h)
  {
    double re = 0.0, im = 0.0;
    for (int t = frames * 3 / 4; t < frames; ++t)
    {
      re += output[0][t] * std::cos(2.0 * M_PI * frequency * h * t / rate);
      im += output[0][t] * std::sin(2.0 * M_PI * frequency * h * t / rate);
    }
    bins[h] = std::hypot(re, im);
  }
  for (int t = frames * 3 / 4; t < frames; ++t)
    r.output_peak = std::max(r.output_peak, std::fabs(output[0][t]));
  r.harmonics = std::hypot(bins[2], bins[3]) / bins[1];
  return r;
}

TEST(OverdriveExample, BehavesLikeAnOverdrive)
{
  auto model = zyl::get_dsp(zyl_tools::overdrive_model_json());
  ASSERT_EQ(model->in_channels, 1);
  ASSERT_EQ(model->out_channels, 1);
  EXPECT_DOUBLE_EQ(model->expected_sample_rate, 48000.0);
  model->Reset(48000.0, 256);

  const zyl_test::Signal silence(1, std::vector<double>(512, 0.0));
  EXPECT_LT(zyl_test::max_abs(zyl_test::run_in_blocks(*model, silence, {256})), 1e-6);

  const SineResponse quiet = play_sine(*model, 0.005);
  const SineResponse loud = play_sine(*model, 0.8);
  const double quiet_gain = quiet.output_peak / quiet.input_peak;
  const double loud_gain = loud.output_peak / loud.input_peak;
  EXPECT_GT(quiet_gain, 4.0);       // it amplifies
  EXPECT_LT(quiet.harmonics, 0.05); // nearly cleanly when quiet
  EXPECT_LT(loud.output_peak, 1.0); // never beyond full scale
  EXPECT_LT(loud_gain, quiet_gain / 3.0);
  EXPECT_GT(loud.harmonics, 0.1); // and distorts when driven
}

} // namespace
