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

#include "support/RunFixture.h"
#include "support/ToolProcess.h"

namespace {

using tool_process::handToNobody;
using tool_process::mustDropPrivileges;
using tool_process::startTool;
using tool_process::waitForExit;
using tool_process::waitUntil;

constexpr int kWidth = 32;
constexpr int kHeight = 24;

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

// Frame 3 is a regular file when the run starts (a named pipe would be refused). The tool's
// standard output is a full one-page pipe, so it stops at the reference frame's progress line;
// meanwhile frame 3 is replaced by a named pipe, and the tool stops again when it comes to read
// it. The fault is set up while it waits, then frame 3's bytes are fed in. Frames 4 and 5 come
// after it (one worker thread).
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
  run.writeFrame(3, CImageNdg(kHeight, kWidth, 30));
  const std::string pipe = run.path("img_pgm/image0003.pgm");

  std::unique_ptr<SmallOutputFileSystem> fileSystem;
  if (fault.setting == MidRunFault::SmallFileSystem) {
    fileSystem = std::make_unique<SmallOutputFileSystem>(run);
    if (!fileSystem->mounted())
      GTEST_SKIP() << "a tmpfs cannot be mounted here (" << fileSystem->error()
                   << "); it needs root or CAP_SYS_ADMIN";
  }
  const bool unprivileged = fault.setting == MidRunFault::Unprivileged;
  if (unprivileged && mustDropPrivileges()) handToNobody(run);

  tool_process::FullPipe progress;
  const pid_t pid = startTool(run, {1, unprivileged, progress.writeEnd()});
  progress.closeWriteEnd();
  int writer = -1;
  // The reference's output is published before its progress line, which cannot be printed.
  const auto referenceDone = [&] {
    return std::filesystem::exists(run.path("img_stab/image0001_stab.pgm"));
  };
  const auto frame3Opened = [&] {
    return (writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;
  };
  bool waiting = waitUntil(pid, referenceDone);
  if (waiting) {
    std::filesystem::remove(pipe);
    EXPECT_EQ(::mkfifo(pipe.c_str(), 0666), 0) << std::strerror(errno);
    if (unprivileged && mustDropPrivileges()) {
      EXPECT_EQ(::chown(pipe.c_str(), tool_process::kNobody, tool_process::kNobody), 0);
    }
    progress.drain();
    waiting = waitUntil(pid, frame3Opened);
  }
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
  EXPECT_EQ(withoutUnregisteredFrames(readFile(run.path("run.err"))),
            std::string(fault.message) + "\n");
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
  ASSERT_EQ(run.generate("--frames 6 --width 320 --height 240"), "");

  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(waitForExit(startTool(run, {2})), 0) << readFile(run.path("run.err"));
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
    const pid_t pid = startTool(run, {2});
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
