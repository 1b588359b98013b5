// The "LSTM" architecture: its configuration, weight order and prewarm count,
// the cell arithmetic against a reference written from the formulas, every
// kernel set, and the model's place in the loader and inside a WaveNet.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "builders/lstm.h"
#include "builders/wavenet.h"
#include "model/dispatch.h"
#include "model/activations.h"
#include "model/get_dsp.h"
#include "model/lstm.h"
#include "model/lstm_kernels.h"
#include "model/util.h"
#include "support/alloc_counter.h"
#include "support/error_text.h"
#include "support/model_runner.h"

namespace
{
using json = nlohmann::json;
using zyl::lstm::LSTM;
using zyl::dispatch::KernelSet;
using zyl_test::Signal;

// Draws count values uniformly from [-scale, scale) with a Mersenne Twister seeded by seed, so the
// same seed always gives the same weights and the reference and the model under test read
// identical files.
std::vector<float> random_weights(std::size_t count, unsigned seed, float scale = 0.4f)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> w(count);
  for (float& v : w)
    v = dist(rng);
  return w;
}

// Returns the weight count the model itself asks for, as a size_t so it can size a vector
// directly.
std::size_t needed(int out, int layers, int input_size, int hidden)
{
  return static_cast<std::size_t>(LSTM::weights_needed(out, layers, input_size, hidden));
}

Signal test_signal(int channels, int frames, unsigned seed)
{
  return zyl_test::uniform_noise(channels, frames, seed, 0.8);
}

// Runs the rest of a test under each kernel set the CPU has, restoring the
// chosen one afterwards.
void for_each_kernel_set(const std::function<void(KernelSet)>& body)
{
  // The kernel set is global dispatch state, so the one in use is saved here and restored after
  // the loop; otherwise later tests would run under whichever set came last.
  const KernelSet chosen = zyl::dispatch::current_kernel_set();
  for (KernelSet set : {KernelSet::Baseline, KernelSet::Avx2, KernelSet::Avx512})
  {
    // Sets the CPU lacks are skipped, so on a machine without AVX-512 the body runs only twice,
    // and only once on a CPU with the baseline alone.
    if (!zyl::dispatch::kernel_set_available(set))
      continue;
    zyl::dispatch::use_kernel_set(set);
    // The set appears in failures as the integer value of the enum.
    SCOPED_TRACE("kernel set " + std::to_string(static_cast<int>(set)));
    body(set);
  }
  zyl::dispatch::use_kernel_set(chosen);
}

// ---------------------------------------------------------------------------
// An LSTM written directly from the formulas: weights read in file order, gate
// sums in double, the gate functions of the C library.

struct ReferenceLstm
{
  // One cell. Gate rows in w follow the order step reads them: rows 0..H-1 input gate, H..2H-1
  // forget gate, 2H..3H-1 candidate, 3H..4H-1 output gate.
  struct Layer
  {
    int I, H;
    std::vector<float> w; // 4H rows of I + H, row-major
    // b holds one bias per gate row; h and c start from the values in the file and then carry the
    // running state from sample to sample.
    std::vector<float> b, h, c;
  };
  std::vector<Layer> layers;
  // input_size may exceed in_channels; run fills the extra inputs with zeros.
  int in_channels, out_channels, input_size;
  std::vector<float> head_w, head_b;

  ReferenceLstm(int in, int out, int num_layers, int I, int H, const std::vector<float>& weights)
  : in_channels(in)
  , out_channels(out)
  , input_size(I)
  {
    // p is a read cursor into weights; take copies the next n floats and advances it. Nothing is
    // bounds-checked, so the caller must pass at least weights_needed floats.
    std::size_t p = 0;
    const auto take = [&](std::size_t n)
    {
      std::vector<float> v(weights.begin() + static_cast<long>(p), weights.begin() + static_cast<long>(p + n));
      p += n;
      return v;
    };
    // File order per layer is matrix, biases, initial hidden, initial cell, then the head. For one
    // layer with I 1 and H 16: 4*16*17 = 1088, + 64 + 16 + 16 = 1184, plus a head of 16 + 1 gives
    // 1201. Layers after the first read H inputs.
    for (int l = 0; l < num_layers; ++l)
    {
      Layer layer;
      layer.I = l == 0 ? I : H;
      layer.H = H;
      layer.w = take(static_cast<std::size_t>(4 * H * (layer.I + H)));
      layer.b = take(static_cast<std::size_t>(4 * H));
      layer.h = take(static_cast<std::size_t>(H));
      layer.c = take(static_cast<std::size_t>(H));
      layers.push_back(layer);
    }
    // The head is out rows of H weights followed by out biases. With no layers H is still read, so
    // in 2, out 3, H 4 takes 3*4 + 3 = 15 floats.
    head_w = take(static_cast<std::size_t>(out * H));
    head_b = take(static_cast<std::size_t>(out));
  }

  // exp is taken in double and rounded to float before the float add and divide; this rounding is
  // what the vector forms are required to reproduce bit for bit.
  static float sigmoid(float x) { return 1.0f / (static_cast<float>(std::exp(-static_cast<double>(x))) + 1.0f); }
  // tanh in double, rounded once to float.
  static float th(float x) { return static_cast<float>(std::tanh(static_cast<double>(x))); }
  // The rational fast tanh, in its grouping, and the sigmoid made from it.
  static float fast_th(float v)
  {
    // The operations are kept in this grouping because the vector forms are compared with it bit
    // for bit. The denominator is at least 2.4450665 for finite v, so it never divides by zero. At
    // v = -0 the numerator is -0, so the sign of zero survives.
    const float a = std::fabs(v);
    const float q = v * v;
    const float numerator = ((0.82122666f * a + 0.89322984f) * q + (2.4555075f * a + 2.4555075f)) * v;
    const float denominator = std::fabs((0.8146427f * v) * a + v) * (q + 2.4450665f) + 2.4450665f;
    return numerator / denominator;
  }
  // With this form fast_sigmoid(0) = 0.5 * (0 + 1) = 0.5, the same as the exact sigmoid.
  static float fast_sigmoid(float x) { return 0.5f * (fast_th(0.5f * x) + 1.0f); }

  // Mirrors the global Activation fast-tanh switch, which the model reads instead. Tests set both
  // to the same value.
  bool fast = false; // the fast tanh switch
  float gate_sigmoid(float x) const { return fast ? fast_sigmoid(x) : sigmoid(x); }
  float gate_tanh(float x) const { return fast ? fast_th(x) : th(x); }

  std::vector<float> step(const std::vector<float>& input)
  {
    // Copied so the caller's vector is untouched; after the first layer x becomes that layer's
    // hidden state of H floats.
    std::vector<float> x = input;
    for (Layer& L : layers)
    {
      std::vector<float> xh(x.begin(), x.begin() + L.I);
      xh.insert(xh.end(), L.h.begin(), L.h.end());
      std::vector<float> gates(static_cast<std::size_t>(4 * L.H));
      for (int r = 0; r < 4 * L.H; ++r)
      {
        // Each gate sums its I + H products in double, rounds once to float, then adds the bias in
        // float.
        double sum = 0.0;
        for (int j = 0; j < L.I + L.H; ++j)
          sum += static_cast<double>(L.w[static_cast<std::size_t>(r * (L.I + L.H) + j)]) * xh[j];
        gates[r] = static_cast<float>(sum) + L.b[r];
      }
      // All gates come from the old h, computed before either state changes. The cell is then
      // updated, and h is built from the new cell: c = f*c + i*g, h = o*tanh(c).
      for (int j = 0; j < L.H; ++j)
        L.c[j] = gate_sigmoid(gates[L.H + j]) * L.c[j] + gate_sigmoid(gates[j]) * gate_tanh(gates[2 * L.H + j]);
      for (int j = 0; j < L.H; ++j)
        L.h[j] = gate_sigmoid(gates[3 * L.H + j]) * gate_tanh(L.c[j]);
      x = L.h;
    }
    std::vector<float> out(static_cast<std::size_t>(out_channels));
    for (int k = 0; k < out_channels; ++k)
    {
      // With no layers, the first min(in, out) outputs copy the input as it was rounded to float
      // and the rest are 0; the head is read but unused.
      if (layers.empty())
      {
        out[k] = k < std::min(in_channels, out_channels) ? input[k] : 0.0f;
        continue;
      }
      double sum = 0.0;
      // x holds the last layer's H floats, so head row k starts at k * H.
      for (std::size_t j = 0; j < x.size(); ++j)
        sum += static_cast<double>(head_w[k * x.size() + j]) * x[j];
      out[k] = static_cast<float>(sum) + head_b[k];
    }
    return out;
  }

  Signal run(const Signal& input)
  {
    // The frame count comes from channel 0; every channel must be at least that long.
    const std::size_t frames = input[0].size();
    Signal out(static_cast<std::size_t>(out_channels), std::vector<double>(frames));
    for (std::size_t t = 0; t < frames; ++t)
    {
      // Zero-padded so that, for example, in_channels 2 with input_size 3 feeds a third input of
      // 0.
      std::vector<float> x(static_cast<std::size_t>(std::max(input_size, in_channels)), 0.0f);
      for (int c = 0; c < in_channels; ++c)
        x[c] = static_cast<float>(input[c][t]);
      const std::vector<float> y = step(x);
      for (int k = 0; k < out_channels; ++k)
        out[k][t] = y[k];
    }
    return out;
  }
};

// ---------------------------------------------------------------------------
// Configuration

TEST(LstmConfig, ReadsKeysWithDefaults)
{
  // Only the three size keys are required; in_channels and out_channels default to 1.
  const auto minimal = zyl::lstm::parse_config_json({{"num_layers", 2}, {"input_size", 1}, {"hidden_size", 8}});
  EXPECT_EQ(minimal.num_layers, 2);
  EXPECT_EQ(minimal.input_size, 1);
  EXPECT_EQ(minimal.hidden_size, 8);
  EXPECT_EQ(minimal.in_channels, 1);
  EXPECT_EQ(minimal.out_channels, 1);

  // 1.9 is truncated to 1 layer, and a boolean true is read as hidden_size 1; unknown keys are
  // ignored.
  const auto full = zyl::lstm::parse_config_json(
    {{"num_layers", 1.9}, {"input_size", 3}, {"hidden_size", true}, {"in_channels", 2}, {"out_channels", 4},
     {"unknown", "ignored"}});
  EXPECT_EQ(full.num_layers, 1);
  EXPECT_EQ(full.hidden_size, 1);
  EXPECT_EQ(full.in_channels, 2);
  EXPECT_EQ(full.out_channels, 4);
}

TEST(LstmConfig, RejectsBadConfigurations)
{
  const json base = {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 4}};
  // Each case edits a copy of base and expects message inside the text of the error thrown.
  struct Case
  {
    std::string name;
    std::function<void(json&)> edit;
    std::string message; // a part of what()
  };
  // A string size is not converted, null channels are a type error, and a non-object config fails
  // on its first key lookup. A size beyond the range of int gets the LSTM's own message.
  const std::vector<Case> cases = {
    {"no num_layers", [](json& c) { c.erase("num_layers"); }, "missing required key 'num_layers'"},
    {"no input_size", [](json& c) { c.erase("input_size"); }, "missing required key 'input_size'"},
    {"no hidden_size", [](json& c) { c.erase("hidden_size"); }, "missing required key 'hidden_size'"},
    {"string size", [](json& c) { c["hidden_size"] = "16"; }, "[json.exception.type_error.302]"},
    {"null channels", [](json& c) { c["out_channels"] = nullptr; }, "[json.exception.type_error.302]"},
    {"array config", [](json& c) { c = json::array({1, 2}); }, "[json.exception.type_error.305]"},
    {"size beyond int", [](json& c) { c["hidden_size"] = 4294967298.0; }, "LSTM config: hidden_size"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    json config = base;
    c.edit(config);
    // error_of returns what() of the exception the lambda throws, so a case that does not throw
    // fails the find below.
    const std::string error = zyl_test::error_of([&] { zyl::lstm::parse_config_json(config); });
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// ---------------------------------------------------------------------------
// Construction

TEST(LstmModel, WeightCountsOfTheWorkedExamples)
{
  // Worked above: 1201 for one layer of 16. For two layers of 8: 336 for layer 0, 4*8*16 + 32 + 8
  // + 8 = 560 for layer 1, and a head of 9, giving 905.
  EXPECT_EQ(needed(1, 1, 1, 16), 1201u);
  EXPECT_EQ(needed(1, 2, 1, 8), 905u);
  // Exactly enough, and more than enough (the rest is ignored).
  EXPECT_NO_THROW(LSTM(1, 1, 1, 1, 16, std::vector<float>(1201, 0.1f), 48000.0));
  // Seven surplus floats, which are not read.
  EXPECT_NO_THROW(LSTM(1, 1, 2, 1, 8, std::vector<float>(905 + 7, 0.1f), 48000.0));
}

TEST(LstmModel, RejectsWhatItCannotRun)
{
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    std::string name;
    int in, out, layers, input_size, hidden;
    std::size_t weights;
    double rate;
    std::string message;
  };
  // Each row gives the constructor arguments, the size of a weight vector of 0.1, the rate and
  // part of the expected message.
  const std::vector<Case> cases = {
    {"no inputs", 0, 1, 1, 1, 4, 200, 48000.0, "Channel counts must be positive"},
    {"no outputs", 1, 0, 1, 1, 4, 200, 48000.0, "Channel counts must be positive"},
    {"infinite rate", 1, 1, 1, 1, 16, 1201, inf, "declared sample rate (inf) is not finite"},
    {"NaN rate", 1, 1, 1, 1, 16, 1201, std::nan(""), "is not finite"},
    {"in_channels above input_size", 2, 1, 1, 1, 4, 200, 48000.0, "in_channels (2) must not exceed input_size (1)"},
    {"negative hidden_size", 1, 1, 1, 1, -3, 200, 48000.0, "must not be negative"},
    {"negative input_size", 1, 1, 1, -1, 4, 200, 48000.0, "must not be negative"},
    {"one weight short", 1, 1, 1, 1, 16, 1200, 48000.0, "the model needs 1201 weights, but 1200 were provided"},
    {"two layers short", 1, 1, 2, 1, 8, 904, 48000.0, "needs 905 weights"},
    {"absurd sizes", 1, 1, 3, 1, 2000000000, 10, 48000.0,
     "LSTM: hidden_size (2000000000) is more than the supported maximum of 4096"},
    {"too many layers", 1, 1, zyl::kMaxLstmLayers + 1, 1, 0, 10, 48000.0, "more than the supported maximum of 32"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string error = zyl_test::error_of(
      [&] { LSTM model(c.in, c.out, c.layers, c.input_size, c.hidden, std::vector<float>(c.weights, 0.1f), c.rate); });
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(LstmModel, PrewarmCountIsHalfASecondOfTheDeclaredRateWithinBounds)
{
  // The prewarm is the rate halved and rounded down, kept between 1 and 384000. 44101 gives
  // 22050.5, which becomes 22050, and 767999 gives 383999. Rates of 1 or less, including -1 and 0,
  // give 1, and any rate from 768000 up gives 384000.
  const std::pair<double, int> cases[] = {{48000.0, 24000}, {44100.0, 22050}, {44101.0, 22050}, {-1.0, 1},
                                          {0.0, 1},         {1.0, 1},         {3.0, 1},         {767999.0, 383999},
                                          {768000.0, 384000}, {1e12, 384000}, {1e300, 384000}};
  for (const auto& [rate, count] : cases)
  {
    // Zero weights of a tiny model; only the count is under test.
    LSTM model(1, 1, 1, 1, 2, std::vector<float>(needed(1, 1, 1, 2), 0.0f), rate);
    EXPECT_EQ(model.GetPrewarmSamples(), count) << rate;
  }
}

// ---------------------------------------------------------------------------
// Processing

// One cell of size 1 with zero gate weights and biases: every gate is 0.5 and
// the candidate 0, so the cell state halves at each sample.
std::vector<float> halving_cell_weights()
{
  // For I 1 and H 1, entries 0-7 are the gate matrix and 8-11 the biases, all 0. Every gate sum is
  // 0, so each sigmoid is 0.5 and the candidate tanh(0) is 0; the cell goes c -> 0.5c and the
  // output is 0.5*tanh(c).
  std::vector<float> w(16, 0.0f);
  w[12] = 0.0f; // initial hidden state
  w[13] = 2.0f; // initial cell state
  w[14] = 1.0f; // head weight
  w[15] = 0.0f; // head bias
  return w;
}

TEST(LstmModel, CellStateHalvesEachSample)
{
  for_each_kernel_set(
    [](KernelSet)
    {
      // A rate of -1 declares no rate; the prewarm is 1 but no Reset is called here.
      LSTM model(1, 1, 1, 1, 1, halving_cell_weights(), -1.0);
      double cell = 2.0;
      for (int t = 0; t < 6; ++t)
      {
        // The input varies, but with a zero gate matrix it cannot affect the output.
        double in = 0.3 * t - 0.7, out = 0.0;
        double* inputs[] = {&in};
        double* outputs[] = {&out};
        model.process(inputs, outputs, 1);
        cell /= 2.0;
        // After sample 0 the cell is 1, so the output is 0.5*tanh(1); after sample 5 it is 2/64.
        // Halving a power of two is exact in float, which allows EXPECT_EQ.
        const float expected = 0.5f * static_cast<float>(std::tanh(cell));
        EXPECT_EQ(out, static_cast<double>(expected)) << "sample " << t;
        EXPECT_EQ(model.get_cells()[0].get_cell_state()(0), static_cast<float>(cell));
      }
    });
}

TEST(LstmModel, FastTanhSwitchSelectsTheRationalFunctions)
{
  // The switch is global; it is turned off straight after processing so no later test runs with
  // fast tanh.
  zyl::activations::Activation::enable_fast_tanh();
  LSTM model(1, 1, 1, 1, 1, halving_cell_weights(), -1.0);
  double in = 0.0, out = 0.0;
  double* inputs[] = {&in};
  double* outputs[] = {&out};
  model.process(inputs, outputs, 1);
  zyl::activations::Activation::disable_fast_tanh();
  // The fast sigmoid of 0 is 0.5 too, so the cell state is 1; fast tanh(1) = 0.76184350.
  EXPECT_FLOAT_EQ(static_cast<float>(out), 0.5f * 0.76184350f);
}

TEST(LstmModel, MatchesTheReferenceUnderEveryKernelSet)
{
  struct Shape
  {
    int layers, input_size, hidden, in, out;
  };
  // The shapes cover hidden sizes from 1 to 48, odd and even, up to three layers, input_size above
  // in_channels, several outputs and hidden 0. With hidden 0 every layer is empty, so the output
  // is just the head biases.
  const Shape shapes[] = {{1, 1, 1, 1, 1}, {1, 1, 3, 1, 1},  {1, 1, 16, 1, 1}, {2, 1, 8, 1, 1},
                          {1, 2, 5, 2, 1}, {1, 3, 9, 2, 3},  {3, 1, 17, 1, 2}, {1, 1, 33, 1, 1},
                          {1, 1, 48, 1, 1}, {1, 4, 0, 1, 2}};
  // The seed advances on each use, so every shape gets its own weights and input.
  unsigned seed = 1;
  for (const Shape& s : shapes)
  {
    SCOPED_TRACE("layers " + std::to_string(s.layers) + " I " + std::to_string(s.input_size) + " H " +
                 std::to_string(s.hidden));
    const auto weights = random_weights(needed(s.out, s.layers, s.input_size, s.hidden), seed++);
    const Signal input = test_signal(s.in, 700, seed++);
    for (bool fast : {false, true})
    {
      SCOPED_TRACE(fast ? "fast tanh" : "exact gate functions");
      // Built again in each pass because run consumes its h and c state.
      ReferenceLstm reference(s.in, s.out, s.layers, s.input_size, s.hidden, weights);
      reference.fast = fast;
      const Signal expected = reference.run(input);
      // The model reads only the global switch; the reference has already run with its own flag.
      if (fast)
        zyl::activations::Activation::enable_fast_tanh();
      Signal avx2;
      for_each_kernel_set(
        [&](KernelSet set)
        {
          // A fresh model per kernel set, so each set starts from the file's initial state.
          LSTM model(s.in, s.out, s.layers, s.input_size, s.hidden, weights, 48000.0);
          const Signal got = zyl_test::run_in_blocks(model, input, {700});
          // 2e-5 leaves room for float gate sums against the reference's double sums.
          EXPECT_LT(zyl_test::max_abs_diff(got, expected), 2e-5);
          // The two vector forms sum each gate in the same order.
          if (set == KernelSet::Avx2)
            avx2 = got;
          if (set == KernelSet::Avx512 && !avx2.empty())
          {
            EXPECT_EQ(zyl_test::max_abs_diff(got, avx2), 0.0);
          }
        });
      // Turns fast tanh off after both passes; in the exact pass this does nothing.
      zyl::activations::Activation::disable_fast_tanh();
    }
  }
}

TEST(LstmModel, OutputDoesNotDependOnTheBlockSplit)
{
  // Two layers of 16 on 5000 samples.
  const auto weights = random_weights(needed(1, 2, 1, 16), 11);
  const Signal input = test_signal(1, 5000, 12);
  for_each_kernel_set(
    [&](KernelSet)
    {
      LSTM whole(1, 1, 2, 1, 16, weights, 48000.0);
      LSTM split(1, 1, 2, 1, 16, weights, 48000.0);
      const Signal a = zyl_test::run_in_blocks(whole, input, {5000});
      // Exact equality: the state carried between uneven blocks, down to single samples, must
      // match the state carried within one block.
      const Signal b = zyl_test::run_in_blocks(split, input, {1, 7, 64, 2048, 3, 511});
      EXPECT_EQ(zyl_test::max_abs_diff(a, b), 0.0);
    });
}

TEST(LstmModel, WithoutLayersTheInputPassesThrough)
{
  // in 2, out 3: the head's weights are still read (3 x (4 + 1) floats).
  LSTM model(2, 3, 0, 2, 4, std::vector<float>(15, 0.5f), -1.0);
  const Signal input = test_signal(2, 50, 3);
  const Signal out = zyl_test::run_in_blocks(model, input, {50});
  for (std::size_t t = 0; t < 50; ++t)
  {
    // The model works in float, so the copied input equals it rounded to float; the third channel
    // has no input and stays 0.
    EXPECT_EQ(out[0][t], static_cast<double>(static_cast<float>(input[0][t])));
    EXPECT_EQ(out[1][t], static_cast<double>(static_cast<float>(input[1][t])));
    EXPECT_EQ(out[2][t], 0.0);
  }
}

// A Reset moves the state on by the prewarm, from wherever it stands; it never
// restores the initial state of the file.
TEST(LstmModel, ResetPrewarmsWholeBlocksOfSilenceFromTheCurrentState)
{
  // Noise probe played after each warm-up to compare the two states.
  const auto weights = random_weights(needed(1, 1, 1, 8), 21);
  const Signal probe = test_signal(1, 64, 22);
  const auto silence = [](int frames) { return Signal(1, std::vector<double>(static_cast<std::size_t>(frames))); };

  // 48 kHz with blocks of 512: 47 blocks, 24064 samples.
  LSTM reset(1, 1, 1, 1, 8, weights, 48000.0);
  // 48000 gives a prewarm of 24000, rounded up to whole blocks of 512: 24000/512 = 46.875, so 47
  // blocks, 24064 samples.
  reset.Reset(48000.0, 512);
  LSTM manual(1, 1, 1, 1, 8, weights, 48000.0);
  // The same silence fed by hand; equal probe outputs show Reset left the same state.
  zyl_test::run_in_blocks(manual, silence(24064), {512});
  EXPECT_EQ(zyl_test::max_abs_diff(zyl_test::run_in_blocks(reset, probe, {64}),
                                    zyl_test::run_in_blocks(manual, probe, {64})),
            0.0);

  // No declared rate, blocks of 1: each Reset is one more silent sample.
  LSTM twice(1, 1, 1, 1, 8, weights, -1.0);
  // With rate -1 the prewarm is 1 sample whatever rate Reset receives, so each call runs one
  // silent block of 1, continuing from the state the previous call left.
  twice.Reset(48000.0, 1);
  twice.Reset(44100.0, 1);
  LSTM two_samples(1, 1, 1, 1, 8, weights, -1.0);
  zyl_test::run_in_blocks(two_samples, silence(2), {1});
  EXPECT_EQ(zyl_test::max_abs_diff(zyl_test::run_in_blocks(twice, probe, {64}),
                                    zyl_test::run_in_blocks(two_samples, probe, {64})),
            0.0);
}

TEST(LstmModel, ProcessAllocatesNothing)
{
  // Counting hooks the C allocator and is unavailable on some platforms.
  if (!zyl_test::allocation_counting_available())
    GTEST_SKIP() << "allocation counting needs glibc's malloc";
  LSTM model(1, 2, 2, 1, 16, random_weights(needed(2, 2, 1, 16), 5), 48000.0);
  // Reset before counting, so any buffers it sizes are made outside the counted region.
  model.Reset(48000.0, 256);
  std::vector<double> in(4096, 0.25), out0(4096), out1(4096);
  double* inputs[] = {in.data()};
  double* outputs[] = {out0.data(), out1.data()};
  // Counts allocations from here until the check.
  zyl_test::ScopedAllocationCounter counter;
  // Blocks longer than the Reset size are accepted too.
  for (int n : {1, 256, 4096})
    model.process(inputs, outputs, n);
  EXPECT_EQ(counter.count(), 0);
}

// ---------------------------------------------------------------------------
// The gate functions of the vector forms against the scalar formulas.

TEST(LstmGateFunctions, VectorFormsRoundLikeTheScalarFunctions)
{
  std::vector<float> x;
  // A sweep of every 97th float of magnitude up to 32, both signs.
  for (std::uint32_t bits = 0; bits < 0x42000000u; bits += 97 * 61)
  {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    x.push_back(v);
    x.push_back(-v);
  }
  const float inf = std::numeric_limits<float>::infinity();
  // Zeros of both signs, tiny and subnormal values, large magnitudes, infinities and NaN.
  for (float v : {0.0f, -0.0f, 1e-30f, 1e-40f, 88.7f, 89.5f, 104.0f, 1e30f, -1e30f, inf, -inf,
                  std::numeric_limits<float>::quiet_NaN()})
    x.push_back(v);

  // NaN never equals itself, so two NaNs count as the same. a == b also treats +0 and -0 as equal,
  // which is why the sign of zero is checked on its own below.
  const auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
  for (KernelSet set : {KernelSet::Baseline, KernelSet::Avx2, KernelSet::Avx512})
  {
    if (!zyl::dispatch::kernel_set_available(set))
      continue;
    for (bool fast : {false, true})
    {
      std::vector<float> sigmoid(x.size()), tanh(x.size());
      // One call computes both the sigmoid and the tanh of every entry for the given set and
      // switch.
      zyl::lstm::detail::gate_functions(set, fast, x.data(), sigmoid.data(), tanh.data(), static_cast<int>(x.size()));
      int mismatches = 0;
      for (std::size_t i = 0; i < x.size(); ++i)
      {
        const float s = fast ? ReferenceLstm::fast_sigmoid(x[i]) : ReferenceLstm::sigmoid(x[i]);
        const float t = fast ? ReferenceLstm::fast_th(x[i]) : ReferenceLstm::th(x[i]);
        if (!same(sigmoid[i], s) || !same(tanh[i], t))
        {
          // Only the first five mismatches are printed; the total is checked after the loop.
          if (++mismatches <= 5)
            ADD_FAILURE() << "set " << static_cast<int>(set) << (fast ? " fast" : " exact") << " x " << x[i]
                          << ": sigmoid " << sigmoid[i] << " (scalar " << s << "), tanh " << tanh[i] << " (scalar "
                          << t << ")";
        }
        // The sign of zero too.
        if (x[i] == 0.0f)
        {
          EXPECT_EQ(std::signbit(tanh[i]), std::signbit(x[i]));
        }
      }
      EXPECT_EQ(mismatches, 0) << "of " << x.size();
    }
  }
}

// The baseline kernel set's vector form (SSE2 on x86-64) and the portable
// form of other CPUs round the same operations in the same order: a model of
// two layers gives the same bits through both, with either gate functions.
TEST(LstmKernelForms, BaselineVectorFormGivesThePortableBits)
{
  using namespace zyl::lstm::detail;
  constexpr int I = 3, H = 11, out = 2, frames = 400;
  // Gate rows and the head are laid out with hp floats per hidden block; H is 11 so the padding is
  // exercised.
  const int hp = padded_hidden_size(H);

  // Owns the aligned buffers that the raw pointers in layers and model point into.
  struct Copy
  {
    std::vector<AlignedFloats> weights, biases, hidden, cell;
    std::vector<LstmLayer> layers;
    AlignedFloats head, head_biases, input, output, scratch;
    LstmModel model;
  };
  const auto make = [&](unsigned seed)
  {
    Copy c;
    for (int l = 0; l < 2; ++l)
    {
      const int in = l == 0 ? I : H;
      const auto w = random_weights(static_cast<std::size_t>(4 * H * (in + H)), seed + l);
      const auto b = random_weights(static_cast<std::size_t>(4 * H), seed + 10 + l);
      // The packed buffers are sized from hp, while the file-order vectors w and b use H.
      c.weights.emplace_back(static_cast<std::size_t>(4 * hp * (in + H)));
      c.biases.emplace_back(static_cast<std::size_t>(4 * hp));
      c.hidden.emplace_back(static_cast<std::size_t>(hp));
      c.cell.emplace_back(static_cast<std::size_t>(hp));
      // Converts the file-order matrix and biases into the packed layout the kernels read.
      pack_layer(w.data(), b.data(), in, H, c.weights.back().data(), c.biases.back().data());
    }
    for (int l = 0; l < 2; ++l)
    {
      LstmLayer layer;
      layer.input_size = l == 0 ? I : H;
      layer.hidden_size = H;
      layer.hidden_padded = hp;
      layer.weights = c.weights[l].data();
      layer.biases = c.biases[l].data();
      layer.hidden = c.hidden[l].data();
      layer.cell = c.cell[l].data();
      c.layers.push_back(layer);
    }
    c.head = AlignedFloats(static_cast<std::size_t>(out * hp));
    const auto hw = random_weights(static_cast<std::size_t>(out * H), seed + 20);
    // Head row k is copied to offset k * hp of the padded head.
    for (int k = 0; k < out; ++k)
      std::copy(hw.begin() + k * H, hw.begin() + (k + 1) * H, c.head.data() + k * hp);
    c.head_biases = AlignedFloats(out);
    c.head_biases.data()[0] = 0.1f;
    c.head_biases.data()[1] = -0.2f;
    c.input = AlignedFloats(I);
    c.output = AlignedFloats(out);
    c.scratch = AlignedFloats(scratch_floats(hp));
    c.model.in_channels = I;
    c.model.out_channels = out;
    c.model.num_layers = 2;
    c.model.layers = c.layers.data();
    c.model.head_padded = hp;
    c.model.head_weights = c.head.data();
    c.model.head_biases = c.head_biases.data();
    c.model.input = c.input.data();
    c.model.output = c.output.data();
    c.model.scratch = c.scratch.data();
    return c;
  };

  const Signal input = test_signal(I, frames, 77);
  for (bool fast : {false, true})
  {
    SCOPED_TRACE(fast ? "fast tanh" : "exact gate functions");
    // Two identical copies from seed 60: processing changes the state, so each path needs its own.
    Copy a = make(60), b = make(60);
    Signal got_portable(out, std::vector<double>(frames)), got_baseline = got_portable;
    std::vector<double*> in_ptrs, portable_ptrs, baseline_ptrs;
    for (int c = 0; c < I; ++c)
      in_ptrs.push_back(const_cast<double*>(input[c].data()));
    for (int k = 0; k < out; ++k)
    {
      portable_ptrs.push_back(got_portable[k].data());
      baseline_ptrs.push_back(got_baseline[k].data());
    }
    portable::process_block(a.model, in_ptrs.data(), portable_ptrs.data(), frames, fast);
    process_block(KernelSet::Baseline, fast, b.model, in_ptrs.data(), baseline_ptrs.data(), frames);
    EXPECT_EQ(zyl_test::max_abs_diff(got_portable, got_baseline), 0.0);
    // Guards against a trivial pass in which both paths output silence.
    EXPECT_GT(zyl_test::max_abs_diff(got_portable, Signal(out, std::vector<double>(frames))), 0.01);
  }
}

// ---------------------------------------------------------------------------
// Loading

zyl_builders::FileOptions declaring(double rate)
{
  // Options that set only the declared sample rate.
  zyl_builders::FileOptions options;
  options.sample_rate = rate;
  return options;
}

TEST(LstmLoading, LoadsThroughTheRegistry)
{
  // One layer, input_size 1, hidden_size 16.
  const zyl_builders::lstm::Model m;
  auto model = zyl::get_dsp(zyl_builders::lstm::model_file(m, 31, 0.8, declaring(44100.0)));
  ASSERT_NE(dynamic_cast<LSTM*>(model.get()), nullptr);
  // 44100 / 2 = 22050, as in the prewarm test.
  EXPECT_EQ(model->GetPrewarmSamples(), 22050);
  EXPECT_EQ(model->in_channels, 1);
  EXPECT_EQ(model->out_channels, 1);

  // 1200 zeros is one short of the 1201 the model needs; the loader surfaces the constructor's
  // error as a runtime_error.
  EXPECT_THROW(zyl::get_dsp(zyl_builders::lstm::model_file(m, std::vector<double>(1200, 0.0), declaring(44100.0))),
               std::runtime_error);
}

TEST(LstmLoading, PlaysAsTheConditionModelOfAWaveNet)
{
  // The LSTM turns the input into two condition channels; one WaveNet layer
  // (channels 2, kernel 1) mixes them in.
  zyl_builders::lstm::Model condition;
  condition.hidden_size = 8;
  condition.out_channels = 2;
  zyl_builders::wavenet::Model wavenet;
  auto& array = wavenet.arrays[0];
  // condition_size matches the LSTM's two output channels.
  array.condition_size = 2;
  array.head_bias = true;
  array.kernel_sizes = {1};
  array.dilations = {1};
  wavenet.condition_dsp = zyl_builders::lstm::model_file(condition, 41, 0.8);
  wavenet.head_scale = 1.0;
  auto model = zyl::get_dsp(zyl_builders::wavenet::model_file(wavenet, 42, 0.8));
  // The condition model's prewarm comes first.
  EXPECT_GE(model->GetPrewarmSamples(), 24000);
  model->Reset(48000.0, 128);
  const Signal input = test_signal(1, 1024, 43);
  const Signal out = zyl_test::run_in_blocks(*model, input, {128, 31});
  double energy = 0.0;
  for (double v : out[0])
  {
    // ASSERT stops at the first non-finite sample instead of reporting every one.
    ASSERT_TRUE(std::isfinite(v));
    energy += v * v;
  }
  // Positive energy shows the chain produced sound, not silence.
  EXPECT_GT(energy, 0.0);
}

} // namespace
