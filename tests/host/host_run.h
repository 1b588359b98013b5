#pragma once
// Runs the command-line VST3 host built with the tests and collects what it
// prints (standard output and error together) and its exit code.

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace host_test
{

struct HostRun
{
  int exitCode = -1;
  std::string output;
};

inline std::string quote(const std::string& arg)
{
  return "'" + arg + "'";
}

// With a timeout, a run still going after that many seconds is killed (exit
// code 137 through the shell's `timeout`), so a host blocked on a file cannot
// hang the suite.
inline HostRun runHost(const std::vector<std::string>& args, int timeoutSeconds = 0)
{
  std::string command = quote(ZYL_VST3_HOST);
  if (timeoutSeconds > 0)
    command = "timeout -s KILL " + std::to_string(timeoutSeconds) + " " + command;
  for (const auto& arg : args)
    command += " " + quote(arg);
  command += " 2>&1";
  HostRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    return run;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0)
    run.output.append(chunk, n);
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

} // namespace host_test
