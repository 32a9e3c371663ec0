// Faults that strike while a run is under way: a frame that vanishes or breaks after the
// sequence was found, an output directory that turns read-only or fills up, and a run killed
// outright. Whatever happens, each file left in img_stab/ is a complete frame or absent.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/RunFixture.h"

extern char** environ;

namespace {

constexpr int kWidth = 32;
constexpr int kHeight = 24;
constexpr uid_t kNobody = 65534;
constexpr auto kPatience = std::chrono::seconds(60);

// Permission bits do not stop root, so a run meant to meet them drops to an ordinary user.
bool mustDropPrivileges() { return geteuid() == 0; }

const char kPrivateCopy[] = "stabilize-copy";

std::string toolBinary() { return std::string(STABILIZE_BINARY_DIR) + "/stabilize"; }

// The ordinary user may not be able to reach the build tree (a checkout under /root), so it
// runs a copy kept in its own working directory.
void handToNobody(const RunFixture& run) {
  const std::string root = run.path("");
  std::filesystem::copy_file(toolBinary(), run.path(kPrivateCopy));
  ASSERT_EQ(::chown(root.c_str(), kNobody, kNobody), 0) << std::strerror(errno);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
}

// Starts the tool in the fixture's directory, its output going to run.out and run.err as with
// RunFixture::run, but without waiting: the test acts while it runs.
pid_t startTool(const RunFixture& run, int threads, bool unprivileged = false) {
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
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
int waitForExit(pid_t pid) {
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid) return -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// Polls until `ready` holds; false when the tool ended first or took too long.
bool waitUntil(pid_t pid, const std::function<bool()>& ready) {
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

std::string rawFrame(int value, size_t rasterBytes = kWidth * kHeight) {
  return "P5\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n" +
         std::string(rasterBytes, static_cast<char>(value));
}

// What img_stab/ holds after a run.
struct OutputScan {
  std::set<int> complete;                // frame indices with a complete output
  std::vector<std::string> temporaries;  // the atomic writer's hidden files
  std::vector<std::string> faults;       // truncated, unreadable or unexpected files
};

// A complete output loads, has the frame's size, and is byte for byte what the writer makes of
// its own pixels: a file cut anywhere, even between two values, fails one of these.
std::string checkComplete(const std::string& path, int width, int height) {
  try {
    CImageNdg image(path, "pgm");
    if (image.lireLargeur() != width || image.lireHauteur() != height) return "wrong size";
    TempDirectory scratch;
    image.ecrireNom("again");
    image.sauvegardePGM("P2", scratch.path() + "/");
    if (readFile(scratch / "again.pgm") != readFile(path)) return "not what the writer makes";
    return "";
  } catch (const std::string& message) {
    return message;
  }
}

OutputScan scanOutputs(const RunFixture& run, int width, int height,
                       const std::set<std::string>& ignored = {}) {
  OutputScan scan;
  for (const auto& entry : std::filesystem::directory_iterator(run.path("img_stab"))) {
    const std::string name = entry.path().filename();
    int index = 0;
    char tail = 0;
    if (ignored.count(name)) continue;
    if (name[0] == '.' && name.find(".tmp-") != std::string::npos) {
      scan.temporaries.push_back(name);
    } else if (std::sscanf(name.c_str(), "image%4d_stab.pg%c", &index, &tail) == 2 && tail == 'm' &&
               name == RunFixture::frameName(index) + "_stab.pgm") {
      const std::string fault = checkComplete(entry.path(), width, height);
      if (fault.empty()) {
        scan.complete.insert(index);
      } else {
        scan.faults.push_back(name + ": " + fault);
      }
    } else {
      scan.faults.push_back(name + ": unexpected file");
    }
  }
  return scan;
}

// A tiny file system over img_stab/, unmounted before the fixture removes its directory.
class SmallOutputFileSystem {
 public:
  explicit SmallOutputFileSystem(const RunFixture& run) : path_(run.path("img_stab")) {
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallOutputFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

  // Writes into `name` until the file system has no space left.
  void fill(const std::string& name) const {
    const int fd = ::open((path_ + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

// Frame 3 is a named pipe, so the tool stops when it comes to read it; the fault is set up while
// it waits, then frame 3's bytes are fed in. Frames 4 and 5 come after it (one worker thread).
struct MidRunFault {
  const char* name;
  enum Setting { Plain, Unprivileged, SmallFileSystem } setting;
  std::function<std::string(RunFixture&, const SmallOutputFileSystem*)> strike;  // frame 3's bytes
  const char* message;
  std::set<int> outputs;  // frames whose output is complete at the end
};

class MidRunFaultTest : public testing::TestWithParam<MidRunFault> {};

TEST_P(MidRunFaultTest, EndsWithStatusOneNamingTheFileAndLeavesOnlyCompleteOutputs) {
  const MidRunFault& fault = GetParam();
  RunFixture run;
  for (int i = 1; i <= 5; ++i)
    if (i != 3) run.writeFrame(i, CImageNdg(kHeight, kWidth, 10 * i));
  const std::string pipe = run.path("img_pgm/image0003.pgm");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0) << std::strerror(errno);

  std::unique_ptr<SmallOutputFileSystem> fileSystem;
  if (fault.setting == MidRunFault::SmallFileSystem) {
    fileSystem = std::make_unique<SmallOutputFileSystem>(run);
    if (!fileSystem->mounted())
      GTEST_SKIP() << "a tmpfs cannot be mounted here (" << fileSystem->error()
                   << "); it needs root or CAP_SYS_ADMIN";
  }
  const bool unprivileged = fault.setting == MidRunFault::Unprivileged;
  if (unprivileged && mustDropPrivileges()) handToNobody(run);

  const pid_t pid = startTool(run, 1, unprivileged);
  // Discovery opens the pipe too, so wait until the reference is out before looking for the reader.
  int writer = -1;
  const auto referenceDone = [&] {
    return readFile(run.path("run.out")).find("image0001.pgm OK") != std::string::npos;
  };
  const auto frame3Opened = [&] {
    return (writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;
  };
  const bool waiting = waitUntil(pid, referenceDone) && waitUntil(pid, frame3Opened);
  if (!waiting) {
    kill(pid, SIGKILL);
    waitForExit(pid);
    FAIL() << "the tool never came to read frame 3: " << readFile(run.path("run.err"));
  }
  const std::string frame3 = fault.strike(run, fileSystem.get());
  fcntl(writer, F_SETFL, 0);
  ASSERT_EQ(::write(writer, frame3.data(), frame3.size()), static_cast<ssize_t>(frame3.size()));
  ::close(writer);

  EXPECT_EQ(waitForExit(pid), 1);
  EXPECT_EQ(withoutWarnings(readFile(run.path("run.err"))), std::string(fault.message) + "\n");
  const OutputScan scan = scanOutputs(run, kWidth, kHeight, {"filler"});
  EXPECT_EQ(scan.complete, fault.outputs);
  EXPECT_TRUE(scan.temporaries.empty()) << scan.temporaries.front();
  EXPECT_TRUE(scan.faults.empty()) << scan.faults.front();
  for (int i : scan.complete)
    EXPECT_EQ(run.output(i)(0), 10 * i) << "frame " << i << " is copied unchanged";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MidRunFaultTest,
    testing::Values(
        MidRunFault{"later_frame_deleted",
                    MidRunFault::Plain,
                    [](RunFixture& run, const SmallOutputFileSystem*) {
                      std::filesystem::remove(run.path("img_pgm/image0004.pgm"));
                      return rawFrame(30);
                    },
                    "ERREUR : Image absente (./img_pgm/image0004.pgm)",
                    {1, 2, 3}},
        MidRunFault{"later_frame_replaced_by_a_directory",
                    MidRunFault::Plain,
                    [](RunFixture& run, const SmallOutputFileSystem*) {
                      std::filesystem::remove(run.path("img_pgm/image0004.pgm"));
                      std::filesystem::create_directory(run.path("img_pgm/image0004.pgm"));
                      return rawFrame(30);
                    },
                    "ERREUR : ./img_pgm/image0004.pgm: read error",
                    {1, 2, 3}},
        MidRunFault{"frame_cut_short_while_read",
                    MidRunFault::Plain,
                    [](RunFixture&, const SmallOutputFileSystem*) { return rawFrame(30, 300); },
                    "ERREUR FORMAT : ./img_pgm/image0003.pgm: the raster is shorter than the "
                    "header declares",
                    {1, 2}},
        MidRunFault{
            "output_directory_made_read_only",
            MidRunFault::Unprivileged,
            [](RunFixture& run, const SmallOutputFileSystem*) {
              std::filesystem::permissions(run.path("img_stab"),
                                           std::filesystem::perms::owner_write |
                                               std::filesystem::perms::group_write |
                                               std::filesystem::perms::others_write,
                                           std::filesystem::perm_options::remove);
              return rawFrame(30);
            },
            "Impossible de creer le fichier de sauvegarde ! (./img_stab/image0003_stab.pgm)",
            {1, 2}},
        MidRunFault{"output_file_system_full",
                    MidRunFault::SmallFileSystem,
                    [](RunFixture&, const SmallOutputFileSystem* fileSystem) {
                      fileSystem->fill("filler");
                      return rawFrame(30);
                    },
                    "ERREUR : ./img_stab/image0003_stab.pgm: could not be written (No space left "
                    "on device)",
                    {1, 2}}),
    [](const testing::TestParamInfo<MidRunFault>& info) { return info.param.name; });

// Kills a run of a generated sequence at seeded random moments spread over the length of a whole
// run, and reads back everything it left.
TEST(KilledRunTest, EveryOutputIsCompleteOrAbsent) {
  RunFixture run;
  const std::string generate = std::string(STABILIZE_BINARY_DIR) + "/tools/make_sequence --out '" +
                               run.path("") + "' --frames 6 --width 320 --height 240";
  ASSERT_EQ(std::system(generate.c_str()), 0) << generate;

  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(waitForExit(startTool(run, 2)), 0) << readFile(run.path("run.err"));
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);

  std::mt19937 random(9);
  std::uniform_int_distribution<long> moment(0, whole.count());
  size_t leftovers = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    for (const auto& entry : std::filesystem::directory_iterator(run.path("img_stab")))
      std::filesystem::remove(entry.path());
    const long delay = moment(random);
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
    const pid_t pid = startTool(run, 2);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, SIGKILL);
    const int status = waitForExit(pid);
    EXPECT_TRUE(status == 128 + SIGKILL || status == 0) << status;

    const OutputScan scan = scanOutputs(run, 320, 240);
    EXPECT_TRUE(scan.faults.empty()) << scan.faults.front();
    for (const std::string& name : scan.temporaries)
      EXPECT_NE(name.find(".tmp-" + std::to_string(pid) + "-"), std::string::npos) << name;
    leftovers += scan.temporaries.size();
  }
  RecordProperty("temporary_files_left_by_killed_runs", static_cast<int>(leftovers));
}

}  // namespace
