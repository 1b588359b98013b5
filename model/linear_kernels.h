#pragma once
// The Linear model's inner loops: a float dot product (the direct convolution
// and the FFT engine's head) and complex multiply-adds over contiguous spectra
// (the FFT engine's partitions). Each has the baseline form and an AVX2 form
// with fused multiply-adds, chosen with the runtime's kernel set.

#include <complex>

namespace zyl
{
namespace linear_kernels
{

// Sum over i < count of a[i] x b[i], in an order of the kernel's choosing.
float dot(const float* a, const float* b, int count);

// accumulator[k] += x[k] x y[k] (complex products) for k < count.
void complex_multiply_add(std::complex<float>* accumulator, const std::complex<float>* x,
                          const std::complex<float>* y, int count);

} // namespace linear_kernels
} // namespace zyl
