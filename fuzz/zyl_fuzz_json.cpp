// Fuzz target: bytes -> one JSON value (depth-limited, parsed from the bytes in
// memory as files are read) -> the JSON form of get_dsp, the road every nested
// model takes. A model that loads is reset and runs one block. Failing with a
// standard exception is the expected outcome for nearly every input; anything
// else (a crash, a sanitizer report, another exception type, a hang, runaway
// memory) is a finding.

#include <cstddef>
#include <cstdint>
#include <exception>

#include "fuzz/harness.h"
#include "model/get_dsp.h"
#include "model/zyl_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  zyl_fuzz::quiet_standard_error();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  std::unique_ptr<zyl::DSP> model;
  try
  {
    nlohmann::json document = zyl::parse_json_value(data, size);
    const zyl::ReleasedAtScopeEnd release(document);
    try
    {
      model = zyl::get_dsp(document);
    }
    catch (const std::exception& e)
    {
      // Not the parse's own error, which no user sees on this road.
      zyl_fuzz::abort_unless_well_formed(e);
      return 0;
    }
  }
  catch (const std::exception&)
  {
    return 0;
  }
  zyl_fuzz::run_loaded_model(*model);
  return 0;
}
