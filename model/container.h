#pragma once
// The "SlimmableContainer" architecture: complete models, one of which plays,
// chosen by a size in 0..1.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/dsp.h"
#include "model/composite.h"
#include "model/get_dsp.h"
#include "model/slimmable.h"

namespace zyl
{
namespace container
{

struct Submodel
{
  // The largest size (exclusive) for which this submodel plays.
  double max_value = 0.0;
  std::unique_ptr<DSP> model;
};

// Holds every submodel for its whole life and plays the one at the active
// index; a size change resets the newly chosen submodel on the caller's thread
// and then publishes its index.
//
// Threading: the loading thread constructs; Reset, SetMaxBufferSize, prewarm
// and SetPrewarmOnReset run while no block runs; the audio thread runs
// process, which reads the index with one atomic load, marks the submodel it
// plays and takes no lock. SetSlimmableSize may run on any thread while blocks
// run: it is serialised with Reset by a mutex, and before it resets a submodel
// it waits until no block still plays that submodel (a block that began before
// an earlier size change may).
class ContainerModel : public DSP, public SlimmableModel
{
public:
  // Throws std::runtime_error for no submodels, max_value not strictly
  // ascending, a last max_value below 1, a submodel whose declared sample rate
  // differs from the container's (-1 on either side passes), or a submodel
  // with other than one input and one output channel (the container hands the
  // caller's channel pointers straight through).
  ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate);
  ~ContainerModel() override = default;

  void prewarm() override;
  void process(double** input, double** output, int num_frames) override;
  int GetPrewarmSamples() override;
  // Records the rate and size and resets the active submodel only.
  void Reset(double sample_rate, int max_buffer_size) override;
  void SetPrewarmOnReset(bool prewarm) override;
  // Records the size and sizes the active submodel, so a container sized
  // without Reset never plays an unsized submodel.
  void SetMaxBufferSize(int max_buffer_size) override;

  void SetSlimmableSize(double size) override;
  std::vector<double> GetSlimmableSizeBreakpoints() const override;

  std::size_t _get_index_for_slimmable_size(double size) const;
  std::size_t get_active_index() const { return _active_index.load(std::memory_order_acquire); }
  const std::vector<Submodel>& get_submodels() const { return _submodels; }

private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::vector<Submodel> _submodels;
  std::atomic<std::size_t> _active_index{0};
  std::mutex _mutex;
  // The submodel a block is playing, kNone between blocks.
  std::atomic<std::size_t> _playing_index{kNone};
};

// The parsed configuration: the "config" JSON, read in create.
class ContainerConfig : public StoredJsonConfig
{
public:
  using StoredJsonConfig::StoredJsonConfig;
  std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};

// The parser registered as "SlimmableContainer".
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);

} // namespace container
} // namespace zyl
