#pragma once
// Small helpers shared by the runtime's units.

#include <string>
#include <vector>

namespace zyl
{
namespace util
{

// A copy of the string with every byte passed through tolower (as unsigned char,
// so bytes above 127 are well defined).
std::string lowercase(const std::string& s);

// The channel and group checks shared by the convolution layers. layer names
// the class in the messages. Throws std::invalid_argument for groups below 1 or
// a negative channel count (either would reach a division by zero or a bad
// allocation), then std::runtime_error "in_channels (N) must be divisible by
// numGroups (G)", or the same for out_channels.
void check_channel_groups(const char* layer, int in_channels, int out_channels, int groups);

// small_product and the element-wise steps run the kernel set that
// zyl::dispatch chose (model/dispatch.h): the baseline (SSE2), AVX2 with FMA,
// or AVX-512 (16-row panels; AVX2 for the rest). AVX2 and AVX-512 give the same
// results bit for bit; the baseline rounds each product before adding.

// An optional second result of small_product, written in the same pass: for
// every column t, sum(:, t) = out(:, t) + addend(:, t), the sum rounded as a
// separate addition (so it equals adding the two matrices afterwards).
struct ProductSum
{
  const float* addend = nullptr;
  long addend_stride = 0;
  float* sum = nullptr;
  long sum_stride = 0;
};

// The convolution layers' inner product on small matrices, without the packing
// a general matrix product does per call: for every column t below num_frames,
//   out(:, t) = sum over k of W[k] x inputs[k](:, t), plus bias when given.
// The rows x depth weight matrices W[k] come repacked once by
// pack_product_weights; inputs[k] have depth rows and a distance of
// input_stride floats between columns; out has output_stride. Accumulates in
// registers (fused multiply-adds where the CPU has them, chosen at run time),
// taps in order and within a tap input rows in order, adds the bias last and
// writes each output column once, the same arithmetic whatever the column count.
// Returns false, touching nothing, without kernels (off x86-64, or no rows);
// the caller then uses the general product. Allocates nothing.
bool small_product(const float* packed_weights, const float* const* inputs, int taps, int rows, int depth,
                   long input_stride, const float* bias, float* out, long output_stride, int num_frames,
                   const ProductSum* sum = nullptr);

// The weights of small_product in the order its kernels read them: for each
// panel of rows (16 at a time, then 8, then 4, then the 1 to 3 left), for each
// tap and input row, the panel's weights of that column. weights[k] are rows x depth, column-major and
// contiguous. Leaves `packed` empty for a row count small_product refuses.
void pack_product_weights(const float* const* weights, int taps, int rows, int depth, std::vector<float>& packed);

// Element-wise steps over contiguous runs of count floats (whole columns of
// matrices with equal row counts), vectorised for the CPU at run time; every
// element is one rounded addition, so the results do not depend on the path.
void add_in_place(float* destination, const float* source, long count);
void add(float* destination, const float* a, const float* b, long count);
// Copies cols columns of rows floats between column-major storages whose
// columns lie source_stride and destination_stride floats apart.
void copy_columns(float* destination, long destination_stride, const float* source, long source_stride, long rows,
                  long cols);
// For cols columns of rows floats, a and b contiguous (columns rows apart) and
// the destination's columns destination_stride apart:
//   destination = a x b, and
//   destination = (1 - alpha) x a + activated x alpha (two products and a sum,
//   each rounded).
void multiply_columns(float* destination, long destination_stride, const float* a, const float* b, long rows,
                      long cols);
void blend_columns(float* destination, long destination_stride, const float* a, const float* activated,
                   const float* alpha, long rows, long cols);

} // namespace util
} // namespace zyl
