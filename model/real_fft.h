#pragma once
// A real transform of one even length N: forward to the N / 2 + 1 bins of the
// half spectrum, unscaled; inverse from the half spectrum, scaled by 1 / N.

#include <complex>
#include <memory>

namespace zyl
{

// Threading: prepare runs on the loading thread (it builds the plans and
// tables of the length and may allocate); forward and inverse then allocate
// nothing and may run on the audio thread. One object serves one thread at a
// time.
class RealFFT
{
public:
  RealFFT();
  ~RealFFT();
  RealFFT(RealFFT&&) noexcept;
  RealFFT& operator=(RealFFT&&) noexcept;

  // Builds everything a transform of `size` samples needs (size even, >= 4).
  void prepare(int size);
  int size() const { return size_; }
  void forward(const float* input, std::complex<float>* spectrum);
  // The scale factor 1 / N is computed in double and applied in single precision.
  void inverse(const std::complex<float>* spectrum, float* output);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int size_ = 0;
};

} // namespace zyl
