#pragma once
// The "Linear" architecture: impulse responses applied by direct convolution or
// by a zero-latency partitioned FFT convolution, resampled to the host's rate.

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "model/dsp.h"
#include "model/get_dsp.h"
#include "model/model_limits.h"
#include "model/linear_fft.h"

namespace zyl
{

enum class LinearImplementation : int
{
  Auto = 0,
  Direct = 1,
  FFT = 2
};

// A finite impulse response convolution with optional output biases and no
// added latency. Channel lane j (0 .. max(in, out) - 1) filters input
// (in == 1 ? 0 : j) with response (one response ? 0 : j) into output
// (out == 1 ? 0 : j); every output starts from its bias.
//
// Threading: constructed on the loading thread; Reset, SetMaxBufferSize and
// prewarm resize the histories, resample the responses and rebuild the FFT
// engine there, never while process runs. process runs on the audio thread and
// allocates nothing for blocks within the size given to the last Reset.
class Linear : public Buffer
{
public:
  // Throws std::runtime_error for channel counts that are neither equal nor one
  // of them 1, for a weight count that does not match the layout (taps x
  // responses, then the biases), and std::length_error for more than
  // kMaxLinearTaps taps, or a direct convolution asked for by name whose work
  // a sample exceeds kMaxSampleWork (model/model_limits.h). The second form
  // takes the weights' storage for the first response instead of copying it.
  // The model's work a sample (multiply_adds_per_sample) follows its taps and
  // implementation, from construction and after every Reset.
  Linear(int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
         double expected_sample_rate, LinearImplementation implementation);
  Linear(int in_channels, int out_channels, int receptive_field, bool bias, std::vector<float>&& weights,
         double expected_sample_rate, LinearImplementation implementation);
  ~Linear() override;

  void prewarm() override;
  void process(double** input, double** output, int num_frames) override;
  bool SupportsArbitrarySampleRate() const override;
  int GetPrewarmSamples() override { return receptive_field; }
  // Resamples the training responses to sample_rate (Catmull-Rom), then sizes
  // the model for max_buffer_size frames and prewarms it when the flag is set.
  // Every argument and size (the direct convolution's work among them) is
  // checked before anything changes.
  void Reset(double sample_rate, int max_buffer_size) override;
  void SetMaxBufferSize(int max_buffer_size) override;

  LinearImplementation get_requested_implementation() const { return requested_implementation; }
  LinearImplementation get_active_implementation() const { return active_implementation; }
  const std::vector<std::vector<float>>& get_responses() const { return responses; }
  const std::vector<float>& get_biases() const { return biases; }
  // The FFT engine, present exactly while the FFT implementation is active.
  const LinearFFTState* get_fft_state() const { return fft_state.get(); }

private:
  std::vector<Eigen::VectorXf> reversed_responses;
  std::vector<Eigen::VectorXf> reversed_heads;
  std::vector<float> biases;
  std::vector<std::vector<float>> training_responses;
  std::vector<std::vector<float>> responses;
  LinearImplementation requested_implementation;
  LinearImplementation active_implementation = LinearImplementation::Direct;
  std::unique_ptr<LinearFFTState> fft_state;

  int _lanes() const { return in_channels > out_channels ? in_channels : out_channels; }
  int _lane_input(int lane) const { return in_channels == 1 ? 0 : lane; }
  int _lane_response(int lane) const { return responses.size() == 1 ? 0 : lane; }
  int _lane_output(int lane) const { return out_channels == 1 ? 0 : lane; }

  void _configure_weights();
  void _configure_implementation();
  void _process_direct(double** input, double** output, int num_frames);

  // The FFT engine's steps (linear_fft.cpp).
  void _configure_fft_state();
  void _process_fft(double** input, double** output, int num_frames);
  void _process_fft_section(double** output, int first_frame, int num_frames);
  void _start_fft_block(int tier, int channel, long long block_start);
  void _advance_fft_job(int tier, int channel, int steps = 1);
  void _advance_fft_jobs(int channel);
  void _finish_fft_block(int tier, int channel);
};

namespace linear
{

struct LinearFFTPlan
{
  int head_size;
  int max_block_size;
};

class LinearConfig : public ModelConfig
{
public:
  int receptive_field = 0;
  bool bias = false;
  int in_channels = 1;
  int out_channels = 1;
  LinearImplementation implementation = LinearImplementation::Auto;

  std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};

// Reads "receptive_field" and "bias" (both required), "in_channels",
// "out_channels" (default 1) and "implementation" (default "auto").
LinearConfig parse_config_json(const nlohmann::json& config);
// Also refuses a positive declared rate (expected_sample_rate) outside
// kMinLinearSampleRate to kMaxLinearSampleRate with std::runtime_error "Linear
// declared sample rate of R Hz is outside 1000 to 768000 Hz". A rate of zero
// or below other than -1 (none declared) builds, and Reset refuses it.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);

// The implementation word in any letter case: "auto"; "direct", "legacy",
// "old"; "fft", "partitioned_fft", "partitioned-fft". Any other word throws
// std::runtime_error "Unsupported Linear implementation: " and the word.
LinearImplementation parse_implementation(const std::string& text);
std::string implementation_to_string(LinearImplementation implementation);

// The automatic choice and the FFT engine's plan for a tap count.
LinearImplementation select_implementation(int taps);
LinearFFTPlan select_fft_plan(int taps);

// One response resampled from training_rate to sample_rate by Catmull-Rom
// interpolation, scaled by training_rate / sample_rate. Throws
// std::length_error when the result would exceed kMaxLinearTaps taps.
std::vector<float> resample_response(const std::vector<float>& response, double training_rate, double sample_rate);

} // namespace linear
} // namespace zyl
