#pragma once
// The road from a model file (or model-file JSON object) to a built model:
// reading records, the version policy, the architecture registry and the factory.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/dsp.h"

namespace zyl
{

// Version range of model files this runtime reads.
const std::string EARLIEST_SUPPORTED_ZYL_FILE_VERSION = "0.5.0";
const std::string LATEST_FULLY_SUPPORTED_ZYL_FILE_VERSION = "0.7.0";

struct Version
{
  int major;
  int minor;
  int patch;
};

// Throws std::invalid_argument or std::out_of_range for a string that does not
// give three non-negative ints separated by dots.
Version ParseVersion(const std::string& version);

// Ordered by strength: ratings of several checkers combine by maximum.
enum VersionSupport : int
{
  Unsupported = 0,
  PartiallySupported = 1,
  FullySupported = 2
};

class IVersionSupportChecker
{
public:
  virtual ~IVersionSupportChecker() = default;
  virtual VersionSupport support(const std::string& version) const = 0;
};

// Adds a checker to the process-wide list. Thread-safe.
void register_version_support_checker(std::shared_ptr<const IVersionSupportChecker> checker);

// The strongest rating any registered checker gives the version.
VersionSupport is_version_supported(std::string version);

// Throws std::runtime_error for an unsupported version; writes one warning line
// to std::cerr for a partially supported one.
void verify_config_version(std::string version);

// A model file (or nested model object) as read, before its architecture is built.
struct dspData
{
  std::string version;
  std::string architecture;
  nlohmann::json config;
  nlohmann::json metadata;
  std::vector<float> weights;
  double expected_sample_rate = -1.0;
};

// A weight that is not finite once converted to a 32-bit float (a number
// beyond the float range): a model built from it can only produce NaN or inf.
class NonFiniteWeightError : public std::runtime_error
{
public:
  NonFiniteWeightError(std::size_t index, const std::string& message)
  : std::runtime_error(message)
  , index_(index)
  {
  }
  std::size_t index() const { return index_; }

private:
  std::size_t index_;
};

// Fills the record from a model-file object; the version is checked before
// anything else of the object is read. Throws NonFiniteWeightError for the
// first weight that is not finite as a float. A model file loaded by path
// reports it (in it or in a nested model object) as a ZylFileValidationError
// naming the file.
void populate_dsp_data(const nlohmann::json& model_json, dspData& record);

std::vector<float> GetWeights(const nlohmann::json& model_json);

// The "sample_rate" value, or -1.0 when there is none.
double get_sample_rate_from_zyl_file(const nlohmann::json& model_json);

// An architecture's parsed configuration; create builds the model and consumes the weights.
class ModelConfig
{
public:
  virtual ~ModelConfig() = default;
  virtual std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) = 0;
};

// (config JSON, expected sample rate) -> owned configuration, or throws.
using ConfigParser = std::function<std::unique_ptr<ModelConfig>(const nlohmann::json&, double)>;

// Process-wide map from architecture name to its parser. Filled by the
// architecture units' static initialisers before any load can start, and read
// without a lock afterwards. Created on first use so that registration does not
// depend on the order in which units initialise.
class ConfigParserRegistry
{
public:
  static ConfigParserRegistry& instance()
  {
    static ConfigParserRegistry inst;
    return inst;
  }

  void registerParser(const std::string& name, ConfigParser parser)
  {
    if (parsers_.count(name) != 0)
      throw std::runtime_error("Config parser already registered for: " + name);
    parsers_.emplace(name, std::move(parser));
  }

  // The parser registered under exactly this name, or nullptr.
  const ConfigParser* findParser(const std::string& name) const
  {
    const auto it = parsers_.find(name);
    return it == parsers_.end() ? nullptr : &it->second;
  }

  // Every registered name, sorted.
  std::vector<std::string> architectures() const
  {
    std::vector<std::string> names;
    names.reserve(parsers_.size());
    for (const auto& entry : parsers_)
      names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  ConfigParserRegistry() = default;
  std::unordered_map<std::string, ConfigParser> parsers_;
};

// Registers a parser from a unit's static initialiser:
//   static const zyl::ConfigParserRegistration registration("Name", create_config);
struct ConfigParserRegistration
{
  ConfigParserRegistration(const std::string& name, ConfigParser parser)
  {
    ConfigParserRegistry::instance().registerParser(name, std::move(parser));
  }
};

struct ModelMetadata
{
  std::string version;
  double expected_sample_rate = -1.0;
  std::optional<double> loudness;
  std::optional<double> input_level;
  std::optional<double> output_level;
};

struct DspLoadOptions
{
  // When engaged, every model built by the load (nested ones included) gets this flag.
  std::optional<bool> prewarm_on_reset;
};

namespace factory
{
// Adapts a plain factory function to ModelConfig.
struct FactoryConfig : public ModelConfig
{
  std::function<std::unique_ptr<DSP>(const nlohmann::json&, std::vector<float>, double)> factory;
  nlohmann::json config;
  double expected_sample_rate = -1.0;

  std::unique_ptr<DSP> create(std::vector<float> weights, double) override
  {
    if (!factory)
      throw std::bad_function_call();
    return factory(config, std::move(weights), expected_sample_rate);
  }
};
} // namespace factory

// A composite's configuration (a chain, a container, a slimmable WaveNet)
// reads `config` in place when it creates the model: `config` must outlive it.
std::unique_ptr<ModelConfig> parse_model_config_json(const std::string& architecture, const nlohmann::json& config,
                                                     double expected_sample_rate);

// Builds the model and applies the metadata; the model comes back unreset.
std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata);

// Loads a model file, or a WAV impulse response (extension ".wav" in any letter
// case) as a one-input "Linear" model with one response per channel.
std::unique_ptr<DSP> get_dsp(const std::filesystem::path& path, DspLoadOptions options = {});
// Loads a model file and leaves the record read from it (weights included) in `record`.
std::unique_ptr<DSP> get_dsp(const std::filesystem::path& path, dspData& record, DspLoadOptions options = {});
// Builds a model from a model-file JSON object (nested models).
std::unique_ptr<DSP> get_dsp(const nlohmann::json& model_json, DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp(const nlohmann::json& model_json, dspData& record, DspLoadOptions options = {});
// Builds a model from a record; the record's weights are moved out.
std::unique_ptr<DSP> get_dsp(dspData& record, DspLoadOptions options = {});

} // namespace zyl
