// process of LSTM models of several hidden sizes, built through the loader,
// at 48 kHz and block sizes from 1 to 2048 frames, with the exact gate
// functions and with the fast tanh switch on.

#include "builders/lstm.h"
#include "model/activations.h"
#include "realtime.h"
#include "standard_wavenet.h"

namespace
{

nlohmann::json lstm_file(int hidden_size, int num_layers)
{
  zyl_builders::lstm::Model m;
  m.num_layers = num_layers;
  m.hidden_size = hidden_size;
  return zyl_builders::lstm::model_file(m, 7, 0.8);
}

// Args: hidden size, layers, block size, fast tanh (0 or 1).
void BM_LSTM(benchmark::State& state)
{
  const int hidden = static_cast<int>(state.range(0));
  const int layers = static_cast<int>(state.range(1));
  const int frames = static_cast<int>(state.range(2));
  const bool fast_tanh = state.range(3) != 0;
  if (fast_tanh)
    zyl::activations::Activation::enable_fast_tanh();
  zyl_bench::run_model(state, lstm_file(hidden, layers), frames);
  zyl::activations::Activation::disable_fast_tanh();
}
BENCHMARK(BM_LSTM)
  ->ArgNames({"hidden", "layers", "block", "fast"})
  ->ArgsProduct({{8, 16, 24, 32, 48}, {1}, {1, 7, 32, 64, 512, 2048}, {0}})
  ->ArgsProduct({{16}, {2}, {1, 7, 32, 64, 512, 2048}, {0}})
  ->ArgsProduct({{16, 32}, {1}, {1, 32, 64, 512, 2048}, {1}});

} // namespace
