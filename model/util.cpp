#include "model/util.h"

#include <cctype>
#include <stdexcept>

namespace zyl
{
namespace util
{

std::string lowercase(const std::string& s)
{
  std::string result(s);
  for (char& c : result)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

void check_channel_groups(const char* layer, int in_channels, int out_channels, int groups)
{
  if (groups < 1)
    throw std::invalid_argument(std::string(layer) + ": numGroups must be at least 1 (got " + std::to_string(groups) +
                                ")");
  if (in_channels < 0 || out_channels < 0)
    throw std::invalid_argument(std::string(layer) + ": channel counts must not be negative (in_channels " +
                                std::to_string(in_channels) + ", out_channels " + std::to_string(out_channels) + ")");
  if (in_channels % groups != 0)
    throw std::runtime_error("in_channels (" + std::to_string(in_channels) + ") must be divisible by numGroups (" +
                             std::to_string(groups) + ")");
  if (out_channels % groups != 0)
    throw std::runtime_error("out_channels (" + std::to_string(out_channels) + ") must be divisible by numGroups (" +
                             std::to_string(groups) + ")");
}

} // namespace util
} // namespace zyl
