#pragma once
// Small helpers shared by the runtime's units.

#include <string>

namespace zyl
{
namespace util
{

// A copy of the string with every byte passed through tolower (as unsigned char,
// so bytes above 127 are well defined).
std::string lowercase(const std::string& s);

// The channel and group checks shared by the convolution layers. layer names
// the class in the messages. Throws std::invalid_argument for groups below 1 or
// a negative channel count (either would reach a division by zero or a bad
// allocation), then std::runtime_error "in_channels (N) must be divisible by
// numGroups (G)", or the same for out_channels.
void check_channel_groups(const char* layer, int in_channels, int out_channels, int groups);

} // namespace util
} // namespace zyl
