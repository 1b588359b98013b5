/*
 * Applies element-wise activation functions to float arrays in place, and keeps a name-keyed
 * registry of shared activation objects that models look up by name or through a parsed config.
 * Tanh, Sigmoid and SiLU run vector kernels chosen on each call by the current kernel set, with
 * SSE as the fallback. The other functions are scalar functors that each set's target attribute
 * lets the compiler vectorise. enable_fast_tanh and enable_lut replace a registry entry with a
 * faster approximation and keep the replaced entry in a file-scope slot that the matching disable
 * call restores. ActivationConfig::from_json reads a string or an object, and
 * get_activation(config) returns the shared entry for parameterless types or builds a new object
 * when parameters are given.
 */
#include "model/activations.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "model/dispatch.h"
#include "model/message_excerpt.h"
#include "model/vector_math.h"

namespace zyl
{
namespace activations
{
namespace
{
using dispatch::KernelSet;

#ifdef ZYL_VECTOR_MATH
// Every loop below runs its vector step on each whole vector and, padded with
// zeros, on the tail: a value's result does not depend on where it sits in the
// array (the block size).

void tanh_sse(float* data, long size)
{
  // i stops at the first index that no whole four-lane vector covers. For example, size 10 runs
  // the loop at 0 and 4 and leaves i = 8, with two values for the tail.
  long i = 0;
  for (; i + 4 <= size; i += 4)
    _mm_storeu_ps(data + i, _ZGVbN4v_tanhf(_mm_loadu_ps(data + i)));
  // Size 0 or a multiple of four skips this. Otherwise the leftover values go into a zero-filled
  // aligned buffer, one full vector runs on it, and only the real values are copied back, so no
  // load or store reaches past data + size.
  if (i < size)
  {
    alignas(16) float tail[4] = {};
    std::copy(data + i, data + size, tail);
    _mm_store_ps(tail, _ZGVbN4v_tanhf(_mm_load_ps(tail)));
    std::copy(tail, tail + (size - i), data + i);
  }
}

// The same loop as tanh_sse with eight lanes. It is reached only through the dispatch switch in
// apply_tanh when the AVX2 set is current.
ZYL_TARGET_AVX2 void tanh_avx2(float* data, long size)
{
  long i = 0;
  for (; i + 8 <= size; i += 8)
    _mm256_storeu_ps(data + i, _ZGVdN8v_tanhf(_mm256_loadu_ps(data + i)));
  if (i < size)
  {
    alignas(32) float tail[8] = {};
    std::copy(data + i, data + size, tail);
    _mm256_store_ps(tail, _ZGVdN8v_tanhf(_mm256_load_ps(tail)));
    std::copy(tail, tail + (size - i), data + i);
  }
}

// The sixteen-lane form. For example, size 20 runs one full vector and pads the last four values
// into the tail buffer.
ZYL_TARGET_AVX512 void tanh_avx512(float* data, long size)
{
  long i = 0;
  for (; i + 16 <= size; i += 16)
    _mm512_storeu_ps(data + i, _ZGVeN16v_tanhf(_mm512_loadu_ps(data + i)));
  if (i < size)
  {
    alignas(64) float tail[16] = {};
    std::copy(data + i, data + size, tail);
    _mm512_store_ps(tail, _ZGVeN16v_tanhf(_mm512_load_ps(tail)));
    std::copy(tail, tail + (size - i), data + i);
  }
}

// 1 / (float(exp(double(-v))) + 1), times v for Swish: the steps of the scalar
// form, four, eight or sixteen lanes at a time.
template <bool kTimesInput>
inline __m128 sigmoid_step_sse(__m128 v)
{
  // kTimesInput is fixed at compile time, so choosing between sigmoid and Swish (v times sigmoid)
  // costs nothing per lane.
  const __m128 s = vector_math::sigmoid4(v);
  return kTimesInput ? _mm_mul_ps(s, v) : s;
}

template <bool kTimesInput>
void sigmoid_sse(float* data, long size)
{
  long i = 0;
  for (; i + 4 <= size; i += 4)
    _mm_storeu_ps(data + i, sigmoid_step_sse<kTimesInput>(_mm_loadu_ps(data + i)));
  if (i < size)
  {
    alignas(16) float tail[4] = {};
    std::copy(data + i, data + size, tail);
    _mm_store_ps(tail, sigmoid_step_sse<kTimesInput>(_mm_load_ps(tail)));
    std::copy(tail, tail + (size - i), data + i);
  }
}

template <bool kTimesInput>
ZYL_TARGET_AVX2 inline __m256 sigmoid_step_avx2(__m256 v)
{
  const __m256 s = vector_math::sigmoid8(v);
  return kTimesInput ? _mm256_mul_ps(s, v) : s;
}

template <bool kTimesInput>
ZYL_TARGET_AVX2 void sigmoid_avx2(float* data, long size)
{
  long i = 0;
  for (; i + 8 <= size; i += 8)
    _mm256_storeu_ps(data + i, sigmoid_step_avx2<kTimesInput>(_mm256_loadu_ps(data + i)));
  if (i < size)
  {
    alignas(32) float tail[8] = {};
    std::copy(data + i, data + size, tail);
    _mm256_store_ps(tail, sigmoid_step_avx2<kTimesInput>(_mm256_load_ps(tail)));
    std::copy(tail, tail + (size - i), data + i);
  }
}

// Sixteen lanes, two calls of the eight-double exponential. (The masked
// conversions, extractions and insertions with full masks are the plain ones;
// their unmasked forms trip a false uninitialised-value warning in this
// compiler's headers.)
template <bool kTimesInput>
ZYL_TARGET_AVX512 inline __m512 sigmoid_step_avx512(__m512 v)
{
  const __m512 one = _mm512_set1_ps(1.0f);
  // XOR with the sign bit flips each lane's sign, giving -v.
  const __m512 negated = _mm512_castsi512_ps(
    _mm512_xor_si512(_mm512_castps_si512(v), _mm512_set1_epi32(static_cast<int>(0x80000000u))));
  // The sixteen floats are viewed as eight doubles only so that their two 256-bit halves can be
  // extracted. Each half is then viewed as eight floats again and widened to doubles for the
  // exponential.
  const __m512d halves = _mm512_castps_pd(negated);
  const __m256 lo = _mm512_maskz_cvtpd_ps(
    0xFF, _ZGVeN8v_exp(_mm512_maskz_cvtps_pd(0xFF, _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, halves, 0)))));
  const __m256 hi = _mm512_maskz_cvtpd_ps(
    0xFF, _ZGVeN8v_exp(_mm512_maskz_cvtps_pd(0xFF, _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, halves, 1)))));
  const __m512 e = _mm512_castpd_ps(_mm512_maskz_insertf64x4(
    0xFF, _mm512_maskz_insertf64x4(0xFF, _mm512_setzero_pd(), _mm256_castps_pd(lo), 0), _mm256_castps_pd(hi), 1));
  // For large positive v the exponential is 0 and the result is 1. For large negative v the
  // exponential rounds to infinity in float and the result is 0.
  const __m512 s = _mm512_div_ps(one, _mm512_add_ps(e, one));
  return kTimesInput ? _mm512_mul_ps(s, v) : s;
}

template <bool kTimesInput>
ZYL_TARGET_AVX512 void sigmoid_avx512(float* data, long size)
{
  long i = 0;
  for (; i + 16 <= size; i += 16)
    _mm512_storeu_ps(data + i, sigmoid_step_avx512<kTimesInput>(_mm512_loadu_ps(data + i)));
  if (i < size)
  {
    alignas(64) float tail[16] = {};
    std::copy(data + i, data + size, tail);
    _mm512_store_ps(tail, sigmoid_step_avx512<kTimesInput>(_mm512_load_ps(tail)));
    std::copy(tail, tail + (size - i), data + i);
  }
}
#endif

void apply_tanh(float* data, long size)
{
#ifdef ZYL_VECTOR_MATH
  // The kernel set is consulted on every call rather than cached here. Baseline breaks out of the
  // switch and falls through to the SSE kernel.
  switch (dispatch::current_kernel_set())
  {
    case KernelSet::Avx512: tanh_avx512(data, size); return;
    case KernelSet::Avx2: tanh_avx2(data, size); return;
    case KernelSet::Baseline: break;
  }
  tanh_sse(data, size);
#else
  // Without vector math, each element goes through tanhf one at a time.
  for (long i = 0; i < size; ++i)
    data[i] = tanhf(data[i]);
#endif
}

template <bool kTimesInput>
void apply_sigmoid(float* data, long size)
{
#ifdef ZYL_VECTOR_MATH
  // Same dispatch as apply_tanh; kTimesInput true selects Swish, false plain sigmoid.
  switch (dispatch::current_kernel_set())
  {
    case KernelSet::Avx512: sigmoid_avx512<kTimesInput>(data, size); return;
    case KernelSet::Avx2: sigmoid_avx2<kTimesInput>(data, size); return;
    case KernelSet::Baseline: break;
  }
  sigmoid_sse<kTimesInput>(data, size);
#else
  // Scalar fallback, one element at a time, through the scalar swish and sigmoid forms.
  for (long i = 0; i < size; ++i)
    data[i] = kTimesInput ? swish(data[i]) : sigmoid(data[i]);
#endif
}

// The element-wise activations: one scalar form each, branch-free (the
// conditionals are selects, comparisons ordered so NaN fails every test),
// which the compiler vectorises for each kernel set's instruction set. Every
// set computes the same operations, so all give the same results bit for bit.

template <typename F>
__attribute__((always_inline)) inline void map_elements(float* data, long size, F f)
{
  // Forced inlining puts this loop into each caller. It is then compiled under that caller's
  // target attribute and vectorised separately for AVX2, AVX-512 or the default target.
  for (long i = 0; i < size; ++i)
    data[i] = f(data[i]);
}

#if ZYL_X86_KERNELS
template <typename F>
ZYL_TARGET_AVX2 void map_avx2(float* data, long size, F f)
{
  // This wrapper exists only to give the inlined loop the AVX2 target.
  map_elements(data, size, f);
}

// GCC would otherwise keep to 256-bit vectors; clang has no such preference
// to set (nor the option in the attribute).
#if defined(__clang__)
#define ZYL_TARGET_AVX512_WIDE ZYL_TARGET_AVX512
#else
// On GCC the AVX-512 feature list gains a request for 512-bit vectors.
#define ZYL_TARGET_AVX512_WIDE __attribute__((target(ZYL_AVX512_FEATURES ",prefer-vector-width=512")))
#endif

template <typename F>
ZYL_TARGET_AVX512_WIDE void map_avx512(float* data, long size, F f)
{
  map_elements(data, size, f);
}
#endif

template <typename F>
void map(float* data, long size, F f)
{
#if ZYL_X86_KERNELS
  // Baseline, and builds without x86 kernels, use the loop compiled for the default target.
  switch (dispatch::current_kernel_set())
  {
    case KernelSet::Avx512: map_avx512(data, size, f); return;
    case KernelSet::Avx2: map_avx2(data, size, f); return;
    case KernelSet::Baseline: break;
  }
#endif
  map_elements(data, size, f);
}

struct HardTanh
{
  // NaN fails both comparisons and passes through unchanged. For example, 2.5 gives 1 and -0.3
  // gives -0.3.
  float operator()(float v) const { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }
};

struct FastTanh
{
  float operator()(float v) const
  {
    // The denominator is an absolute value times a positive sum, plus a positive constant, so it
    // stays positive for finite input. The result therefore takes v's sign, and v = 0 gives 0.
    const float a = std::fabs(v);
    const float q = v * v;
    const float numerator = ((0.82122666f * a + 0.89322984f) * q + (2.4555075f * a + 2.4555075f)) * v;
    const float denominator = std::fabs((0.8146427f * v) * a + v) * (q + 2.4450665f) + 2.4450665f;
    return numerator / denominator;
  }
};

struct ReLU
{
  // NaN fails v > 0 and becomes 0.
  float operator()(float v) const { return v > 0.0f ? v : 0.0f; }
};

struct LeakyReLU
{
  float slope;
  // NaN stays NaN through slope * v. For example, with slope 0.01, -2 becomes -0.02.
  float operator()(float v) const { return v > 0.0f ? v : slope * v; }
};

struct HardSwish
{
  float operator()(float v) const
  {
    const float shifted = v + 3.0f;
    // Ordered selects keep a NaN input NaN.
    const float clamped = shifted < 0.0f ? 0.0f : (shifted > 6.0f ? 6.0f : shifted);
    // The factor is one sixth. For example, v = 1 gives 1 * 4 / 6 ≈ 0.667, v ≤ -3 gives zero in
    // magnitude, and v ≥ 3 gives v.
    return (v * clamped) * 0.16666667f;
  }
};

struct LeakyHardTanh
{
  float min_val, max_val, min_slope, max_slope;
  float operator()(float v) const
  {
    // Between the bounds v passes through; outside them the line continues from the bound with
    // that side's slope. For example, bounds -1 and 1 with slopes 0.01 map -3 to (-3 + 1) * 0.01 -
    // 1 = -1.02.
    return v < min_val ? (v - min_val) * min_slope + min_val : (v > max_val ? (v - max_val) * max_slope + max_val : v);
  }
};

struct Softsign
{
  // For example, 3 gives 0.75. For finite input the output stays strictly between -1 and 1.
  float operator()(float v) const { return v / (std::fabs(v) + 1.0f); }
};

void apply_leaky_relu(float* data, long size, float slope)
{
  // Shared by LeakyReLU and by single-slope PReLU, so both go through the dispatched map.
  map(data, size, LeakyReLU{slope});
}

// The no-op deleter lets many shared_ptr copies point at one static without ever deleting it.
template <typename T>
std::shared_ptr<Activation> make_singleton_ptr(T& object)
{
  // The objects are file-scope statics: the registry shares them and never frees them.
  return std::shared_ptr<Activation>(&object, [](Activation*) {});
}

// Fixed-parameter instances: LeakyReLU and PReLU default to slope 0.01, and LeakyHardTanh to
// bounds -1 and 1 with slopes 0.01.
ActivationTanh _TANH;
ActivationHardTanh _HARD_TANH;
ActivationFastTanh _FAST_TANH;
ActivationReLU _RELU;
ActivationLeakyReLU _LEAKY_RELU(0.01f);
ActivationSigmoid _SIGMOID;
ActivationSwish _SWISH;
ActivationHardSwish _HARD_SWISH;
ActivationLeakyHardTanh _LEAKY_HARD_TANH(-1.0f, 1.0f, 0.01f, 0.01f);
ActivationPReLU _PRELU(0.01f);
ActivationSoftsign _SOFTSIGN;

// Registry entries kept while a switch has replaced them.
std::shared_ptr<Activation> tanh_bak;
std::shared_ptr<Activation> sigmoid_bak;
std::shared_ptr<Activation> silu_bak;

} // namespace

// Defined after the objects above: static initialisation within one unit runs
// in order of definition.
std::unordered_map<std::string, std::shared_ptr<Activation>> Activation::_activations = {
  {"Tanh", make_singleton_ptr(_TANH)},
  {"Hardtanh", make_singleton_ptr(_HARD_TANH)},
  {"Fasttanh", make_singleton_ptr(_FAST_TANH)},
  {"ReLU", make_singleton_ptr(_RELU)},
  {"LeakyReLU", make_singleton_ptr(_LEAKY_RELU)},
  {"Sigmoid", make_singleton_ptr(_SIGMOID)},
  {"SiLU", make_singleton_ptr(_SWISH)},
  {"Hardswish", make_singleton_ptr(_HARD_SWISH)},
  {"LeakyHardtanh", make_singleton_ptr(_LEAKY_HARD_TANH)},
  {"PReLU", make_singleton_ptr(_PRELU)},
  {"Softsign", make_singleton_ptr(_SOFTSIGN)},
};

// Tracks whether enable_fast_tanh is in force; it is set and cleared together with the registry
// swap.
bool Activation::using_fast_tanh = false;

void ActivationTanh::apply(float* data, long size)
{
  apply_tanh(data, size);
}

void ActivationHardTanh::apply(float* data, long size)
{
  map(data, size, HardTanh{});
}

void ActivationFastTanh::apply(float* data, long size)
{
  map(data, size, FastTanh{});
}

void ActivationReLU::apply(float* data, long size)
{
  map(data, size, ReLU{});
}

void ActivationLeakyReLU::apply(float* data, long size)
{
  apply_leaky_relu(data, size, negative_slope);
}

ActivationPReLU::ActivationPReLU(float negative_slope)
: negative_slopes(1, negative_slope)
{
}

ActivationPReLU::ActivationPReLU(std::vector<float> slopes)
: negative_slopes(std::move(slopes))
{
  // An empty list is refused because both apply forms cycle through the slopes by their count.
  if (negative_slopes.empty())
    throw std::invalid_argument("ActivationPReLU: needs at least one negative slope");
}

void ActivationPReLU::apply(Eigen::MatrixXf& matrix)
{
  const long n_slopes = static_cast<long>(negative_slopes.size());
  const long rows = static_cast<long>(matrix.rows());
  const long cols = static_cast<long>(matrix.cols());
  for (long r = 0; r < rows; ++r)
  {
    // Row r uses slope r mod count, so with three slopes row 4 uses negative_slopes[1]. A single
    // slope covers every row.
    const float slope = negative_slopes[static_cast<size_t>(r % n_slopes)];
    for (long c = 0; c < cols; ++c)
    {
      float& v = matrix(r, c);
      v = v > 0.0f ? v : v * slope;
    }
  }
}

void ActivationPReLU::apply(float* data, long size)
{
  const long n_slopes = static_cast<long>(negative_slopes.size());
  // A single slope takes the vectorisable leaky-ReLU path instead of the loop below.
  if (n_slopes == 1)
  {
    apply_leaky_relu(data, size, negative_slopes[0]);
    return;
  }
  const float* slopes = negative_slopes.data();
  // s cycles through the slopes element by element with no per-element modulo. With slopes {a, b},
  // elements 0, 2 and 4 use a, and 1, 3 and 5 use b.
  long s = 0;
  for (long i = 0; i < size; ++i)
  {
    const float v = data[i];
    data[i] = v > 0.0f ? v : v * slopes[s];
    if (++s == n_slopes)
      s = 0;
  }
}

void ActivationSigmoid::apply(float* data, long size)
{
  apply_sigmoid<false>(data, size);
}

void ActivationSwish::apply(float* data, long size)
{
  apply_sigmoid<true>(data, size);
}

void ActivationHardSwish::apply(float* data, long size)
{
  map(data, size, HardSwish{});
}

void ActivationLeakyHardTanh::apply(float* data, long size)
{
  map(data, size, LeakyHardTanh{min_val, max_val, min_slope, max_slope});
}

void ActivationSoftsign::apply(float* data, long size)
{
  map(data, size, Softsign{});
}

FastLUTActivation::FastLUTActivation(float min_x_, float max_x_, std::uint64_t size_,
                                     const std::function<float(float)>& function)
: min_x(min_x_)
, max_x(max_x_)
, size(size_)
{
  // At least two entries keep size - 1, the divisor of step, above zero. The negated comparison on
  // the bounds also rejects a NaN bound, since any comparison with NaN is false.
  if (size < 2)
    throw std::invalid_argument("FastLUTActivation: the table needs at least 2 entries");
  if (!(max_x > min_x))
    throw std::invalid_argument("FastLUTActivation: max_x must be greater than min_x");
  // The entries sample the function at evenly spaced points that include both ends. For example,
  // min -1, max 1 and size 5 give step 0.5 and samples at -1, -0.5, 0, 0.5 and 1.
  step = (max_x - min_x) / static_cast<float>(size - 1);
  inv_step = 1.0f / step;
  table.resize(size);
  for (std::uint64_t i = 0; i < size; ++i)
    table[i] = function(static_cast<float>(i) * step + min_x);
}

void FastLUTActivation::apply(float* data, long count)
{
  // Index of the final entry, where inputs at or above max_x land.
  const std::uint64_t last = size - 1;
  for (long n = 0; n < count; ++n)
  {
    const float v = data[n];
    // A NaN input fails v < min_x and falls to max_x: the index stays in range.
    const float c = v < min_x ? min_x : std::min(max_x, v);
    // Continuing the example: v = 0.3 gives pos 2.6 and i = 2, and the result is table[2] + 0.6 *
    // (table[3] - table[2]). v = 5 clamps to 1, giving pos 4 and i = 4.
    const float pos = (c - min_x) * inv_step;
    const std::uint64_t i = static_cast<std::uint64_t>(pos);
    // i at or past last (pos exactly on the final point) returns that entry directly, because
    // interpolation would read table[i + 1] past the end.
    if (i >= last)
      data[n] = table[last];
    else
      data[n] = table[i] + (pos - static_cast<float>(i)) * (table[i + 1] - table[i]);
  }
}

std::shared_ptr<Activation> Activation::get_activation(const std::string& name)
{
  // An unknown name returns nullptr rather than throwing.
  const auto it = _activations.find(name);
  if (it == _activations.end())
    return nullptr;
  return it->second;
}

void Activation::enable_fast_tanh()
{
  using_fast_tanh = true;
  // The comparison stops a second call from storing Fasttanh itself as the backup, which
  // disable_fast_tanh would then restore as Tanh.
  if (_activations["Tanh"] != _activations["Fasttanh"])
  {
    tanh_bak = _activations["Tanh"];
    _activations["Tanh"] = _activations["Fasttanh"];
  }
}

void Activation::disable_fast_tanh()
{
  using_fast_tanh = false;
  // Restores only while Tanh still points at Fasttanh; an entry that has since replaced it stays
  // in place.
  if (_activations["Tanh"] == _activations["Fasttanh"])
    _activations["Tanh"] = tanh_bak;
}

void Activation::enable_lut(const std::string& name, float min_x, float max_x, std::uint64_t size)
{
  // Each accepted name supplies the exact function to tabulate and the backup slot to fill.
  std::function<float(float)> function;
  std::shared_ptr<Activation>* backup = nullptr;
  if (name == "Tanh")
  {
    function = [](float x) { return tanhf(x); };
    backup = &tanh_bak;
  }
  else if (name == "SiLU")
  {
    function = swish;
    backup = &silu_bak;
  }
  else if (name == "Sigmoid")
  {
    function = sigmoid;
    backup = &sigmoid_bak;
  }
  else
    throw std::runtime_error("Tried to enable LUT for a function other than Tanh, Sigmoid, or SiLU");

  // Built before anything changes, so a bad size leaves the registry as it was.
  auto table = std::make_shared<FastLUTActivation>(min_x, max_x, size, function);
  *backup = _activations[name];
  // The entry being replaced stays in the name's backup slot for disable_lut to put back.
  _activations[name] = std::move(table);
}

void Activation::disable_lut(const std::string& name)
{
  std::shared_ptr<Activation>* backup = nullptr;
  if (name == "Tanh")
    backup = &tanh_bak;
  else if (name == "SiLU")
    backup = &silu_bak;
  else if (name == "Sigmoid")
    backup = &sigmoid_bak;
  else
    throw std::runtime_error("Tried to disable LUT for a function other than Tanh, Sigmoid, or SiLU");
  // Without a kept entry (no enable_lut before) the registry keeps what it has
  // rather than losing the name.
  if (*backup)
    _activations[name] = *backup;
}

// Only the type is set, so get_activation returns the shared registry entry or default parameters.
ActivationConfig ActivationConfig::simple(ActivationType type)
{
  ActivationConfig config;
  config.type = type;
  return config;
}

ActivationConfig ActivationConfig::from_json(const nlohmann::json& value)
{
  // Both capitalisations of LeakyHardtanh map to one type.
  static const std::unordered_map<std::string, ActivationType> type_map = {
    {"Tanh", ActivationType::Tanh},
    {"Hardtanh", ActivationType::Hardtanh},
    {"Fasttanh", ActivationType::Fasttanh},
    {"ReLU", ActivationType::ReLU},
    {"LeakyReLU", ActivationType::LeakyReLU},
    {"PReLU", ActivationType::PReLU},
    {"Sigmoid", ActivationType::Sigmoid},
    {"SiLU", ActivationType::SiLU},
    {"Hardswish", ActivationType::Hardswish},
    {"LeakyHardtanh", ActivationType::LeakyHardtanh},
    {"LeakyHardTanh", ActivationType::LeakyHardtanh},
    {"Softsign", ActivationType::Softsign},
  };
  const auto lookup = [](const std::string& name) {
    const auto it = type_map.find(name);
    if (it == type_map.end())
      throw std::runtime_error("Unknown activation type: " + excerpt(name));
    return it->second;
  };
  // A present member must be a number (or a boolean); the JSON library rejects anything else.
  const auto float_or = [&value](const char* key, float fallback) {
    const auto it = value.find(key);
    // An absent key yields the fallback.
    return it == value.end() ? fallback : it->get<float>();
  };

  ActivationConfig config;
  if (value.is_string())
  {
    // A bare string names a type and leaves every parameter unset.
    config.type = lookup(value.get<std::string>());
    return config;
  }
  if (!value.is_object())
    throw std::runtime_error("Invalid activation config: expected string or object");

  const auto type_it = value.find("type");
  if (type_it == value.end())
    throw std::runtime_error("Invalid activation config: object has no \"type\" key");
  // get<std::string> throws if "type" is not a string, and lookup throws for an unknown name.
  config.type = lookup(type_it->get<std::string>());

  switch (config.type)
  {
  case ActivationType::LeakyReLU:
    config.negative_slope = float_or("negative_slope", 0.01f);
    break;
  case ActivationType::PReLU:
    // negative_slope wins when both keys are present. With neither, both stay unset and
    // get_activation falls back to 0.01.
    if (value.contains("negative_slope"))
      config.negative_slope = value.at("negative_slope").get<float>();
    else if (value.contains("negative_slopes"))
    {
      auto slopes = value.at("negative_slopes").get<std::vector<float>>();
      // PReLU takes its slope index modulo the count, so an empty list cannot run.
      if (slopes.empty())
        throw std::runtime_error("Invalid activation config: PReLU \"negative_slopes\" must not be empty");
      config.negative_slopes = std::move(slopes);
    }
    break;
  case ActivationType::LeakyHardtanh:
    config.min_val = float_or("min_val", -1.0f);
    config.max_val = float_or("max_val", 1.0f);
    config.min_slope = float_or("min_slope", 0.01f);
    config.max_slope = float_or("max_slope", 0.01f);
    break;
  // Other types take no parameters, and any extra keys in the object are ignored.
  default:
    break;
  }
  return config;
}

std::shared_ptr<Activation> Activation::get_activation(const ActivationConfig& config)
{
  // Parameterless types return the registry's shared object, so fast-tanh and LUT switches reach
  // models that use them. Parameterised types build a new object on each call.
  switch (config.type)
  {
  case ActivationType::Tanh:
    return get_activation("Tanh");
  case ActivationType::Hardtanh:
    return get_activation("Hardtanh");
  case ActivationType::Fasttanh:
    return get_activation("Fasttanh");
  case ActivationType::ReLU:
    return get_activation("ReLU");
  case ActivationType::Sigmoid:
    return get_activation("Sigmoid");
  case ActivationType::SiLU:
    return get_activation("SiLU");
  case ActivationType::Hardswish:
    return get_activation("Hardswish");
  case ActivationType::Softsign:
    return get_activation("Softsign");
  case ActivationType::LeakyReLU:
    // Without its own slope, LeakyReLU shares the registry's 0.01 instance.
    if (config.negative_slope)
      return std::make_shared<ActivationLeakyReLU>(*config.negative_slope);
    return get_activation("LeakyReLU");
  case ActivationType::PReLU:
    if (config.negative_slopes)
      return std::make_shared<ActivationPReLU>(*config.negative_slopes);
    // PReLU always gets its own object, built from the single slope or from 0.01.
    return std::make_shared<ActivationPReLU>(config.negative_slope.value_or(0.01f));
  case ActivationType::LeakyHardtanh:
    return std::make_shared<ActivationLeakyHardTanh>(config.min_val.value_or(-1.0f), config.max_val.value_or(1.0f),
                                                     config.min_slope.value_or(0.01f),
                                                     config.max_slope.value_or(0.01f));
  }
  // Reached for a type that no case above lists.
  return nullptr;
}

} // namespace activations
} // namespace zyl
