#include "model/linear.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "model/config_keys.h"
#include "model/json_number.h"
#include "model/linear_kernels.h"
#include "model/message_excerpt.h"
#include "model/util.h"

namespace zyl
{
namespace linear
{
namespace
{

struct LinearFFTDispatchEntry
{
  int max_taps;
  LinearImplementation implementation;
  LinearFFTPlan plan;
};

// A tap count uses the first row whose max_taps is at least the count.
const LinearFFTDispatchEntry _LINEAR_FFT_DISPATCH[] = {
  {1024, LinearImplementation::Direct, {128, 256}}, {2048, LinearImplementation::FFT, {128, 512}},
  {4096, LinearImplementation::FFT, {128, 1024}},   {8192, LinearImplementation::FFT, {128, 2048}},
  {48000, LinearImplementation::FFT, {64, 4096}},   {240000, LinearImplementation::FFT, {64, 8192}},
  {INT_MAX, LinearImplementation::FFT, {64, 8192}},
};

const LinearFFTDispatchEntry& dispatch_row(int taps)
{
  for (const auto& row : _LINEAR_FFT_DISPATCH)
    if (row.max_taps >= taps)
      return row;
  return _LINEAR_FFT_DISPATCH[std::size(_LINEAR_FFT_DISPATCH) - 1];
}

const ConfigParserRegistration registration("Linear", create_config);

} // namespace

LinearImplementation select_implementation(int taps)
{
  return dispatch_row(taps).implementation;
}

LinearFFTPlan select_fft_plan(int taps)
{
  return dispatch_row(taps).plan;
}

LinearImplementation parse_implementation(const std::string& text)
{
  const std::string word = util::lowercase(text);
  if (word == "auto")
    return LinearImplementation::Auto;
  if (word == "direct" || word == "legacy" || word == "old")
    return LinearImplementation::Direct;
  if (word == "fft" || word == "partitioned_fft" || word == "partitioned-fft")
    return LinearImplementation::FFT;
  throw std::runtime_error("Unsupported Linear implementation: " + excerpt(text));
}

std::string implementation_to_string(LinearImplementation implementation)
{
  switch (implementation)
  {
    case LinearImplementation::Auto:
      return "auto";
    case LinearImplementation::Direct:
      return "direct";
    case LinearImplementation::FFT:
      return "fft";
  }
  throw std::runtime_error("Unsupported Linear implementation enum");
}

LinearConfig parse_config_json(const nlohmann::json& config)
{
  LinearConfig result;
  result.receptive_field = json_to_int(required_config_key(config, "receptive_field", "Linear"), "Linear config: receptive_field");
  result.bias = required_config_key(config, "bias", "Linear").get<bool>();
  result.in_channels = json_value_int(config, "in_channels", 1, "Linear config: in_channels");
  result.out_channels = json_value_int(config, "out_channels", 1, "Linear config: out_channels");
  result.implementation = parse_implementation(config.value("implementation", std::string("auto")));
  return result;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate)
{
  // A rate of zero or below (other than -1, none declared) is left to Reset,
  // which refuses it as a training rate that is not positive.
  if (expected_sample_rate > 0.0 && !is_linear_sample_rate(expected_sample_rate))
    throw std::runtime_error("Linear declared " + linear_sample_rate_reason(expected_sample_rate));
  return std::make_unique<LinearConfig>(parse_config_json(config));
}

std::unique_ptr<DSP> LinearConfig::create(std::vector<float> weights, double expected_sample_rate)
{
  return std::make_unique<Linear>(in_channels, out_channels, receptive_field, bias, std::move(weights),
                                  expected_sample_rate, implementation);
}

std::vector<float> resample_response(const std::vector<float>& h, double training_rate, double sample_rate)
{
  const double ratio = sample_rate / training_rate;
  const double length = std::ceil(static_cast<double>(h.size()) * ratio);
  if (!std::isfinite(length))
    throw std::length_error("Resampled Linear impulse response is too large");
  if (length > kMaxLinearTaps)
    throw std::length_error("Resampled Linear impulse response is too large: " + number_text(length) +
                            " taps, above the limit of " + number_text(static_cast<double>(kMaxLinearTaps)));
  const int n = length <= 1.0 ? 1 : static_cast<int>(length);
  const double gain = training_rate / sample_rate;
  const long long taps = static_cast<long long>(h.size());
  auto tap = [&](long long index) { return index >= 0 && index < taps ? static_cast<double>(h[index]) : 0.0; };

  std::vector<float> result(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
  {
    const double u = i / ratio;
    const double k_floor = std::floor(u);
    const double f = u - k_floor;
    const long long k = static_cast<long long>(k_floor);
    const double p0 = tap(k - 1), p1 = tap(k), p2 = tap(k + 1), p3 = tap(k + 2);
    result[static_cast<std::size_t>(i)] = static_cast<float>(
      gain * (p1 + (0.5 * f) * ((p2 - p0) + f * ((2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) +
                                                 f * (3.0 * (p1 - p2) + p3 - p0)))));
  }
  return result;
}

} // namespace linear

namespace
{
// The work of a sample with `taps` taps per lane, as the multiply-adds of the
// same time on the build machine. Direct: each tap, its load included, and a
// fixed step. A partitioned FFT convolution: its head and transforms, and the
// spectra of its partitions, whose number grows with the length.
constexpr double kDirectStepWork = 200.0;
constexpr double kDirectTapWork = 1.6;
constexpr double kFftStepWork = 1500.0;
constexpr double kFftTapWork = 0.0036;

double work_per_sample(int lanes, int taps, bool fft)
{
  const double length = static_cast<double>(taps);
  return lanes * (fft ? kFftStepWork + kFftTapWork * length : kDirectStepWork + kDirectTapWork * (length + 1.0));
}

// A direct convolution asked for by name runs every tap of every sample: a
// long one could not play in real time.
void check_direct_work(LinearImplementation requested, int lanes, std::size_t taps)
{
  if (requested == LinearImplementation::Direct)
    check_sample_work("Linear", work_per_sample(lanes, static_cast<int>(std::min<std::size_t>(taps, INT_MAX)), false));
}

// 32 x the block length plus the taps must fit the histories' int offsets.
bool input_buffer_too_large(int taps, int max_buffer_size)
{
  return max_buffer_size < 0 || static_cast<std::int64_t>(taps) + 32 * static_cast<std::int64_t>(max_buffer_size) >
                                  static_cast<std::int64_t>(INT_MAX);
}
} // namespace

Linear::Linear(int in_channels_, int out_channels_, int receptive_field_, bool bias, const std::vector<float>& weights,
               double expected_sample_rate_, LinearImplementation implementation)
: Linear(in_channels_, out_channels_, receptive_field_, bias, std::vector<float>(weights), expected_sample_rate_,
         implementation)
{
}

// The histories start at one receptive field, not 32: a long response would
// otherwise hold 32 copies of its length until the first Reset sizes them for
// the block length.
Linear::Linear(int in_channels_, int out_channels_, int receptive_field_, bool bias, std::vector<float>&& weights,
               double expected_sample_rate_, LinearImplementation implementation)
: Buffer(in_channels_, out_channels_, 0, expected_sample_rate_)
, requested_implementation(implementation)
{
  int response_count = 1;
  int bias_count = 1;
  if (in_channels != out_channels)
  {
    if (in_channels != 1 && out_channels != 1)
      throw std::runtime_error("Linear requires equal channel counts or one input/output channel");
    response_count = std::max(in_channels, out_channels);
    bias_count = out_channels;
  }
  const std::int64_t expected = static_cast<std::int64_t>(receptive_field_) * response_count + (bias ? bias_count : 0);
  if (receptive_field_ < 0 || static_cast<std::int64_t>(weights.size()) != expected)
    throw std::runtime_error("Linear parameter count does not match impulse responses and output biases");
  if (receptive_field_ > kMaxLinearTaps)
    throw std::length_error("Linear " + linear_taps_reason(receptive_field_));
  check_direct_work(requested_implementation, _lanes(), static_cast<std::size_t>(receptive_field_));
  _set_receptive_field(receptive_field_, receptive_field_);

  // Without bias every output starts at 0. With equal channel counts the one
  // value goes to every output; with one input each output has its own.
  const auto taps = static_cast<std::size_t>(receptive_field_);
  biases.assign(static_cast<std::size_t>(out_channels), 0.0f);
  if (bias)
  {
    const auto values = weights.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(response_count) * taps);
    for (int c = 0; c < out_channels; ++c)
      biases[static_cast<std::size_t>(c)] = bias_count == 1 ? values[0] : values[c];
  }

  // A WAV response reaches here as the loader's only copy of its samples: the
  // first response keeps that storage (until the first Reset replaces it), and
  // only the training copy is made.
  responses.resize(static_cast<std::size_t>(response_count));
  for (std::size_t r = 1; r < responses.size(); ++r)
    responses[r].assign(weights.begin() + static_cast<std::ptrdiff_t>(r * taps),
                        weights.begin() + static_cast<std::ptrdiff_t>((r + 1) * taps));
  weights.resize(taps);
  responses[0] = std::move(weights);
  training_responses = responses;
  _configure_weights();
  _configure_implementation();
}

Linear::~Linear() = default;

bool Linear::SupportsArbitrarySampleRate() const
{
  return std::isfinite(expected_sample_rate) && expected_sample_rate > 0.0;
}

void Linear::_configure_weights()
{
  reversed_responses.resize(responses.size());
  for (std::size_t r = 0; r < responses.size(); ++r)
  {
    const auto& taps = responses[r];
    reversed_responses[r] = Eigen::Map<const Eigen::VectorXf>(taps.data(), static_cast<Eigen::Index>(taps.size())).reverse();
  }
}

void Linear::_configure_implementation()
{
  LinearImplementation chosen = requested_implementation;
  if (chosen == LinearImplementation::Auto)
    chosen = receptive_field <= 1024 ? LinearImplementation::Direct : linear::select_implementation(receptive_field);
  if (chosen == LinearImplementation::FFT)
  {
    _configure_fft_state();
    active_implementation = LinearImplementation::FFT;
  }
  else
  {
    fft_state.reset();
    reversed_heads.clear();
    active_implementation = LinearImplementation::Direct;
  }
  // The taps change at every Reset to another rate.
  multiply_adds_per_sample =
    work_per_sample(_lanes(), receptive_field, active_implementation == LinearImplementation::FFT);
}

void Linear::SetMaxBufferSize(int max_buffer_size_)
{
  if (input_buffer_too_large(receptive_field, max_buffer_size_))
    throw std::length_error("Linear input buffer is too large");
  DSP::SetMaxBufferSize(max_buffer_size_);
  _set_receptive_field(receptive_field, receptive_field + 32 * static_cast<std::int64_t>(max_buffer_size_));
  for (auto& out : output_buffers)
    out.resize(static_cast<std::size_t>(max_buffer_size_));
  _configure_implementation();
}

void Linear::Reset(double sample_rate, int max_buffer_size_)
{
  if (!std::isfinite(sample_rate) || !(sample_rate > 0.0))
    throw std::invalid_argument("Linear processing sample rate must be finite and positive");
  if (!(expected_sample_rate == -1.0 || (std::isfinite(expected_sample_rate) && expected_sample_rate > 0.0)))
    throw std::invalid_argument("Linear training sample rate must be finite and positive, or unknown (-1)");
  if (max_buffer_size_ < 0)
    throw std::invalid_argument("Linear maximum buffer size must be non-negative");

  // Always from the training responses, so changing rates never resamples a
  // resampled response.
  std::vector<std::vector<float>> resampled;
  if (expected_sample_rate == -1.0 || expected_sample_rate == sample_rate)
    resampled = training_responses;
  else
  {
    resampled.reserve(training_responses.size());
    for (const auto& response : training_responses)
      resampled.push_back(linear::resample_response(response, expected_sample_rate, sample_rate));
  }
  if (input_buffer_too_large(static_cast<int>(resampled.front().size()), max_buffer_size_))
    throw std::length_error("Linear input buffer is too large");
  check_direct_work(requested_implementation, _lanes(), resampled.front().size());

  responses = std::move(resampled);
  receptive_field = static_cast<int>(responses.front().size());
  _configure_weights();
  DSP::Reset(sample_rate, max_buffer_size_);
}

void Linear::prewarm()
{
  if (max_buffer_size == 0)
    SetMaxBufferSize(4096);
  for (auto& history : input_buffers)
    std::fill(history.begin(), history.end(), 0.0f);
  for (auto& out : output_buffers)
    std::fill(out.begin(), out.end(), 0.0f);
  _reset_input_buffer();
  if (fft_state)
    fft_state->reset_to_silence();
}

void Linear::process(double** input, double** output, int num_frames)
{
  if (num_frames <= 0)
    return;
  if (active_implementation == LinearImplementation::FFT)
    _process_fft(input, output, num_frames);
  else
    _process_direct(input, output, num_frames);
}

void Linear::_process_direct(double** input, double** output, int num_frames)
{
  _update_buffers_(input, num_frames);
  for (int c = 0; c < out_channels; ++c)
    std::fill(output[c], output[c] + num_frames, static_cast<double>(biases[static_cast<std::size_t>(c)]));
  for (int lane = 0; lane < _lanes(); ++lane)
  {
    const Eigen::VectorXf& kernel = reversed_responses[static_cast<std::size_t>(_lane_response(lane))];
    // Sample t of the block pairs tap k with the input k samples before it.
    const float* window =
      input_buffers[static_cast<std::size_t>(_lane_input(lane))].data() + input_buffer_offset - receptive_field + 1;
    double* out = output[_lane_output(lane)];
    for (int t = 0; t < num_frames; ++t)
      out[t] += static_cast<double>(linear_kernels::dot(kernel.data(), window + t, receptive_field));
  }
  _advance_input_buffer_(num_frames);
}

} // namespace zyl
