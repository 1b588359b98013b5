// process of every model in the table below, built through the loader from
// its builder's model file, at 48 kHz and the usual host block sizes, with
// every kernel set this CPU runs: BM_<name>/<kernel set>/<frames>. The kernel
// sets of one model are peers measured in the same run of the same binary.
//
// A new architecture joins by adding a row (a name and its builder's model
// file) to bench_models().

#include <functional>
#include <string>
#include <vector>

#include "builders/composite.h"
#include "builders/convnet.h"
#include "builders/linear.h"
#include "builders/lstm.h"
#include "builders/wavenet.h"
#include "model/dispatch.h"
#include "standard_wavenet.h"
#include "tools/overdrive_model.h"

namespace
{

struct BenchModel
{
  const char* name;
  std::function<nlohmann::json()> file;
};

// An 8192-tap response, the length of a typical cabinet.
nlohmann::json cabinet_file()
{
  zyl_builders::linear::Model m;
  m.receptive_field = 8192;
  return zyl_builders::linear::model_file(m, 5);
}

const std::vector<BenchModel>& bench_models()
{
  static const std::vector<BenchModel> models{
    {"StandardWaveNet", [] { return zyl_builders::wavenet::standard_model_file(false); }},
    {"GatedWaveNet", [] { return zyl_builders::wavenet::standard_model_file(true); }},
    {"OverdriveExample", [] { return zyl_tools::overdrive_model_json(); }},
    {"LSTMHidden16", [] { return zyl_builders::lstm::model_file({}, 7, 0.8); }},
    {"ConvNetStandard",
     [] { return zyl_builders::convnet::model_file(zyl_builders::convnet::standard_model(), 3, 0.6); }},
    {"Linear8192Taps", [] { return cabinet_file(); }},
    // An amplifier and its cabinet in one file.
    {"SequentialWaveNetThenCabinet",
     [] {
       return zyl_builders::sequential::model_file({zyl_builders::wavenet::standard_model_file(false), cabinet_file()});
     }},
    // The container's cost over the standard WaveNet it plays at full size.
    {"SlimmableContainerOfStandardWaveNets",
     []
     {
       return zyl_builders::container::model_file({{0.5, zyl_builders::wavenet::standard_model_file(true)},
                                                   {1.0, zyl_builders::wavenet::standard_model_file(false)}});
     }},
  };
  return models;
}

// Registered before main runs, one benchmark per model and kernel set (the
// set chosen by ZYL_BENCH_KERNELS alone when it is given).
const bool kRegistered = []
{
  for (const BenchModel& model : bench_models())
    for (zyl::dispatch::KernelSet set : zyl::dispatch::kKernelSets)
    {
      if (!zyl::dispatch::kernel_set_available(set) ||
          (zyl_bench::kKernelSetFromEnvironment && set != zyl::dispatch::current_kernel_set()))
        continue;
      const std::string name = std::string("BM_") + model.name + "/" + zyl::dispatch::kernel_set_name(set);
      benchmark::RegisterBenchmark(name.c_str(),
                                   [&model, set](benchmark::State& state)
                                   {
                                     zyl::dispatch::ScopedKernelSet kernels(set);
                                     zyl_bench::run_model(state, model.file());
                                   })
        ->ArgsProduct({zyl_bench::blockSizes()});
    }
  return true;
}();

} // namespace
