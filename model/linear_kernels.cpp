/*
 * Provides the Linear model's float dot product and complex multiply-add, each in a portable form
 * and, on x86-64 with a GCC-compatible compiler, an AVX2 form with fused multiply-adds. The public
 * entry points ask the runtime's kernel set on every call and take the AVX2 form for any set but
 * Baseline; other builds have only the portable form. The forms add in different orders, so their
 * results can differ in the last bits.
 */
#include "model/linear_kernels.h"
#include "model/dispatch.h"

#include "model/util.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZYL_LINEAR_X86 1
#endif

namespace zyl
{
namespace linear_kernels
{
namespace
{

// Four partial sums, so the additions do not wait on each other.
float dot_baseline(const float* a, const float* b, int count)
{
  // While four elements remain, element i goes to sum i mod 4, and the tail of up to three goes to
  // s0; with count 7, s0 gets elements 0, 4, 5 and 6.
  float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
  int i = 0;
  for (; i + 4 <= count; i += 4)
  {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < count; ++i)
    s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

// Real and imaginary parts as separate products, each rounded before the sum,
// which the compiler turns into packed SSE arithmetic.
void complex_multiply_add_baseline(std::complex<float>* accumulator, const std::complex<float>* x,
                                   const std::complex<float>* y, int count)
{
  // std::complex<float> stores its real part followed by its imaginary part, so the arrays can be
  // walked as interleaved floats.
  float* acc = reinterpret_cast<float*>(accumulator);
  const float* a = reinterpret_cast<const float*>(x);
  const float* b = reinterpret_cast<const float*>(y);
  for (int k = 0; k < count; ++k)
  {
    const float ar = a[2 * k], ai = a[2 * k + 1];
    const float br = b[2 * k], bi = b[2 * k + 1];
    acc[2 * k] += ar * br - ai * bi;
    acc[2 * k + 1] += ar * bi + ai * br;
  }
}

#ifdef ZYL_LINEAR_X86
#define ZYL_AVX2 ZYL_TARGET_AVX2

ZYL_AVX2 inline float horizontal_sum(__m256 v)
{
  // Adds the upper four lanes onto the lower four, then lanes 2 and 3 onto 0 and 1, then lane 1
  // onto lane 0.
  const __m128 sum4 = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 sum2 = _mm_add_ps(sum4, _mm_movehl_ps(sum4, sum4));
  return _mm_cvtss_f32(_mm_add_ss(sum2, _mm_shuffle_ps(sum2, sum2, 1)));
}

ZYL_AVX2 float dot_avx2(const float* a, const float* b, int count)
{
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
  int i = 0;
  // Thirty-two floats a pass go into four accumulators, then eight at a time into s0, then the
  // scalar rest after the fold: count 45 takes one pass of 32, one of 8 and 5 scalars.
  for (; i + 32 <= count; i += 32)
  {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), s2);
    s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), s3);
  }
  for (; i + 8 <= count; i += 8)
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
  float sum = horizontal_sum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
  for (; i < count; ++i)
    sum += a[i] * b[i];
  return sum;
}

// Four complex values per register, real and imaginary parts interleaved:
// x x y = x x re(y) -/+ swap(x) x im(y).
ZYL_AVX2 void complex_multiply_add_avx2(std::complex<float>* accumulator, const std::complex<float>* x,
                                        const std::complex<float>* y, int count)
{
  float* acc = reinterpret_cast<float*>(accumulator);
  const float* a = reinterpret_cast<const float*>(x);
  const float* b = reinterpret_cast<const float*>(y);
  int k = 0;
  for (; k + 4 <= count; k += 4)
  {
    const __m256 va = _mm256_loadu_ps(a + 2 * k);
    const __m256 vb = _mm256_loadu_ps(b + 2 * k);
    // moveldup copies each real part of y over its pair and movehdup each imaginary part; the
    // permute with 0xB1 swaps real and imaginary within each pair of x.
    const __m256 b_re = _mm256_moveldup_ps(vb);
    const __m256 b_im = _mm256_movehdup_ps(vb);
    const __m256 a_swapped = _mm256_permute_ps(va, 0xB1);
    // fmaddsub subtracts in the even (real) lanes and adds in the odd ones, giving ar br - ai bi
    // and ai br + ar bi.
    const __m256 product = _mm256_fmaddsub_ps(va, b_re, _mm256_mul_ps(a_swapped, b_im));
    _mm256_storeu_ps(acc + 2 * k, _mm256_add_ps(_mm256_loadu_ps(acc + 2 * k), product));
  }
  // The last one to three values go through the portable loop.
  if (k < count)
    complex_multiply_add_baseline(accumulator + k, x + k, y + k, count - k);
}
#endif

bool use_avx2()
{
  return dispatch::current_kernel_set() != dispatch::KernelSet::Baseline;
}

} // namespace

float dot(const float* a, const float* b, int count)
{
#ifdef ZYL_LINEAR_X86
  if (use_avx2())
    return dot_avx2(a, b, count);
#endif
  return dot_baseline(a, b, count);
}

void complex_multiply_add(std::complex<float>* accumulator, const std::complex<float>* x,
                          const std::complex<float>* y, int count)
{
#ifdef ZYL_LINEAR_X86
  if (use_avx2())
  {
    complex_multiply_add_avx2(accumulator, x, y, count);
    return;
  }
#endif
  complex_multiply_add_baseline(accumulator, x, y, count);
}

} // namespace linear_kernels
} // namespace zyl
