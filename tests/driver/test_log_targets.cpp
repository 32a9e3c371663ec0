// Where --log may point. A target is either written as documented or refused, with one line,
// before anything is read; nothing the run reads, writes or was given is lost, and no temporary
// file outlives a run, however the run ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/LogText.h"
#include "support/NonRegularFiles.h"
#include "support/RunFixture.h"
#include "support/ToolProcess.h"

namespace {

using tool_process::Launch;

constexpr int kWidth = 32;
constexpr int kHeight = 24;
constexpr int kFrames = 5;

bool isProgressLine(const std::string& line) {
  return line.size() > 3 && line.compare(line.size() - 3, 3, " OK") == 0;
}

// A whole log of frames 1 to 5: its header, a row for each in frame order, "# complete".
void expectCompleteLog(const std::string& text) {
  EXPECT_EQ(text.rfind("# stabilize transform log, format 1\n", 0), 0u) << text;
  std::vector<std::string> expected;
  for (int i = 1; i <= kFrames; ++i) expected.push_back(RunFixture::frameName(i) + ".pgm");
  EXPECT_EQ(parseLog(text).frames(), expected);
  EXPECT_TRUE(text.size() > 12 && text.compare(text.size() - 12, 12, "\n# complete\n") == 0)
      << text;
}

// The hidden temporary files anywhere under `root`.
std::set<std::string> temporariesUnder(const std::string& root) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename();
    if (name[0] == '.' && name.find(".tmp-") != std::string::npos) found.insert(name);
  }
  return found;
}

std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.insert(entry.path().filename());
  return names;
}

// What a name is: its kind, where it links, which device it is, and a regular file's bytes.
struct Snapshot {
  mode_t kind = 0;
  std::string link;
  dev_t device = 0;
  std::string bytes;
  bool operator==(const Snapshot& o) const {
    return kind == o.kind && link == o.link && device == o.device && bytes == o.bytes;
  }
};

Snapshot snapshot(const std::string& path) {
  Snapshot taken;
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return taken;
  taken.kind = status.st_mode & S_IFMT;
  if (S_ISLNK(status.st_mode)) taken.link = std::filesystem::read_symlink(path);
  if (S_ISCHR(status.st_mode)) taken.device = status.st_rdev;
  if (S_ISREG(status.st_mode)) taken.bytes = readFile(path);
  return taken;
}

// Reads a named pipe on a thread of its own, as a reader started before the run would, until
// the writer that came closes it. Its end is opened without waiting, so that no writer coming
// (the pipe replaced, say) cannot hold the test.
class PipeReader {
 public:
  explicit PipeReader(const std::string& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0) << std::strerror(errno);
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0) << std::strerror(errno);
    text_ = std::async(std::launch::async, [this] { return readUntilClosed(); });
  }
  ~PipeReader() {
    stop_ = true;
    if (text_.valid()) text_.wait();
    ::close(fd_);
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  std::string text() {
    if (text_.wait_for(tool_process::kPatience) != std::future_status::ready) stop_ = true;
    return text_.get();
  }

 private:
  std::string readUntilClosed() {
    std::string text;
    char buffer[4096];
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 10) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n == 0) return text;  // every writer has closed it
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    return text + "(the pipe was never closed)";
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::future<std::string> text_;
};

// One case's working directory, with what the case set aside to check after the run.
struct Scene {
  RunFixture run;
  std::vector<std::pair<std::string, Snapshot>> untouched;  // must come through as they were
  std::unique_ptr<PipeReader> pipe;
  std::string skipped;  // why the case cannot be set up on this machine

  // Returns `relative`, the --log value, after taking its snapshot.
  std::string keep(const std::string& relative) {
    untouched.emplace_back(relative, snapshot(run.path(relative)));
    return relative;
  }
  // A character device file, checked to work where it is made (a file system mounted nodev
  // refuses it), or a block device file, which is never opened.
  std::string keepDevice(const std::string& relative, mode_t kind, unsigned major, unsigned minor) {
    const std::string path = run.path(relative);
    if (::mknod(path.c_str(), kind | 0666, makedev(major, minor)) != 0)
      skipped = std::string("no device file can be made here: ") + std::strerror(errno);
    const int fd = skipped.empty() && kind == S_IFCHR ? ::open(path.c_str(), O_WRONLY) : -1;
    if (skipped.empty() && kind == S_IFCHR && fd < 0)
      skipped = std::string("device files cannot be opened here: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return keep(relative);
  }
  void link(const std::string& target, const std::string& relative) {
    std::filesystem::create_symlink(target, run.path(relative));
  }
  void folder(const std::string& relative) {
    std::filesystem::create_directory(run.path(relative));
  }
};

struct LogTarget {
  const char* name;
  std::function<std::string(Scene&)> setUp;  // makes the target; returns the --log value
  bool unprivileged;                         // run as an ordinary user, whom file modes bind
  std::string err;                           // the run's one message; "" when it succeeds
  // Checks what the case leaves on disk; returns the log as its reader sees it, if it can.
  std::function<std::optional<std::string>(Scene&, const RunFixture::Result&)> after;
};

void PrintTo(const LogTarget& target, std::ostream* out) { *out << target.name; }

class LogTargetTest : public testing::TestWithParam<LogTarget> {};

TEST_P(LogTargetTest, IsWrittenOrRefusedAsDocumented) {
  const LogTarget& target = GetParam();
  Scene scene;
  RunFixture& run = scene.run;
  for (int i = 1; i <= kFrames; ++i) run.writeFrame(i, CImageNdg(kHeight, kWidth, 10 * i));
  const std::string logValue = target.setUp(scene);
  if (!scene.skipped.empty()) GTEST_SKIP() << scene.skipped;
  for (const char* input : {"outputs.dir/stab_param.dat", "outputs.dir/mask.dat"})
    scene.keep(input);
  for (int i = 1; i <= kFrames; ++i) {
    const std::string frame = "img_pgm/" + RunFixture::frameName(i) + ".pgm";
    if (std::filesystem::exists(run.path(frame))) scene.keep(frame);
  }
  const std::set<std::string> outputsBefore = namesIn(run.path("img_stab"));
  if (target.unprivileged && tool_process::mustDropPrivileges()) tool_process::handToNobody(run);

  const RunFixture::Result result =
      tool_process::runWithTimeOut(run, Launch{2, target.unprivileged, -1, {"--log", logValue}});
  ASSERT_NE(result.status, tool_process::kTimedOut) << "the run did not end";
  const bool refused = !target.err.empty();
  EXPECT_EQ(result.status, refused ? 1 : 0);
  if (refused) {
    EXPECT_EQ(result.err, target.err + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(namesIn(run.path("img_stab")), outputsBefore) << "refused before anything is read";
  } else {
    for (const std::string& line : linesOf(withoutUnregisteredFrames(result.err)))
      EXPECT_TRUE(isProgressLine(line)) << line;
  }
  for (const auto& [name, before] : scene.untouched)
    EXPECT_TRUE(snapshot(run.path(name)) == before) << name << " changed";
  EXPECT_EQ(temporariesUnder(run.path("")), std::set<std::string>{});
  const std::optional<std::string> log = target.after(scene, result);
  if (!refused && log) expectCompleteLog(*log);
}

std::string testName(const testing::TestParamInfo<LogTarget>& info) { return info.param.name; }

std::optional<std::string> nothingToRead(Scene&, const RunFixture::Result&) { return std::nullopt; }

// The file the log was written to, read back.
std::function<std::optional<std::string>(Scene&, const RunFixture::Result&)> readBack(
    const std::string& relative) {
  return [relative](Scene& scene, const RunFixture::Result&) -> std::optional<std::string> {
    return readFile(scene.run.path(relative));
  };
}

// Standard output holds the log alone: the progress lines went to standard error.
std::optional<std::string> fromStandardOutput(Scene&, const RunFixture::Result& result) {
  int progress = 0;
  for (const std::string& line : linesOf(result.err)) progress += isProgressLine(line) ? 1 : 0;
  EXPECT_EQ(progress, kFrames);
  return result.out;
}

const char kInOutputs[] =
    " is inside the output folder ./img_stab/, which holds only the "
    "stabilized frames";

// A log may never take the place of a frame, a run file or an output, nor land among outputs.
INSTANTIATE_TEST_SUITE_P(
    RunFiles, LogTargetTest,
    testing::Values(
        LogTarget{"frame_of_the_sequence", [](Scene&) { return "img_pgm/image0005.pgm"; }, false,
                  "ERROR : log img_pgm/image0005.pgm would replace the frame "
                  "./img_pgm/image0005.pgm",
                  nothingToRead},
        LogTarget{"frame_after_a_gap",
                  [](Scene& scene) {
                    std::filesystem::remove(scene.run.path("img_pgm/image0003.pgm"));
                    return "img_pgm/image0005.pgm";
                  },
                  false,
                  "ERROR : log img_pgm/image0005.pgm would replace the frame "
                  "./img_pgm/image0005.pgm",
                  nothingToRead},
        LogTarget{"link_to_a_frame",
                  [](Scene& scene) {
                    scene.link("img_pgm/image0002.pgm", "frame.csv");
                    return scene.keep("frame.csv");
                  },
                  false, "ERROR : log frame.csv would replace the frame ./img_pgm/image0002.pgm",
                  nothingToRead},
        LogTarget{"hard_link_to_a_frame",
                  [](Scene& scene) {
                    std::filesystem::create_hard_link(scene.run.path("img_pgm/image0003.pgm"),
                                                      scene.run.path("copy.csv"));
                    return "copy.csv";
                  },
                  false, "ERROR : log copy.csv would replace the frame ./img_pgm/image0003.pgm",
                  nothingToRead},
        LogTarget{"parameter_file", [](Scene&) { return "outputs.dir/stab_param.dat"; }, false,
                  "ERROR : log outputs.dir/stab_param.dat would replace the run file "
                  "./outputs.dir/stab_param.dat",
                  nothingToRead},
        LogTarget{"mask_file", [](Scene&) { return "outputs.dir/mask.dat"; }, false,
                  "ERROR : log outputs.dir/mask.dat would replace the run file "
                  "./outputs.dir/mask.dat",
                  nothingToRead},
        LogTarget{"output_of_an_earlier_run",
                  [](Scene& scene) {
                    writeFile(scene.run.path("img_stab/image0002_stab.pgm"), "earlier");
                    return scene.keep("img_stab/image0002_stab.pgm");
                  },
                  false, std::string("ERROR : log img_stab/image0002_stab.pgm") + kInOutputs,
                  nothingToRead},
        LogTarget{"new_file_in_the_output_folder", [](Scene&) { return "img_stab/run.csv"; }, false,
                  std::string("ERROR : log img_stab/run.csv") + kInOutputs, nothingToRead},
        LogTarget{"link_into_the_output_folder",
                  [](Scene& scene) {
                    scene.link("img_stab/run.csv", "run.csv");
                    return scene.keep("run.csv");
                  },
                  false, std::string("ERROR : log run.csv") + kInOutputs, nothingToRead}),
    testName);

// What cannot hold a log is refused by name, and left as it was.
INSTANTIATE_TEST_SUITE_P(
    Unusable, LogTargetTest,
    testing::Values(
        LogTarget{"existing_directory",
                  [](Scene& scene) {
                    scene.folder("logs");
                    return "logs";
                  },
                  false, "ERROR : log logs cannot be written (Is a directory)",
                  [](Scene& scene, const RunFixture::Result&) -> std::optional<std::string> {
                    EXPECT_EQ(namesIn(scene.run.path("logs")), std::set<std::string>{});
                    return std::nullopt;
                  }},
        LogTarget{"directory_named_with_a_slash",
                  [](Scene& scene) {
                    scene.folder("logs");
                    return "logs/";
                  },
                  false, "ERROR : log logs/ cannot be written (Is a directory)", nothingToRead},
        LogTarget{"link_to_a_directory",
                  [](Scene& scene) {
                    scene.folder("logs");
                    scene.link("logs", "run.csv");
                    return scene.keep("run.csv");
                  },
                  false, "ERROR : log run.csv cannot be written (Is a directory)", nothingToRead},
        LogTarget{"socket",
                  [](Scene& scene) {
                    makeSocket(scene.run.path("log.sock"));
                    return scene.keep("log.sock");
                  },
                  false,
                  "ERROR : log log.sock is a socket, not a file, a named pipe or a character "
                  "device",
                  nothingToRead},
        // Major 240 is left to local use: no driver stands behind it.
        LogTarget{"block_device",
                  [](Scene& scene) { return scene.keepDevice("disk", S_IFBLK, 240, 0); }, false,
                  "ERROR : log disk is a block device, not a file, a named pipe or a character "
                  "device",
                  nothingToRead},
        LogTarget{"links_in_a_loop",
                  [](Scene& scene) {
                    scene.link("loop2", "loop1");
                    scene.link("loop1", "loop2");
                    return scene.keep("loop1");
                  },
                  false, "ERROR : log loop1 cannot be written (Too many levels of symbolic links)",
                  nothingToRead},
        LogTarget{"folder_that_cannot_be_written",
                  [](Scene& scene) {
                    scene.folder("locked");
                    std::filesystem::permissions(
                        scene.run.path("locked"),
                        std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
                    return "locked/run.csv";
                  },
                  true, "ERROR : log locked/run.csv cannot be written (Permission denied)",
                  [](Scene& scene, const RunFixture::Result&) -> std::optional<std::string> {
                    EXPECT_EQ(namesIn(scene.run.path("locked")), std::set<std::string>{});
                    return std::nullopt;
                  }},
        LogTarget{"device_that_is_always_full",
                  [](Scene& scene) { return scene.keepDevice("full", S_IFCHR, 1, 7); }, false,
                  "ERROR : log full cannot be written (No space left on device)", nothingToRead}),
    testName);

// A named pipe, a character device and standard output are written straight through, in frame
// order; a file is replaced whole, also through a link, which stays; any valid name will do.
INSTANTIATE_TEST_SUITE_P(
    Written, LogTargetTest,
    testing::Values(
        LogTarget{"named_pipe",
                  [](Scene& scene) {
                    scene.pipe = std::make_unique<PipeReader>(scene.run.path("log.fifo"));
                    return scene.keep("log.fifo");
                  },
                  false, "",
                  [](Scene& scene, const RunFixture::Result&) -> std::optional<std::string> {
                    return scene.pipe->text();
                  }},
        LogTarget{"device_that_discards",
                  [](Scene& scene) { return scene.keepDevice("null", S_IFCHR, 1, 3); }, false, "",
                  nothingToRead},
        LogTarget{"standard_output", [](Scene&) { return "-"; }, false, "", fromStandardOutput},
        // What /dev/stdout is, made here so that a failing run cannot replace the system's.
        LogTarget{"dev_stdout_redirected_to_a_file",
                  [](Scene& scene) {
                    scene.link("/proc/self/fd/1", "stdout");
                    return scene.keep("stdout");
                  },
                  false, "", fromStandardOutput},
        LogTarget{"link_to_a_file_elsewhere",
                  [](Scene& scene) {
                    scene.folder("logs");
                    writeFile(scene.run.path("logs/old.csv"), "an earlier log");
                    scene.link("logs/old.csv", "run.csv");
                    return scene.keep("run.csv");
                  },
                  false, "", readBack("logs/old.csv")},
        LogTarget{"link_to_a_file_yet_to_be_made",
                  [](Scene& scene) {
                    scene.folder("logs");
                    scene.link("../logs/new.csv", "img_pgm/run.csv");
                    return scene.keep("img_pgm/run.csv");
                  },
                  false, "", readBack("logs/new.csv")},
        LogTarget{"name_of_254_characters", [](Scene&) { return std::string(254, 'n'); }, false, "",
                  readBack(std::string(254, 'n'))},
        LogTarget{"name_of_255_characters", [](Scene&) { return std::string(255, 'n'); }, false, "",
                  readBack(std::string(255, 'n'))}),
    testName);

// Killed by any signal, a run leaves its log's temporary file unlocked; the next run with that
// log removes it, and leaves a live writer's and another log's alone.
TEST(LogTemporaryTest, AKilledRunsTemporaryIsRemovedByTheNextRun) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    RunFixture run;
    for (int i = 1; i <= 3; ++i) run.writeFrame(i, CImageNdg(kHeight, kWidth, 10 * i));
    tool_process::FullPipe progress;
    const pid_t pid =
        tool_process::startTool(run, Launch{1, false, progress.writeEnd(), {"--log", "run.csv"}});
    progress.closeWriteEnd();
    // The reference's output is written before its progress line, which cannot be printed.
    ASSERT_TRUE(tool_process::waitUntil(pid, [&] {
      return std::filesystem::exists(run.path("img_stab/image0001_stab.pgm"));
    })) << readFile(run.path("run.err"));
    kill(pid, signal);
    EXPECT_EQ(tool_process::waitForExitWithin(pid, tool_process::kPatience), 128 + signal);
    const std::set<std::string> left = temporariesUnder(run.path(""));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->rfind(".run.csv.tmp-" + std::to_string(pid) + "-", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(run.path("run.csv")));

    const std::set<std::string> others = {".run.csv.tmp-1-1", ".other.csv.tmp-1-1"};
    for (const std::string& name : others) writeFile(run.path(name), "partial");
    const int live = ::open(run.path(".run.csv.tmp-1-1").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(live, LOCK_EX), 0) << std::strerror(errno);
    const RunFixture::Result next =
        tool_process::runWithTimeOut(run, Launch{1, false, -1, {"--log", "run.csv"}});
    ::close(live);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(temporariesUnder(run.path("")), others);
    EXPECT_EQ(linesOf(readFile(run.path("run.csv"))).back(), "# complete");
  }
}

// Out of memory while the reference frame is prepared, the run still ends its log, with the
// line it prints.
TEST(LogTemporaryTest, AnAllocationFailureStillEndsTheLog) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves far more address space than the limit leaves";
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer reserves far more address space than the limit leaves";
#endif
#endif
  RunFixture run;
  // Read whole, this frame fits in the limit; the reference's pyramid and filters do not.
  for (int i = 1; i <= 2; ++i) run.writeFrame(i, CImageNdg(2000, 2000, 10 * i));
  const RunFixture::Result result = tool_process::runWithTimeOut(
      run, Launch{1, false, -1, {"--log", "run.csv"}, rlim_t{64} << 20});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ERROR : out of memory\n");
  const std::vector<std::string> log = linesOf(readFile(run.path("run.csv")));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "# stabilize transform log, format 1");
  EXPECT_EQ(log.back(), "# error: ERROR : out of memory");
  EXPECT_EQ(temporariesUnder(run.path("")), std::set<std::string>{});
}

}  // namespace
