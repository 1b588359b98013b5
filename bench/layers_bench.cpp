// The layers every WaveNet is built from, alone and as the standard WaveNet's
// inner loop (two arrays of ten layers, 16 then 8 channels, kernel 3).

#include <memory>
#include <vector>

#include "model/activations.h"
#include "model/conv1d.h"
#include "model/dsp.h"
#include "realtime.h"

namespace
{

// Gives a fixed, repeatable set of n weights that cycles through 17 values, 0.02 × (i mod 17 − 8),
// from −0.16 to 0.16. For example, i = 0 gives −0.16, i = 8 gives 0 and i = 20 gives −0.1.
std::vector<float> weights(long n)
{
  std::vector<float> w(static_cast<size_t>(n));
  for (size_t i = 0; i < w.size(); ++i)
    w[i] = 0.02f * static_cast<float>(static_cast<int>(i % 17) - 8);
  return w;
}

// Every buffer and random input is sized to this many columns, so no block size used here may
// exceed it.
constexpr int kMaxBlock = 2048;

void BM_Conv1D(benchmark::State& state)
{
  const int frames = static_cast<int>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  zyl::Conv1D conv;
  // Passes 64 where Layer passes its dilation.
  conv.set_size_(channels, channels, 3, true, 64, 1);
  auto w = weights(conv.get_num_weights());
  auto it = w.begin();
  // set_weights_ takes the iterator by reference, so it can draw the layer's weights from w.
  conv.set_weights_(it);
  conv.SetMaxBufferSize(kMaxBlock);
  // Made once, outside the timed loop; each pass reads only its first frames columns.
  const Eigen::MatrixXf input = Eigen::MatrixXf::Random(channels, kMaxBlock);
  for (auto _ : state)
  {
    conv.Process(input, frames);
    benchmark::DoNotOptimize(conv.GetOutput().data());
  }
  zyl_bench::reportRealTime(state, frames);
}
BENCHMARK(BM_Conv1D)->ArgsProduct({zyl_bench::blockSizes(), {16, 8}});

void BM_Conv1x1(benchmark::State& state)
{
  const int frames = static_cast<int>(state.range(0));
  const int in = static_cast<int>(state.range(1));
  zyl::Conv1x1 conv(in, 16, true, 1);
  // The weights are a 16 × in matrix plus 16 biases: 272 for in = 16 and 32 for in = 1.
  auto w = weights(16 * in + 16);
  auto it = w.begin();
  conv.set_weights_(it);
  conv.SetMaxBufferSize(kMaxBlock);
  const Eigen::MatrixXf input = Eigen::MatrixXf::Random(in, kMaxBlock);
  for (auto _ : state)
  {
    conv.process_(input, frames);
    benchmark::DoNotOptimize(conv.GetOutput().data());
  }
  zyl_bench::reportRealTime(state, frames);
}
BENCHMARK(BM_Conv1x1)->ArgsProduct({zyl_bench::blockSizes(), {16, 1}});

void BM_Tanh16(benchmark::State& state)
{
  const int frames = static_cast<int>(state.range(0));
  auto tanh_act = zyl::activations::Activation::get_activation("Tanh");
  Eigen::MatrixXf data = Eigen::MatrixXf::Random(16, kMaxBlock);
  for (auto _ : state)
  {
    // Applied in place, so each iteration works on the previous iteration's result.
    tanh_act->apply(data.leftCols(frames));
    benchmark::DoNotOptimize(data.data());
  }
  zyl_bench::reportRealTime(state, frames);
}
BENCHMARK(BM_Tanh16)->ArgsProduct({zyl_bench::blockSizes()});

// One ungated WaveNet layer: dilated convolution plus input mixin, tanh, 1x1
// residual projection; the layer's activation is its head output.
struct Layer
{
  // mixin maps the one-row conditioning input to the layer's channels without bias; layer1x1 keeps
  // the width and has a bias.
  Layer(int channels, int dilation)
  : mixin(1, channels, false, 1)
  , layer1x1(channels, channels, true, 1)
  {
    conv.set_size_(channels, channels, 3, true, dilation, 1);
  }
  // All three read from one shared iterator, so this order is the order of the weights in the
  // pool.
  void set_weights(std::vector<float>::iterator& it)
  {
    conv.set_weights_(it);
    mixin.set_weights_(it);
    layer1x1.set_weights_(it);
  }
  // Must run before process, since process writes into z and next without resizing them.
  void size(int n)
  {
    conv.SetMaxBufferSize(n);
    mixin.SetMaxBufferSize(n);
    layer1x1.SetMaxBufferSize(n);
    z.resize(conv.get_out_channels(), n);
    next.resize(conv.get_out_channels(), n);
  }
  // x must have the layer's channel count in rows and c one row. z keeps the activated sum for the
  // array's head, and next is x plus the projection, for the following layer.
  void process(const Eigen::MatrixXf& x, const Eigen::MatrixXf& c, int n)
  {
    conv.Process(x, n);
    mixin.process_(c, n);
    z.leftCols(n).noalias() = conv.GetOutput().leftCols(n) + mixin.GetOutput().leftCols(n);
    activation->apply(z.leftCols(n));
    layer1x1.process_(z, n);
    next.leftCols(n).noalias() = x.leftCols(n) + layer1x1.GetOutput().leftCols(n);
  }

  zyl::Conv1D conv;
  zyl::Conv1x1 mixin;
  zyl::Conv1x1 layer1x1;
  std::shared_ptr<zyl::activations::Activation> activation = zyl::activations::Activation::get_activation("Tanh");
  Eigen::MatrixXf z;
  Eigen::MatrixXf next;
};

struct Array
{
  Array(int input_size, int channels, int head_size, bool head_bias)
  : rechannel(input_size, channels, false, 1)
  {
    // d doubles while it is at most 512, which gives ten layers with dilations 1, 2, 4, …, 512.
    for (int d = 1; d <= 512; d *= 2)
      layers.push_back(std::make_unique<Layer>(channels, d));
    head_rechannel.set_size_(channels, head_size, 1, head_bias, 1, 1);
  }
  void set_weights(std::vector<float>::iterator& it)
  {
    rechannel.set_weights_(it);
    for (auto& l : layers)
      l->set_weights(it);
    head_rechannel.set_weights_(it);
  }
  void size(int n)
  {
    rechannel.SetMaxBufferSize(n);
    for (auto& l : layers)
      l->size(n);
    head_rechannel.SetMaxBufferSize(n);
    head.resize(rechannel.get_out_channels(), n);
  }
  void process(const Eigen::MatrixXf& x, const Eigen::MatrixXf& c, const Eigen::MatrixXf* head_in, int n)
  {
    rechannel.process_(x, n);
    // The head starts from the previous array's head output, cut to this array's channel count, or
    // from zero in the first array.
    if (head_in)
      head.leftCols(n) = head_in->topRows(head.rows()).leftCols(n);
    else
      head.leftCols(n).setZero();
    // Each layer reads the previous layer's next, and the first reads the rechannelled input.
    const Eigen::MatrixXf* input = &rechannel.GetOutput();
    for (auto& l : layers)
    {
      l->process(*input, c, n);
      // The head sums every layer's z before head_rechannel projects it.
      head.leftCols(n) += l->z.leftCols(n);
      input = &l->next;
    }
    head_rechannel.Process(head, n);
  }
  const Eigen::MatrixXf& output() const { return layers.back()->next; }

  zyl::Conv1x1 rechannel;
  std::vector<std::unique_ptr<Layer>> layers;
  zyl::Conv1D head_rechannel;
  Eigen::MatrixXf head;
};

void BM_StandardWaveNetLayers(benchmark::State& state)
{
  const int frames = static_cast<int>(state.range(0));
  Array first(1, 16, 8, false);
  Array second(16, 8, 1, true);
  // Both arrays draw from this one pool in order, the first and then the second.
  auto w = weights(20000);
  auto it = w.begin();
  first.set_weights(it);
  second.set_weights(it);
  first.size(frames);
  second.size(frames);
  // One row that serves as both the signal and the conditioning input of each array.
  Eigen::MatrixXf x = Eigen::MatrixXf::Random(1, frames) * 0.5f;
  for (auto _ : state)
  {
    first.process(x, x, nullptr, frames);
    // The second array takes the first's last residual as its input and the first's head output as
    // its starting head.
    second.process(first.output(), x, &first.head_rechannel.GetOutput(), frames);
    benchmark::DoNotOptimize(second.head_rechannel.GetOutput().data());
  }
  zyl_bench::reportRealTime(state, frames);
}
BENCHMARK(BM_StandardWaveNetLayers)->ArgsProduct({zyl_bench::blockSizes()});

} // namespace
