#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model/dispatch.h"
#include "model/util.h"

namespace
{
using zyl::dispatch::KernelSet;

// Runs a test with one kernel set, where the CPU has it, and restores the
// set chosen at load time afterwards.
class KernelSetTest : public ::testing::TestWithParam<KernelSet>
{
protected:
  void SetUp() override
  {
    if (!zyl::dispatch::kernel_set_available(GetParam()))
      GTEST_SKIP() << "this CPU cannot run these kernels";
    zyl::dispatch::use_kernel_set(GetParam());
  }
  void TearDown() override { zyl::dispatch::use_kernel_set(chosen_); }

private:
  KernelSet chosen_ = zyl::dispatch::current_kernel_set();
};

// The layers' product against a direct sum, with every kernel set the CPU
// has, over the row counts that reach each kernel (multiples of 16 take the
// AVX-512 panels, multiples of 8 the AVX2 ones, other counts the baseline
// ones, in panels of 16, 8 and 4 and a last one of the 1 to 3 rows left),
// depths from 0
// (1, 8 and 16 have kernels of their own), frame counts that leave every
// remainder of the kernels' column tiles, strided inputs and outputs, with and
// without bias, with the second result out + addend written alongside, and
// inputs whose columns lie apart, next to each other or two depths apart.
TEST_P(KernelSetTest, ProductMatchesTheDirectSumForEveryKernelShape)
{
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int rows : {1, 2, 3, 4, 5, 7, 8, 12, 16, 17, 19, 20, 24, 28, 32, 48})
    for (int depth : {0, 1, 3, 8, 16})
      for (int taps : {1, 3})
        for (int frames : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 23, 33})
          for (bool with_bias : {false, true})
            for (bool with_sum : {false, true})
              for (int spread : {0, 1, 2})
              {
                // Input columns exactly depth or twice depth apart (a whole
                // matrix, the top half of a gated layer's) take kernels of their own.
                if (depth == 0 && spread > 0)
                  continue;
                const long input_stride = spread > 0 ? spread * depth : depth + 3;
                const long output_stride = rows + 2;
                std::vector<std::vector<float>> w(static_cast<size_t>(taps)), x(static_cast<size_t>(taps));
                std::vector<const float*> wp, xp;
                for (int k = 0; k < taps; ++k)
                {
                  auto& wk = w[static_cast<size_t>(k)];
                  auto& xk = x[static_cast<size_t>(k)];
                  wk.resize(static_cast<size_t>(rows * depth));
                  xk.resize(static_cast<size_t>(input_stride * (frames + 1)));
                  for (auto& v : wk)
                    v = dist(rng);
                  for (auto& v : xk)
                    v = dist(rng);
                  wp.push_back(wk.data());
                  xp.push_back(xk.data());
                }
                std::vector<float> bias(static_cast<size_t>(rows));
                for (auto& v : bias)
                  v = dist(rng);
                const float sentinel = 42.0f;
                std::vector<float> out(static_cast<size_t>(output_stride * (frames + 1)), sentinel);

                // The addend's columns are farther apart than the sum's, and the
                // sum's than the output's.
                const long addend_stride = rows + 5;
                const long sum_stride = rows + 1;
                std::vector<float> addend(static_cast<size_t>(addend_stride * (frames + 1)));
                for (auto& v : addend)
                  v = dist(rng);
                std::vector<float> sum(static_cast<size_t>(sum_stride * (frames + 1)), sentinel);
                const zyl::util::ProductSum product_sum{addend.data(), addend_stride, sum.data(), sum_stride};

                std::vector<float> packed;
                zyl::util::pack_product_weights(wp.data(), taps, rows, depth, packed);
                if (!zyl::util::small_product(packed.data(), xp.data(), taps, rows, depth, input_stride,
                                              with_bias ? bias.data() : nullptr, out.data(), output_stride, frames,
                                              with_sum ? &product_sum : nullptr))
                  GTEST_SKIP() << "no small-product kernels on this platform; the layers use the general product";
                for (long t = 0; t <= frames; ++t)
                  for (long r = 0; r < sum_stride; ++r)
                  {
                    const float actual = sum[static_cast<size_t>(t * sum_stride + r)];
                    if (!with_sum || t == frames || r >= rows)
                      ASSERT_EQ(actual, sentinel) << "sum written outside: row " << r << " frame " << t;
                    else
                      ASSERT_EQ(actual, out[static_cast<size_t>(t * output_stride + r)] +
                                          addend[static_cast<size_t>(t * addend_stride + r)])
                        << rows << "x" << depth << " taps " << taps << " frames " << frames << " row " << r;
                  }
                for (long t = 0; t <= frames; ++t)
                  for (long r = 0; r < output_stride; ++r)
                  {
                    const float actual = out[static_cast<size_t>(t * output_stride + r)];
                    if (t == frames || r >= rows)
                    {
                      ASSERT_EQ(actual, sentinel) << "wrote outside: row " << r << " frame " << t;
                      continue;
                    }
                    double expected = with_bias ? bias[static_cast<size_t>(r)] : 0.0;
                    for (int k = 0; k < taps; ++k)
                      for (int j = 0; j < depth; ++j)
                        expected += static_cast<double>(w[static_cast<size_t>(k)][static_cast<size_t>(j * rows + r)]) *
                                    x[static_cast<size_t>(k)][static_cast<size_t>(t * input_stride + j)];
                    ASSERT_NEAR(actual, expected, 1e-5) << rows << "x" << depth << " taps " << taps << " frames "
                                                        << frames << " row " << r << " frame " << t;
                  }
              }
}

INSTANTIATE_TEST_SUITE_P(SmallProduct, KernelSetTest,
                         ::testing::Values(KernelSet::Baseline, KernelSet::Avx2, KernelSet::Avx512),
                         [](const auto& info)
                         {
                           return info.param == KernelSet::Baseline ? std::string("Baseline")
                                  : info.param == KernelSet::Avx2   ? std::string("Avx2")
                                                                    : std::string("Avx512");
                         });

// The AVX-512 kernels make the AVX2 kernels' multiply-adds in the same order,
// so a model sounds the same on either kind of CPU.
TEST(SmallProduct, Avx512AndAvx2GiveTheSameBits)
{
  if (!zyl::dispatch::kernel_set_available(KernelSet::Avx512))
    GTEST_SKIP() << "this CPU cannot run the AVX-512 kernels";
  const KernelSet chosen = zyl::dispatch::current_kernel_set();
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int rows : {8, 16, 24, 32, 48})
    for (int depth : {1, 3, 8, 16})
      for (long input_stride : {static_cast<long>(depth), 2L * depth, depth + 5L})
      {
        const int taps = 3;
        const int frames = 37;
        std::vector<std::vector<float>> w(taps, std::vector<float>(static_cast<size_t>(rows * depth)));
        std::vector<float> x(static_cast<size_t>(input_stride * (frames + 2)));
        std::vector<float> bias(static_cast<size_t>(rows)), addend(static_cast<size_t>(rows * frames));
        for (auto& wk : w)
          for (auto& v : wk)
            v = dist(rng);
        for (auto* v : {&x, &bias, &addend})
          for (auto& e : *v)
            e = dist(rng);
        std::vector<const float*> wp, xp;
        for (int k = 0; k < taps; ++k)
        {
          wp.push_back(w[static_cast<size_t>(k)].data());
          xp.push_back(x.data() + k * input_stride);
        }
        std::vector<float> packed;
        zyl::util::pack_product_weights(wp.data(), taps, rows, depth, packed);
        std::vector<float> out[2], sum[2];
        for (int s = 0; s < 2; ++s)
        {
          zyl::dispatch::use_kernel_set(s == 0 ? KernelSet::Avx2 : KernelSet::Avx512);
          out[s].assign(static_cast<size_t>(rows * frames), 0.0f);
          sum[s].assign(static_cast<size_t>(rows * frames), 0.0f);
          const zyl::util::ProductSum product_sum{addend.data(), rows, sum[s].data(), rows};
          ASSERT_TRUE(zyl::util::small_product(packed.data(), xp.data(), taps, rows, depth, input_stride, bias.data(),
                                               out[s].data(), rows, frames, &product_sum));
        }
        zyl::dispatch::use_kernel_set(chosen);
        EXPECT_EQ(out[0], out[1]) << rows << "x" << depth << " stride " << input_stride;
        EXPECT_EQ(sum[0], sum[1]) << rows << "x" << depth << " stride " << input_stride;
      }
}

// A product without rows has nothing for the kernels to do, and says so.
TEST(SmallProduct, LeavesAProductWithoutRowsToTheCaller)
{
  const float w[1] = {1};
  const float x[2] = {1, 1};
  const float* wp = w;
  const float* xp = x;
  float out[1] = {7};
  std::vector<float> packed{42.0f};
  zyl::util::pack_product_weights(&wp, 1, 0, 1, packed);
  EXPECT_TRUE(packed.empty());
  EXPECT_FALSE(zyl::util::small_product(w, &xp, 1, 0, 1, 1, nullptr, out, 1, 1));
  EXPECT_EQ(out[0], 7);
}

} // namespace
