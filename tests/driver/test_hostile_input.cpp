// Careless and hostile input given to whole runs: entries under a frame's name that cannot be
// used, gaps and older outputs that a run would pass over in silence, run files that are not
// regular files or that overflow their limits, and file contents quoted in messages. Every run
// has a deadline, so a run that hangs fails its case instead of stalling the suite.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/NonRegularFiles.h"
#include "support/RunFixture.h"
#include "support/ToolProcess.h"

namespace {

// Each test fills a run directory with small flat frames, spoils it or plants files in it, runs
// the tool with a deadline, and then checks what the run reported and left on disk. Most cases are
// HostileRun rows that a single parameterized body works through, so a new case needs only a row
// with its set-up and the expected result. Two tests stand apart because they need more than a
// row: one collects inotify events from the input folder, and the other holds file locks while the
// tool runs.
constexpr int kWidth = 32;
constexpr int kHeight = 24;
constexpr int kFrames = 5;

// The old entry goes first because mkfifo fails on a name that is taken. The function returns
// void, as the ASSERT macros require.
void replaceByFifo(const std::string& path) {
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << std::strerror(errno);
}

// The target is stored as text and need not exist. A relative one is resolved from the folder that
// holds the link, not from the working directory.
void replaceByLink(const std::string& path, const std::string& target) {
  std::filesystem::remove(path);
  std::filesystem::create_symlink(target, path);
}

// Indices of the files named imageNNNN_stab.pgm in img_stab/, complete or not.
std::set<int> outputIndices(const RunFixture& run) {
  std::set<int> indices;
  for (const auto& entry : std::filesystem::directory_iterator(run.path("img_stab"))) {
    int index = 0;
    const std::string name = entry.path().filename();
    // sscanf returns 1 as soon as the number is read, whether or not "_stab.pgm" follows, and %4d
    // also accepts fewer than four digits. Rebuilding the name from the index and comparing it
    // whole rejects both kinds of near miss. Hidden temporary files begin with a dot and already
    // fail at "image".
    if (std::sscanf(name.c_str(), "image%4d_stab.pgm", &index) == 1 &&
        name == RunFixture::frameName(index) + "_stab.pgm")
      indices.insert(index);
  }
  return indices;
}

// Frames 1 to 5, flat 32 x 24, then `setUp` breaks something; the run must end (before its
// deadline) with `status`, exactly `err` on standard error and exactly `outputs` in img_stab/.
struct HostileRun {
  const char* name;
  std::function<void(RunFixture&)> setUp;
  bool unprivileged;  // run as an ordinary user, whom file modes bind
  int status;
  // Written without the final newline, which the test adds; an empty string means that nothing may
  // be reported.
  const char* err;
  // Holds what is in the folder after the run, so files that setUp put there count as well.
  std::set<int> outputs;
};

// Every case that expects status 1 also expects this set, which shows that the refusal came before
// the first output, even when the bad entry is a later frame.
const std::set<int> kNone;
const std::set<int> kAll = {1, 2, 3, 4, 5};

// Keeps no state: each case makes its own RunFixture in the test body, so nothing carries over
// from one case to the next.
class HostileRunTest : public testing::TestWithParam<HostileRun> {};

TEST_P(HostileRunTest, EndsAsDocumented) {
  const HostileRun& hostile = GetParam();
  RunFixture run;
  for (int i = 1; i <= kFrames; ++i) run.writeFrame(i, CImageNdg(kHeight, kWidth, 10 * i));
  // All five frames are in place by now, so a row states only what it changes.
  hostile.setUp(run);
  // File modes do not bind the superuser, who could open a read-only frame for writing, and the
  // permission cases would then prove nothing. The handover follows setUp, once the directory
  // holds everything the run will find.
  if (hostile.unprivileged && tool_process::mustDropPrivileges()) tool_process::handToNobody(run);
  const RunFixture::Result result = tool_process::runWithTimeOut(run, {1, hostile.unprivileged});
  // Stops here on a time-out, since the later comparisons would only bury the real cause under
  // more failures.
  ASSERT_NE(result.status, tool_process::kTimedOut) << "the run did not end";
  EXPECT_EQ(result.status, hostile.status);
  // The newline is added only when the first character is not the terminator, so "" is compared
  // with "" and a message must be exactly one line. Warnings are checked here too, as they come
  // with status 0.
  EXPECT_EQ(withoutUnregisteredFrames(result.err),
            std::string(hostile.err) + (*hostile.err ? "\n" : ""));
  // A refused run must leave standard output empty; what a successful run prints there is not
  // compared.
  if (hostile.status != 0) {
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(outputIndices(run), hostile.outputs);
}

// The row's name becomes the last part of the test's name, so it must be unique within its suite.
std::string testName(const testing::TestParamInfo<HostileRun>& info) { return info.param.name; }

// An entry under a frame's name that cannot be used is an error before anything is written; a
// real gap, or outputs of an earlier and longer run, are said in one warning line.
INSTANTIATE_TEST_SUITE_P(
    FramesLeftOut, HostileRunTest,
    testing::Values(
        HostileRun{"later_frame_read_only",
                   [](RunFixture& run) {
                     // The mode is replaced, not added to, so the frame ends up as 0444. It could
                     // still be read, yet the run must refuse it, although InputFramesTest shows
                     // that frames are not opened for writing.
                     std::filesystem::permissions(run.path("img_pgm/image0003.pgm"),
                                                  std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::others_read);
                   },
                   true, 1,
                   "ERROR : ./img_pgm/image0003.pgm cannot be opened for reading and writing "
                   "(Permission denied)",
                   kNone},
        HostileRun{"reference_unreadable",
                   [](RunFixture& run) {
                     // The reverse of the case above: mode 0200 lets the owner write the frame but
                     // not read it, and the message is the same.
                     std::filesystem::permissions(run.path("img_pgm/image0001.pgm"),
                                                  std::filesystem::perms::owner_write);
                   },
                   true, 1,
                   "ERROR : ./img_pgm/image0001.pgm cannot be opened for reading and writing "
                   "(Permission denied)",
                   kNone},
        HostileRun{"frame_is_a_directory",
                   [](RunFixture& run) {
                     std::filesystem::remove(run.path("img_pgm/image0003.pgm"));
                     // A directory cannot be made over an existing file, hence the removal first.
                     std::filesystem::create_directory(run.path("img_pgm/image0003.pgm"));
                   },
                   false, 1, "ERROR : ./img_pgm/image0003.pgm is a directory, not a regular file",
                   kNone},
        HostileRun{"reference_is_a_dangling_link",
                   [](RunFixture& run) {
                     // The name is taken although its target is missing, so this is an unusable
                     // entry with status 1, not a gap, which would end the sequence with a warning
                     // and status 0.
                     replaceByLink(run.path("img_pgm/image0001.pgm"), "nowhere.pgm");
                   },
                   false, 1,
                   "ERROR : ./img_pgm/image0001.pgm is a symbolic link to a file that does not "
                   "exist",
                   kNone},
        HostileRun{"link_to_a_usable_frame_is_a_frame",
                   [](RunFixture& run) {
                     std::filesystem::rename(run.path("img_pgm/image0003.pgm"),
                                             run.path("elsewhere.pgm"));
                     // The link lives in img_pgm/, so "../elsewhere.pgm" leads to the frame just
                     // moved up into the run directory.
                     std::filesystem::create_symlink("../elsewhere.pgm",
                                                     run.path("img_pgm/image0003.pgm"));
                   },
                   false, 0, "", kAll},
        HostileRun{
            "gap_ends_the_sequence_and_is_said",
            [](RunFixture& run) { std::filesystem::remove(run.path("img_pgm/image0003.pgm")); },
            false,
            0,
            "WARNING : ./img_pgm/image0003.pgm is missing, so the sequence ends at "
            "image0002.pgm; 2 later frames are ignored",
            {1, 2}},
        HostileRun{"one_frame_after_the_gap",
                   [](RunFixture& run) {
                     // Only frame 5 is left after the gap. The warning counts the frames that are
                     // present, not the missing ones, and this case checks its singular wording;
                     // the case above leaves frames 4 and 5 and expects 2.
                     std::filesystem::remove(run.path("img_pgm/image0003.pgm"));
                     std::filesystem::remove(run.path("img_pgm/image0004.pgm"));
                   },
                   false,
                   0,
                   "WARNING : ./img_pgm/image0003.pgm is missing, so the sequence ends at "
                   "image0002.pgm; 1 later frame is ignored",
                   {1, 2}},
        HostileRun{"outputs_of_an_earlier_longer_run",
                   [](RunFixture& run) {
                     // Output 2 belongs to a frame of this run, so it is not counted. Outputs 7
                     // and 9 lie beyond frame 5: they make up the 2 in the warning and must still
                     // be there afterwards.
                     for (int i : {2, 7, 9})
                       writeFile(run.path("img_stab/" + RunFixture::frameName(i) + "_stab.pgm"),
                                 "older");
                   },
                   false,
                   0,
                   "WARNING : ./img_stab/ already holds 2 outputs of frames after image0005.pgm "
                   "from an earlier run; they are left as they are",
                   {1, 2, 3, 4, 5, 7, 9}}),
    testName);

// Nothing that is not a regular file is opened in a way that waits; each is refused by name.
INSTANTIATE_TEST_SUITE_P(
    NeverEnding, HostileRunTest,
    testing::Values(
        HostileRun{"frame_is_a_named_pipe",
                   [](RunFixture& run) { replaceByFifo(run.path("img_pgm/image0003.pgm")); }, false,
                   1, "ERROR : ./img_pgm/image0003.pgm is a named pipe, not a regular file", kNone},
        HostileRun{"reference_is_a_named_pipe",
                   [](RunFixture& run) { replaceByFifo(run.path("img_pgm/image0001.pgm")); }, false,
                   1, "ERROR : ./img_pgm/image0001.pgm is a named pipe, not a regular file", kNone},
        HostileRun{"frame_is_a_socket",
                   [](RunFixture& run) {
                     std::filesystem::remove(run.path("img_pgm/image0002.pgm"));
                     makeSocket(run.path("img_pgm/image0002.pgm"));
                   },
                   false, 1, "ERROR : ./img_pgm/image0002.pgm is a socket, not a regular file",
                   kNone},
        HostileRun{
            "frame_is_a_character_device",
            [](RunFixture& run) { replaceByLink(run.path("img_pgm/image0002.pgm"), "/dev/zero"); },
            false, 1, "ERROR : ./img_pgm/image0002.pgm is a character device, not a regular file",
            kNone},
        HostileRun{"parameters_are_a_named_pipe",
                   [](RunFixture& run) { replaceByFifo(run.path("outputs.dir/stab_param.dat")); },
                   false, 1,
                   "ERROR READING PARAMETERS : stab_param.dat is a named pipe, not a regular file",
                   kNone},
        HostileRun{"mask_is_a_named_pipe",
                   [](RunFixture& run) { replaceByFifo(run.path("outputs.dir/mask.dat")); }, false,
                   1, "ERROR READING PARAMETERS : mask.dat is a named pipe, not a regular file",
                   kNone},
        HostileRun{
            "mask_is_dev_zero",
            [](RunFixture& run) { replaceByLink(run.path("outputs.dir/mask.dat"), "/dev/zero"); },
            false, 1,
            "ERROR READING PARAMETERS : mask.dat is a character device, not a regular file", kNone},
        HostileRun{"mask_is_a_directory",
                   [](RunFixture& run) {
                     std::filesystem::remove(run.path("outputs.dir/mask.dat"));
                     std::filesystem::create_directory(run.path("outputs.dir/mask.dat"));
                   },
                   false, 1,
                   "ERROR READING PARAMETERS : mask.dat is a directory, not a regular file", kNone},
        HostileRun{"mask_of_one_endless_number",
                   [](RunFixture& run) { run.writeMask(std::string(1 << 20, '7')); }, false, 1,
                   "ERROR READING PARAMETERS : mask.dat holds \"777777777777777777777777...\", "
                   "which is out of range",
                   kNone}),
    testName);

// Builds the four lines of stab_param.dat in the order they are read. An argument may be overlong
// or carry a tail, which is how the cases below push text past the limit of a discard.
std::string parameters(const std::string& firstLabel, const std::string& band,
                       const std::string& secondLabel, const std::string& transform) {
  return firstLabel + "\n" + band + "\n" + secondLabel + "\n" + transform + "\n";
}

// Shared by the cases that break the line limit; the message does not say which line was at fault.
const char kContents[] = "ERROR READING PARAMETERS : stab_param.dat contents";

// A line that does not end within the 127 characters a discard takes is refused, where its rest
// would otherwise be read as the next value; lines within the limit read as they always have.
INSTANTIATE_TEST_SUITE_P(
    RunFileMeaning, HostileRunTest,
    testing::Values(
        HostileRun{"labels_of_126_characters",
                   [](RunFixture& run) {
                     // 126 characters and their newline make 127, exactly what one discard takes,
                     // so both labels are consumed whole and band 0 and transform 1 are read from
                     // their own lines.
                     writeFile(run.path("outputs.dir/stab_param.dat"),
                               parameters(std::string(126, 'a'), "0", std::string(126, 'b'), "1"));
                   },
                   false, 0, "", kAll},
        // Read with a 127-character discard alone, this file would take band 1 from the label
        // and transform 0 from the line meant for the band.
        HostileRun{"label_of_127_characters_running_into_a_digit",
                   [](RunFixture& run) {
                     writeFile(run.path("outputs.dir/stab_param.dat"),
                               std::string(127, 'a') + "1\nlabel\n0\nnever read\n");
                   },
                   false, 1, kContents, kNone},
        HostileRun{"second_label_of_127_characters",
                   [](RunFixture& run) {
                     // The first label and the band are in order, so the refusal must come from
                     // the second label. A discard of 127 would leave "1" to be read as the
                     // transform, the same value as on the real line, so the outcome alone would
                     // not reveal the mistake.
                     writeFile(run.path("outputs.dir/stab_param.dat"),
                               parameters("label", "0", std::string(127, 'b') + "1", "1"));
                   },
                   false, 1, kContents, kNone},
        HostileRun{"band_line_with_a_long_tail",
                   [](RunFixture& run) {
                     // The limit also holds for what follows a value. After the 0, a discard would
                     // take the 127 spaces and stop before the "1", which would then pass for the
                     // second label, and the next line for the transform.
                     writeFile(run.path("outputs.dir/stab_param.dat"),
                               parameters("label", "0" + std::string(127, ' ') + "1", "1", "1"));
                   },
                   false, 1, kContents, kNone}),
    testName);

// What a message quotes of a file is short and printable.
INSTANTIATE_TEST_SUITE_P(
    Messages, HostileRunTest,
    testing::Values(
        HostileRun{"mask_token_with_escape_sequences",
                   [](RunFixture& run) { run.writeMask("1 2\n\x1b[2J\x1b]0;owned\x07 3\n"); },
                   false, 1,
                   "ERROR READING PARAMETERS : mask.dat holds \"\\x1B[2J\\x1B]0;owned\\x07\", "
                   "which is not a whole number",
                   kNone},
        HostileRun{"mask_of_random_bytes",
                   [](RunFixture& run) {
                     // The device yields different bytes on each read and never ends. The message
                     // can be fixed text only because the kind of file is refused before any
                     // content is quoted.
                     replaceByLink(run.path("outputs.dir/mask.dat"), "/dev/urandom");
                   },
                   false, 1,
                   "ERROR READING PARAMETERS : mask.dat is a character device, not a regular file",
                   kNone},
        HostileRun{"mask_of_long_text",
                   [](RunFixture& run) { run.writeMask("0 " + std::string(300, 'z')); }, false, 1,
                   "ERROR READING PARAMETERS : mask.dat holds \"zzzzzzzzzzzzzzzzzzzzzzzz...\", "
                   "which is not a whole number",
                   kNone},
        HostileRun{"width_of_ten_to_the_22",
                   [](RunFixture& run) {
                     // Ten to the 22 is beyond 64 bits, whose largest unsigned value is about 1.8
                     // times ten to the 19, so the message has to show the digits as they stand in
                     // the file. No pixels follow the header, so the refusal must come from the
                     // header alone.
                     writeFile(run.path("img_pgm/image0001.pgm"),
                               "P5\n10000000000000000000000 24\n255\n");
                   },
                   false, 1,
                   "ERREUR FORMAT : ./img_pgm/image0001.pgm: image of 10000000000000000000000 x "
                   "24 pixels exceeds the limit of 268435456 pixels",
                   kNone}),
    testName);

// A file watcher on the input folder sees every frame read and none opened for writing.
TEST(InputFramesTest, AreNeverOpenedForWriting) {
  RunFixture run;
  for (int i = 1; i <= 3; ++i) run.writeFrame(i, CImageNdg(kHeight, kWidth, 10 * i));
  // Non-blocking, so that the read loop below ends with an error once the queue is empty instead
  // of waiting for more events.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0) << std::strerror(errno);
  // The watch starts only after the frames are written; otherwise the test's own writes would be
  // reported as well. Events queue in the kernel during the run and are read afterwards.
  ASSERT_GE(inotify_add_watch(watch, run.path("img_pgm").c_str(),
                              IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY),
            0);
  const RunFixture::Result result = tool_process::runWithTimeOut(run);
  ASSERT_EQ(result.status, 0) << result.err;

  std::map<std::string, int> readOnly;
  std::map<std::string, int> written;
  // The buffer is read through inotify_event pointers, so it needs that type's alignment, which a
  // plain char array does not promise.
  alignas(inotify_event) char buffer[1 << 16];
  for (ssize_t n = 0; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      // A length of 0 marks an event on the folder itself, which carries no name. Otherwise the
      // name is padded with null bytes, and the conversion stops at the first.
      const std::string name = event->len ? event->name : "";
      // The kind of close tells how a file had been opened: IN_CLOSE_WRITE follows an open for
      // writing even if no byte was written. IN_OPEN does not tell the two apart, so it is not
      // counted.
      if (event->mask & IN_CLOSE_NOWRITE) ++readOnly[name];
      if (event->mask & (IN_CLOSE_WRITE | IN_MODIFY)) ++written[name];
      // Records vary in size, because the length includes the padding of the name; a step of
      // sizeof alone would land inside a name.
      p += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  // At least once, not exactly once, since a run may open a frame more than one time.
  for (int i = 1; i <= 3; ++i)
    EXPECT_GE(readOnly[RunFixture::frameName(i) + ".pgm"], 1) << "frame " << i << " was read";
  // The message is evaluated only when the check fails, so begin() is not dereferenced on an empty
  // map.
  EXPECT_TRUE(written.empty()) << written.begin()->first << " was opened for writing";
}

// Another run's temporary file is told apart by its lock, not by its process id, which means
// nothing in another container or on another host.
TEST(TemporaryFilesTest, OnlyUnlockedOnesAreRemoved) {
  RunFixture run;
  // A single frame keeps the run's own output, image0001_stab.pgm, apart from the planted names,
  // which start at 0002.
  run.writeFrame(1, CImageNdg(kHeight, kWidth, 10));
  // A child that exits at once supplies a process id that was real and no longer belongs to a
  // running process.
  const pid_t gone = fork();
  // _exit skips the exit handlers and stream buffers that the child inherited from the test.
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Until it is waited for, the ended child stays a zombie and its id still counts as existing.
  waitpid(gone, nullptr, 0);
  struct TemporaryFile {
    std::string name;
    bool locked;  // held by a writer that is still alive
    bool removed;
  };
  const std::string deadId = std::to_string(gone);
  const std::string liveId = std::to_string(getpid());
  // The first four rows combine a dead and a live id with and without a lock, and the result
  // follows the lock alone. The last two are unlocked but must stay: one lacks the leading dot,
  // the other the ".tmp-" part.
  const std::vector<TemporaryFile> files = {
      {".image0002_stab.pgm.tmp-" + deadId + "-0", false, true},
      {".image0003_stab.pgm.tmp-" + liveId + "-4", false, true},
      {".image0004_stab.pgm.tmp-" + deadId + "-1", true, false},  // a writer elsewhere
      {".image0005_stab.pgm.tmp-" + liveId + "-2", true, false},
      {"notes.tmp-1-2", false, false},
      {".keep", false, false}};
  std::vector<int> held;
  for (const TemporaryFile& file : files) {
    writeFile(run.path("img_stab/" + file.name), "partial");
    if (!file.locked) continue;
    // The lock belongs to this open file, so the descriptor is kept in held. O_CLOEXEC keeps it
    // out of the tool, which must meet the lock as a stranger would.
    const int fd = ::open(run.path("img_stab/" + file.name).c_str(), O_WRONLY | O_CLOEXEC);
    // Also catches a failed open, since flock refuses a descriptor of -1.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0) << std::strerror(errno);
    held.push_back(fd);
  }
  const RunFixture::Result result = tool_process::runWithTimeOut(run);
  // Closing releases the locks, so it has to wait until the run has ended; earlier, the locked
  // files would look abandoned.
  for (int fd : held) ::close(fd);
  ASSERT_EQ(result.status, 0) << result.err;
  for (const TemporaryFile& file : files)
    EXPECT_EQ(std::filesystem::exists(run.path("img_stab/" + file.name)), !file.removed)
        << file.name;
}

}  // namespace
