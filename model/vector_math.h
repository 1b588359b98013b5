#pragma once
// glibc's vector math library (libmvec): the C library's tanhf, exp and expm1
// on several lanes per call, within 4 ulp of the scalar functions. The 'b'
// variants need only SSE2, the 'd' variants AVX2 and the 'e' variants
// AVX-512F: call the wider ones only after a run-time check. Declared without
// the PLT stub where the compiler allows it, one indirect jump less per call.
//
// ZYL_VECTOR_MATH is defined where the library is there to call.

#include "model/dispatch.h"

#if defined(ZYL_HAVE_LIBMVEC) && ZYL_X86_KERNELS
#define ZYL_VECTOR_MATH 1
#include <immintrin.h>

#if defined(__clang__)
#define ZYL_VECTOR_MATH_NOPLT // clang has no noplt attribute
#else
#define ZYL_VECTOR_MATH_NOPLT __attribute__((noplt))
#endif

extern "C" {
ZYL_VECTOR_MATH_NOPLT __m128 _ZGVbN4v_tanhf(__m128);
ZYL_VECTOR_MATH_NOPLT __m128d _ZGVbN2v_exp(__m128d);
ZYL_VECTOR_MATH_NOPLT __m128d _ZGVbN2v_expm1(__m128d);
ZYL_VECTOR_MATH_NOPLT ZYL_TARGET_AVX2 __m256 _ZGVdN8v_tanhf(__m256);
ZYL_VECTOR_MATH_NOPLT ZYL_TARGET_AVX2 __m256d _ZGVdN4v_exp(__m256d);
ZYL_VECTOR_MATH_NOPLT ZYL_TARGET_AVX2 __m256d _ZGVdN4v_expm1(__m256d);
ZYL_VECTOR_MATH_NOPLT ZYL_TARGET_AVX512 __m512 _ZGVeN16v_tanhf(__m512);
ZYL_VECTOR_MATH_NOPLT ZYL_TARGET_AVX512 __m512d _ZGVeN8v_exp(__m512d);
ZYL_VECTOR_MATH_NOPLT ZYL_TARGET_AVX512 __m512d _ZGVeN8v_expm1(__m512d);
}

#undef ZYL_VECTOR_MATH_NOPLT

namespace zyl
{
namespace vector_math
{

// 1 / (float(exp(double(-v))) + 1): the scalar sigmoid's steps (negated in
// float, the exponential in double, rounded to float, then the sum and the
// quotient in float), four or eight lanes at a time.
inline __m128 sigmoid4(__m128 v)
{
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 negated = _mm_xor_ps(v, _mm_set1_ps(-0.0f));
  const __m128d lo = _ZGVbN2v_exp(_mm_cvtps_pd(negated));
  const __m128d hi = _ZGVbN2v_exp(_mm_cvtps_pd(_mm_movehl_ps(negated, negated)));
  const __m128 e = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
  return _mm_div_ps(one, _mm_add_ps(e, one));
}

ZYL_TARGET_AVX2 inline __m256 sigmoid8(__m256 v)
{
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 negated = _mm256_xor_ps(v, _mm256_set1_ps(-0.0f));
  const __m256d lo = _ZGVdN4v_exp(_mm256_cvtps_pd(_mm256_castps256_ps128(negated)));
  const __m256d hi = _ZGVdN4v_exp(_mm256_cvtps_pd(_mm256_extractf128_ps(negated, 1)));
  const __m256 e = _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
  return _mm256_div_ps(one, _mm256_add_ps(e, one));
}

} // namespace vector_math
} // namespace zyl
#endif
