#include "model/util.h"

#include <cctype>
#include <stdexcept>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace zyl
{
namespace util
{

std::string lowercase(const std::string& s)
{
  std::string result(s);
  for (char& c : result)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

void check_channel_groups(const char* layer, int in_channels, int out_channels, int groups)
{
  if (groups < 1)
    throw std::invalid_argument(std::string(layer) + ": numGroups must be at least 1 (got " + std::to_string(groups) +
                                ")");
  if (in_channels < 0 || out_channels < 0)
    throw std::invalid_argument(std::string(layer) + ": channel counts must not be negative (in_channels " +
                                std::to_string(in_channels) + ", out_channels " + std::to_string(out_channels) + ")");
  if (in_channels % groups != 0)
    throw std::runtime_error("in_channels (" + std::to_string(in_channels) + ") must be divisible by numGroups (" +
                             std::to_string(groups) + ")");
  if (out_channels % groups != 0)
    throw std::runtime_error("out_channels (" + std::to_string(out_channels) + ") must be divisible by numGroups (" +
                             std::to_string(groups) + ")");
}

// ---------------------------------------------------------------------------
// Small matrix products

#if defined(__x86_64__) && defined(__GNUC__)
namespace
{

bool detect_avx2_fma()
{
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

const bool kHasAvx2Fma = detect_avx2_fma();

// RB row blocks of 8 by CB columns of accumulators.
template <int RB, int CB>
__attribute__((target("avx2,fma"))) inline void kernel_avx2(const float* const* weights, const float* const* inputs,
                                                           int taps, int rows, int depth, long input_stride,
                                                           const float* bias, float* out, long output_stride, int r0,
                                                           long t0)
{
  __m256 acc[RB][CB];
  #pragma GCC unroll 8
  for (int b = 0; b < RB; ++b)
    #pragma GCC unroll 8
    for (int c = 0; c < CB; ++c)
      acc[b][c] = _mm256_setzero_ps();
  // One flat loop over (tap, input row): with a loop nest the compiler keeps
  // the accumulators in memory between taps.
  const float* w = nullptr;
  const float* x = nullptr;
  for (int step = 0, k = 0, j = depth; step < taps * depth; ++step, ++j)
  {
    if (j == depth)
    {
      w = weights[k] + r0;
      x = inputs[k] + t0 * input_stride;
      ++k;
      j = 0;
    }
    __m256 wv[RB];
    #pragma GCC unroll 8
    for (int b = 0; b < RB; ++b)
      wv[b] = _mm256_loadu_ps(w + static_cast<long>(j) * rows + 8 * b);
    #pragma GCC unroll 8
    for (int c = 0; c < CB; ++c)
    {
      const __m256 xv = _mm256_broadcast_ss(x + c * input_stride + j);
      #pragma GCC unroll 8
      for (int b = 0; b < RB; ++b)
        acc[b][c] = _mm256_fmadd_ps(wv[b], xv, acc[b][c]);
    }
  }
  #pragma GCC unroll 8
  for (int c = 0; c < CB; ++c)
    #pragma GCC unroll 8
    for (int b = 0; b < RB; ++b)
    {
      __m256 v = acc[b][c];
      if (bias)
        v = _mm256_add_ps(v, _mm256_loadu_ps(bias + r0 + 8 * b));
      _mm256_storeu_ps(out + (t0 + c) * output_stride + r0 + 8 * b, v);
    }
}

template <int RB, int CB>
__attribute__((target("avx2,fma"))) void panel_avx2(const float* const* weights, const float* const* inputs, int taps,
                                                   int rows, int depth, long input_stride, const float* bias,
                                                   float* out, long output_stride, int r0, int num_frames)
{
  long t = 0;
  for (; t + CB <= num_frames; t += CB)
    kernel_avx2<RB, CB>(weights, inputs, taps, rows, depth, input_stride, bias, out, output_stride, r0, t);
  for (; t < num_frames; ++t)
    kernel_avx2<RB, 1>(weights, inputs, taps, rows, depth, input_stride, bias, out, output_stride, r0, t);
}

__attribute__((target("avx2,fma"))) void product_avx2(const float* const* weights, const float* const* inputs,
                                                     int taps, int rows, int depth, long input_stride,
                                                     const float* bias, float* out, long output_stride,
                                                     int num_frames)
{
  int r0 = 0;
  for (; r0 + 16 <= rows; r0 += 16)
    panel_avx2<2, 4>(weights, inputs, taps, rows, depth, input_stride, bias, out, output_stride, r0, num_frames);
  if (r0 < rows)
    panel_avx2<1, 8>(weights, inputs, taps, rows, depth, input_stride, bias, out, output_stride, r0, num_frames);
}

// The baseline: four rows per register, separate multiply and add.
template <int RB, int CB>
inline void kernel_sse(const float* const* weights, const float* const* inputs, int taps, int rows, int depth,
                       long input_stride, const float* bias, float* out, long output_stride, int r0, long t0)
{
  __m128 acc[RB][CB];
  #pragma GCC unroll 8
  for (int b = 0; b < RB; ++b)
    #pragma GCC unroll 8
    for (int c = 0; c < CB; ++c)
      acc[b][c] = _mm_setzero_ps();
  const float* w = nullptr;
  const float* x = nullptr;
  for (int step = 0, k = 0, j = depth; step < taps * depth; ++step, ++j)
  {
    if (j == depth)
    {
      w = weights[k] + r0;
      x = inputs[k] + t0 * input_stride;
      ++k;
      j = 0;
    }
    __m128 wv[RB];
    #pragma GCC unroll 8
    for (int b = 0; b < RB; ++b)
      wv[b] = _mm_loadu_ps(w + static_cast<long>(j) * rows + 4 * b);
    #pragma GCC unroll 8
    for (int c = 0; c < CB; ++c)
    {
      const __m128 xv = _mm_set1_ps(x[c * input_stride + j]);
      #pragma GCC unroll 8
      for (int b = 0; b < RB; ++b)
        acc[b][c] = _mm_add_ps(acc[b][c], _mm_mul_ps(wv[b], xv));
    }
  }
  #pragma GCC unroll 8
  for (int c = 0; c < CB; ++c)
    #pragma GCC unroll 8
    for (int b = 0; b < RB; ++b)
    {
      __m128 v = acc[b][c];
      if (bias)
        v = _mm_add_ps(v, _mm_loadu_ps(bias + r0 + 4 * b));
      _mm_storeu_ps(out + (t0 + c) * output_stride + r0 + 4 * b, v);
    }
}

template <int RB, int CB>
void panel_sse(const float* const* weights, const float* const* inputs, int taps, int rows, int depth,
               long input_stride, const float* bias, float* out, long output_stride, int r0, int num_frames)
{
  long t = 0;
  for (; t + CB <= num_frames; t += CB)
    kernel_sse<RB, CB>(weights, inputs, taps, rows, depth, input_stride, bias, out, output_stride, r0, t);
  for (; t < num_frames; ++t)
    kernel_sse<RB, 1>(weights, inputs, taps, rows, depth, input_stride, bias, out, output_stride, r0, t);
}

void product_sse(const float* const* weights, const float* const* inputs, int taps, int rows, int depth,
                 long input_stride, const float* bias, float* out, long output_stride, int num_frames)
{
  int r0 = 0;
  for (; r0 + 16 <= rows; r0 += 16)
    panel_sse<4, 2>(weights, inputs, taps, rows, depth, input_stride, bias, out, output_stride, r0, num_frames);
  for (; r0 + 8 <= rows; r0 += 8)
    panel_sse<2, 4>(weights, inputs, taps, rows, depth, input_stride, bias, out, output_stride, r0, num_frames);
  if (r0 < rows)
    panel_sse<1, 4>(weights, inputs, taps, rows, depth, input_stride, bias, out, output_stride, r0, num_frames);
}

} // namespace
#endif

bool small_product(const float* const* weights, const float* const* inputs, int taps, int rows, int depth,
                   long input_stride, const float* bias, float* out, long output_stride, int num_frames)
{
#if defined(__x86_64__) && defined(__GNUC__)
  if (rows % 4 != 0)
    return false;
  if (kHasAvx2Fma && rows % 8 == 0)
    product_avx2(weights, inputs, taps, rows, depth, input_stride, bias, out, output_stride, num_frames);
  else
    product_sse(weights, inputs, taps, rows, depth, input_stride, bias, out, output_stride, num_frames);
  return true;
#else
  (void)weights, (void)inputs, (void)taps, (void)rows, (void)depth, (void)input_stride, (void)bias, (void)out,
    (void)output_stride, (void)num_frames;
  return false;
#endif
}

} // namespace util
} // namespace zyl
