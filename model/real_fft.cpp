#include "model/real_fft.h"

#include <vector>

#ifdef ZYL_HAVE_FFTW
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include <fftw3.h>
#else
#include <unsupported/Eigen/FFT>
#endif

namespace zyl
{

#ifdef ZYL_HAVE_FFTW

// FFTW's planner is not thread-safe, and destroying a plan is a planner call
// too. Plans are therefore made once per length under one lock on the loading
// thread and kept for the life of the process: a model destroyed on any
// thread, the audio thread included, never touches the planner. Executing a
// plan on other arrays is thread-safe.
namespace
{
struct Plans
{
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
};

Plans plans_for(int size)
{
  static std::mutex lock;
  // Never destroyed, so no model destroyed during exit finds it gone.
  static auto* const cache = new std::map<int, Plans>();
  const std::lock_guard<std::mutex> guard(lock);
  auto it = cache->find(size);
  if (it != cache->end())
    return it->second;
  // Planned on aligned arrays, as every caller's are. Estimated plans: they
  // run nearly as fast as measured ones here, take milliseconds rather than
  // seconds to make, and are the same on every run.
  AlignedFloats time(static_cast<std::size_t>(size));
  AlignedSpectrum spectrum(static_cast<std::size_t>(size / 2 + 1));
  auto* bins = reinterpret_cast<fftwf_complex*>(spectrum.data());
  const unsigned flags = FFTW_ESTIMATE;
  Plans plans;
  plans.forward = fftwf_plan_dft_r2c_1d(size, time.data(), bins, flags);
  plans.inverse = fftwf_plan_dft_c2r_1d(size, bins, time.data(), flags);
  if (plans.forward == nullptr || plans.inverse == nullptr)
    throw std::runtime_error("RealFFT: no FFTW plan for a transform of " + std::to_string(size) + " samples");
  cache->emplace(size, plans);
  return plans;
}
} // namespace

struct RealFFT::Impl
{
  Plans plans;
  float scale = 1.0f;
};

void RealFFT::prepare(int size)
{
  auto impl = std::make_unique<Impl>();
  impl->plans = plans_for(size);
  impl->scale = static_cast<float>(1.0 / size);
  impl_ = std::move(impl);
  size_ = size;
}

void RealFFT::forward(const float* input, std::complex<float>* spectrum)
{
  fftwf_execute_dft_r2c(impl_->plans.forward, const_cast<float*>(input), reinterpret_cast<fftwf_complex*>(spectrum));
}

void RealFFT::inverse(std::complex<float>* spectrum, float* output)
{
  fftwf_execute_dft_c2r(impl_->plans.inverse, reinterpret_cast<fftwf_complex*>(spectrum), output);
  const float scale = impl_->scale;
  for (int i = 0; i < size_; ++i)
    output[i] *= scale;
}

#else

struct RealFFT::Impl
{
  Eigen::FFT<float> fft;
  float scale = 1.0f;
};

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

void RealFFT::inverse(std::complex<float>* spectrum, float* output)
{
  impl_->fft.inv(output, spectrum, size_);
  const float scale = impl_->scale;
  for (int i = 0; i < size_; ++i)
    output[i] *= scale;
}

#endif

RealFFT::RealFFT() = default;
RealFFT::~RealFFT() = default;
RealFFT::RealFFT(RealFFT&&) noexcept = default;
RealFFT& RealFFT::operator=(RealFFT&&) noexcept = default;

} // namespace zyl
