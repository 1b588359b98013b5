#pragma once
// Base class of every model, and the per-thread prewarm default.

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

} // namespace zyl
