// What a load costs the loading thread (the host's UI thread in the plug-in),
// what a host's prepare costs its own thread, and what the worst block costs
// the audio thread, for real models and for the costliest shapes the bounds of
// model/model_limits.h admit. Per model <name>:
//
//   BM_Load<name>/file        reading and parsing the model file on disk
//                             (zyl::validate_zyl_file), which the plugin row
//                             begins with; not for a WAV file.
//   BM_Load<name>/reset       zyl::get_dsp from the model object and the first
//                             Reset at 48 kHz and 512 frames (which prewarms).
//   BM_Load<name>/plugin      the plug-in's whole load: zyl::get_dsp from the
//                             file on disk, then the steps of
//                             ModelSlot::makePlayable (a Reset without prewarm,
//                             the 2048-frame test signal, the prewarming Reset).
//   BM_Load<name>/prepare96k  a host's prepare at 96 kHz and 512 frames of a
//                             model loaded at 48 kHz: one Reset.
//   BM_Load<name>/block512    512-frame blocks of noise at 48 kHz after the
//                             load; "worst_ms" is the slowest of 256 blocks
//                             (a block has 10.7 ms at 48 kHz).
//
// Counters: the prewarm's work as the runtime counts it ("work", the measure
// of kMaxPrewarmWork) and how much of it a nanosecond took ("work_per_ns"),
// which is what the bound's budget is set from.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "builders/composite.h"
#include "builders/convnet.h"
#include "builders/linear.h"
#include "builders/lstm.h"
#include "builders/wav.h"
#include "builders/wavenet.h"
#include "model/dsp.h"
#include "model/get_dsp.h"
#include "model/model_limits.h"
#include "model/zyl_file.h"

namespace
{
using json = nlohmann::json;

struct LoadCase
{
  const char* name;
  std::function<json()> file;
  // A WAV file's bytes instead of a model object (the file then holds them).
  std::function<std::string()> wav = nullptr;
};

// A rate of -1 declares none.
json lstm(int layers, int hidden, double rate)
{
  zyl_builders::lstm::Model m;
  m.num_layers = layers;
  m.hidden_size = hidden;
  zyl_builders::FileOptions options;
  if (rate > 0.0)
    options.sample_rate = rate;
  else
    options.sample_rate = std::nullopt;
  return zyl_builders::lstm::model_file(m, 7, 0.2, options);
}

json convnet(int channels, std::vector<int> dilations)
{
  zyl_builders::convnet::Model m;
  m.channels = channels;
  m.dilations = std::move(dilations);
  return zyl_builders::convnet::model_file(m, 3, 0.2);
}

json impulse_response(int taps, double rate = 48000.0)
{
  zyl_builders::linear::Model m;
  m.receptive_field = taps;
  zyl_builders::FileOptions options;
  options.sample_rate = rate;
  return zyl_builders::linear::model_file(m, 5, 0.01, options);
}

// A 16-bit mono response at the rate, decaying over its length.
std::string wav_response(int frames, std::uint32_t rate)
{
  std::vector<float> samples(static_cast<std::size_t>(frames));
  std::uint32_t seed = 9;
  for (int i = 0; i < frames; ++i)
  {
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    samples[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * noise * (1.0 - static_cast<double>(i) / frames));
  }
  zyl_builders::wav::Format format;
  format.sample_rate = rate;
  return zyl_builders::wav::file_bytes(format, samples);
}

json narrow_wavenet(int taps)
{
  zyl_builders::wavenet::Model m;
  m.arrays[0].channels = 1;
  m.arrays[0].kernel_sizes = {taps};
  m.arrays[0].dilations = {1};
  return zyl_builders::wavenet::model_file(m, std::vector<double>(zyl_builders::wavenet::weight_count(m), 0.01));
}

const std::vector<LoadCase>& load_cases()
{
  static const std::vector<LoadCase> cases{
    {"LSTM1x16At48k", [] { return lstm(1, 16, 48000.0); }},
    {"LSTM2x32At44k", [] { return lstm(2, 32, 44100.0); }},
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
    // The costliest shapes the bounds admit, of each kind.
    {"LSTM1x135At48k", [] { return lstm(1, 135, 48000.0); }},
    {"LSTM2x72At48k", [] { return lstm(2, 72, 48000.0); }},
    {"LSTM1x88At96k", [] { return lstm(1, 88, 96000.0); }},
    {"LSTM1x16At768k", [] { return lstm(1, 16, 768000.0); }},
    {"LSTM14x16At48k", [] { return lstm(14, 16, 48000.0); }},
    {"LSTM1x168WithoutRate", [] { return lstm(1, 168, -1.0); }},
    {"ConvNet417ChannelsWidestDilation", [] { return convnet(417, {131071}); }},
    {"ConvNet3326Channels", [] { return convnet(3326, {1}); }},
    {"WaveNetOneChannelKernel1138", [] { return narrow_wavenet(1138); }},
    {"SequentialWaveNetThenCabinet98k",
     []
     {
       return zyl_builders::sequential::model_file(
         {zyl_builders::wavenet::standard_model_file(false), impulse_response(98130)});
     }},
    {"Linear2MTaps", [] { return impulse_response(1 << 21); }},
    {"Wav43690FramesAt1k", nullptr, [] { return wav_response(43690, 1000); }},
    // Files that the bounds once admitted and that took seconds, or half a
    // second of a prepare; now refused.
    {"ConvNet4096ChannelsWidestDilation", [] { return convnet(4096, {131071}); }},
    {"ConvNet1010ChannelsWidestDilation", [] { return convnet(1010, {131071}); }},
    {"LSTM580x1At48k", [] { return lstm(580, 1, 48000.0); }},
    {"LSTM1x219At48k", [] { return lstm(1, 219, 48000.0); }},
    {"LSTM1x88At768k", [] { return lstm(1, 88, 768000.0); }},
    {"Wav87381FramesAt1k", nullptr, [] { return wav_response(87381, 1000); }},
  };
  return cases;
}

// The case as a file on disk, written once per run.
std::filesystem::path file_of(const LoadCase& c)
{
  const auto dir = std::filesystem::temp_directory_path() / ("zyl_loading_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / (std::string(c.name) + (c.wav ? ".wav" : ".zyl"));
  if (!std::filesystem::exists(path))
  {
    std::ofstream out(path, std::ios::binary);
    out << (c.wav ? c.wav() : c.file().dump());
  }
  return path;
}

std::unique_ptr<zyl::DSP> build(const LoadCase& c)
{
  return c.wav ? zyl::get_dsp(file_of(c)) : zyl::get_dsp(c.file());
}

// The plucked-string test signal's length; its content matters little here.
constexpr int kProbeFrames = 2048;

void play(zyl::DSP& model, int frames, int block)
{
  std::vector<double> input(static_cast<std::size_t>(block), 0.25), output(static_cast<std::size_t>(block));
  double* in[1] = {input.data()};
  double* out[1] = {output.data()};
  for (int start = 0; start < frames; start += block)
    model.process(in, out, std::min(block, frames - start));
}

// The steps of ModelSlot::makePlayable: the test signal on a model reset
// without prewarm, then the one prewarming Reset and a block from there.
void make_playable(zyl::DSP& model, double rate, int block)
{
  const bool prewarms = model.GetPrewarmOnReset();
  model.SetPrewarmOnReset(false);
  model.Reset(rate, block);
  play(model, kProbeFrames, block);
  model.SetPrewarmOnReset(prewarms);
  model.Reset(rate, block);
  play(model, block, block);
}

// Runs the step; a model the bounds refuse is reported as such, with the
// reason, and skipped.
template <typename Step>
bool refused(benchmark::State& state, const Step& step)
{
  try
  {
    step();
    return false;
  }
  catch (const std::exception& e)
  {
    state.SkipWithError((std::string("refused: ") + e.what()).c_str());
    return true;
  }
}

void set_work_counters(benchmark::State& state, zyl::DSP& model)
{
  const double work = static_cast<double>(model.GetPrewarmSamples()) * model.multiply_adds_per_sample;
  state.counters["work"] = work;
  state.counters["work_per_ns"] =
    benchmark::Counter(work * 1e-9 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void reset(benchmark::State& state, const LoadCase& c)
{
  std::unique_ptr<zyl::DSP> model;
  for (auto _ : state)
  {
    if (refused(state, [&] {
          model = build(c);
          model->Reset(48000.0, 512);
        }))
      return;
    benchmark::DoNotOptimize(model.get());
  }
  set_work_counters(state, *model);
}

void read_file(benchmark::State& state, const LoadCase& c)
{
  const auto path = file_of(c);
  for (auto _ : state)
  {
    json root = zyl::validate_zyl_file(path);
    benchmark::DoNotOptimize(root);
    zyl::release_json(root);
  }
}

void plugin_load(benchmark::State& state, const LoadCase& c)
{
  const auto path = file_of(c);
  for (auto _ : state)
  {
    std::unique_ptr<zyl::DSP> model;
    if (refused(state, [&] {
          model = zyl::get_dsp(path);
          make_playable(*model, 48000.0, 512);
        }))
      return;
    benchmark::DoNotOptimize(model.get());
  }
}

void prepare(benchmark::State& state, const LoadCase& c)
{
  for (auto _ : state)
  {
    state.PauseTiming();
    std::unique_ptr<zyl::DSP> model;
    if (refused(state, [&] {
          model = build(c);
          make_playable(*model, 48000.0, 512);
        }))
      return;
    state.ResumeTiming();
    if (refused(state, [&] { model->Reset(96000.0, 512); }))
      return;
    benchmark::DoNotOptimize(model.get());
    state.PauseTiming();
    model.reset();
    state.ResumeTiming();
  }
}

void blocks(benchmark::State& state, const LoadCase& c)
{
  std::unique_ptr<zyl::DSP> model;
  if (refused(state, [&] {
        model = build(c);
        make_playable(*model, 48000.0, 512);
      }))
    return;
  std::vector<double> input(512), output(512);
  std::uint32_t seed = 3;
  for (double& v : input)
  {
    seed = seed * 1664525u + 1013904223u;
    v = 0.3 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
  }
  double* in[1] = {input.data()};
  double* out[1] = {output.data()};
  double worst = 0.0;
  double total = 0.0;
  int count = 0;
  for (auto _ : state)
  {
    for (int b = 0; b < 256; ++b)
    {
      const auto start = std::chrono::steady_clock::now();
      model->process(in, out, 512);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      worst = std::max(worst, took.count());
      total += took.count();
      ++count;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.counters["worst_ms"] = worst;
  state.counters["mean_ms"] = count > 0 ? total / count : 0.0;
}

// The files written for the plugin rows go when the program ends.
struct FileCleanup
{
  ~FileCleanup()
  {
    std::error_code ignored;
    std::filesystem::remove_all(
      std::filesystem::temp_directory_path() / ("zyl_loading_bench_" + std::to_string(::getpid())), ignored);
  }
} file_cleanup;

const bool kRegistered = []
{
  for (const LoadCase& c : load_cases())
  {
    const std::string name = std::string("BM_Load") + c.name;
    if (!c.wav)
      benchmark::RegisterBenchmark((name + "/file").c_str(), [&c](benchmark::State& state) { read_file(state, c); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((name + "/reset").c_str(), [&c](benchmark::State& state) { reset(state, c); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
    benchmark::RegisterBenchmark((name + "/plugin").c_str(), [&c](benchmark::State& state) { plugin_load(state, c); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
    // A fixed count: the untimed load around each prepare would otherwise
    // make the library run hundreds of them to time a short one.
    benchmark::RegisterBenchmark((name + "/prepare96k").c_str(), [&c](benchmark::State& state) { prepare(state, c); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
    benchmark::RegisterBenchmark((name + "/block512").c_str(), [&c](benchmark::State& state) { blocks(state, c); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  }
  return true;
}();

} // namespace
