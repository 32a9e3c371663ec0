#pragma once

// Runs of the built executable as a child process: started without waiting, optionally as an
// ordinary user, and ended by a deadline so that a run that hangs fails its test, not the suite.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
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
#include <utility>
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

// How a run is started; the defaults are a plain run of one worker thread.
struct Launch {
  Launch(int threads = 1, bool unprivileged = false, int stdoutFd = -1,
         std::vector<std::string> arguments = {}, rlim_t addressSpace = RLIM_INFINITY)
      : threads(threads),
        unprivileged(unprivileged),
        stdoutFd(stdoutFd),
        arguments(std::move(arguments)),
        addressSpace(addressSpace) {}

  int threads;
  bool unprivileged;
  int stdoutFd;  // standard output's descriptor; run.out when -1
  std::vector<std::string> arguments;
  rlim_t addressSpace;  // the tool's limit of virtual memory, in bytes
};

// Starts the tool in the fixture's directory, its output going to run.out (or to
// `launch.stdoutFd`) and run.err as with RunFixture::run, but without waiting: the test acts
// while it runs.
inline pid_t startTool(const RunFixture& run, const Launch& launch = {}) {
  const bool unprivileged = launch.unprivileged && mustDropPrivileges();
  const std::string binary = unprivileged ? run.path(kPrivateCopy) : toolBinary();
  const std::string dir = run.path("");
  const std::string out = run.path("run.out");
  const std::string err = run.path("run.err");
  std::vector<std::string> environment = {"OMP_NUM_THREADS=" + std::to_string(launch.threads)};
  for (char** variable = environ; *variable; ++variable)
    if (std::strncmp(*variable, "OMP_NUM_THREADS=", 16) != 0) environment.emplace_back(*variable);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = launch.arguments;
  std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const rlimit addressSpace = {launch.addressSpace, launch.addressSpace};

  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Child: only async-signal-safe calls from here on.
  const int outFd = launch.stdoutFd >= 0 ? launch.stdoutFd
                                         : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 || chdir(dir.c_str()) != 0)
    _exit(126);
  if (unprivileged && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
    _exit(126);
  if (launch.addressSpace != RLIM_INFINITY && setrlimit(RLIMIT_AS, &addressSpace) != 0) _exit(126);
  // A test runner started in the background ignores SIGINT; the tool must not inherit that.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(binary.c_str(), argv.data(), envp.data());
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
inline RunFixture::Result runWithTimeOut(const RunFixture& run, const Launch& launch = {},
                                         std::chrono::seconds limit = kPatience) {
  RunFixture::Result result;
  result.status = waitForExitWithin(startTool(run, launch), limit);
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

// A pipe whose buffer is full, to be the tool's standard output: the tool stops at its first
// progress line, with everything before it done, until drain() makes room.
class FullPipe {
 public:
  FullPipe() {
    EXPECT_EQ(::pipe2(ends_, O_CLOEXEC), 0) << std::strerror(errno);
    EXPECT_GT(fcntl(ends_[1], F_SETPIPE_SZ, 4096), 0);
    fcntl(ends_[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'x');
    for (ssize_t n = 0; (n = ::write(ends_[1], filler.data(), filler.size())) > 0;) filled_ += n;
    fcntl(ends_[1], F_SETFL, 0);
  }
  ~FullPipe() {
    for (int& end : ends_)
      if (end >= 0) ::close(end);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;

  int writeEnd() const { return ends_[1]; }
  // Once the tool holds its own copy, so that it alone keeps the pipe open for writing.
  void closeWriteEnd() {
    ::close(ends_[1]);
    ends_[1] = -1;
  }
  void drain() {
    std::string drained(filled_, '\0');
    EXPECT_EQ(::read(ends_[0], drained.data(), filled_), static_cast<ssize_t>(filled_));
  }

 private:
  int ends_[2] = {-1, -1};
  size_t filled_ = 0;
};

}  // namespace tool_process
