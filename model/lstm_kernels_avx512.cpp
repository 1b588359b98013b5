// The LSTM's AVX-512 form: 16-float vectors for the gate product, eight-double
// calls of glibc's vector exp and expm1 for the gate functions.

#include "model/lstm_kernels.h"

#if defined(ZYL_HAVE_LIBMVEC) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include "model/lstm_kernels_lanes8.h"
#include "model/vector_math.h"

namespace zyl
{
namespace lstm
{
namespace detail
{
namespace avx512
{
namespace
{
#define ZYL_LSTM_TARGET ZYL_TARGET_AVX512

struct WideOps
{
  using W = __m512;
  static constexpr int kWidth = 16;
  static constexpr int kPanel = 4;
  ZYL_LSTM_TARGET static W zero() { return _mm512_setzero_ps(); }
  ZYL_LSTM_TARGET static W load(const float* p) { return _mm512_loadu_ps(p); }
  ZYL_LSTM_TARGET static W set1(float v) { return _mm512_set1_ps(v); }
  ZYL_LSTM_TARGET static W fmadd(W a, W b, W c) { return _mm512_fmadd_ps(a, b, c); }
  ZYL_LSTM_TARGET static W add(W a, W b) { return _mm512_add_ps(a, b); }
  ZYL_LSTM_TARGET static void store(float* p, W v) { _mm512_storeu_ps(p, v); }
  ZYL_LSTM_TARGET static void broadcast4(const float* p, W v[4])
  {
    const W four = _mm512_maskz_broadcast_f32x4(0xFFFF, _mm_loadu_ps(p));
    v[0] = _mm512_maskz_permute_ps(0xFFFF, four, 0x00);
    v[1] = _mm512_maskz_permute_ps(0xFFFF, four, 0x55);
    v[2] = _mm512_maskz_permute_ps(0xFFFF, four, 0xAA);
    v[3] = _mm512_maskz_permute_ps(0xFFFF, four, 0xFF);
  }
};

// (The masked forms with a full mask, here and below, are the plain ones; the
// unmasked forms trip a false uninitialised-value warning in this compiler's
// headers.)
// The exact gate functions on eight floats.
struct Lanes : Lanes8
{
  ZYL_LSTM_TARGET static __m256 sigmoid(__m256 v)
  {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 negated = _mm256_xor_ps(v, _mm256_set1_ps(-0.0f));
    const __m256 e = _mm512_maskz_cvtpd_ps(0xFF, _ZGVeN8v_exp(_mm512_maskz_cvtps_pd(0xFF, negated)));
    return _mm256_div_ps(one, _mm256_add_ps(e, one));
  }

  // tanh(x) = sign(x) x e / (e + 2) with e = expm1(2 |x|): one call of the
  // vector expm1 costs a third of the vector tanh's. On |x| the error of e
  // passes on at most once (the factor 2 / (e + 2) is at most 1), and the sum
  // and the quotient add half an ulp each: within 4 ulp of the double tanh,
  // and rounded to float the same as it (the tests compare both over a sweep
  // of inputs). Above 20 the double tanh is 1 exactly and expm1 would
  // overflow; the clamp's operand order keeps a NaN.
  ZYL_LSTM_TARGET static __m256 tanh(__m256 v)
  {
    const __m256 sign = _mm256_and_ps(v, _mm256_set1_ps(-0.0f));
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
    const __m512d x = _mm512_maskz_min_pd(0xFF, _mm512_set1_pd(20.0), _mm512_maskz_cvtps_pd(0xFF, magnitude));
    const __m512d e = _ZGVeN8v_expm1(_mm512_add_pd(x, x));
    const __m512d t = _mm512_div_pd(e, _mm512_add_pd(e, _mm512_set1_pd(2.0)));
    return _mm256_or_ps(_mm512_maskz_cvtpd_ps(0xFF, t), sign);
  }
};

} // namespace

#include "model/lstm_kernels_vector.h"

#undef ZYL_LSTM_TARGET
} // namespace avx512
} // namespace detail
} // namespace lstm
} // namespace zyl
#endif
