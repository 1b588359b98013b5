#pragma once
// Size control shared by models that can run smaller (zyl::SlimmableModel),
// and the slimmable WaveNet: a WaveNet whose layer arrays can run with fewer
// channels than its weights describe, cut out of the full weights on demand.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/dsp.h"
#include "model/composite.h"
#include "model/get_dsp.h"
#include "model/zyl_file.h"
#include "model/wavenet_layer_array.h"

namespace zyl
{

// A model whose size can be chosen while it plays: 0 is the smallest, 1 full
// size. Sizes outside 0..1 are clamped, and a NaN counts as 1.
class SlimmableModel
{
public:
  virtual ~SlimmableModel() = default;
  virtual void SetSlimmableSize(double size) = 0;
  // The sizes, ascending, at which the choice changes.
  virtual std::vector<double> GetSlimmableSizeBreakpoints() const = 0;
};

// A size in 0..1: below 0 gives 0, above 1 and NaN give 1.
double clamp_slimmable_size(double size);

namespace slimmable_wavenet
{

// The one slimming method a layer array may ask for.
inline constexpr const char kSlimmableMethod[] = "slice_channels_uniform";

// Runs an ordinary WaveNet built for one channel count per layer array. A size
// change builds, sizes and prewarms the new WaveNet on the caller's thread and
// leaves it in a one-slot hand-over that process picks up at the start of its
// next block with one atomic exchange.
//
// Threading: the loading thread constructs the model; Reset, SetMaxBufferSize,
// prewarm and SetPrewarmOnReset run while no block runs (as for every model);
// the audio thread runs process, which never builds, resets, frees or locks
// (a replaced WaveNet goes to a retire list freed by the next size change,
// Reset or the destructor); SetSlimmableSize may be called from any thread,
// several at once, while blocks run. Everything a size change reads or writes
// besides the hand-over slot and the retire list is kept under one mutex.
class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
  // A WaveNet built for a channel choice, on its way to or from the audio thread.
  struct StagedSlimModel
  {
    std::shared_ptr<DSP> model;
    std::vector<int> channels;
    StagedSlimModel* next_retired = nullptr;
  };

  // Throws std::runtime_error for allowed lists that do not fit the layer
  // arrays (one per array, ascending, each entry at least 1, the last the
  // array's full count, at least one non-empty), for a post-stack head, and
  // whatever building the full-size WaveNet throws.
  SlimmableWavenet(std::vector<wavenet::LayerArrayParams> layer_array_params,
                   std::vector<std::vector<int>> per_array_allowed_channels, int in_channels, float head_scale,
                   bool with_head, const nlohmann::json& condition_dsp_json, std::vector<float> weights,
                   double expected_sample_rate);
  ~SlimmableWavenet() override;
  SlimmableWavenet(const SlimmableWavenet&) = delete;
  SlimmableWavenet& operator=(const SlimmableWavenet&) = delete;

  void prewarm() override;
  void process(double** input, double** output, int num_frames) override;
  int GetPrewarmSamples() override { return 0; }
  void Reset(double sample_rate, int max_buffer_size) override;
  void SetPrewarmOnReset(bool prewarm) override;
  // Records the size and sizes the inner WaveNets, so a holder that sizes this
  // model without Reset (a WaveNet's condition model) gets sized inner models.
  void SetMaxBufferSize(int max_buffer_size) override;

  void SetSlimmableSize(double size) override;
  std::vector<double> GetSlimmableSizeBreakpoints() const override;

  // The channel choice of the WaveNet process runs. Only for the thread that
  // runs process, or while none does.
  const std::vector<int>& get_current_channels() const { return _current_channels; }
  // The WaveNet process runs; same rule.
  const std::shared_ptr<DSP>& get_active_model() const { return _active_model; }
  // The WaveNet waiting for the next block, or null. Only while no size change runs.
  const DSP* get_staged_model() const
  {
    const StagedSlimModel* staged = _pending.load(std::memory_order_acquire);
    return staged ? staged->model.get() : nullptr;
  }

  std::vector<int> _get_channels_for_slimmable_size(double size) const;
  // The WaveNet for a channel choice, cut out of the full weights.
  std::unique_ptr<DSP> _create_wavenet_for_channels(const std::vector<int>& channels) const;

private:
  void _rebuild_model(const std::vector<int>& channels);
  void _stage_rebuild_model(const std::vector<int>& channels);
  // Sizes (and, through Reset, prewarms) a newly built WaveNet as the last
  // Reset or SetMaxBufferSize asked for.
  void _prepare_new_model(DSP& model) const;

  StagedSlimModel* _pending_load_acquire() const { return _pending.load(std::memory_order_acquire); }
  void _pending_store_release(std::unique_ptr<StagedSlimModel> staged);
  void _pending_clear_release();
  StagedSlimModel* _pending_exchange_take_acq_rel() { return _pending.exchange(nullptr, std::memory_order_acq_rel); }

  // Lock-free push, for the audio thread.
  void _retire(StagedSlimModel* record);
  void _free_retired();

  std::vector<wavenet::LayerArrayParams> _layer_array_params;
  std::vector<std::vector<int>> _per_array_allowed_channels;
  int _in_channels;
  float _head_scale;
  bool _with_head;
  // Kept to build a condition model for each rebuilt WaveNet; released, not
  // destroyed, with the model (the library's destructor allocates).
  ReleasedJson _condition_dsp_json;
  std::vector<float> _weights;
  std::shared_ptr<DSP> _active_model;
  std::atomic<StagedSlimModel*> _pending{nullptr};
  std::vector<int> _current_channels;
  int _last_max_buffer_size = 0;
  double _last_sample_rate = 0.0;
  bool _has_reset = false;

  // Records that process has swapped out (holding the WaveNet they replaced).
  std::atomic<StagedSlimModel*> _retired{nullptr};
  // Serialises size changes, Reset, sizing and the prewarm calls.
  mutable std::mutex _builder_mutex;
  // Under the mutex: the choice of the model process runs once it has taken
  // the record last published, and that record's choice while it may still be
  // waiting in the slot.
  std::vector<int> _running_channels;
  std::optional<std::vector<int>> _published_channels;
};

// The parsed configuration: the "config" JSON, read in create.
class SlimmableWavenetConfig : public StoredJsonConfig
{
public:
  using StoredJsonConfig::StoredJsonConfig;
  std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};

// Reached through the "WaveNet" parser when a layer array asks for slimming.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);

} // namespace slimmable_wavenet
} // namespace zyl
