#pragma once
// The eight-float operations of the LSTM's AVX2 and AVX-512 forms' gate
// functions and head (lstm_kernels_vector.h), the head's multiply-add fused.
// Each instruction-set file derives its Lanes from this, adding its exact gate
// functions.

#if defined(ZYL_HAVE_LIBMVEC) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include "model/dispatch.h"

namespace zyl
{
namespace lstm
{
namespace detail
{
#define ZYL_LANES8_TARGET ZYL_TARGET_AVX2

struct Lanes8
{
  using V = __m256;
  static constexpr int kCount = 8;
  ZYL_LANES8_TARGET static V load(const float* p) { return _mm256_loadu_ps(p); }
  ZYL_LANES8_TARGET static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
  ZYL_LANES8_TARGET static V set1(float v) { return _mm256_set1_ps(v); }
  ZYL_LANES8_TARGET static V add(V a, V b) { return _mm256_add_ps(a, b); }
  ZYL_LANES8_TARGET static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  ZYL_LANES8_TARGET static V div(V a, V b) { return _mm256_div_ps(a, b); }
  ZYL_LANES8_TARGET static V madd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  ZYL_LANES8_TARGET static V magnitude(V v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }
};

#undef ZYL_LANES8_TARGET
} // namespace detail
} // namespace lstm
} // namespace zyl
#endif
