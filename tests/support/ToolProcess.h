#pragma once

// Runs of the built executable as a child process: started without waiting, optionally as an
// ordinary user, and ended by a deadline so that a run that hangs fails its test, not the suite.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/RunFixture.h"

extern char** environ;

namespace tool_process {

constexpr uid_t kNobody = 65534;
constexpr auto kPatience = std::chrono::seconds(60);
// Status reported for a run that was killed at its deadline.
constexpr int kTimedOut = -2;

// Permission bits do not stop root, so a run meant to meet them drops to an ordinary user.
inline bool mustDropPrivileges() { return geteuid() == 0; }

constexpr char kPrivateCopy[] = "stabilize-copy";

inline std::string toolBinary() { return std::string(STABILIZE_BINARY_DIR) + "/stabilize"; }

// The ordinary user may not be able to reach the build tree (a checkout under /root), so it
// runs a copy kept in its own working directory.
inline void handToNobody(const RunFixture& run) {
  const std::string root = run.path("");
  std::filesystem::copy_file(toolBinary(), run.path(kPrivateCopy));
  ASSERT_EQ(::chown(root.c_str(), kNobody, kNobody), 0) << std::strerror(errno);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
}

// Starts the tool in the fixture's directory, its output going to run.out (or to `stdoutFd`
// when given) and run.err as with RunFixture::run, but without waiting: the test acts while it
// runs.
inline pid_t startTool(const RunFixture& run, int threads, bool unprivileged = false,
                       int stdoutFd = -1) {
  const std::string binary =
      unprivileged && mustDropPrivileges() ? run.path(kPrivateCopy) : toolBinary();
  const std::string dir = run.path("");
  const std::string out = run.path("run.out");
  const std::string err = run.path("run.err");
  std::vector<std::string> environment = {"OMP_NUM_THREADS=" + std::to_string(threads)};
  for (char** variable = environ; *variable; ++variable)
    if (std::strncmp(*variable, "OMP_NUM_THREADS=", 16) != 0) environment.emplace_back(*variable);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};

  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Child: only async-signal-safe calls from here on.
  const int outFd =
      stdoutFd >= 0 ? stdoutFd : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 || chdir(dir.c_str()) != 0)
    _exit(126);
  if (unprivileged && mustDropPrivileges() &&
      (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
    _exit(126);
  execve(binary.c_str(), argv, envp.data());
  _exit(127);
}

// The exit status, or 128 + the signal that ended the process.
inline int waitForExit(pid_t pid) {
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid) return -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// As waitForExit, but a process still running after `limit` is killed and kTimedOut returned.
inline int waitForExitWithin(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int raw = 0;
    const pid_t done = waitpid(pid, &raw, WNOHANG);
    if (done == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    if (done < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitForExit(pid);
  return kTimedOut;
}

// Runs the tool to its end, or kills it after `limit`; status kTimedOut then.
inline RunFixture::Result runWithTimeOut(const RunFixture& run, bool unprivileged = false,
                                         std::chrono::seconds limit = kPatience) {
  RunFixture::Result result;
  result.status = waitForExitWithin(startTool(run, 1, unprivileged), limit);
  result.out = readFile(run.path("run.out"));
  result.err = readFile(run.path("run.err"));
  return result;
}

// Polls until `ready` holds; false when the tool ended first or took too long.
inline bool waitUntil(pid_t pid, const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace tool_process
