#pragma once
// Activation functions applied in place to float data, the process-wide registry
// of shared instances, and activation choices as read from JSON.
//
// Threading: the registry is filled during static initialisation and afterwards
// only read (by model construction on the loading thread), without a lock; the
// enable_/disable_ switches modify it and must not run while models are built.
// apply() writes only the caller's data, so one object may serve any number of
// layers and threads at once; it allocates nothing and may run on the audio thread.

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

namespace zyl
{
namespace activations
{

enum class ActivationType : int
{
  Tanh = 0,
  Hardtanh = 1,
  Fasttanh = 2,
  ReLU = 3,
  LeakyReLU = 4,
  PReLU = 5,
  Sigmoid = 6,
  SiLU = 7,
  Hardswish = 8,
  LeakyHardtanh = 9,
  Softsign = 10
};

// One activation choice of an architecture's configuration. A disengaged
// parameter stands for the kind's default.
struct ActivationConfig
{
  ActivationType type = ActivationType::Tanh;
  std::optional<float> negative_slope;
  std::optional<std::vector<float>> negative_slopes;
  std::optional<float> min_val;
  std::optional<float> max_val;
  std::optional<float> min_slope;
  std::optional<float> max_slope;

  static ActivationConfig simple(ActivationType type);

  // Accepts a bare name ("Tanh") or an object with "type" and the kind's
  // parameters. Throws std::runtime_error for unknown names, a missing "type",
  // an empty "negative_slopes" and values that are neither string nor object;
  // the JSON library's type errors pass through.
  static ActivationConfig from_json(const nlohmann::json& value);
};

class Activation
{
public:
  // The first n columns of a matrix (what leftCols/middleCols return).
  using ColumnBlock = Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true>;
  using MatrixBlock = Eigen::Block<Eigen::MatrixXf>;

  Activation() = default;
  virtual ~Activation() = default;

  // The block forms treat the block as rows x cols consecutive floats from its
  // first element, so they are right for runs of whole columns and for single
  // columns, not for some rows of a taller matrix.
  virtual void apply(Eigen::MatrixXf& matrix) { apply(matrix.data(), static_cast<long>(matrix.size())); }
  virtual void apply(MatrixBlock block) { apply(block.data(), static_cast<long>(block.rows() * block.cols())); }
  virtual void apply(ColumnBlock block) { apply(block.data(), static_cast<long>(block.rows() * block.cols())); }
  virtual void apply(float* data, long size) = 0;

  // The registry's shared object for the name (exact, case-sensitive), or an
  // empty pointer when there is none.
  static std::shared_ptr<Activation> get_activation(const std::string& name);
  // The registry object for parameterless kinds and default LeakyReLU; a new
  // object for configured LeakyReLU, every PReLU and LeakyHardtanh; empty for an
  // unknown kind.
  static std::shared_ptr<Activation> get_activation(const ActivationConfig& config);

  // Replace the registry's "Tanh" with "Fasttanh", and back.
  static void enable_fast_tanh();
  static void disable_fast_tanh();
  // Replace "Tanh", "Sigmoid" or "SiLU" by a lookup table of size entries
  // (2 or more) over [min_x, max_x], and back.
  static void enable_lut(const std::string& name, float min_x, float max_x, std::uint64_t size);
  static void disable_lut(const std::string& name);

  static bool using_fast_tanh;

protected:
  static std::unordered_map<std::string, std::shared_ptr<Activation>> _activations;
};

// Sigmoid and Swish of one value: the exponential in double precision, the rest
// in float, in this order.
inline float sigmoid(float x)
{
  return 1.0f / (static_cast<float>(std::exp(static_cast<double>(-x))) + 1.0f);
}

inline float swish(float x)
{
  return sigmoid(x) * x;
}

class ActivationTanh : public Activation
{
public:
  using Activation::apply;
  ~ActivationTanh() override = default;
  void apply(float* data, long size) override;
};

class ActivationHardTanh : public Activation
{
public:
  using Activation::apply;
  ~ActivationHardTanh() override = default;
  void apply(float* data, long size) override;
};

// A rational approximation of tanh; not bounded by 1 (it tends to about 1.0081).
class ActivationFastTanh : public Activation
{
public:
  using Activation::apply;
  ~ActivationFastTanh() override = default;
  void apply(float* data, long size) override;
};

class ActivationReLU : public Activation
{
public:
  using Activation::apply;
  ~ActivationReLU() override = default;
  void apply(float* data, long size) override;
};

class ActivationLeakyReLU : public Activation
{
public:
  using Activation::apply;
  explicit ActivationLeakyReLU(float negative_slope)
  : negative_slope(negative_slope)
  {
  }
  ~ActivationLeakyReLU() override = default;
  void apply(float* data, long size) override;

  float negative_slope;
};

// Per-channel slopes. The array form uses slope (i mod N) for element i, which on
// a column-major matrix with N rows is the element's row; the whole-matrix form
// uses slope (r mod N) for row r. Both agree whenever N divides the row count.
class ActivationPReLU : public Activation
{
public:
  using Activation::apply;
  explicit ActivationPReLU(float negative_slope);
  // Throws std::invalid_argument for an empty list: there would be no slope to take.
  explicit ActivationPReLU(std::vector<float> negative_slopes);
  ~ActivationPReLU() override = default;
  void apply(Eigen::MatrixXf& matrix) override;
  void apply(float* data, long size) override;

  std::vector<float> negative_slopes;
};

class ActivationSigmoid : public Activation
{
public:
  using Activation::apply;
  ~ActivationSigmoid() override = default;
  void apply(float* data, long size) override;
};

class ActivationSwish : public Activation
{
public:
  using Activation::apply;
  ~ActivationSwish() override = default;
  void apply(float* data, long size) override;
};

class ActivationHardSwish : public Activation
{
public:
  using Activation::apply;
  ~ActivationHardSwish() override = default;
  void apply(float* data, long size) override;
};

class ActivationLeakyHardTanh : public Activation
{
public:
  using Activation::apply;
  ActivationLeakyHardTanh(float min_val, float max_val, float min_slope, float max_slope)
  : min_val(min_val)
  , max_val(max_val)
  , min_slope(min_slope)
  , max_slope(max_slope)
  {
  }
  ~ActivationLeakyHardTanh() override = default;
  void apply(float* data, long size) override;

  float min_val;
  float max_val;
  float min_slope;
  float max_slope;
};

class ActivationSoftsign : public Activation
{
public:
  using Activation::apply;
  ~ActivationSoftsign() override = default;
  void apply(float* data, long size) override;
};

// A function tabulated at size evenly spaced points of [min_x, max_x] and read
// with linear interpolation; inputs outside the range take the end values.
class FastLUTActivation : public Activation
{
public:
  using Activation::apply;
  // Throws std::invalid_argument unless size >= 2 and max_x > min_x, without
  // which the table has no interval to interpolate in.
  FastLUTActivation(float min_x, float max_x, std::uint64_t size, const std::function<float(float)>& function);
  ~FastLUTActivation() override = default;
  void apply(float* data, long size) override;

  float min_x;
  float max_x;
  float step;
  float inv_step;
  std::uint64_t size;
  std::vector<float> table;
};

} // namespace activations
} // namespace zyl
