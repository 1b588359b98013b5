#include "plugin/Tuner.h"

#include <algorithm>
#include <cmath>
#include <thread>

TunerCapture::TunerCapture()
: ring_(kRingSize)
{
  for (auto& sample : ring_)
    sample.store(0.0f, std::memory_order_relaxed);
}

void TunerCapture::clear()
{
  // Same storage as before: a copy running now reads zeros, never freed memory.
  const unsigned sequence = sequence_.load(std::memory_order_relaxed);
  sequence_.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (auto& sample : ring_)
    sample.store(0.0f, std::memory_order_relaxed);
  reserved_.store(0, std::memory_order_relaxed);
  written_.store(0, std::memory_order_relaxed);
  sequence_.store(sequence + 2, std::memory_order_release);
}

void TunerCapture::write(const double* samples, int length)
{
  // The samples about to change are announced before they do, and published
  // after them: a copy then knows whether any of its window was overwritten.
  const unsigned start = written_.load(std::memory_order_relaxed);
  const unsigned end = start + static_cast<unsigned>(length);
  reserved_.store(end, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  std::atomic<float>* ring = ring_.data();
  const unsigned mask = static_cast<unsigned>(ring_.size()) - 1;
  for (int i = 0; i < length; ++i)
    ring[(start + static_cast<unsigned>(i)) & mask].store(static_cast<float>(samples[i]), std::memory_order_relaxed);
  written_.store(end, std::memory_order_release);
}

bool TunerCapture::copyLatest(float* destination, int length) const
{
  const int ringSize = static_cast<int>(ring_.size());
  if (length > ringSize)
    return false;
  const unsigned mask = static_cast<unsigned>(ringSize) - 1;
  for (int attempt = 0; attempt < 16; ++attempt)
  {
    const unsigned sequence = sequence_.load(std::memory_order_acquire);
    if ((sequence & 1u) != 0)
    {
      std::this_thread::yield();
      continue;
    }
    const unsigned begin = written_.load(std::memory_order_acquire) - static_cast<unsigned>(length);
    for (int i = 0; i < length; ++i)
      destination[i] = ring_[(begin + static_cast<unsigned>(i)) & mask].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // Writes go on meanwhile: the copy stands unless they reached the
    // window's own slots (a sample ringSize after its first) or a clear ran.
    const unsigned reserved = reserved_.load(std::memory_order_relaxed);
    if (reserved - begin <= static_cast<unsigned>(ringSize) && sequence_.load(std::memory_order_relaxed) == sequence)
      return true;
  }
  return false;
}

namespace
{
// The sum over j < terms of (x[j] - x[j + tau])^2 in double. Each term is exact
// in double, so only the additions round: eight running sums (term j into sum
// j mod 8), which the compiler keeps in vector registers, stay within double
// rounding of a single running sum at several times its speed.
double differenceAt(const float* x, int tau, int terms)
{
  double sums[8] = {};
  int j = 0;
  for (; j + 8 <= terms; j += 8)
    for (int k = 0; k < 8; ++k)
    {
      const double diff = static_cast<double>(x[j + k]) - x[j + k + tau];
      sums[k] += diff * diff;
    }
  double d = ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
  for (; j < terms; ++j)
  {
    const double diff = static_cast<double>(x[j]) - x[j + tau];
    d += diff * diff;
  }
  return d;
}
} // namespace

float estimatePitchHz(const float* x, int length, double fs)
{
  double sumSquares = 0.0;
  for (int i = 0; i < length; ++i)
    sumSquares += static_cast<double>(x[i]) * static_cast<double>(x[i]);
  const double rms = std::sqrt(sumSquares / length);
  if (rms < 0.004)
    return 0.0f;

  // Also keeps a rate that is not a positive number away from the casts below.
  if (!(fs >= 55.0))
    return 0.0f;
  const int tauMax = static_cast<int>(fs / 55.0);
  const int tauMin = static_cast<int>(fs / 1200.0);

  // Cumulative-mean-normalised difference; every lag compares windows of the
  // same length.
  std::vector<float> dPrime(static_cast<size_t>(tauMax) + 1, 1.0f);
  const int terms = length - tauMax;
  double runningSum = 0.0;
  for (int tau = 1; tau <= tauMax; ++tau)
  {
    const double d = differenceAt(x, tau, terms);
    runningSum += d;
    dPrime[static_cast<size_t>(tau)] = runningSum > 0.0 ? static_cast<float>(tau * d / runningSum) : 1.0f;
  }

  if (tauMin > tauMax)
    return 0.0f;

  int tau = -1;
  for (int t = tauMin; t <= tauMax; ++t)
    if (dPrime[static_cast<size_t>(t)] < 0.12f)
    {
      tau = t;
      break;
    }
  if (tau < 0)
  {
    float best = 1.0f;
    for (int t = tauMin; t <= tauMax; ++t)
      if (dPrime[static_cast<size_t>(t)] < best)
      {
        best = dPrime[static_cast<size_t>(t)];
        tau = t;
      }
    if (tau < 0 || best > 0.25f)
      return 0.0f;
  }

  while (tau < tauMax && dPrime[static_cast<size_t>(tau)] > dPrime[static_cast<size_t>(tau) + 1])
    ++tau;

  double period = tau;
  if (tau > 0 && tau < tauMax)
  {
    const double a = dPrime[static_cast<size_t>(tau) - 1];
    const double b = dPrime[static_cast<size_t>(tau)];
    const double c = dPrime[static_cast<size_t>(tau) + 1];
    const double den = a - 2.0 * b + c;
    if (std::abs(den) > 1e-9)
      period = tau + 0.5 * (a - c) / den;
  }
  if (period <= 0.0)
    return 0.0f;
  return static_cast<float>(fs / period);
}
