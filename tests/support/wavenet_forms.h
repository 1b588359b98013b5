#pragma once
// The WaveNet forms the tests play: small models of every layer option (gating
// modes, 1x1s, FiLMs, groups, post-stack heads, a condition model) and the
// widths of real models, which take the vectorised kernels. Shared by the
// reference comparisons and the conformance suite.

#include <memory>
#include <utility>
#include <vector>

#include "support/wavenet_reference.h"

namespace zyl_test
{
namespace ref
{

// Two arrays chained the way the standard model chains them, small.
inline ModelSpec two_arrays()
{
  ModelSpec m;
  ArraySpec a;
  a.channels = a.bottleneck = 6;
  a.head_size = 3;
  a.kernels = {3, 3, 3};
  a.dilations = {1, 2, 4};
  a.activations.assign(3, Act::Tanh);
  a.gating.assign(3, None);
  a.secondary.assign(3, Act::Sigmoid);
  ArraySpec b;
  b.input_size = 6;
  b.channels = b.bottleneck = 3;
  b.head_size = 1;
  m.arrays = {a, b};
  return m;
}

inline ModelSpec one_array(const ArraySpec& a)
{
  ModelSpec m;
  m.arrays = {a};
  return m;
}

inline ArraySpec three_layers(Gating g0, Gating g1, Gating g2)
{
  ArraySpec a;
  a.channels = 4;
  a.bottleneck = 3;
  a.head_size = 2;
  a.kernels = {3, 2, 3};
  a.dilations = {1, 3, 2};
  a.activations = {Act::Tanh, Act::ReLU, Act::Softsign};
  a.gating = {g0, g1, g2};
  a.secondary = {Act::Sigmoid, Act::Tanh, Act::Hardtanh};
  return a;
}

// Three layers of the given width and gating modes, kernel 3, dilations 1, 2, 4.
inline ArraySpec wide_array(int channels, int head_size, std::vector<Gating> gating)
{
  ArraySpec a;
  a.channels = a.bottleneck = channels;
  a.head_size = head_size;
  a.kernels = {3, 3, 3};
  a.dilations = {1, 2, 4};
  a.activations.assign(3, Act::Tanh);
  a.gating = std::move(gating);
  a.secondary.assign(3, Act::Sigmoid);
  return a;
}

struct ModelCase
{
  const char* name;
  ModelSpec spec;
};

inline std::vector<ModelCase> model_cases()
{
  std::vector<ModelCase> cases;
  cases.push_back({"one array", one_array(ArraySpec{})});
  cases.push_back({"two arrays", two_arrays()});
  cases.push_back({"gated", one_array(three_layers(Gated, Gated, Gated))});
  cases.push_back({"blended", one_array(three_layers(Blended, Blended, Blended))});
  cases.push_back({"mixed modes", one_array(three_layers(None, Gated, Blended))});
  {
    ArraySpec a;
    a.layer1x1 = false;
    a.activations = {Act::LeakyReLU, Act::SiLU};
    cases.push_back({"no layer1x1", one_array(a)});
  }
  {
    ArraySpec a = three_layers(Gated, None, Blended);
    a.bottleneck = 4;
    a.head1x1 = true;
    a.head1x1_out = 4;
    a.head1x1_groups = 2;
    a.head_size = 2;
    cases.push_back({"head1x1", one_array(a)});
  }
  {
    ArraySpec a = three_layers(None, Gated, Blended);
    a.films[ConvPre] = {true, false, 1};
    a.films[MixinPost] = {true, true, 1};
    a.films[ActivationPost] = {true, true, 1};
    a.films[Layer1x1Post] = {true, false, 1};
    cases.push_back({"some FiLMs", one_array(a)});
  }
  {
    ArraySpec a = three_layers(Gated, Blended, None);
    a.input_size = a.condition_size = 2;
    a.head1x1 = true;
    a.head1x1_out = 2;
    for (int p = 0; p < kFilmPoints; ++p)
      a.films[p] = {true, p % 2 == 0, p == MixinPre ? 2 : 1};
    ModelSpec m = one_array(a);
    m.in_channels = 2;
    cases.push_back({"every FiLM, two inputs", m});
  }
  {
    ArraySpec a;
    a.input_size = a.condition_size = 2;
    a.groups_input = 4; // depthwise: 4 in, 4 out, 4 groups
    a.groups_mixin = 2;
    a.layer1x1_groups = 2;
    a.head_kernel = 3;
    a.head_dilation = 2;
    a.head_bias = false;
    ModelSpec m = one_array(a);
    m.in_channels = 2;
    cases.push_back({"groups, head kernel and dilation", m});
  }
  {
    ArraySpec a;
    a.head_size = 3;
    ModelSpec m = one_array(a);
    m.head = HeadSpec{4, 1, {3, 1, 2}, Act::ReLU};
    cases.push_back({"post-stack head", m});
  }
  // Widths of real models, which the vectorised product kernels take (rows in
  // multiples of 8 and 16, 32 for gated layers), with the convolution and
  // residual sums in the products and, through FiLMs, outside them.
  {
    ArraySpec a = wide_array(16, 8, {None, None, None});
    a.head_bias = false;
    ArraySpec b = wide_array(8, 1, {None, None, None});
    b.input_size = 16;
    ModelSpec m;
    m.arrays = {a, b};
    cases.push_back({"16 then 8 channels", m});
  }
  cases.push_back({"gated, 16 channels", one_array(wide_array(16, 8, {Gated, Gated, None}))});
  {
    ArraySpec a = wide_array(8, 8, {Blended, Gated, None});
    a.head1x1 = true;
    a.head1x1_out = 8;
    a.films[ConvPost] = {true, true, 1};
    a.films[MixinPost] = {true, false, 1};
    a.films[Layer1x1Post] = {true, true, 1};
    cases.push_back({"blended with FiLMs, 8 channels", one_array(a)});
  }
  {
    ArraySpec a = wide_array(16, 8, {None, None, None});
    a.films[ConvPre] = {true, true, 1};
    a.films[ActivationPre] = {true, false, 1};
    a.films[Head1x1Post] = {true, true, 1};
    a.head1x1 = true;
    a.head1x1_out = 8;
    ModelSpec m = one_array(a);
    m.head = HeadSpec{8, 1, {3, 1}, Act::Tanh};
    cases.push_back({"16 channels, FiLMs and post-stack head", m});
  }
  // Last: the tests of the condition model take it from the end.
  {
    ArraySpec c;
    c.channels = c.bottleneck = 3;
    c.head_size = 2;
    auto condition = std::make_shared<ModelSpec>(one_array(c));
    ArraySpec a;
    a.condition_size = 2;
    a.films[ActivationPre] = {true, true, 2};
    ModelSpec m = one_array(a);
    m.condition = condition;
    cases.push_back({"condition model", m});
  }
  return cases;
}

} // namespace ref
} // namespace zyl_test
