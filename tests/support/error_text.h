#pragma once
// Test helper: the message of the standard exception a call throws.

#include <exception>
#include <functional>
#include <string>

namespace zyl_test
{

// The exception's what(), or "(no exception)" when the call returns.
inline std::string error_of(const std::function<void()>& call)
{
  try
  {
    call();
  }
  catch (const std::exception& e)
  {
    return e.what();
  }
  return "(no exception)";
}

} // namespace zyl_test
