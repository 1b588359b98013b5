#pragma once
// A real transform of one even length N: forward to the N / 2 + 1 bins of the
// half spectrum, unscaled; inverse from the half spectrum, scaled by 1 / N.

#include <complex>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace zyl
{

// Storage for the arrays a RealFFT transforms: the transforms run fastest,
// and FFTW's plans only apply, on arrays aligned as the ones they were planned
// with, so every array starts on a 64-byte boundary.
template <typename T>
struct AlignedAllocator
{
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};

  AlignedAllocator() = default;
  template <typename U>
  AlignedAllocator(const AlignedAllocator<U>&) noexcept
  {
  }
  T* allocate(std::size_t count) { return static_cast<T*>(::operator new(count * sizeof(T), kAlignment)); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kAlignment); }
  template <typename U>
  bool operator==(const AlignedAllocator<U>&) const noexcept
  {
    return true;
  }
  template <typename U>
  bool operator!=(const AlignedAllocator<U>&) const noexcept
  {
    return false;
  }
};

using AlignedFloats = std::vector<float, AlignedAllocator<float>>;
using AlignedSpectrum = std::vector<std::complex<float>, AlignedAllocator<std::complex<float>>>;

// Complex values from one 64-byte boundary to the next.
constexpr int kSpectrumAlignment = 8;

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
  // The arrays given to forward and inverse start on 64-byte boundaries.
  void prepare(int size);
  int size() const { return size_; }
  void forward(const float* input, std::complex<float>* spectrum);
  // The scale factor 1 / N is computed in double and applied in single
  // precision. The spectrum may be overwritten.
  void inverse(std::complex<float>* spectrum, float* output);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int size_ = 0;
};

} // namespace zyl
