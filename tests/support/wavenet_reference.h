/*
 * Builds a reference model from a ModelSpec and runs it on whole signals. Every part draws its
 * weights from one WeightSource in its constructor, so the order of construction in Model,
 * LayerArray and Layer is the file's weight order; reordering any constructor step moves weights
 * in the file. A condition model is built from its own source, and its weights go into the config
 * rather than into this model's vector. Running goes Model to LayerArray to Layer. Each array
 * passes its residual stream and its head accumulator to the next. to_builder and model_json turn
 * the same spec into the model file.
 */
#pragma once
// A small reference WaveNet for tests, written straight from the formulas, in
// double precision over whole signals, frame by frame: causal dilated
// convolution, input mixin, activation, gating and blending, FiLM, residual,
// head accumulation and rechannel, head scale, post-stack head and condition
// model. It reads its weights in the model-file order from a seeded generator
// and records them, so the runtime, reading the same vector, agrees with it
// only if it reads every weight into the same place.
//
// Its model files are written by the shared WaveNet builder (builders/wavenet.h),
// whose weight count it checks against the weights it drew.

#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "builders/wavenet.h"

namespace zyl_test
{
namespace ref
{

using json = nlohmann::json;
// signal[channel][frame]
using Signal = std::vector<std::vector<double>>;

// Every channel gets its own vector of frames, all 0.0.
inline Signal zeros(int channels, std::size_t frames)
{
  return Signal(static_cast<std::size_t>(channels), std::vector<double>(frames, 0.0));
}

enum class Act
{
  Tanh,
  ReLU,
  Sigmoid,
  Hardtanh,
  Softsign,
  LeakyReLU,
  SiLU
};

inline const char* act_name(Act a)
{
  switch (a)
  {
    case Act::Tanh: return "Tanh";
    case Act::ReLU: return "ReLU";
    case Act::Sigmoid: return "Sigmoid";
    case Act::Hardtanh: return "Hardtanh";
    case Act::Softsign: return "Softsign";
    case Act::LeakyReLU: return "LeakyReLU";
    case Act::SiLU: return "SiLU";
  }
  // Reached only for a value outside the seven enumerators.
  return "";
}

inline double act(Act a, double v)
{
  switch (a)
  {
    case Act::Tanh: return std::tanh(v);
    case Act::ReLU: return v > 0.0 ? v : 0.0;
    case Act::Sigmoid: return 1.0 / (1.0 + std::exp(-v));
    case Act::Hardtanh: return v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v);
    case Act::Softsign: return v / (std::fabs(v) + 1.0);
    case Act::LeakyReLU: return v > 0.0 ? v : 0.01 * v;
    case Act::SiLU: return v / (1.0 + std::exp(-v));
  }
  // Reached only for a value outside the enumerators; the input is returned unchanged.
  return v;
}

// Draws weights and keeps them in the order drawn: that order is the file's.
class WeightSource
{
public:
  explicit WeightSource(unsigned seed)
  : rng_(seed)
  {
  }
  // The draw is scaled in double and then rounded to float. The value returned is that float, so
  // the reference computes with exactly the weight it records.
  double next(double scale)
  {
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const float w = static_cast<float>(dist(rng_) * scale);
    weights.push_back(w);
    return w;
  }
  // Records a value without drawing, so the generator's sequence is unaffected; Model uses it for
  // the head scale.
  void push(float w) { weights.push_back(w); }
  std::vector<float> weights;

private:
  std::mt19937 rng_;
};

// A causal dilated convolution with groups; kernel 1 is the pointwise form.
// w[k][o][i]: tap k multiplies the input dilation x (K - 1 - k) frames back.
struct Conv
{
  int in = 0, out = 0, kernel = 1, dilation = 1, groups = 1;
  bool has_bias = false;
  std::vector<std::vector<std::vector<double>>> w;
  std::vector<double> bias;

  Conv() = default;
  // Only the diagonal blocks of the groups get weights; the rest of w stays zero, so operator()
  // can sum over every input. With in = out = groups = 4, each output row has one nonzero column.
  // The scale 1/sqrt(I * kernel) is 1/3 for I = 3 and kernel 3. Biases are drawn after all the
  // weights, at scale 0.3.
  Conv(WeightSource& src, int in_, int out_, int kernel_, int dilation_, bool bias_, int groups_)
  : in(in_), out(out_), kernel(kernel_), dilation(dilation_), groups(groups_), has_bias(bias_)
  {
    w.assign(kernel, std::vector<std::vector<double>>(out, std::vector<double>(in, 0.0)));
    // Integer division: in and out are taken to be multiples of groups.
    const int I = in / groups, O = out / groups;
    const double scale = 1.0 / std::sqrt(static_cast<double>(I * kernel));
    // Group, output row, input column, tap.
    for (int g = 0; g < groups; ++g)
      for (int r = 0; r < O; ++r)
        for (int j = 0; j < I; ++j)
          for (int k = 0; k < kernel; ++k)
            w[k][g * O + r][g * I + j] = src.next(scale);
    if (has_bias)
      for (int o = 0; o < out; ++o)
        bias.push_back(src.next(0.3));
  }

  Signal operator()(const Signal& x) const
  {
    // An input with no channels gives zero frames.
    const std::size_t T = x.empty() ? 0 : x[0].size();
    Signal y = zeros(out, T);
    for (std::size_t t = 0; t < T; ++t)
      for (int o = 0; o < out; ++o)
      {
        double sum = has_bias ? bias[o] : 0.0;
        for (int k = 0; k < kernel; ++k)
        {
          // With kernel 3 and dilation 2, tap 0 reads frame t - 4, tap 1 reads t - 2 and tap 2
          // reads t. Taps reaching before frame 0 are skipped, which acts as zero padding before
          // the signal.
          const long back = static_cast<long>(dilation) * (kernel - 1 - k);
          if (static_cast<long>(t) - back < 0)
            continue;
          for (int i = 0; i < in; ++i)
            sum += w[k][o][i] * x[i][t - back];
        }
        y[o][t] = sum;
      }
    return y;
  }
};

struct FilmSpec
{
  bool active = false;
  bool shift = false;
  int groups = 1;
};

// FiLM: x * scale + shift, scale and shift from a pointwise conv of the condition.
struct Film
{
  int dim = 0;
  bool shift = false;
  Conv conv;
  Film() = default;
  // The pointwise conv has a bias and produces dim scale rows, followed by dim shift rows when
  // shift is on.
  Film(WeightSource& src, int condition_size, int dim_, const FilmSpec& spec)
  : dim(dim_), shift(spec.shift), conv(src, condition_size, (spec.shift ? 2 : 1) * dim_, 1, 1, true, spec.groups)
  {
  }
  Signal operator()(const Signal& x, const Signal& c) const
  {
    const Signal s = conv(c);
    Signal y = x;
    // Only the first dim rows are modulated; any further rows keep the copied values.
    for (int r = 0; r < dim; ++r)
      for (std::size_t t = 0; t < y[r].size(); ++t)
        y[r][t] = x[r][t] * s[r][t] + (shift ? s[dim + r][t] : 0.0);
    return y;
  }
};

using zyl_builders::wavenet::FilmPoint;
using zyl_builders::wavenet::film_key;
using zyl_builders::wavenet::kFilmPoints;
using zyl_builders::wavenet::ConvPre;
using zyl_builders::wavenet::ConvPost;
using zyl_builders::wavenet::MixinPre;
using zyl_builders::wavenet::MixinPost;
using zyl_builders::wavenet::ActivationPre;
using zyl_builders::wavenet::ActivationPost;
using zyl_builders::wavenet::Layer1x1Post;
using zyl_builders::wavenet::Head1x1Post;

// 0 none, 1 gated, 2 blended.
enum Gating
{
  None = 0,
  Gated = 1,
  Blended = 2
};

struct ArraySpec
{
  int input_size = 1, condition_size = 1, channels = 4, bottleneck = 4, head_size = 4;
  int head_kernel = 1, head_dilation = 1;
  bool head_bias = true;
  std::vector<int> kernels{3, 3};
  std::vector<int> dilations{1, 2};
  std::vector<Act> activations{Act::Tanh, Act::Tanh};
  std::vector<Gating> gating{None, None};
  std::vector<Act> secondary{Act::Sigmoid, Act::Sigmoid};
  int groups_input = 1, groups_mixin = 1;
  bool layer1x1 = true;
  int layer1x1_groups = 1;
  bool head1x1 = false;
  int head1x1_out = 0, head1x1_groups = 1;
  FilmSpec films[kFilmPoints];

  // The row count that each layer adds to the head accumulator, and the input width of the head
  // rechannel.
  int head_rows() const { return head1x1 ? head1x1_out : bottleneck; }

  // The same array in the builder's terms, every key written out.
  zyl_builders::wavenet::LayerArray to_builder() const
  {
    namespace wb = zyl_builders::wavenet;
    wb::LayerArray b;
    b.input_size = input_size;
    b.condition_size = condition_size;
    b.channels = channels;
    b.bottleneck = bottleneck;
    b.kernel_sizes = kernels;
    b.kernel_size_list = true;
    b.dilations = dilations;
    b.activation = json::array();
    b.secondary_activation = json::array();
    for (std::size_t i = 0; i < dilations.size(); ++i)
    {
      b.activation.push_back(act_name(activations[i]));
      b.gating.push_back(gating[i] == None ? wb::Gating::None : gating[i] == Gated ? wb::Gating::Gated : wb::Gating::Blended);
      b.secondary_activation.push_back(act_name(secondary[i]));
    }
    b.head_size = head_size;
    b.head_kernel = head_kernel;
    b.head_dilation = head_dilation;
    b.head_bias = head_bias;
    b.head_object = true;
    b.groups_input = groups_input;
    b.groups_input_mixin = groups_mixin;
    b.layer1x1_active = layer1x1;
    b.layer1x1_groups = layer1x1_groups;
    b.layer1x1_key = true;
    b.head1x1_active = head1x1;
    // With head1x1 off, the builder still receives a width: the array's channels.
    b.head1x1_out = head1x1 ? head1x1_out : channels;
    b.head1x1_groups = head1x1_groups;
    b.head1x1_key = true;
    for (int p = 0; p < kFilmPoints; ++p)
      b.films[static_cast<std::size_t>(p)] = {films[p].active, films[p].shift, films[p].groups};
    return b;
  }
};

struct LayerResult
{
  Signal next;
  Signal head;
};

// One layer, weights in file order.
struct Layer
{
  int C, B, K;
  Gating gating;
  Act activation, secondary;
  Conv conv, mixin, layer1x1, head1x1;
  bool has_layer1x1, has_head1x1;
  std::optional<Film> films[kFilmPoints];

  Layer(WeightSource& src, const ArraySpec& s, std::size_t i)
  : C(s.channels), B(s.bottleneck), K(s.condition_size), gating(s.gating[i]), activation(s.activations[i]),
    secondary(s.secondary[i]), has_layer1x1(s.layer1x1), has_head1x1(s.head1x1)
  {
    // Gated and blended layers need a second half of rows for the secondary activation; B = 3
    // gated gives 6 rows.
    const int G = gating == None ? B : 2 * B;
    // Steps follow the file order: conv, mixin, the optional 1x1s, then the FiLMs in point order.
    conv = Conv(src, C, G, s.kernels[i], s.dilations[i], true, s.groups_input);
    mixin = Conv(src, K, G, 1, 1, false, s.groups_mixin);
    if (has_layer1x1)
      layer1x1 = Conv(src, B, C, 1, 1, true, s.layer1x1_groups);
    if (has_head1x1)
      head1x1 = Conv(src, B, s.head1x1_out, 1, 1, true, s.head1x1_groups);
    // dims[p] is the row count the FiLM at point p modulates, which must match the width of the
    // signal at that point.
    const int dims[kFilmPoints] = {C, G, K, G, G, B, C, s.head1x1_out};
    for (int p = 0; p < kFilmPoints; ++p)
    {
      // Inactive FiLMs draw no weights. A FiLM on an absent 1x1 is skipped even when it is marked
      // active.
      if (!s.films[p].active || (p == Layer1x1Post && !has_layer1x1) || (p == Head1x1Post && !has_head1x1))
        continue;
      films[p] = Film(src, K, dims[p], s.films[p]);
    }
  }

  // A point without a FiLM passes the signal through unchanged.
  Signal film(int p, const Signal& x, const Signal& c) const { return films[p] ? (*films[p])(x, c) : x; }

  LayerResult operator()(const Signal& x, const Signal& c) const
  {
    const std::size_t T = x[0].size();
    const Signal conv_out = film(ConvPost, conv(film(ConvPre, x, c)), c);
    // At MixinPre the condition is modulated by itself.
    const Signal mix_out = film(MixinPost, mixin(film(MixinPre, c, c)), c);
    Signal z = conv_out;
    for (std::size_t r = 0; r < z.size(); ++r)
      for (std::size_t t = 0; t < T; ++t)
        z[r][t] += mix_out[r][t];
    z = film(ActivationPre, z, c);

    // The activation output has B rows; with no gating, z also has exactly B rows.
    Signal a = zeros(B, T);
    for (int r = 0; r < B; ++r)
      for (std::size_t t = 0; t < T; ++t)
      {
        const double v = z[r][t];
        if (gating == None)
          a[r][t] = act(activation, v);
        else if (gating == Gated)
          a[r][t] = act(activation, v) * act(secondary, z[B + r][t]);
        else
        {
          const double alpha = act(secondary, z[B + r][t]);
          a[r][t] = (1.0 - alpha) * v + act(activation, v) * alpha;
        }
      }
    a = film(ActivationPost, a, c);

    LayerResult result;
    // The residual starts as the layer input; without layer1x1, the input passes to the next layer
    // unchanged.
    result.next = x;
    if (has_layer1x1)
    {
      const Signal l = film(Layer1x1Post, layer1x1(a), c);
      for (int r = 0; r < C; ++r)
        for (std::size_t t = 0; t < T; ++t)
          result.next[r][t] += l[r][t];
    }
    // The head gets the head1x1 output or the activation itself, which matches head_rows().
    result.head = has_head1x1 ? film(Head1x1Post, head1x1(a), c) : a;
    return result;
  }
};

struct ArrayResult
{
  Signal layer_outputs;
  Signal head_outputs;
};

struct LayerArray
{
  ArraySpec spec;
  Conv rechannel;
  std::vector<Layer> layers;
  Conv head_rechannel;

  LayerArray(WeightSource& src, const ArraySpec& s)
  : spec(s)
  {
    rechannel = Conv(src, s.input_size, s.channels, 1, 1, false, 1);
    for (std::size_t i = 0; i < s.dilations.size(); ++i)
      layers.emplace_back(src, s, i);
    // Built after every layer, so its weights follow the layers' weights in the file.
    head_rechannel = Conv(src, s.head_rows(), s.head_size, s.head_kernel, s.head_dilation, s.head_bias, 1);
  }

  // head_inputs: the previous array's head outputs, or nullptr for zeros.
  ArrayResult operator()(const Signal& input, const Signal& c, const Signal* head_inputs) const
  {
    const std::size_t T = input[0].size();
    // A previous array's head outputs seed the accumulator, so that array's head_size must equal
    // this array's head_rows(); in two_arrays, both are 3.
    Signal acc = head_inputs ? *head_inputs : zeros(spec.head_rows(), T);
    // The input is mapped to the array's channels without a bias.
    Signal x = rechannel(input);
    for (const Layer& layer : layers)
    {
      LayerResult r = layer(x, c);
      for (std::size_t row = 0; row < acc.size(); ++row)
        for (std::size_t t = 0; t < T; ++t)
          acc[row][t] += r.head[row][t];
      x = std::move(r.next);
    }
    // layer_outputs is the last layer's residual stream, which the next array takes as input.
    return {x, head_rechannel(acc)};
  }
};

struct HeadSpec
{
  int channels = 4, out_channels = 1;
  std::vector<int> kernels{1};
  Act activation = Act::Tanh;
};

struct ModelSpec
{
  int in_channels = 1;
  std::vector<ArraySpec> arrays{ArraySpec{}};
  std::optional<HeadSpec> head;
  float head_scale = 0.75f;
  // The value written as "head_scale" in the config; the last weight wins.
  float config_head_scale = 1.0f;
  std::shared_ptr<ModelSpec> condition;
  std::optional<double> sample_rate = 48000.0;
};

// A whole model: arrays, head, head scale, and a condition model of its own.
struct Model
{
  ModelSpec spec;
  std::vector<LayerArray> arrays;
  std::vector<Conv> head_convs;
  double head_scale = 0.0;
  std::unique_ptr<Model> condition;
  std::vector<float> weights;

  Model(const ModelSpec& s, unsigned seed)
  : spec(s)
  {
    // The condition model is constructed first with seed + 1000 and its own source, so its weights
    // never enter this model's weight vector.
    if (s.condition)
      condition = std::make_unique<Model>(*s.condition, seed + 1000);
    WeightSource src(seed);
    for (const ArraySpec& a : s.arrays)
      arrays.emplace_back(src, a);
    if (s.head)
    {
      // Widths chain from the last array's head_size. With head_size 3, channels 4, out_channels 1
      // and kernels {3, 1, 2}, the widths go 3→4, 4→4, then 4→1.
      int width = s.arrays.back().head_size;
      for (std::size_t i = 0; i < s.head->kernels.size(); ++i)
      {
        const int out = i + 1 == s.head->kernels.size() ? s.head->out_channels : s.head->channels;
        head_convs.emplace_back(src, width, out, s.head->kernels[i], 1, true, 1);
        width = out;
      }
    }
    // The head scale is always the last weight, pushed rather than drawn.
    src.push(s.head_scale);
    head_scale = s.head_scale;
    weights = src.weights;
  }

  Signal operator()(const Signal& input) const
  {
    // Without a condition model, the input itself is the condition.
    const Signal c = condition ? (*condition)(input) : input;
    ArrayResult r = arrays[0](input, c, nullptr);
    for (std::size_t k = 1; k < arrays.size(); ++k)
      r = arrays[k](r.layer_outputs, c, &r.head_outputs);
    Signal h = r.head_outputs;
    // The head scale multiplies the head outputs before any post-stack head.
    for (auto& row : h)
      for (double& v : row)
        v *= head_scale;
    for (const Conv& conv : head_convs)
    {
      // The activation comes before each head conv, including the first one.
      for (auto& row : h)
        for (double& v : row)
          v = act(spec.head->activation, v);
      h = conv(h);
    }
    return h;
  }

  zyl_builders::wavenet::Model to_builder() const
  {
    zyl_builders::wavenet::Model b;
    b.in_channels = spec.in_channels;
    // Clears the builder's default arrays so that only this spec's arrays are written.
    b.arrays.clear();
    for (const ArraySpec& a : spec.arrays)
      b.arrays.push_back(a.to_builder());
    if (spec.head)
      b.head = zyl_builders::wavenet::Head{spec.head->channels, spec.head->out_channels, spec.head->kernels,
                                           act_name(spec.head->activation), false};
    if (condition)
      b.condition_dsp = condition->model_json();
    b.head_scale = spec.config_head_scale;
    return b;
  }

  json config() const { return zyl_builders::wavenet::config(to_builder()); }

  json model_json() const
  {
    const zyl_builders::wavenet::Model b = to_builder();
    // A mismatch means the builder and the reference disagree on the layout; the exception message
    // gives both counts.
    if (zyl_builders::wavenet::weight_count(b) != weights.size())
      throw std::logic_error("WaveNet builder counts " + std::to_string(zyl_builders::wavenet::weight_count(b)) +
                             " weights, the reference drew " + std::to_string(weights.size()));
    zyl_builders::FileOptions options;
    options.sample_rate = spec.sample_rate;
    // The weights are widened from float to double; each value stays exact.
    return zyl_builders::wavenet::model_file(b, std::vector<double>(weights.begin(), weights.end()), options);
  }
};

// A reproducible test signal of float-exact values: a few sines and noise.
inline Signal test_signal(int channels, std::size_t frames, unsigned seed)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
  Signal s = zeros(channels, frames);
  for (int c = 0; c < channels; ++c)
    for (std::size_t t = 0; t < frames; ++t)
      s[c][t] = static_cast<float>(0.6 * std::sin(0.05 * t * (c + 1)) + noise(rng));
  return s;
}

} // namespace ref
} // namespace zyl_test
