// What a load costs the loading thread (the host's UI thread in the plug-in):
// get_dsp from a model object plus the first Reset at 48 kHz and 512 frames,
// which prewarms. BM_Load<name> for real models and for the largest shapes the
// prewarm bound (kMaxPrewarmWork, model/model_limits.h) admits. Counters: the
// prewarm's multiply-adds as the runtime counts them ("work") and how many of
// them a nanosecond took ("work_per_ns"), which is what the bound's budget is
// set from.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "builders/composite.h"
#include "builders/convnet.h"
#include "builders/linear.h"
#include "builders/lstm.h"
#include "builders/wavenet.h"
#include "model/dsp.h"
#include "model/get_dsp.h"
#include "model/model_limits.h"

namespace
{
using json = nlohmann::json;

struct LoadCase
{
  const char* name;
  std::function<json()> file;
};

json lstm(int layers, int hidden, double rate)
{
  zyl_builders::lstm::Model m;
  m.num_layers = layers;
  m.hidden_size = hidden;
  zyl_builders::FileOptions options;
  options.sample_rate = rate;
  return zyl_builders::lstm::model_file(m, 7, 0.2, options);
}

json impulse_response(int taps)
{
  zyl_builders::linear::Model m;
  m.receptive_field = taps;
  return zyl_builders::linear::model_file(m, 5, 0.01);
}

const std::vector<LoadCase>& load_cases()
{
  static const std::vector<LoadCase> cases{
    {"LSTM1x16At48k", [] { return lstm(1, 16, 48000.0); }},
    {"LSTM2x32At44k", [] { return lstm(2, 32, 44100.0); }},
    {"LSTM1x256At96k", [] { return lstm(1, 256, 96000.0); }},
    {"LSTM1x384At48k", [] { return lstm(1, 384, 48000.0); }},
    {"LSTM2x224At48k", [] { return lstm(2, 224, 48000.0); }},
    {"LSTM3x128At96k", [] { return lstm(3, 128, 96000.0); }},
    {"StandardWaveNet", [] { return zyl_builders::wavenet::standard_model_file(false); }},
    {"ConvNetStandard",
     [] { return zyl_builders::convnet::model_file(zyl_builders::convnet::standard_model(true), 3, 0.6); }},
    {"Linear1MTaps", [] { return impulse_response(1 << 20); }},
    {"SequentialWaveNetThenCabinet",
     []
     {
       return zyl_builders::sequential::model_file(
         {zyl_builders::wavenet::standard_model_file(false), impulse_response(48000)});
     }},
    // Near the bound: the shapes that take longest per multiply-add.
    {"LSTM1000EmptyLayersAt768k", [] { return lstm(1000, 0, 768000.0); }},
    {"LSTM1024x1At20k", [] { return lstm(1024, 1, 20000.0); }},
    {"LSTM1x88At768k", [] { return lstm(1, 88, 768000.0); }},
    {"LSTM2x48At768k", [] { return lstm(2, 48, 768000.0); }},
    {"LSTM1x330At60k", [] { return lstm(1, 330, 60000.0); }},
  };
  return cases;
}

void load(benchmark::State& state, const LoadCase& c)
{
  const json file = c.file();
  double work = 0.0;
  for (auto _ : state)
  {
    auto model = zyl::get_dsp(file);
    model->Reset(48000.0, 512);
    work = static_cast<double>(model->GetPrewarmSamples()) * zyl::per_sample_work(*model);
    benchmark::DoNotOptimize(model.get());
  }
  state.counters["work"] = work;
  state.counters["work_per_ns"] =
    benchmark::Counter(work * 1e-9 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

const bool kRegistered = []
{
  for (const LoadCase& c : load_cases())
    benchmark::RegisterBenchmark((std::string("BM_Load") + c.name).c_str(),
                                 [&c](benchmark::State& state) { load(state, c); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return true;
}();

} // namespace
