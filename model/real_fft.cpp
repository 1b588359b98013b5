#include "model/real_fft.h"

#include <vector>

#include <unsupported/Eigen/FFT>

namespace zyl
{

struct RealFFT::Impl
{
  Eigen::FFT<float> fft;
  float scale = 1.0f;
};

RealFFT::RealFFT() = default;
RealFFT::~RealFFT() = default;
RealFFT::RealFFT(RealFFT&&) noexcept = default;
RealFFT& RealFFT::operator=(RealFFT&&) noexcept = default;

void RealFFT::prepare(int size)
{
  auto impl = std::make_unique<Impl>();
  impl->fft.SetFlag(Eigen::FFT<float>::HalfSpectrum);
  impl->fft.SetFlag(Eigen::FFT<float>::Unscaled);
  impl->scale = static_cast<float>(1.0 / size);
  // One transform each way builds the plans, twiddles and scratch of this
  // length, so later calls find them all.
  std::vector<float> time(static_cast<std::size_t>(size), 0.0f);
  std::vector<std::complex<float>> bins(static_cast<std::size_t>(size / 2 + 1));
  impl->fft.fwd(bins.data(), time.data(), size);
  impl->fft.inv(time.data(), bins.data(), size);
  impl_ = std::move(impl);
  size_ = size;
}

void RealFFT::forward(const float* input, std::complex<float>* spectrum)
{
  impl_->fft.fwd(spectrum, input, size_);
}

void RealFFT::inverse(const std::complex<float>* spectrum, float* output)
{
  impl_->fft.inv(output, spectrum, size_);
  const float scale = impl_->scale;
  for (int i = 0; i < size_; ++i)
    output[i] *= scale;
}

} // namespace zyl
