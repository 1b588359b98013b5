#pragma once
// What every fuzz target does with a model that loaded: what the plug-in does
// right after a load and on the first audio block.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>

#include "model/dsp.h"

namespace zyl_fuzz
{

// Frames of the block the targets reset for and process; small, so that each
// input runs quickly.
inline constexpr int kBlockSize = 32;
inline constexpr double kSampleRate = 48000.0;

// A refusal's text reaches the user whatever the file holds, so it must be
// UTF-8 (a parse error quotes the file's bytes): anything else is a finding.
void abort_unless_well_formed(const std::exception& refusal);

// Silences std::cerr (the version warning would otherwise print once per
// input). Call once from LLVMFuzzerInitialize.
void quiet_standard_error();

// Resets the model for kBlockSize frames (which prewarms it) and processes one
// block of noise through as many channels as the model declares. A Reset that
// throws a standard exception ends the run, as a failed load would; process
// must neither throw nor touch memory outside the blocks. A slimmable model is
// then set to its smallest size and plays a second block.
void run_loaded_model(zyl::DSP& model);

// Writes each input to a file of its own name, ending in `suffix`, and loads
// it through the path form of get_dsp, so that everything a user's file goes
// through runs. One name per process (libFuzzer's -jobs and -fork run several
// at once), in memory where the system offers it; the file exists only while
// an input runs, so nothing is left behind when libFuzzer ends the process
// without running exit handlers. Construct it in LLVMFuzzerInitialize.
class InputFile
{
public:
  explicit InputFile(const char* suffix);
  // The model the bytes load as, or null when the load fails.
  std::unique_ptr<zyl::DSP> load(const std::uint8_t* data, std::size_t size) const;

private:
  std::filesystem::path path_;
};

} // namespace zyl_fuzz
