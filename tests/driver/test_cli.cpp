// End-to-end runs of the built executable on small sequences of flat frames: flat frames have no
// features, so every frame comes out unchanged and the run's mechanics can be checked exactly.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "support/RunFixture.h"

namespace {

// Runs the tool from its command line and checks exit status, standard output, standard error and
// the images it writes. A test sets up a RunFixture, fills it with frames, may remove or spoil one
// input, and only then calls run, whose Result holds the status and captured text; output and
// hasOutput then look at what is on disk. Messages are mostly compared whole, so an extra or
// missing line fails too. Two tables, the BadRun values and the option rows, carry the refused
// inputs, with a fresh fixture for each row.
CImageNdg flatFrame(int value, int height = 24, int width = 32) {
  return CImageNdg(height, width, value);
}

// Both ends are included, and a last below first writes nothing, which the rows with zero frames
// rely on. The modulo keeps grey values within 0 to 249, so they fit in 8 bits; up to frame 249
// the grey equals the frame number, which lets a test recognise a frame by its pixels.
void writeFlatFrames(RunFixture& run, int first, int last) {
  for (int i = first; i <= last; ++i) run.writeFrame(i, flatFrame(i % 250));
}

TEST(CommandLineTest, HelpAndVersionExitZero) {
  RunFixture run;
  RunFixture::Result help = run.run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: stabilize"), std::string::npos);
  EXPECT_NE(help.out.find("stab_param.dat"), std::string::npos);
  RunFixture::Result version = run.run("--version");
  EXPECT_EQ(version.status, 0);
  // Searching backwards from position 0 can match only at position 0, so this is a prefix test
  // that leaves the version text itself free.
  EXPECT_EQ(version.out.rfind("stabilize ", 0), 0u);
}

TEST(CommandLineTest, SingleFrameWritesOnlyTheReference) {
  RunFixture run;
  run.writeFrame(1, flatFrame(77));
  RunFixture::Result result = run.run();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "100 image0001.pgm OK\n");
  // The 14 characters are the 13 of the header, with width before height, plus the first digit of
  // the grey value 77.
  EXPECT_EQ(readFile(run.path("img_stab/image0001_stab.pgm")).substr(0, 14), "P2\n32 24\n255\n7");
}

// The share is a whole-number division, 100 / 3 = 33, added once per frame, so the last line shows
// 99 and not 100.
TEST(CommandLineTest, ThreeFramesPrintRunningTotals) {
  RunFixture run;
  writeFlatFrames(run, 1, 3);
  RunFixture::Result result = run.run();
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines = result.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "33 image0001.pgm OK");
  EXPECT_EQ(lines[1].substr(0, 3), "66 ");
  EXPECT_EQ(lines[2].substr(0, 3), "99 ");
  // The two later frames are compared as a set because either may finish first; only the running
  // totals have a fixed order.
  std::set<std::string> later = {lines[1].substr(3), lines[2].substr(3)};
  EXPECT_EQ(later, (std::set<std::string>{"image0002.pgm OK", "image0003.pgm OK"}));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(run.output(i)(0), i) << "frame " << i << " unchanged";
}

TEST(CommandLineTest, SequenceStartsAtFirstPresentFrameAndStopsAtAGap) {
  RunFixture run;
  writeFlatFrames(run, 5, 7);
  // Number 8 is absent, so frame 9 lies beyond the gap and does not belong to the sequence.
  run.writeFrame(9, flatFrame(9));
  RunFixture::Result result = run.run();
  ASSERT_EQ(result.status, 0) << result.err;
  // The share also shows how many frames were counted: three give 33, whereas counting frame 9 as
  // a fourth would give 25.
  EXPECT_EQ(result.lines().front(), "33 image0005.pgm OK");
  for (int i : {5, 6, 7}) EXPECT_TRUE(run.hasOutput(i)) << i;
  EXPECT_FALSE(run.hasOutput(9));
}

TEST(CommandLineTest, InputDirectoryArgumentWithOrWithoutSlash) {
  for (const char* argument : {"frames", "frames/"}) {
    // A new fixture for each spelling, so an output of the first run cannot satisfy the check of
    // the second.
    RunFixture run;
    std::filesystem::create_directory(run.path("frames"));
    run.writeFrame(1, flatFrame(3), "frames");
    run.writeFrame(2, flatFrame(4), "frames");
    RunFixture::Result result = run.run(argument);
    EXPECT_EQ(result.status, 0) << argument << ": " << result.err;
    EXPECT_TRUE(run.hasOutput(2)) << argument;
  }
}

// With more than 100 frames the whole-number share is 100 / 150 = 0, so the running total stays at
// 0 on every line. The run must still print one line per frame and reach the last one.
TEST(CommandLineTest, LongSequencesPrintAZeroShareAndEveryFrame) {
  RunFixture run;
  writeFlatFrames(run, 1, 150);
  RunFixture::Result result = run.run("", 2);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines = result.lines();
  ASSERT_EQ(lines.size(), 150u);
  for (const std::string& line : lines) EXPECT_EQ(line.substr(0, 7), "0 image") << line;
  EXPECT_TRUE(run.hasOutput(150));
}

// One refused setup and the exact error it must give. For the two file fields null and empty
// differ: null leaves the file absent, while an empty string creates a file with nothing in it.
struct BadRun {
  const char* name;
  const char* parameters;  // nullptr: no parameter file
  const char* mask;        // nullptr: no mask file
  int frames;
  const char* message;
};

class BadRunTest : public testing::TestWithParam<BadRun> {};

TEST_P(BadRunTest, EndsWithMessageAndStatusOne) {
  const BadRun& bad = GetParam();
  RunFixture run;
  // Both files are removed first so that a null field really means a missing file; removing a path
  // that does not exist is not an error here.
  std::filesystem::remove(run.path("outputs.dir/stab_param.dat"));
  std::filesystem::remove(run.path("outputs.dir/mask.dat"));
  if (bad.parameters) writeFile(run.path("outputs.dir/stab_param.dat"), bad.parameters);
  if (bad.mask) run.writeMask(bad.mask);
  writeFlatFrames(run, 1, bad.frames);
  RunFixture::Result result = run.run();
  EXPECT_EQ(result.status, 1);
  // Comparing the whole of standard error proves that the run stops at the first problem. It also
  // fixes the order of the checks when a row has several things wrong at once.
  EXPECT_EQ(result.err, std::string(bad.message) + "\n");
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(run.hasOutput(1));
}

// Rows with several faults pin the order: parameters, then frames, then mask. The out-of-range
// rows sit just past a limit: a mask row of 24 is refused because a frame 24 high has rows 0 to
// 23, and the valid pair before it shows that later pairs are checked too. The name field becomes
// part of the test's name, so it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    RunFiles, BadRunTest,
    testing::Values(
        BadRun{"no_parameter_file", nullptr, "0 0", 2,
               "ERROR READING PARAMETERS : couldn't find stab_param.dat"},
        BadRun{"band_out_of_range", "label\n3\nlabel\nnot even read\n", "0 0", 2,
               "ERROR READING PARAMETERS : stab_param.dat contents"},
        BadRun{"transform_out_of_range", "label\n1\nlabel\n2\n", "0 0", 2,
               "ERROR READING PARAMETERS : stab_param.dat contents"},
        BadRun{"parameters_end_early", "label\n1\n", "0 0", 2,
               "ERROR READING PARAMETERS : stab_param.dat contents"},
        BadRun{"band_not_a_number", "label\nmany\nlabel\n0\n", "0 0", 2,
               "ERROR READING PARAMETERS : stab_param.dat contents"},
        BadRun{"parameters_checked_before_frames", nullptr, nullptr, 0,
               "ERROR READING PARAMETERS : couldn't find stab_param.dat"},
        BadRun{"frames_checked_before_mask", "l\n0\nl\n1\n", nullptr, 0,
               "ERROR : no frame found in ./img_pgm/ (expected image0001.pgm ... image0099.pgm, "
               "readable and writable)"},
        BadRun{"no_mask_file", "l\n0\nl\n1\n", nullptr, 2,
               "ERROR READING PARAMETERS : couldn't find mask.dat"},
        BadRun{"empty_mask", "l\n0\nl\n1\n", "", 2, "ERROR READING PARAMETERS : mask.dat is empty"},
        BadRun{"mask_with_text", "l\n0\nl\n1\n", "1 2\n3 four\n", 2,
               "ERROR READING PARAMETERS : mask.dat holds \"four\", which is not a whole number"},
        BadRun{"mask_unpaired_value", "l\n0\nl\n1\n", "1 2 3", 2,
               "ERROR READING PARAMETERS : mask.dat ends with a row value that has no column"},
        BadRun{"mask_pair_outside_frame", "l\n0\nl\n1\n", "0 0\n24 5\n", 2,
               "ERROR READING PARAMETERS : mask.dat names pixel (row 24, column 5), outside the "
               "32 x 24 frame"},
        BadRun{"mask_negative_column", "l\n0\nl\n1\n", "3 -1", 2,
               "ERROR READING PARAMETERS : mask.dat names pixel (row 3, column -1), outside the "
               "32 x 24 frame"}),
    [](const testing::TestParamInfo<BadRun>& info) { return info.param.name; });

// Even the reference frame's progress line must be absent, since its image could not be saved.
TEST(CommandLineTest, MissingOutputDirectoryWritesNothing) {
  RunFixture run;
  writeFlatFrames(run, 1, 2);
  std::filesystem::remove(run.path("img_stab"));
  RunFixture::Result result = run.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Impossible de creer le fichier de sauvegarde !\n");
  EXPECT_EQ(result.out, "");
}

TEST(CommandLineTest, MissingReferenceFrameFailsBeforeMask) {
  RunFixture run;
  std::filesystem::remove(run.path("outputs.dir/mask.dat"));
  // The reference file is present, but its header declares a maximum of 300, above the 255 that 8
  // bits allow. The mask is missing as well, so getting only the format message shows that the
  // frame is read first.
  writeFile(run.path("img_pgm/image0001.pgm"), "P2 2 1 300 1 2");
  RunFixture::Result result = run.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ERREUR FORMAT : image differente 8bit\n");
}

TEST(CommandLineTest, FrameOfAnotherSizeEndsTheRun) {
  RunFixture run;
  writeFlatFrames(run, 1, 3);
  // Overwrites frame 3 with one 20 rows high instead of 24; the message gives sizes as width x
  // height, hence 32 x 20.
  run.writeFrame(3, flatFrame(3, 20, 32));
  // A single thread takes the frames in order, so frame 2 is finished before frame 3 stops the
  // run. With more threads the check on frame 2 could depend on timing.
  RunFixture::Result result = run.run("", 1);
  EXPECT_EQ(result.status, 1);
  // Flat frames give no matches, so frames handled before the failure may each add a warning;
  // those are filtered out to leave the error alone.
  EXPECT_EQ(withoutUnregisteredFrames(result.err),
            "ERROR : ./img_pgm/image0003.pgm is 32 x 20 but the reference frame is 32 x 24\n");
  EXPECT_TRUE(run.hasOutput(2)) << "frames finished before the error stay on disk";
  EXPECT_FALSE(run.hasOutput(3));
}

// A broken later frame ends the run with a message that names it, and is not written.
TEST(CommandLineTest, BrokenLaterFramesEndTheRunNamingTheFile) {
  struct Row {
    const char* contents;
    int threads;
    const char* message;
  };
  // The first row fails on the header's maximum of 300. The second has a valid header but none of
  // the 32 * 24 = 768 raster bytes it promises.
  for (const Row& row :
       {Row{"P2 32 24 300\n", 1,
            "ERREUR FORMAT : image differente 8bit (./img_pgm/image0004.pgm)\n"},
        Row{"P5 32 24 255\n", 2,
            "ERREUR FORMAT : ./img_pgm/image0004.pgm: the raster is shorter than the header "
            "declares\n"}}) {
    RunFixture run;
    writeFlatFrames(run, 1, 4);
    writeFile(run.path("img_pgm/image0004.pgm"), row.contents);
    RunFixture::Result result = run.run("", row.threads);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(withoutUnregisteredFrames(result.err), row.message);
    EXPECT_FALSE(run.hasOutput(4));
  }
}

// Options may come before or after the directory; a bad one stops the run before anything is
// read or written.
TEST(CommandLineOptionsTest, GoodAndBadForms) {
  struct Row {
    const char* arguments;
    int status;
    const char* error;  // the whole of standard error
  };
  // For status 0 the error text is only what precedes the usual registration warning; otherwise it
  // is all of standard error. The seed 18446744073709551616 is 2^64, one more than an unsigned
  // 64-bit number can hold, so it must be refused and not wrap to 0. The pair of quotes stands for
  // an empty argument, which gives a warning and then an error.
  const Row rows[] = {
      {"--seed 5 img_pgm", 0, ""},
      {"img_pgm --seed=5 --log run.csv", 0, ""},
      {"--log=run.csv", 0, ""},
      {"img_pgm extra", 0, "WARNING : extra argument \"extra\" ignored\n"},
      {"--seed", 1, "ERROR : --seed needs a value (see stabilize --help)\n"},
      {"--seed -1", 1,
       "ERROR : --seed takes a whole number from 0 to 18446744073709551615, not \"-1\" (see "
       "stabilize --help)\n"},
      {"--seed 18446744073709551616", 1,
       "ERROR : --seed takes a whole number from 0 to 18446744073709551615, not "
       "\"18446744073709551616\" (see stabilize --help)\n"},
      {"--seed 1x", 1,
       "ERROR : --seed takes a whole number from 0 to 18446744073709551615, not \"1x\" (see "
       "stabilize --help)\n"},
      {"--log", 1, "ERROR : --log needs a value (see stabilize --help)\n"},
      {"''", 1,
       "WARNING : empty input directory argument; frames are searched in /\nERROR : no frame "
       "found in / (expected image0001.pgm ... image0099.pgm, readable and writable)\n"},
      {"--log=", 1, "ERROR : --log needs a file name (see stabilize --help)\n"},
      {"--index-offset 998 --seed 1", 0, ""},
      {"--index-offset=-2", 1,
       "ERROR : --index-offset takes a whole number from 0 to 1000000000, not \"-2\" (see "
       "stabilize --help)\n"},
      {"--frobnicate", 1, "ERROR : unknown option --frobnicate (see stabilize --help)\n"},
      {"--log no/such/dir/run.csv", 1,
       "ERROR : log no/such/dir/run.csv cannot be written (No such file or directory)\n"},
      {"--log img_stab", 1, "ERROR : log img_stab cannot be written (Is a directory)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    RunFixture run;
    run.writeFrame(1, CImageNdg(24, 32, 40));
    run.writeFrame(2, CImageNdg(24, 32, 50));
    const RunFixture::Result result = run.run(row.arguments, 1);
    EXPECT_EQ(result.status, row.status);
    if (row.status == 0) {
      // Frame 1 is the reference and is not registered, so two flat frames give exactly one
      // warning, for frame 2, after any warning about the arguments.
      EXPECT_EQ(result.err, std::string(row.error) +
                                "WARNING : image0002.pgm not registered (0 matches); written "
                                "unchanged\n");
    } else {
      EXPECT_EQ(result.err, row.error);
      EXPECT_EQ(result.out, "");
      EXPECT_FALSE(run.hasOutput(1)) << "nothing may be written after a bad option";
    }
  }
}

}  // namespace
