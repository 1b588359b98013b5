#include "model/util.h"

#include "model/dispatch.h"

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <type_traits>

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

namespace
{
struct Product
{
  const float* packed;
  const float* const* inputs;
  int taps;
  int rows;
  int depth;
  long input_stride;
  const float* bias;
  float* out;
  long output_stride;
  const ProductSum* sum;
};
} // namespace

#if defined(__x86_64__) && defined(__GNUC__)
namespace
{

using dispatch::current_kernel_set;
using dispatch::KernelSet;

#define ZYL_AVX2 ZYL_TARGET_AVX2

// The sanitizers check every load and store, and the tiles' loops fully
// unrolled in every tile form (about 460 of them) made this unit take minutes
// and gigabytes to compile instrumented. There the loops stay rolled: every
// form still runs, with the same accesses checked (and those of the
// accumulators, which then live in memory), in a fraction of the code.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZYL_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZYL_SANITIZED_BUILD 1
#endif
#endif
#define ZYL_PRAGMA(text) _Pragma(#text)
#ifdef ZYL_SANITIZED_BUILD
#define ZYL_UNROLL(count) ZYL_PRAGMA(GCC unroll 1)
#else
#define ZYL_UNROLL(count) ZYL_PRAGMA(GCC unroll count)
#endif

// Calls run(p, num_frames, depth, spread) with the input row count as a
// compile-time constant for the common widths (0 for any other), and the
// distance between input columns as a multiple of it when it is one or two
// depths (a whole matrix, or the top half of a gated layer's), else 0, so that
// every input of a tile is a constant offset from one pointer.
template <typename Run>
inline void dispatch_depth(const Product& p, int num_frames, Run run)
{
  const auto with_depth = [&](auto depth)
  {
    constexpr int kDepth = decltype(depth)::value;
    if (p.input_stride == kDepth)
      run(p, num_frames, depth, std::integral_constant<int, 1>{});
    else if (p.input_stride == 2 * kDepth)
      run(p, num_frames, depth, std::integral_constant<int, 2>{});
    else
      run(p, num_frames, depth, std::integral_constant<int, 0>{});
  };
  switch (p.depth)
  {
    case 1:
      with_depth(std::integral_constant<int, 1>{});
      break;
    case 8:
      with_depth(std::integral_constant<int, 8>{});
      break;
    case 16:
      with_depth(std::integral_constant<int, 16>{});
      break;
    default:
      run(p, num_frames, std::integral_constant<int, 0>{}, std::integral_constant<int, 0>{});
      break;
  }
}

// A tile of RB row blocks of 8 by CB columns, its accumulators held in
// registers. `panel` holds the tile's rows of every (tap, input row) step, 8 x RB
// floats each. DEPTH is the input row count when known at compile time (the
// common layer widths) and SPREAD the input column distance in depths (0 when
// it is neither one nor two), so that every operand of the unrolled loop over
// input rows is a constant offset from one pointer; 0 takes them from the
// product.
template <int RB, int CB, int DEPTH, int SPREAD>
ZYL_AVX2 inline void tile_avx2(const Product& p, const float* panel, int r0, long t0)
{
  constexpr int kWidth = 8 * RB;
  __m256 acc[RB][CB];
  ZYL_UNROLL(16)
  for (int b = 0; b < RB; ++b)
    ZYL_UNROLL(16)
    for (int c = 0; c < CB; ++c)
      acc[b][c] = _mm256_setzero_ps();
  const long stride = SPREAD > 0 ? static_cast<long>(SPREAD) * DEPTH : p.input_stride;
  const float* w = panel;
  if constexpr (DEPTH > 0)
  {
    for (int k = 0; k < p.taps; ++k, w += DEPTH * kWidth)
    {
      const float* x = p.inputs[k] + t0 * stride;
      // Opaque to the optimiser, which would otherwise keep one register per
      // column offset and run out of them; this way every operand is a
      // constant offset from x (spread inputs) or from one column pointer.
      __asm__("" : "+r"(x));
      const float* column[CB];
      ZYL_UNROLL(16)
      for (int c = 0; c < CB; ++c)
        column[c] = x + c * stride;
      // Four steps per pass: unrolling fully measured no faster, at four times the code.
      ZYL_UNROLL(4)
      for (int j = 0; j < DEPTH; ++j)
      {
        __m256 wv[RB];
        ZYL_UNROLL(16)
        for (int b = 0; b < RB; ++b)
          wv[b] = _mm256_loadu_ps(w + j * kWidth + 8 * b);
        ZYL_UNROLL(16)
        for (int c = 0; c < CB; ++c)
        {
          const __m256 xv = _mm256_broadcast_ss(column[c] + j);
          ZYL_UNROLL(16)
          for (int b = 0; b < RB; ++b)
            acc[b][c] = _mm256_fmadd_ps(wv[b], xv, acc[b][c]);
        }
      }
    }
  }
  else
  {
    // One flat loop over (tap, input row): with a loop nest the compiler keeps
    // the accumulators in memory between taps.
    const int depth = p.depth;
    const float* x = nullptr;
    for (int step = 0, k = 0, j = depth; step < p.taps * depth; ++step, ++j, w += kWidth)
    {
      if (j == depth)
      {
        x = p.inputs[k] + t0 * stride;
        ++k;
        j = 0;
      }
      __m256 wv[RB];
      ZYL_UNROLL(16)
      for (int b = 0; b < RB; ++b)
        wv[b] = _mm256_loadu_ps(w + 8 * b);
      ZYL_UNROLL(16)
      for (int c = 0; c < CB; ++c)
      {
        const __m256 xv = _mm256_broadcast_ss(x + c * stride + j);
        ZYL_UNROLL(16)
        for (int b = 0; b < RB; ++b)
          acc[b][c] = _mm256_fmadd_ps(wv[b], xv, acc[b][c]);
      }
    }
  }
  ZYL_UNROLL(16)
  for (int c = 0; c < CB; ++c)
    ZYL_UNROLL(16)
    for (int b = 0; b < RB; ++b)
    {
      const long row = r0 + 8 * b;
      __m256 v = acc[b][c];
      if (p.bias)
        v = _mm256_add_ps(v, _mm256_loadu_ps(p.bias + row));
      _mm256_storeu_ps(p.out + (t0 + c) * p.output_stride + row, v);
      if (p.sum)
      {
        const __m256 a = _mm256_loadu_ps(p.sum->addend + (t0 + c) * p.sum->addend_stride + row);
        _mm256_storeu_ps(p.sum->sum + (t0 + c) * p.sum->sum_stride + row, _mm256_add_ps(v, a));
      }
    }
}

// The last rem (below C + 1) columns of a panel, in one tile of that width.
template <int RB, int DEPTH, int SPREAD, int C>
ZYL_AVX2 void tail_avx2(const Product& p, const float* panel, int r0, long t0, int rem)
{
  if constexpr (C > 0)
  {
    if (rem == C)
      tile_avx2<RB, C, DEPTH, SPREAD>(p, panel, r0, t0);
    else
      tail_avx2<RB, DEPTH, SPREAD, C - 1>(p, panel, r0, t0, rem);
  }
}

template <int RB, int CB, int DEPTH, int SPREAD>
ZYL_AVX2 void panel_avx2(const Product& p, int r0, int num_frames)
{
  const float* panel = p.packed + static_cast<long>(r0) * p.depth * p.taps;
  long t = 0;
  for (; t + CB <= num_frames; t += CB)
    tile_avx2<RB, CB, DEPTH, SPREAD>(p, panel, r0, t);
  if (t < num_frames)
    tail_avx2<RB, DEPTH, SPREAD, CB - 1>(p, panel, r0, t, static_cast<int>(num_frames - t));
}

// Panels of 16 rows (12 accumulators of 8 floats, two weight registers and a
// broadcast fill 15 of the 16 registers), then one of 8 rows.
template <int DEPTH, int SPREAD>
ZYL_AVX2 void product_avx2(const Product& p, int num_frames)
{
  int r0 = 0;
  for (; r0 + 16 <= p.rows; r0 += 16)
    panel_avx2<2, 6, DEPTH, SPREAD>(p, r0, num_frames);
  if (r0 < p.rows)
    panel_avx2<1, 12, DEPTH, SPREAD>(p, r0, num_frames);
}

ZYL_AVX2 void product_avx2(const Product& p, int num_frames)
{
  dispatch_depth(p, num_frames, [](const Product& q, int n, auto depth, auto spread)
                 { product_avx2<decltype(depth)::value, decltype(spread)::value>(q, n); });
}

ZYL_AVX2 void add_in_place_avx2(float* destination, const float* source, long count)
{
  long i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(destination + i, _mm256_add_ps(_mm256_loadu_ps(destination + i), _mm256_loadu_ps(source + i)));
  for (; i < count; ++i)
    destination[i] += source[i];
}

ZYL_AVX2 void add_avx2(float* destination, const float* a, const float* b, long count)
{
  long i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(destination + i, _mm256_add_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  for (; i < count; ++i)
    destination[i] = a[i] + b[i];
}

#define ZYL_AVX512 ZYL_TARGET_AVX512

// The AVX-512 tiles: RB panels of 16 rows (one register each) by CB columns.
// The same multiply-adds in the same order as the AVX2 tiles, so the results
// are the same bit for bit; twice the rows per instruction, and 32 registers
// for twice the accumulators. `panel` is the first panel's weights; the
// following panels sit panel_stride floats apart.
// One (tap, input row) step of an AVX-512 tile.
template <int RB, int CB>
ZYL_AVX512 __attribute__((always_inline)) inline void step_avx512(__m512 (&acc)[RB][CB], const float* weights,
                                                                  long panel_stride, const float* const* column, int j)
{
  __m512 wv[RB];
  ZYL_UNROLL(16)
  for (int b = 0; b < RB; ++b)
    wv[b] = _mm512_loadu_ps(weights + b * panel_stride);
  ZYL_UNROLL(32)
  for (int c = 0; c < CB; ++c)
  {
    const __m512 xv = _mm512_set1_ps(column[c][j]);
    ZYL_UNROLL(16)
    for (int b = 0; b < RB; ++b)
      acc[b][c] = _mm512_fmadd_ps(wv[b], xv, acc[b][c]);
  }
}

template <int RB, int CB, int DEPTH, int SPREAD>
ZYL_AVX512 inline void tile_avx512(const Product& p, const float* panel, long panel_stride, int r0, long t0)
{
  __m512 acc[RB][CB];
  ZYL_UNROLL(16)
  for (int b = 0; b < RB; ++b)
    ZYL_UNROLL(32)
    for (int c = 0; c < CB; ++c)
      acc[b][c] = _mm512_setzero_ps();
  const long stride = SPREAD > 0 ? static_cast<long>(SPREAD) * DEPTH : p.input_stride;
  const float* w = panel;
  if constexpr (DEPTH > 0)
  {
    for (int k = 0; k < p.taps; ++k, w += DEPTH * 16)
    {
      const float* x = p.inputs[k] + t0 * stride;
      // Opaque to the optimiser, which would otherwise keep one register per
      // column offset and run out of them; this way every operand is a
      // constant offset from x (spread inputs) or from one column pointer.
      __asm__("" : "+r"(x));
      const float* column[CB];
      ZYL_UNROLL(32)
      for (int c = 0; c < CB; ++c)
        column[c] = x + c * stride;
      ZYL_UNROLL(4)
      for (int j = 0; j < DEPTH; ++j)
        step_avx512<RB, CB>(acc, w + j * 16, panel_stride, column, j);
    }
  }
  else
  {
    const int depth = p.depth;
    const float* column[CB] = {};
    for (int s = 0, k = 0, j = depth; s < p.taps * depth; ++s, ++j, w += 16)
    {
      if (j == depth)
      {
        const float* x = p.inputs[k] + t0 * stride;
        ZYL_UNROLL(32)
        for (int c = 0; c < CB; ++c)
          column[c] = x + c * stride;
        ++k;
        j = 0;
      }
      step_avx512<RB, CB>(acc, w, panel_stride, column, j);
    }
  }
  ZYL_UNROLL(32)
  for (int c = 0; c < CB; ++c)
    ZYL_UNROLL(16)
    for (int b = 0; b < RB; ++b)
    {
      const long row = r0 + 16 * b;
      __m512 v = acc[b][c];
      if (p.bias)
        v = _mm512_add_ps(v, _mm512_loadu_ps(p.bias + row));
      _mm512_storeu_ps(p.out + (t0 + c) * p.output_stride + row, v);
      if (p.sum)
      {
        const __m512 a = _mm512_loadu_ps(p.sum->addend + (t0 + c) * p.sum->addend_stride + row);
        _mm512_storeu_ps(p.sum->sum + (t0 + c) * p.sum->sum_stride + row, _mm512_add_ps(v, a));
      }
    }
}

template <int RB, int DEPTH, int SPREAD, int C>
ZYL_AVX512 void tail_avx512(const Product& p, const float* panel, long panel_stride, int r0, long t0, int rem)
{
  if constexpr (C > 0)
  {
    if (rem == C)
      tile_avx512<RB, C, DEPTH, SPREAD>(p, panel, panel_stride, r0, t0);
    else
      tail_avx512<RB, DEPTH, SPREAD, C - 1>(p, panel, panel_stride, r0, t0, rem);
  }
}

template <int RB, int CB, int DEPTH, int SPREAD>
ZYL_AVX512 void panel_avx512(const Product& p, int r0, int num_frames)
{
  const long steps = static_cast<long>(p.depth) * p.taps;
  const float* panel = p.packed + r0 * steps;
  long t = 0;
  for (; t + CB <= num_frames; t += CB)
    tile_avx512<RB, CB, DEPTH, SPREAD>(p, panel, 16 * steps, r0, t);
  if (t < num_frames)
    tail_avx512<RB, DEPTH, SPREAD, CB - 1>(p, panel, 16 * steps, r0, t, static_cast<int>(num_frames - t));
}

// Pairs of 16-row panels (24 accumulators), then a single one (16), then the
// AVX2 tile for 8 rows left over.
template <int DEPTH, int SPREAD>
ZYL_AVX512 void product_avx512(const Product& p, int num_frames)
{
  int r0 = 0;
  for (; r0 + 32 <= p.rows; r0 += 32)
    panel_avx512<2, 12, DEPTH, SPREAD>(p, r0, num_frames);
  if (r0 + 16 <= p.rows)
  {
    panel_avx512<1, 16, DEPTH, SPREAD>(p, r0, num_frames);
    r0 += 16;
  }
  if (r0 < p.rows)
    panel_avx2<1, 12, DEPTH, SPREAD>(p, r0, num_frames);
}

ZYL_AVX512 void product_avx512(const Product& p, int num_frames)
{
  dispatch_depth(p, num_frames, [](const Product& q, int n, auto depth, auto spread)
                 { product_avx512<decltype(depth)::value, decltype(spread)::value>(q, n); });
}

ZYL_AVX2 void copy_columns_avx2(float* destination, long destination_stride, const float* source,
                                long source_stride, long rows, long cols)
{
  for (long c = 0; c < cols; ++c)
  {
    float* d = destination + c * destination_stride;
    const float* x = source + c * source_stride;
    long i = 0;
    for (; i + 8 <= rows; i += 8)
      _mm256_storeu_ps(d + i, _mm256_loadu_ps(x + i));
    for (; i < rows; ++i)
      d[i] = x[i];
  }
}

ZYL_AVX2 void multiply_avx2(float* destination, const float* a, const float* b, long count)
{
  long i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(destination + i, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  for (; i < count; ++i)
    destination[i] = a[i] * b[i];
}

ZYL_AVX2 void blend_avx2(float* destination, const float* a, const float* activated, const float* alpha, long count)
{
  const __m256 one = _mm256_set1_ps(1.0f);
  long i = 0;
  for (; i + 8 <= count; i += 8)
  {
    const __m256 w = _mm256_loadu_ps(alpha + i);
    const __m256 kept = _mm256_mul_ps(_mm256_sub_ps(one, w), _mm256_loadu_ps(a + i));
    _mm256_storeu_ps(destination + i, _mm256_add_ps(kept, _mm256_mul_ps(_mm256_loadu_ps(activated + i), w)));
  }
  for (; i < count; ++i)
    destination[i] = (1.0f - alpha[i]) * a[i] + activated[i] * alpha[i];
}

// The baseline: four rows per register, separate multiply and add.
template <int RB, int CB>
inline void tile_sse(const Product& p, const float* panel, int r0, long t0)
{
  constexpr int kWidth = 4 * RB;
  __m128 acc[RB][CB];
  ZYL_UNROLL(8)
  for (int b = 0; b < RB; ++b)
    ZYL_UNROLL(8)
    for (int c = 0; c < CB; ++c)
      acc[b][c] = _mm_setzero_ps();
  const int depth = p.depth;
  const float* w = panel;
  const float* x = nullptr;
  for (int step = 0, k = 0, j = depth; step < p.taps * depth; ++step, ++j, w += kWidth)
  {
    if (j == depth)
    {
      x = p.inputs[k] + t0 * p.input_stride;
      ++k;
      j = 0;
    }
    __m128 wv[RB];
    ZYL_UNROLL(8)
    for (int b = 0; b < RB; ++b)
      wv[b] = _mm_loadu_ps(w + 4 * b);
    ZYL_UNROLL(8)
    for (int c = 0; c < CB; ++c)
    {
      const __m128 xv = _mm_set1_ps(x[c * p.input_stride + j]);
      ZYL_UNROLL(8)
      for (int b = 0; b < RB; ++b)
        acc[b][c] = _mm_add_ps(acc[b][c], _mm_mul_ps(wv[b], xv));
    }
  }
  ZYL_UNROLL(8)
  for (int c = 0; c < CB; ++c)
    ZYL_UNROLL(8)
    for (int b = 0; b < RB; ++b)
    {
      const long row = r0 + 4 * b;
      __m128 v = acc[b][c];
      if (p.bias)
        v = _mm_add_ps(v, _mm_loadu_ps(p.bias + row));
      _mm_storeu_ps(p.out + (t0 + c) * p.output_stride + row, v);
      if (p.sum)
      {
        const __m128 a = _mm_loadu_ps(p.sum->addend + (t0 + c) * p.sum->addend_stride + row);
        _mm_storeu_ps(p.sum->sum + (t0 + c) * p.sum->sum_stride + row, _mm_add_ps(v, a));
      }
    }
}

template <int RB, int CB>
void panel_sse(const Product& p, int r0, int num_frames)
{
  const float* panel = p.packed + static_cast<long>(r0) * p.depth * p.taps;
  long t = 0;
  for (; t + CB <= num_frames; t += CB)
    tile_sse<RB, CB>(p, panel, r0, t);
  for (; t < num_frames; ++t)
    tile_sse<RB, 1>(p, panel, r0, t);
}

// The one to three rows below the last panel of four, a column at a time:
// each product rounded, then added, taps and input rows in order, as the
// baseline tiles do, so the result does not depend on the block length.
void rows_scalar(const Product& p, int r0, int num_frames)
{
  const int width = p.rows - r0;
  const float* panel = p.packed + static_cast<long>(r0) * p.depth * p.taps;
  for (long t = 0; t < num_frames; ++t)
  {
    float acc[3] = {0.0f, 0.0f, 0.0f};
    const float* w = panel;
    for (int k = 0; k < p.taps; ++k)
    {
      const float* x = p.inputs[k] + t * p.input_stride;
      for (int j = 0; j < p.depth; ++j, w += width)
        for (int r = 0; r < width; ++r)
          acc[r] += w[r] * x[j];
    }
    for (int r = 0; r < width; ++r)
    {
      const long row = r0 + r;
      float v = acc[r];
      if (p.bias)
        v += p.bias[row];
      p.out[t * p.output_stride + row] = v;
      if (p.sum)
        p.sum->sum[t * p.sum->sum_stride + row] = v + p.sum->addend[t * p.sum->addend_stride + row];
    }
  }
}

void product_sse(const Product& p, int num_frames)
{
  int r0 = 0;
  for (; r0 + 16 <= p.rows; r0 += 16)
    panel_sse<4, 2>(p, r0, num_frames);
  for (; r0 + 8 <= p.rows; r0 += 8)
    panel_sse<2, 4>(p, r0, num_frames);
  for (; r0 + 4 <= p.rows; r0 += 4)
    panel_sse<1, 4>(p, r0, num_frames);
  if (r0 < p.rows)
    rows_scalar(p, r0, num_frames);
}

} // namespace
#endif

bool small_product(const float* packed_weights, const float* const* inputs, int taps, int rows, int depth,
                   long input_stride, const float* bias, float* out, long output_stride, int num_frames,
                   const ProductSum* sum)
{
#if defined(__x86_64__) && defined(__GNUC__)
  if (rows < 1)
    return false;
  // Without any weight (no tap or no input row) the kernels read none; they
  // still step a panel pointer, which must not be null.
  static const float kNoWeights = 0.0f;
  if (packed_weights == nullptr)
    packed_weights = &kNoWeights;
  const Product p{packed_weights, inputs, taps, rows, depth, input_stride, bias, out, output_stride, sum};
  const KernelSet set = current_kernel_set();
  if (set == KernelSet::Avx512 && rows % 8 == 0)
    product_avx512(p, num_frames);
  else if (set == KernelSet::Avx2 && rows % 8 == 0)
    product_avx2(p, num_frames);
  else
    product_sse(p, num_frames);
  return true;
#else
  (void)packed_weights, (void)inputs, (void)taps, (void)rows, (void)depth, (void)input_stride, (void)bias, (void)out,
    (void)output_stride, (void)num_frames, (void)sum;
  return false;
#endif
}

void pack_product_weights(const float* const* weights, int taps, int rows, int depth, std::vector<float>& packed)
{
  packed.clear();
#if defined(__x86_64__) && defined(__GNUC__)
  if (rows < 1 || taps < 1 || depth < 1)
    return;
  packed.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(depth) * static_cast<std::size_t>(taps));
  for (int r0 = 0; r0 < rows;)
  {
    const int left = rows - r0;
    const int width = left >= 16 ? 16 : (left >= 8 ? 8 : (left >= 4 ? 4 : left));
    for (int k = 0; k < taps; ++k)
      for (int j = 0; j < depth; ++j)
        for (int r = 0; r < width; ++r)
          packed.push_back(weights[k][static_cast<long>(j) * rows + r0 + r]);
    r0 += width;
  }
#else
  (void)weights, (void)taps, (void)rows, (void)depth;
#endif
}

void add_in_place(float* destination, const float* source, long count)
{
#if defined(__x86_64__) && defined(__GNUC__)
  if (current_kernel_set() != KernelSet::Baseline)
  {
    add_in_place_avx2(destination, source, count);
    return;
  }
#endif
  for (long i = 0; i < count; ++i)
    destination[i] += source[i];
}

void add(float* destination, const float* a, const float* b, long count)
{
#if defined(__x86_64__) && defined(__GNUC__)
  if (current_kernel_set() != KernelSet::Baseline)
  {
    add_avx2(destination, a, b, count);
    return;
  }
#endif
  for (long i = 0; i < count; ++i)
    destination[i] = a[i] + b[i];
}

void copy_columns(float* destination, long destination_stride, const float* source, long source_stride, long rows,
                  long cols)
{
  if (rows <= 0 || cols <= 0)
    return;
  if (destination_stride == rows && source_stride == rows)
  {
    std::memcpy(destination, source, sizeof(float) * static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    return;
  }
#if defined(__x86_64__) && defined(__GNUC__)
  // Short columns: a call of the C library's copy per column costs more than
  // the copy itself.
  if (current_kernel_set() != KernelSet::Baseline)
  {
    copy_columns_avx2(destination, destination_stride, source, source_stride, rows, cols);
    return;
  }
#endif
  for (long c = 0; c < cols; ++c)
    std::memcpy(destination + c * destination_stride, source + c * source_stride,
                sizeof(float) * static_cast<std::size_t>(rows));
}

void multiply_columns(float* destination, long destination_stride, const float* a, const float* b, long rows,
                      long cols)
{
  // One run when the destination's columns are contiguous too.
  const long runs = destination_stride == rows ? 1 : cols;
  const long length = destination_stride == rows ? rows * cols : rows;
#if defined(__x86_64__) && defined(__GNUC__)
  const bool vector = current_kernel_set() != KernelSet::Baseline;
#endif
  for (long c = 0; c < runs; ++c)
  {
    float* d = destination + c * destination_stride;
    const float* x = a + c * rows;
    const float* y = b + c * rows;
#if defined(__x86_64__) && defined(__GNUC__)
    if (vector)
    {
      multiply_avx2(d, x, y, length);
      continue;
    }
#endif
    for (long i = 0; i < length; ++i)
      d[i] = x[i] * y[i];
  }
}

void blend_columns(float* destination, long destination_stride, const float* a, const float* activated,
                   const float* alpha, long rows, long cols)
{
  const long runs = destination_stride == rows ? 1 : cols;
  const long length = destination_stride == rows ? rows * cols : rows;
#if defined(__x86_64__) && defined(__GNUC__)
  const bool vector = current_kernel_set() != KernelSet::Baseline;
#endif
  for (long c = 0; c < runs; ++c)
  {
    float* d = destination + c * destination_stride;
    const float* x = a + c * rows;
    const float* v = activated + c * rows;
    const float* w = alpha + c * rows;
#if defined(__x86_64__) && defined(__GNUC__)
    if (vector)
    {
      blend_avx2(d, x, v, w, length);
      continue;
    }
#endif
    for (long i = 0; i < length; ++i)
      d[i] = (1.0f - w[i]) * x[i] + v[i] * w[i];
  }
}

} // namespace util
} // namespace zyl
