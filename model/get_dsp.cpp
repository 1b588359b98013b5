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

namespace
{
// A model object as populate_dsp_data reads it, in the same order and with
// the same checks, its config and metadata read in place: a nested model costs
// what its parts cost, however deep it sits.
struct ModelObject
{
  std::string version;
  std::string architecture;
  const json* config = nullptr;
  const json* metadata = nullptr;
  std::vector<float> weights;
  double expected_sample_rate = -1.0;
};

const json& null_json()
{
  static const json null;
  return null;
}

ModelObject read_model_object(const json& model_json)
{
  ModelObject object;
  object.version = required_model_key(model_json, "version").get<std::string>();
  verify_config_version(object.version);
  object.config = &required_model_key(model_json, "config");
  object.weights = GetWeights(model_json);
  require_finite_weights(model_json, object.weights);
  object.architecture = required_model_key(model_json, "architecture").get<std::string>();
  const auto metadata = model_json.find("metadata");
  object.metadata = metadata != model_json.end() ? &*metadata : &null_json();
  object.expected_sample_rate = get_sample_rate_from_zyl_file(model_json);
  return object;
}

// Stores a value into a record's field, whose old value is released first.
void store(json& field, json&& value) noexcept
{
  release_json(field);
  field = std::move(value);
}

void store_fields(ModelObject&& object, dspData& record)
{
  record.version = std::move(object.version);
  record.architecture = std::move(object.architecture);
  record.weights = std::move(object.weights);
  record.expected_sample_rate = object.expected_sample_rate;
}
} // namespace

void populate_dsp_data(const json& model_json, dspData& record)
{
  ModelObject object = read_model_object(model_json);
  // The record owns its values: copied, and released if a copy fails.
  json config;
  const ReleasedAtScopeEnd release_config(config);
  copy_json(*object.config, config);
  json metadata;
  const ReleasedAtScopeEnd release_metadata(metadata);
  copy_json(*object.metadata, metadata);
  store(record.config, std::move(config));
  store(record.metadata, std::move(metadata));
  store_fields(std::move(object), record);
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

// What a model is built from: a record's fields, or a model object's read in place.
struct RecordView
{
  const std::string& version;
  const std::string& architecture;
  const json& config;
  const json& metadata;
  double expected_sample_rate;
};

RecordView view_of(const dspData& record)
{
  return {record.version, record.architecture, record.config, record.metadata, record.expected_sample_rate};
}

RecordView view_of(const ModelObject& object)
{
  return {object.version, object.architecture, *object.config, *object.metadata, object.expected_sample_rate};
}

// The weights are moved into the model once the configuration is parsed.
std::unique_ptr<DSP> get_dsp_with_current_prewarm_default(const RecordView& record, std::vector<float>& weights)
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
  return create_dsp(std::move(config), std::move(weights), metadata);
}

std::unique_ptr<DSP> build_dsp(const RecordView& record, std::vector<float>& weights, DspLoadOptions options)
{
  if (!options.prewarm_on_reset)
    return get_dsp_with_current_prewarm_default(record, weights);
  // The scope restores the thread's default on every exit, exceptions included.
  const ScopedPrewarmOnResetDefault scope(*options.prewarm_on_reset);
  auto model = get_dsp_with_current_prewarm_default(record, weights);
  model->SetPrewarmOnReset(*options.prewarm_on_reset);
  return model;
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
  // Member by member into the record, which is released like a document: a
  // braced list builds (and destroys) temporary arrays of each pair.
  store(record.config, json(json::value_t::object));
  auto& config = *record.config.get_ptr<json::object_t*>();
  config["bias"] = false;
  config["in_channels"] = 1;
  config["out_channels"] = channels;
  config["receptive_field"] = frames;
  store(record.metadata, json());
  record.weights = std::move(samples);
  record.expected_sample_rate = sample_rate;
}

// The record's JSON values are released (release_json), not destroyed, when
// the scope ends.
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

// The file's root object read, a weight that is not finite naming the file.
ModelObject read_file_object(const std::filesystem::path& path, const json& root)
{
  try
  {
    return read_model_object(root);
  }
  catch (const NonFiniteWeightError& e)
  {
    throw invalid_file(path, "", e);
  }
}

// Builds from a file's record or root object; the weights move into the model.
std::unique_ptr<DSP> get_file_dsp(const std::filesystem::path& path, const RecordView& record,
                                  std::vector<float>& weights, DspLoadOptions options)
{
  try
  {
    return build_dsp(record, weights, options);
  }
  catch (const NonFiniteWeightError& e)
  {
    // Nested model objects are read while their parent is built.
    throw invalid_file(path, "a nested model's ", e);
  }
}
} // namespace

// Nothing keeps the record, so the model is built from the file's document in
// place and the weights are moved into it rather than copied: a large impulse
// response is held once on its way there.
std::unique_ptr<DSP> get_dsp(const std::filesystem::path& path, DspLoadOptions options)
{
  if (is_wav_path(path))
  {
    dspData record;
    const ReleasedRecord release(record);
    populate_wav_data(path, record);
    return get_file_dsp(path, view_of(record), record.weights, options);
  }
  json root = validate_zyl_file(path);
  const ReleasedAtScopeEnd release(root);
  ModelObject object = read_file_object(path, root);
  return get_file_dsp(path, view_of(object), object.weights, options);
}

std::unique_ptr<DSP> get_dsp(const std::filesystem::path& path, dspData& record, DspLoadOptions options)
{
  if (is_wav_path(path))
    populate_wav_data(path, record);
  else
  {
    json root = validate_zyl_file(path);
    const ReleasedAtScopeEnd release(root);
    ModelObject object = read_file_object(path, root);
    // The document is ours: its config and metadata move into the record.
    store(record.config, std::move(root["config"]));
    const auto metadata = root.find("metadata");
    store(record.metadata, metadata != root.end() ? std::move(*metadata) : json());
    store_fields(std::move(object), record);
  }
  std::vector<float> weights = record.weights;
  return get_file_dsp(path, view_of(record), weights, options);
}

std::unique_ptr<DSP> get_dsp(const json& model_json, DspLoadOptions options)
{
  ModelObject object = read_model_object(model_json);
  return build_dsp(view_of(object), object.weights, options);
}

std::unique_ptr<DSP> get_dsp(const json& model_json, dspData& record, DspLoadOptions options)
{
  populate_dsp_data(model_json, record);
  std::vector<float> weights = record.weights;
  return build_dsp(view_of(record), weights, options);
}

std::unique_ptr<DSP> get_dsp(dspData& record, DspLoadOptions options)
{
  return build_dsp(view_of(record), record.weights, options);
}

} // namespace zyl
