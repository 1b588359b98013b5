#pragma once
// Small helpers shared by the runtime's units.

#include <string>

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

// The convolution layers' inner product on small matrices, without the packing
// a general matrix product does: for every column t below num_frames,
//   out(:, t) = sum over k of weights[k] x inputs[k](:, t), plus bias when given.
// weights[k] are rows x depth, column-major and contiguous; inputs[k] have depth
// rows and a distance of input_stride floats between columns; out has
// output_stride. Accumulates in registers (fused multiply-adds where the CPU
// has them, chosen at run time) and writes each output column once. Returns
// false, touching nothing, for row counts it has no kernel for (not a multiple
// of 4); the caller then uses the general product. Allocates nothing.
bool small_product(const float* const* weights, const float* const* inputs, int taps, int rows, int depth,
                   long input_stride, const float* bias, float* out, long output_stride, int num_frames);

} // namespace util
} // namespace zyl
