// The LSTM's SSE2 form, the baseline of every x86-64 CPU: 4-float vectors for
// the gate product and the head, each product rounded before it is added (the
// portable form's bits), two-double calls of glibc's vector exp and expm1 for
// the gate functions.

#include "model/lstm_kernels.h"

#if defined(ZYL_HAVE_LIBMVEC) && defined(__x86_64__) && defined(__GNUC__)
#include <emmintrin.h>

#include "model/vector_math.h"

namespace zyl
{
namespace lstm
{
namespace detail
{
namespace sse2
{
namespace
{
#define ZYL_LSTM_TARGET

struct Lanes
{
  using V = __m128;
  static constexpr int kCount = 4;
  static V load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, V v) { _mm_storeu_ps(p, v); }
  static V set1(float v) { return _mm_set1_ps(v); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V div(V a, V b) { return _mm_div_ps(a, b); }
  static V madd(V a, V b, V c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
  static V magnitude(V v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

  static V sigmoid(V v) { return vector_math::sigmoid4(v); }

  // sign(x) x e / (e + 2) with e = expm1(2 |x|), as the wider forms compute it.
  static __m128d tanh2(__m128 magnitude)
  {
    const __m128d x = _mm_min_pd(_mm_set1_pd(20.0), _mm_cvtps_pd(magnitude));
    const __m128d e = _ZGVbN2v_expm1(_mm_add_pd(x, x));
    return _mm_div_pd(e, _mm_add_pd(e, _mm_set1_pd(2.0)));
  }
  static V tanh(V v)
  {
    const V sign = _mm_and_ps(v, _mm_set1_ps(-0.0f));
    const V m = magnitude(v);
    const __m128d lo = tanh2(m);
    const __m128d hi = tanh2(_mm_movehl_ps(m, m));
    return _mm_or_ps(_mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)), sign);
  }
};

// The product in the same four-float vectors, two per panel.
struct WideOps : Lanes
{
  using W = V;
  static constexpr int kWidth = 4;
  static constexpr int kPanel = 2;
  static W zero() { return _mm_setzero_ps(); }
  static W fmadd(W a, W b, W c) { return madd(a, b, c); }
  static void broadcast4(const float* p, W v[4])
  {
    const W four = _mm_loadu_ps(p);
    v[0] = _mm_shuffle_ps(four, four, 0x00);
    v[1] = _mm_shuffle_ps(four, four, 0x55);
    v[2] = _mm_shuffle_ps(four, four, 0xAA);
    v[3] = _mm_shuffle_ps(four, four, 0xFF);
  }
};

} // namespace

#include "model/lstm_kernels_vector.h"

#undef ZYL_LSTM_TARGET
} // namespace sse2
} // namespace detail
} // namespace lstm
} // namespace zyl
#endif
