// The LSTM's AVX2 form: 8-float vectors for the gate product, four-double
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
namespace avx2
{
namespace
{
#define ZYL_LSTM_TARGET ZYL_TARGET_AVX2

// The product in the same eight-float vectors, two per panel.
struct WideOps : Lanes8
{
  using W = V;
  static constexpr int kWidth = 8;
  static constexpr int kPanel = 2;
  ZYL_LSTM_TARGET static W zero() { return _mm256_setzero_ps(); }
  ZYL_LSTM_TARGET static W fmadd(W a, W b, W c) { return madd(a, b, c); }
  // p[0] to p[3], each in every lane: one load and four in-register shuffles.
  ZYL_LSTM_TARGET static void broadcast4(const float* p, W v[4])
  {
    const W four = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p));
    v[0] = _mm256_permute_ps(four, 0x00);
    v[1] = _mm256_permute_ps(four, 0x55);
    v[2] = _mm256_permute_ps(four, 0xAA);
    v[3] = _mm256_permute_ps(four, 0xFF);
  }
};

// The exact gate functions on eight floats.
struct Lanes : Lanes8
{
  ZYL_LSTM_TARGET static __m256 sigmoid(__m256 v) { return vector_math::sigmoid8(v); }

  ZYL_LSTM_TARGET static __m256d tanh4(__m128 magnitude)
  {
    const __m256d x = _mm256_min_pd(_mm256_set1_pd(20.0), _mm256_cvtps_pd(magnitude));
    const __m256d e = _ZGVdN4v_expm1(_mm256_add_pd(x, x));
    return _mm256_div_pd(e, _mm256_add_pd(e, _mm256_set1_pd(2.0)));
  }

  // tanh from expm1, as the AVX-512 form computes it, four doubles per call.
  ZYL_LSTM_TARGET static __m256 tanh(__m256 v)
  {
    const __m256 sign = _mm256_and_ps(v, _mm256_set1_ps(-0.0f));
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
    const __m256d lo = tanh4(_mm256_castps256_ps128(magnitude));
    const __m256d hi = tanh4(_mm256_extractf128_ps(magnitude, 1));
    return _mm256_or_ps(_mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)), sign);
  }
};

} // namespace

#include "model/lstm_kernels_vector.h"

#undef ZYL_LSTM_TARGET
} // namespace avx2
} // namespace detail
} // namespace lstm
} // namespace zyl
#endif
