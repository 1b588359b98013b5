#pragma once
// The WaveNet model and its "WaveNet" configuration parser.

#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "model/dsp.h"
#include "model/get_dsp.h"
#include "model/wavenet_layer.h"
#include "model/wavenet_layer_array.h"

namespace zyl
{
namespace wavenet
{

// Layer arrays in a chain, an optional condition model, the head scale and an
// optional post-stack head.
//
// Threading: constructed (weights included) on the loading thread; Reset,
// SetMaxBufferSize, prewarm and SetPrewarmOnReset run there too, or from the
// owner's reset while no block runs; process runs on the audio thread with at
// most max_buffer_size frames and allocates nothing (the condition model's own
// process excepted, which is that model's business).
class WaveNet : public DSP
{
public:
  WaveNet(int in_channels, const std::vector<LayerArrayParams>& layer_array_params, float head_scale,
          bool with_head, std::optional<HeadParams> head_params, std::vector<float> weights,
          std::unique_ptr<DSP> condition_dsp, double expected_sample_rate);
  ~WaveNet() override = default;

  void prewarm() override;
  void process(double** input, double** output, int num_frames) override;
  int GetPrewarmSamples() override { return prewarm_samples; }
  void SetPrewarmOnReset(bool prewarm) override;
  void SetMaxBufferSize(int max_buffer_size) override;

  void set_weights_(std::vector<float>& weights);
  bool HasCachedPrewarmState() const;
  void PrewarmFromCache();
  void CacheStateAsPrewarmed();

  float get_head_scale() const { return head_scale; }

  // Longer blocks run as consecutive sections of at most this many frames:
  // every layer's signals then stay in the core's caches from one layer to
  // the next, where a whole long block would not. A block's results do not
  // depend on how it is cut.
  static constexpr int kSectionFrames = 128;

protected:
  virtual void _process_condition(int num_frames);
  virtual void _set_condition_array(double** input, int num_frames);
  virtual int _get_condition_dim() const { return in_channels; }

private:
  void _process_section(double** input, double** output, int num_frames);

  Eigen::MatrixXf condition_input;
  Eigen::MatrixXf condition_output;
  std::unique_ptr<DSP> condition_dsp;
  std::vector<std::vector<double>> condition_dsp_input_buffers;
  std::vector<std::vector<double>> condition_dsp_output_buffers;
  std::vector<double*> condition_dsp_input_pointers;
  std::vector<double*> condition_dsp_output_pointers;
  std::vector<detail::LayerArray> layer_arrays;
  float head_scale;
  std::unique_ptr<detail::Head> post_stack_head;
  Eigen::MatrixXf head_input;
  int prewarm_samples = 0;
  // Channel pointers of the current section, sized at construction.
  std::vector<double*> section_input_pointers;
  std::vector<double*> section_output_pointers;
};

// A parsed "WaveNet" configuration; create builds one model from it.
class WaveNetConfig : public ModelConfig
{
public:
  WaveNetConfig() = default;
  WaveNetConfig(WaveNetConfig&&) = default;
  WaveNetConfig& operator=(WaveNetConfig&&) = default;
  ~WaveNetConfig() override = default;

  // Moves the head parameters and the condition model into the model.
  std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;

  int in_channels = 1;
  std::vector<LayerArrayParams> layer_array_params;
  float head_scale = 0.0f;
  bool with_head = false;
  std::optional<HeadParams> head_params;
  std::unique_ptr<DSP> condition_dsp;
};

// Reads a "WaveNet" config object; expected_sample_rate is the enclosing
// model's declared rate (-1 for none), which a condition model must match.
WaveNetConfig parse_config_json(const nlohmann::json& config, double expected_sample_rate);

// The parser registered as "WaveNet".
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);

} // namespace wavenet
} // namespace zyl
