#pragma once
// The "Sequential" architecture: complete models run one after another, the
// outputs of each child feeding the inputs of the next.

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/dsp.h"
#include "model/composite.h"
#include "model/get_dsp.h"
#include "model/model_limits.h"

namespace zyl
{
namespace sequential
{

// A chain of owned child models joined by double-precision link buffers.
//
// Threading: one thread at a time, as for every model. The loading thread
// builds the chain and resets it; the audio thread runs process, which
// allocates nothing and copies nothing (each child writes straight into the
// buffers the next child reads). Reset and SetMaxBufferSize size the links and
// every child; the chain holds no lock and no atomic state.
class SequentialModel : public DSP
{
public:
  // Throws std::runtime_error for an empty list, a null entry, children whose
  // declared sample rates disagree or neighbours whose channel counts differ,
  // and std::length_error when the children together would prewarm for more
  // than kMaxChainPrewarmSamples, a sample through every child would take
  // more than kMaxSampleWork, or the chain's prewarm (its samples through
  // every child) more than kMaxPrewarmWork (model_limits.h).
  SequentialModel(std::vector<std::unique_ptr<DSP>> models, double expected_sample_rate);
  ~SequentialModel() override;

  void process(double** input, double** output, int num_frames) override;
  // The children's counts added up, saturating at the largest int.
  int GetPrewarmSamples() override;
  // Resets every child with its own prewarming held off, then prewarms the
  // whole chain once when the chain's flag is set. The children's flags are the
  // same afterwards as before, also when a child's Reset throws. A response
  // resampled to the rate changes its taps, and so the chain's prewarm: the
  // bounds of the constructor are checked again before it (std::length_error,
  // with the children reset but not prewarmed).
  void Reset(double sample_rate, int max_buffer_size) override;
  void SetPrewarmOnReset(bool prewarm) override;
  // Sizes the links and passes the size on to every child, so a chain sized
  // without Reset (a WaveNet's condition model, a prewarm at the default size)
  // never runs its children on smaller buffers than it hands them.
  void SetMaxBufferSize(int max_buffer_size) override;

  const std::vector<std::unique_ptr<DSP>>& get_models() const { return models; }

private:
  void _size_links(int max_buffer_size);
  // The bounds on the children's prewarm and work, as they stand or as the
  // sums over the first children stand; records the chain's work.
  void _check_work();
  void _check_work(long long prewarm, double work);

  std::vector<std::unique_ptr<DSP>> models;
  std::vector<std::vector<std::vector<double>>> link_buffers;
  std::vector<std::vector<double*>> link_pointers;
};

// A "Sequential" configuration: the "config" JSON, whose children are
// built in create (the parser's rate is not used).
class SequentialConfig : public StoredJsonConfig
{
public:
  using StoredJsonConfig::StoredJsonConfig;
  std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};

// The parser registered as "Sequential"; it checks nothing itself.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);

} // namespace sequential
} // namespace zyl
