#pragma once
// Child processes for the editor tests: run a program with an environment of
// our choosing and wait for it within a bound.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace editor_test
{

// This process's environment with the named variables replaced or removed
// (a value of nullopt removes it).
inline std::vector<std::string> environmentWith(
  const std::vector<std::pair<std::string, std::optional<std::string>>>& changes)
{
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
  {
    bool replaced = false;
    for (const auto& change : changes)
      replaced = replaced || std::strncmp(*e, (change.first + "=").c_str(), change.first.size() + 1) == 0;
    if (!replaced)
      env.emplace_back(*e);
  }
  for (const auto& change : changes)
    if (change.second)
      env.push_back(change.first + "=" + *change.second);
  return env;
}

// Starts the program; its standard output and error go to the file when one is
// given. Returns the process id, or -1.
inline pid_t spawnProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::string& outputFile = {})
{
  std::vector<char*> argv, envp;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!outputFile.empty())
  {
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed != 0 ? -1 : pid;
}

// The exit status, or -1 when the process died of a signal or outlived the
// bound (it is killed then).
inline int waitForExit(pid_t pid, std::chrono::seconds bound)
{
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  for (;;)
  {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0)
      return -1;
    if (std::chrono::steady_clock::now() > deadline)
    {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

} // namespace editor_test
