#include "model/activations.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#if defined(ZYL_HAVE_LIBMVEC) && defined(__x86_64__) && defined(__GNUC__)
#define ZYL_VECTOR_MATH 1
#include <immintrin.h>

// glibc's vector math library: the same functions as tanhf and exp, several
// lanes per call, within 2 ulp of the scalar results over every float input.
// The 'b' variants need only SSE2; the 'd' variants need AVX2 and the 'e'
// variant AVX-512F, and are only called after a run-time check. (The 'e'
// tanhf is not used: it strays 3 ulp from tanhf.) Called through the GOT
// rather than a PLT stub, one indirect jump less per call.
#if defined(__clang__)
#define ZYL_NOPLT // clang has no noplt attribute
#else
#define ZYL_NOPLT __attribute__((noplt))
#endif
extern "C" {
ZYL_NOPLT __m128 _ZGVbN4v_tanhf(__m128);
ZYL_NOPLT __m128d _ZGVbN2v_exp(__m128d);
ZYL_NOPLT __attribute__((target("avx2"))) __m256 _ZGVdN8v_tanhf(__m256);
ZYL_NOPLT __attribute__((target("avx2"))) __m256d _ZGVdN4v_exp(__m256d);
ZYL_NOPLT __attribute__((target("avx512f"))) __m512d _ZGVeN8v_exp(__m512d);
}
#undef ZYL_NOPLT
#endif

// The branch-free loops are compiled for the baseline and for AVX2, picked once
// at load time by the dynamic linker. Not under ThreadSanitizer: the linker runs
// the choosing functions before the sanitizer's runtime is set up.
#if defined(__x86_64__) && defined(__GLIBC__) && defined(__GNUC__) && !defined(__clang__) && \
  !defined(__SANITIZE_THREAD__)
#define ZYL_MULTIVERSION __attribute__((target_clones("avx2", "default")))
#else
#define ZYL_MULTIVERSION
#endif

namespace zyl
{
namespace activations
{
namespace
{

#ifdef ZYL_VECTOR_MATH
bool detect_avx2()
{
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

const bool kHasAvx2 = detect_avx2();

bool detect_avx512()
{
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

// The exponential of eight doubles per call halves the calls of Sigmoid and SiLU.
const bool kHasAvx512 = detect_avx512();

void tanh_sse(float* data, long size)
{
  long i = 0;
  for (; i + 4 <= size; i += 4)
    _mm_storeu_ps(data + i, _ZGVbN4v_tanhf(_mm_loadu_ps(data + i)));
  if (i < size)
  {
    // The tail goes through the same vector function, so a value's result does
    // not depend on where it sits in the array (the block size).
    alignas(16) float tail[4] = {};
    std::copy(data + i, data + size, tail);
    _mm_store_ps(tail, _ZGVbN4v_tanhf(_mm_load_ps(tail)));
    std::copy(tail, tail + (size - i), data + i);
  }
}

__attribute__((target("avx2"))) void tanh_avx2(float* data, long size)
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

// 1 / (float(exp(double(-v))) + 1), times v for Swish: the same steps as the
// scalar form, four or eight lanes at a time. Tails are padded through the
// same vector step, so results do not depend on the block size.
template <bool kTimesInput>
inline __m128 sigmoid_step_sse(__m128 v)
{
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 negated = _mm_xor_ps(v, _mm_set1_ps(-0.0f));
  const __m128d lo = _ZGVbN2v_exp(_mm_cvtps_pd(negated));
  const __m128d hi = _ZGVbN2v_exp(_mm_cvtps_pd(_mm_movehl_ps(negated, negated)));
  const __m128 e = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
  const __m128 s = _mm_div_ps(one, _mm_add_ps(e, one));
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
__attribute__((target("avx2"))) inline __m256 sigmoid_step_avx2(__m256 v)
{
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 negated = _mm256_xor_ps(v, _mm256_set1_ps(-0.0f));
  const __m256d lo = _ZGVdN4v_exp(_mm256_cvtps_pd(_mm256_castps256_ps128(negated)));
  const __m256d hi = _ZGVdN4v_exp(_mm256_cvtps_pd(_mm256_extractf128_ps(negated, 1)));
  const __m256 e = _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
  const __m256 s = _mm256_div_ps(one, _mm256_add_ps(e, one));
  return kTimesInput ? _mm256_mul_ps(s, v) : s;
}

// Eight lanes with one call of the eight-double exponential, half the calls of
// the AVX2 form. (The masked conversions are the plain ones; their unmasked
// forms trip a false uninitialised-value warning in this compiler's headers.)
template <bool kTimesInput>
__attribute__((target("avx512f"))) inline __m256 sigmoid_step_avx512(__m256 v)
{
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 negated = _mm256_xor_ps(v, _mm256_set1_ps(-0.0f));
  const __m256 e = _mm512_maskz_cvtpd_ps(0xFF, _ZGVeN8v_exp(_mm512_maskz_cvtps_pd(0xFF, negated)));
  const __m256 s = _mm256_div_ps(one, _mm256_add_ps(e, one));
  return kTimesInput ? _mm256_mul_ps(s, v) : s;
}

template <bool kTimesInput>
__attribute__((target("avx512f"))) void sigmoid_avx512(float* data, long size)
{
  long i = 0;
  for (; i + 8 <= size; i += 8)
    _mm256_storeu_ps(data + i, sigmoid_step_avx512<kTimesInput>(_mm256_loadu_ps(data + i)));
  if (i < size)
  {
    alignas(32) float tail[8] = {};
    std::copy(data + i, data + size, tail);
    _mm256_store_ps(tail, sigmoid_step_avx512<kTimesInput>(_mm256_load_ps(tail)));
    std::copy(tail, tail + (size - i), data + i);
  }
}

template <bool kTimesInput>
__attribute__((target("avx2"))) void sigmoid_avx2(float* data, long size)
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
#endif

void apply_tanh(float* data, long size)
{
#ifdef ZYL_VECTOR_MATH
  if (kHasAvx2)
    tanh_avx2(data, size);
  else
    tanh_sse(data, size);
#else
  for (long i = 0; i < size; ++i)
    data[i] = tanhf(data[i]);
#endif
}

template <bool kTimesInput>
void apply_sigmoid(float* data, long size)
{
#ifdef ZYL_VECTOR_MATH
  if (kHasAvx512)
    sigmoid_avx512<kTimesInput>(data, size);
  else if (kHasAvx2)
    sigmoid_avx2<kTimesInput>(data, size);
  else
    sigmoid_sse<kTimesInput>(data, size);
#else
  for (long i = 0; i < size; ++i)
    data[i] = kTimesInput ? swish(data[i]) : sigmoid(data[i]);
#endif
}

// Every loop below is branch-free per element (the conditionals are selects), so
// the compiler vectorises them. Comparisons are ordered: NaN fails every test.

ZYL_MULTIVERSION void apply_hard_tanh(float* data, long size)
{
  for (long i = 0; i < size; ++i)
  {
    const float v = data[i];
    data[i] = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
  }
}

ZYL_MULTIVERSION void apply_fast_tanh(float* data, long size)
{
  for (long i = 0; i < size; ++i)
  {
    const float v = data[i];
    const float a = std::fabs(v);
    const float q = v * v;
    const float numerator = ((0.82122666f * a + 0.89322984f) * q + (2.4555075f * a + 2.4555075f)) * v;
    const float denominator = std::fabs((0.8146427f * v) * a + v) * (q + 2.4450665f) + 2.4450665f;
    data[i] = numerator / denominator;
  }
}

ZYL_MULTIVERSION void apply_relu(float* data, long size)
{
  for (long i = 0; i < size; ++i)
    data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

ZYL_MULTIVERSION void apply_leaky_relu(float* data, long size, float slope)
{
  for (long i = 0; i < size; ++i)
  {
    const float v = data[i];
    data[i] = v > 0.0f ? v : slope * v;
  }
}

ZYL_MULTIVERSION void apply_hard_swish(float* data, long size)
{
  for (long i = 0; i < size; ++i)
  {
    const float v = data[i];
    const float shifted = v + 3.0f;
    // Ordered selects keep a NaN input NaN.
    const float clamped = shifted < 0.0f ? 0.0f : (shifted > 6.0f ? 6.0f : shifted);
    data[i] = (v * clamped) * 0.16666667f;
  }
}

ZYL_MULTIVERSION void apply_leaky_hard_tanh(float* data, long size, float min_val, float max_val, float min_slope,
                                            float max_slope)
{
  for (long i = 0; i < size; ++i)
  {
    const float v = data[i];
    data[i] = v < min_val ? (v - min_val) * min_slope + min_val : (v > max_val ? (v - max_val) * max_slope + max_val : v);
  }
}

ZYL_MULTIVERSION void apply_softsign(float* data, long size)
{
  for (long i = 0; i < size; ++i)
  {
    const float v = data[i];
    data[i] = v / (std::fabs(v) + 1.0f);
  }
}

template <typename T>
std::shared_ptr<Activation> make_singleton_ptr(T& object)
{
  // The objects are file-scope statics: the registry shares them and never frees them.
  return std::shared_ptr<Activation>(&object, [](Activation*) {});
}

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

bool Activation::using_fast_tanh = false;

void ActivationTanh::apply(float* data, long size)
{
  apply_tanh(data, size);
}

void ActivationHardTanh::apply(float* data, long size)
{
  apply_hard_tanh(data, size);
}

void ActivationFastTanh::apply(float* data, long size)
{
  apply_fast_tanh(data, size);
}

void ActivationReLU::apply(float* data, long size)
{
  apply_relu(data, size);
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
  if (n_slopes == 1)
  {
    apply_leaky_relu(data, size, negative_slopes[0]);
    return;
  }
  const float* slopes = negative_slopes.data();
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
  apply_hard_swish(data, size);
}

void ActivationLeakyHardTanh::apply(float* data, long size)
{
  apply_leaky_hard_tanh(data, size, min_val, max_val, min_slope, max_slope);
}

void ActivationSoftsign::apply(float* data, long size)
{
  apply_softsign(data, size);
}

FastLUTActivation::FastLUTActivation(float min_x_, float max_x_, std::uint64_t size_,
                                     const std::function<float(float)>& function)
: min_x(min_x_)
, max_x(max_x_)
, size(size_)
{
  if (size < 2)
    throw std::invalid_argument("FastLUTActivation: the table needs at least 2 entries");
  if (!(max_x > min_x))
    throw std::invalid_argument("FastLUTActivation: max_x must be greater than min_x");
  step = (max_x - min_x) / static_cast<float>(size - 1);
  inv_step = 1.0f / step;
  table.resize(size);
  for (std::uint64_t i = 0; i < size; ++i)
    table[i] = function(static_cast<float>(i) * step + min_x);
}

void FastLUTActivation::apply(float* data, long count)
{
  const std::uint64_t last = size - 1;
  for (long n = 0; n < count; ++n)
  {
    const float v = data[n];
    // A NaN input fails v < min_x and falls to max_x: the index stays in range.
    const float c = v < min_x ? min_x : std::min(max_x, v);
    const float pos = (c - min_x) * inv_step;
    const std::uint64_t i = static_cast<std::uint64_t>(pos);
    if (i >= last)
      data[n] = table[last];
    else
      data[n] = table[i] + (pos - static_cast<float>(i)) * (table[i + 1] - table[i]);
  }
}

std::shared_ptr<Activation> Activation::get_activation(const std::string& name)
{
  const auto it = _activations.find(name);
  if (it == _activations.end())
    return nullptr;
  return it->second;
}

void Activation::enable_fast_tanh()
{
  using_fast_tanh = true;
  if (_activations["Tanh"] != _activations["Fasttanh"])
  {
    tanh_bak = _activations["Tanh"];
    _activations["Tanh"] = _activations["Fasttanh"];
  }
}

void Activation::disable_fast_tanh()
{
  using_fast_tanh = false;
  if (_activations["Tanh"] == _activations["Fasttanh"])
    _activations["Tanh"] = tanh_bak;
}

void Activation::enable_lut(const std::string& name, float min_x, float max_x, std::uint64_t size)
{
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

ActivationConfig ActivationConfig::simple(ActivationType type)
{
  ActivationConfig config;
  config.type = type;
  return config;
}

ActivationConfig ActivationConfig::from_json(const nlohmann::json& value)
{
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
      throw std::runtime_error("Unknown activation type: " + name);
    return it->second;
  };
  // A present member must be a number (or a boolean); the JSON library rejects anything else.
  const auto float_or = [&value](const char* key, float fallback) {
    const auto it = value.find(key);
    return it == value.end() ? fallback : it->get<float>();
  };

  ActivationConfig config;
  if (value.is_string())
  {
    config.type = lookup(value.get<std::string>());
    return config;
  }
  if (!value.is_object())
    throw std::runtime_error("Invalid activation config: expected string or object");

  const auto type_it = value.find("type");
  if (type_it == value.end())
    throw std::runtime_error("Invalid activation config: object has no \"type\" key");
  config.type = lookup(type_it->get<std::string>());

  switch (config.type)
  {
  case ActivationType::LeakyReLU:
    config.negative_slope = float_or("negative_slope", 0.01f);
    break;
  case ActivationType::PReLU:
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
  default:
    break;
  }
  return config;
}

std::shared_ptr<Activation> Activation::get_activation(const ActivationConfig& config)
{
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
    if (config.negative_slope)
      return std::make_shared<ActivationLeakyReLU>(*config.negative_slope);
    return get_activation("LeakyReLU");
  case ActivationType::PReLU:
    if (config.negative_slopes)
      return std::make_shared<ActivationPReLU>(*config.negative_slopes);
    return std::make_shared<ActivationPReLU>(config.negative_slope.value_or(0.01f));
  case ActivationType::LeakyHardtanh:
    return std::make_shared<ActivationLeakyHardTanh>(config.min_val.value_or(-1.0f), config.max_val.value_or(1.0f),
                                                     config.min_slope.value_or(0.01f),
                                                     config.max_slope.value_or(0.01f));
  }
  return nullptr;
}

} // namespace activations
} // namespace zyl
