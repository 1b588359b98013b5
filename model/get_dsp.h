#pragma once
// Reading model files into records, and the model-file version policy.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// Fills the record from a model-file object; the version is checked before
// anything else of the object is read.
void populate_dsp_data(const nlohmann::json& model_json, dspData& record);

std::vector<float> GetWeights(const nlohmann::json& model_json);

// The "sample_rate" value, or -1.0 when there is none.
double get_sample_rate_from_zyl_file(const nlohmann::json& model_json);

} // namespace zyl
