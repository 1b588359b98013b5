#pragma once
// Base class of every model, the per-thread prewarm default, and the pointwise
// convolution layer.

#include <cstdint>
#include <vector>

#include <Eigen/Dense>

namespace zyl
{

// A model: a block processor over arrays of per-channel double pointers.
//
// Threading: one thread at a time. The loading thread constructs the model and
// calls Reset (which sizes buffers and may prewarm); the audio thread then calls
// process, block after block, with at most max_buffer_size frames and as many
// channel pointers as the model declares. Reset and SetMaxBufferSize may
// allocate; process of the architectures that keep their buffers does not.
class DSP
{
public:
  DSP(int in_channels, int out_channels, double expected_sample_rate);
  virtual ~DSP() = default;

  // Feeds silence until the model's state has settled (GetPrewarmSamples frames,
  // in whole blocks of max_buffer_size). Allocates its scratch buffers.
  virtual void prewarm();
  // Base form: identity on the shared channels, zeros on any further outputs.
  virtual void process(double** input, double** output, int num_frames);
  virtual bool SupportsArbitrarySampleRate() const { return false; }
  virtual int GetPrewarmSamples() { return 0; }
  virtual void Reset(double sample_rate, int max_buffer_size);
  virtual void SetPrewarmOnReset(bool prewarm);
  // Overrides size their buffers and call this base form, which rejects a
  // negative size (std::invalid_argument) and records the size.
  virtual void SetMaxBufferSize(int max_buffer_size);

  bool GetPrewarmOnReset() const { return prewarm_on_reset; }
  // Reset with prewarming forced for this call; the flag is restored afterwards.
  void ResetAndPrewarm(double sample_rate, int max_buffer_size);

  void SetLoudness(double value);
  double GetLoudness() const;
  bool HasLoudness() const { return has_loudness; }
  void SetInputLevel(double value);
  void SetOutputLevel(double value);
  double GetInputLevel() const { return input_level; }
  double GetOutputLevel() const { return output_level; }
  bool HasInputLevel() const { return has_input_level; }
  bool HasOutputLevel() const { return has_output_level; }

  bool has_loudness = false;
  double loudness = 0.0;
  double expected_sample_rate;
  bool has_external_sample_rate = false;
  double external_sample_rate = -1.0;
  int max_buffer_size = 0;
  bool prewarm_on_reset;
  int in_channels;
  int out_channels;
  bool has_input_level = false;
  float input_level = 0.0f;
  bool has_output_level = false;
  float output_level = 0.0f;
  // Multiply-adds one sample of process takes, roughly (other costs counted
  // as the multiply-adds of the same time), set by the architecture's
  // constructor and kept current where a Reset changes it (a response's taps
  // follow the rate; a composite's includes the models it runs): what bounds
  // a sample's work and the work a prewarm can make the loading thread do.
  double multiply_adds_per_sample = 0.0;
};

// A model that keeps, per input channel, a float history of its input long
// enough to look back receptive_field samples from any frame of the current
// block, with a margin of 32 blocks so that moving the still-needed tail back to
// the front (the rewind) happens about once every 32 blocks.
//
// Per block: _update_buffers_ with the block's input; compute frame t of
// channel c from input_buffers[c][input_buffer_offset + t] and the
// receptive_field samples before it; then _advance_input_buffer_.
//
// Threading: that of DSP. The constructor and _set_receptive_field allocate (the
// loading thread, or a model's SetMaxBufferSize); _update_buffers_ allocates
// only for a block longer than any the histories were sized for.
class Buffer : public DSP
{
public:
  // Throws std::length_error when 32 x receptive_field exceeds 2147483647.
  Buffer(int in_channels, int out_channels, int receptive_field, double expected_sample_rate);

protected:
  // Prepares the histories and the output scratch for a block: grows the
  // histories when they are too short for it (clearing them), rewinds when the
  // block no longer fits after the offset, copies the input in as floats and
  // clears output_buffers to num_frames zeros each. Throws std::length_error,
  // before resizing anything, when the length it needs exceeds 2147483647.
  virtual void _update_buffers_(double** input, int num_frames);
  // Moves the receptive_field samples before the offset to the front of every
  // history and puts the offset back to receptive_field.
  virtual void _rewind_buffers_();

  // New receptive field and history length; every history becomes zeros and
  // the offset goes back to receptive_field. Throws std::length_error for a
  // length beyond 2147483647 before changing anything.
  void _set_receptive_field(int receptive_field, std::int64_t input_buffer_size);
  void _set_receptive_field(int receptive_field);
  void _reset_input_buffer();
  void _advance_input_buffer_(int num_frames);

  int receptive_field = 0;
  int input_buffer_offset = 0;
  std::vector<std::vector<float>> input_buffers;
  std::vector<std::vector<float>> output_buffers;
};

// Sets the calling thread's prewarm-on-reset default for models constructed
// while the scope is open, and restores the previous default when it closes.
class ScopedPrewarmOnResetDefault
{
public:
  explicit ScopedPrewarmOnResetDefault(bool value);
  ~ScopedPrewarmOnResetDefault();
  ScopedPrewarmOnResetDefault(const ScopedPrewarmOnResetDefault&) = delete;
  ScopedPrewarmOnResetDefault& operator=(const ScopedPrewarmOnResetDefault&) = delete;

private:
  bool previous_;
};

// ---------------------------------------------------------------------------
// Pointwise convolution

// A kernel-size-1 convolution: output column t = weight x input column t (+ bias).
// Dense, grouped (block-diagonal, numGroups blocks) or depthwise (one scale per
// channel, when in = out = groups).
//
// Threading: owned by one layer of one model. Construction and set_weights_ run
// on the loading thread; SetMaxBufferSize sizes the output (loading thread or a
// model's Reset); process_ runs once per block on the audio thread and allocates
// nothing.
class Conv1x1
{
public:
  // Any column-major float matrix or block of one (rows and columns of a larger
  // matrix), without a copy.
  using InputView = Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

  // Throws std::invalid_argument for groups below 1 or a negative channel count,
  // then std::runtime_error when a channel count is not divisible by groups
  // (input tested first).
  Conv1x1(int in_channels, int out_channels, bool bias, int groups = 1);

  // Reads the weights from the shared read position and advances it: per group,
  // output row, input column (depthwise: per channel), then the bias.
  void set_weights_(std::vector<float>::iterator& weights);

  // The output becomes get_out_channels() x max_buffer_size; its storage is
  // replaced only when the element count changes. Throws std::invalid_argument
  // for a negative size.
  void SetMaxBufferSize(int max_buffer_size);

  // Computes the first num_frames columns of GetOutput() from the first
  // num_frames columns of input; later columns keep their values.
  void process_(const InputView& input, int num_frames);
  // The same, and in the same pass sum = GetOutput() + addend over the first
  // num_frames columns (sum and addend have the output's row count); the
  // additions are those of adding the matrices afterwards.
  void process_(const InputView& input, int num_frames, const InputView& addend, Eigen::MatrixXf& sum);
  // The same values as a new matrix, leaving the output alone.
  Eigen::MatrixXf process(const Eigen::MatrixXf& input, int num_frames) const;

  const Eigen::MatrixXf& GetOutput() const { return output; }
  Eigen::MatrixXf& GetOutput() { return output; }

  int get_out_channels() const { return is_depthwise ? channels : static_cast<int>(weight.rows()); }
  int get_in_channels() const { return is_depthwise ? channels : static_cast<int>(weight.cols()); }
  int get_num_groups() const { return numGroups; }
  bool get_is_depthwise() const { return is_depthwise; }
  const Eigen::MatrixXf& get_weight() const { return weight; }
  const Eigen::VectorXf& get_depthwise_weight() const { return depthwise_weight; }
  const Eigen::VectorXf& get_bias() const { return bias; }

private:
  Eigen::MatrixXf weight;
  Eigen::VectorXf depthwise_weight;
  bool is_depthwise = false;
  int channels = 0;
  Eigen::VectorXf bias;
  int numGroups = 1;
  Eigen::MatrixXf output;
  bool do_bias = false;
  // The dense weights in the order the small-matrix product reads them,
  // refreshed whenever `weight` changes.
  std::vector<float> packed_weight;

  void _process_block(const InputView& input, int num_frames, const InputView* addend, Eigen::MatrixXf* sum);
  void _pack_weights();
};

} // namespace zyl
