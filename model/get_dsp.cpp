#include "model/get_dsp.h"

#include "model/message_excerpt.h"
#include "model/util.h"
#include "model/wav.h"
#include "model/zyl_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace zyl
{
namespace
{
using json = nlohmann::json;

// Whole-string match of ^\d+\.\d+\.\d+$ (ECMAScript). Matched by hand because
// std::regex recurses per character and a crafted version string of some ten
// thousand digits would overflow the stack.
bool matches_semver_pattern(const std::string& v)
{
  std::size_t i = 0;
  for (int piece = 0; piece < 3; ++piece)
  {
    if (piece > 0)
    {
      if (i >= v.size() || v[i] != '.')
        return false;
      ++i;
    }
    const std::size_t start = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9')
      ++i;
    if (i == start)
      return false;
  }
  return i == v.size();
}

bool version_less(const Version& a, const Version& b)
{
  if (a.major != b.major)
    return a.major < b.major;
  if (a.minor != b.minor)
    return a.minor < b.minor;
  return a.patch < b.patch;
}

class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
  VersionSupport support(const std::string& version) const override
  {
    if (!matches_semver_pattern(version))
      return Unsupported;
    const Version v = ParseVersion(version);
    const Version latest = ParseVersion(LATEST_FULLY_SUPPORTED_ZYL_FILE_VERSION);
    const Version earliest = ParseVersion(EARLIEST_SUPPORTED_ZYL_FILE_VERSION);
    if (version_less(v, earliest))
      return Unsupported;
    if (v.major > latest.major)
      return Unsupported;
    if (v.minor > latest.minor)
      return Unsupported;
    if (v.major != latest.major || v.minor != latest.minor)
      return FullySupported;
    return v.patch > latest.patch ? PartiallySupported : FullySupported;
  }
};

std::vector<std::shared_ptr<const IVersionSupportChecker>>& version_support_registry()
{
  static std::vector<std::shared_ptr<const IVersionSupportChecker>> registry{
    std::make_shared<CoreVersionSupportChecker>()};
  return registry;
}

std::mutex& version_support_registry_mutex()
{
  static std::mutex registry_mutex;
  return registry_mutex;
}

const json& required_model_key(const json& model_json, const char* key)
{
  const auto it = model_json.find(key);
  if (it == model_json.end())
    throw std::runtime_error(std::string("Invalid model object: missing required key \"") + key + "\".");
  return *it;
}

void require_finite_weights(const json& model_json, const std::vector<float>& weights)
{
  const auto bad = std::find_if(weights.begin(), weights.end(), [](float w) { return !std::isfinite(w); });
  if (bad == weights.end())
    return;
  const auto index = static_cast<std::size_t>(bad - weights.begin());
  throw NonFiniteWeightError(index, "weight " + std::to_string(index) + " (" +
                                      excerpt(model_json.at("weights").at(index).dump()) +
                                      ") is not finite as a 32-bit float.");
}

} // namespace

Version ParseVersion(const std::string& version)
{
  std::istringstream stream(version);
  std::string pieces[3];
  std::getline(stream, pieces[0], '.');
  std::getline(stream, pieces[1], '.');
  std::getline(stream, pieces[2]);

  int numbers[3];
  for (int i = 0; i < 3; ++i)
  {
    try
    {
      numbers[i] = std::stoi(pieces[i]);
    }
    catch (const std::invalid_argument&)
    {
      throw std::invalid_argument("Invalid version string: " + excerpt(version));
    }
    catch (const std::out_of_range&)
    {
      throw std::out_of_range("Version string out of range: " + excerpt(version));
    }
  }
  if (numbers[0] < 0 || numbers[1] < 0 || numbers[2] < 0)
    throw std::invalid_argument("Negative version component: " + excerpt(version));
  return Version{numbers[0], numbers[1], numbers[2]};
}

void register_version_support_checker(std::shared_ptr<const IVersionSupportChecker> checker)
{
  if (!checker)
    throw std::invalid_argument("version support checker cannot be null");
  std::lock_guard<std::mutex> lock(version_support_registry_mutex());
  version_support_registry().push_back(std::move(checker));
}

VersionSupport is_version_supported(std::string version)
{
  std::lock_guard<std::mutex> lock(version_support_registry_mutex());
  VersionSupport level = Unsupported;
  for (const auto& checker : version_support_registry())
    level = std::max(level, checker->support(version));
  return level;
}

void verify_config_version(std::string version)
{
  switch (is_version_supported(version))
  {
    case Unsupported:
      throw std::runtime_error("Model config is an unsupported version " + excerpt(version) + ".");
    case PartiallySupported:
      std::cerr << "Model config is a partially-supported version " << excerpt(version)
                << ". Continuing with partial support." << std::endl;
      return;
    case FullySupported:
      return;
  }
}

void populate_dsp_data(const json& model_json, dspData& record)
{
  const std::string version = required_model_key(model_json, "version").get<std::string>();
  verify_config_version(version);
  json config = required_model_key(model_json, "config");
  const ReleasedAtScopeEnd release_config(config);
  std::vector<float> weights = GetWeights(model_json);
  require_finite_weights(model_json, weights);
  record.version = version;
  record.architecture = required_model_key(model_json, "architecture").get<std::string>();
  record.config = std::move(config);
  const auto metadata = model_json.find("metadata");
  record.metadata = metadata != model_json.end() ? *metadata : json();
  record.weights = std::move(weights);
  record.expected_sample_rate = get_sample_rate_from_zyl_file(model_json);
}

std::vector<float> GetWeights(const json& model_json)
{
  const auto it = model_json.find("weights");
  if (it == model_json.end())
    throw std::runtime_error("Corrupted model file is missing weights.");
  return it->get<std::vector<float>>();
}

double get_sample_rate_from_zyl_file(const json& model_json)
{
  if (!model_json.is_object())
    return -1.0;
  const auto it = model_json.find("sample_rate");
  if (it == model_json.end())
    return -1.0;
  return it->get<double>();
}

namespace
{
std::optional<double> metadata_value(const json& metadata, const char* key)
{
  if (!metadata.is_object())
    return std::nullopt;
  const auto it = metadata.find(key);
  if (it == metadata.end() || it->is_null())
    return std::nullopt;
  return it->get<double>();
}

std::unique_ptr<DSP> get_dsp_with_current_prewarm_default(dspData& record)
{
  verify_config_version(record.version);
  ModelMetadata metadata;
  metadata.version = record.version;
  metadata.expected_sample_rate = record.expected_sample_rate;
  if (!record.metadata.is_null())
  {
    metadata.loudness = metadata_value(record.metadata, "loudness");
    metadata.input_level = metadata_value(record.metadata, "input_level_dbu");
    metadata.output_level = metadata_value(record.metadata, "output_level_dbu");
  }
  auto config = parse_model_config_json(record.architecture, record.config, record.expected_sample_rate);
  return create_dsp(std::move(config), std::move(record.weights), metadata);
}
} // namespace

std::unique_ptr<ModelConfig> parse_model_config_json(const std::string& architecture, const json& config,
                                                     double expected_sample_rate)
{
  const ConfigParser* parser = ConfigParserRegistry::instance().findParser(architecture);
  if (parser == nullptr)
    throw std::runtime_error("No config parser registered for architecture: " + excerpt(architecture));
  return (*parser)(config, expected_sample_rate);
}

std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata)
{
  auto model = config->create(std::move(weights), metadata.expected_sample_rate);
  if (metadata.loudness)
    model->SetLoudness(*metadata.loudness);
  if (metadata.input_level)
    model->SetInputLevel(*metadata.input_level);
  if (metadata.output_level)
    model->SetOutputLevel(*metadata.output_level);
  return model;
}

namespace
{
// The extension as the path defines it, compared without case: "amp.WAV" is a
// WAV file, "amp.wave", "amp.wav.bak" and a file named ".wav" are not.
bool is_wav_path(const std::filesystem::path& path)
{
  return util::lowercase(path.extension().u8string()) == ".wav";
}

// A WAV impulse response as the record of a one-input "Linear" model with one
// response per channel of the file.
void populate_wav_data(const std::filesystem::path& path, dspData& record)
{
  double sample_rate = 0.0;
  int channels = 0;
  std::vector<float> samples = detail::load_wav_ir(path, sample_rate, channels);
  const std::uint64_t frames = samples.size() / static_cast<std::size_t>(channels);
  record.version = LATEST_FULLY_SUPPORTED_ZYL_FILE_VERSION;
  record.architecture = "Linear";
  record.config = json{{"bias", false}, {"in_channels", 1}, {"out_channels", channels}, {"receptive_field", frames}};
  record.metadata = json();
  record.weights = std::move(samples);
  record.expected_sample_rate = sample_rate;
}

// The record's JSON values are released (release_json), not destroyed, when
// the scope ends: a nested model's config can hold most of a file.
struct ReleasedRecord
{
  explicit ReleasedRecord(dspData& record)
  : config(record.config)
  , metadata(record.metadata)
  {
  }
  ReleasedAtScopeEnd config;
  ReleasedAtScopeEnd metadata;
};

ZylFileValidationError invalid_file(const std::filesystem::path& path, const std::string& where,
                                    const NonFiniteWeightError& e)
{
  return ZylFileValidationError("Invalid .zyl file [" + path.u8string() + "]: " + where + e.what());
}

// The record of a file: a WAV impulse response, or a model file validated and read.
void populate_file_data(const std::filesystem::path& path, dspData& record)
{
  if (is_wav_path(path))
  {
    populate_wav_data(path, record);
    return;
  }
  json root = validate_zyl_file(path);
  const ReleasedAtScopeEnd release(root);
  try
  {
    populate_dsp_data(root, record);
  }
  catch (const NonFiniteWeightError& e)
  {
    throw invalid_file(path, "", e);
  }
}

// Builds from a file's record, whose weights move into the model.
std::unique_ptr<DSP> get_file_dsp(const std::filesystem::path& path, dspData& record, DspLoadOptions options)
{
  try
  {
    return get_dsp(record, options);
  }
  catch (const NonFiniteWeightError& e)
  {
    // Nested model objects are read while their parent is built.
    throw invalid_file(path, "a nested model's ", e);
  }
}
} // namespace

// Nothing keeps this record, so the weights are moved into the model rather
// than copied: a large impulse response is held once on its way there.
std::unique_ptr<DSP> get_dsp(const std::filesystem::path& path, DspLoadOptions options)
{
  dspData record;
  const ReleasedRecord release(record);
  populate_file_data(path, record);
  return get_file_dsp(path, record, options);
}

std::unique_ptr<DSP> get_dsp(const std::filesystem::path& path, dspData& record, DspLoadOptions options)
{
  populate_file_data(path, record);
  dspData copy = record;
  const ReleasedRecord release(copy);
  return get_file_dsp(path, copy, options);
}

std::unique_ptr<DSP> get_dsp(const json& model_json, DspLoadOptions options)
{
  dspData record;
  const ReleasedRecord release(record);
  return get_dsp(model_json, record, options);
}

std::unique_ptr<DSP> get_dsp(const json& model_json, dspData& record, DspLoadOptions options)
{
  populate_dsp_data(model_json, record);
  dspData copy = record;
  const ReleasedRecord release(copy);
  return get_dsp(copy, options);
}

std::unique_ptr<DSP> get_dsp(dspData& record, DspLoadOptions options)
{
  if (!options.prewarm_on_reset)
    return get_dsp_with_current_prewarm_default(record);
  // The scope restores the thread's default on every exit, exceptions included.
  const ScopedPrewarmOnResetDefault scope(*options.prewarm_on_reset);
  auto model = get_dsp_with_current_prewarm_default(record);
  model->SetPrewarmOnReset(*options.prewarm_on_reset);
  return model;
}

} // namespace zyl
