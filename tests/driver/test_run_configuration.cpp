/*
 * Checks how a run's settings are read from files and how its frames are divided among threads.
 * The mask and parameter tests write small files to a temporary directory and compare what
 * readMask and readParameters return, or the error they raise. The loop tests first check the
 * sizing arithmetic on plain numbers, then drive runFrameLoop with callbacks that count visits or
 * throw. Each test builds its own state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "driver/FrameLoop.h"
#include "registration/RunFiles.h"
#include "support/TempDirectory.h"
#include "support/ThrownMessage.h"

namespace {

TEST(MaskFileTest, ExcludesExactlyTheListedPixels) {
  TempDirectory dir;
  // Numbers are paired as row then column wherever the line breaks fall, so the last line holds
  // two pairs. The pixel (10, 20) is listed twice and must stay excluded.
  writeFile(dir / "mask.dat", "10 20\n\n  3\t0 10 20\n");
  CImageNdg mask = readMask(dir / "mask.dat", 24, 32);
  ASSERT_EQ(mask.lireHauteur(), 24);
  ASSERT_EQ(mask.lireLargeur(), 32);
  for (int i = 0; i < 24; ++i)
    for (int j = 0; j < 32; ++j) {
      bool excluded = (i == 10 && j == 20) || (i == 3 && j == 0);
      EXPECT_EQ(mask(i, j), excluded ? 0 : 127) << i << "," << j;
    }
}

TEST(MaskFileTest, WhiteSpaceOnlyExcludesNothing) {
  TempDirectory dir;
  writeFile(dir / "mask.dat", " \n\n");
  CImageNdg mask = readMask(dir / "mask.dat", 4, 4);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(mask(k), 127);
}

TEST(ParameterFileTest, ReadsBandAndTransform) {
  TempDirectory dir;
  // Each value follows a label line: band 2 gives 3000 to 5000, and transform 0 selects
  // Projective.
  writeFile(dir / "p.dat",
            "a label of some length\n2\nanother label\n0\ntrailing text is not read");
  RunParameters parameters = readParameters(dir / "p.dat");
  EXPECT_EQ(parameters.countBand.lowest, 3000);
  EXPECT_EQ(parameters.countBand.highest, 5000);
  EXPECT_EQ(parameters.model, libNumerics::TransformModel::Projective);
}

// Lines that end within the 127 characters a discard takes read exactly as the stream always
// read them; a line that does not is refused rather than read on as the next value.
TEST(ParameterFileTest, LinesWithinTheLimitReadAsBeforeLongerOnesAreRefused) {
  struct Row {
    std::string contents;
    int band;  // -1: refused
    int transform;
  };
  // With its newline this label takes exactly 127 characters and passes; 125 letters with a
  // carriage return and newline also make 127. One character more is refused. In the row of 127
  // letters followed by 1, a cut-off discard would have taken that 1 as the band.
  const std::string label126(126, 'l');
  const std::vector<Row> rows = {
      {label126 + "\n1\n" + label126 + "\n0\n", 1, 0},
      {std::string(125, 'l') + "\r\n2\r\n" + std::string(125, 'l') + "\r\n1\r\n", 2, 1},
      {"l\n\n\n 0 and the rest of the line\nl\n1 more\n", 0, 1},
      {"l\n0" + std::string(126, ' ') + "\nl\n1\n", 0, 1},
      {std::string(127, 'l') + "\n1\nl\n0\n", -1, 0},
      {std::string(127, 'l') + "1\nl\n0\n", -1, 0},
      {"l\n0" + std::string(127, ' ') + "\nl\n1\n", -1, 0},
      {"l\n1\n" + label126 + "\r\n0\n", -1, 0}};
  TempDirectory dir;
  for (const Row& row : rows) {
    writeFile(dir / "p.dat", row.contents);
    const std::string shown =
        row.contents.substr(0, 20) + "... (" + std::to_string(row.contents.size()) + " bytes)";
    if (row.band < 0) {
      // The message names stab_param.dat although the file read here is p.dat, so the text does
      // not depend on the path.
      EXPECT_EQ(thrownMessage([&] { readParameters(dir / "p.dat"); }),
                "ERROR READING PARAMETERS : stab_param.dat contents")
          << shown;
      continue;
    }
    const RunParameters parameters = readParameters(dir / "p.dat");
    EXPECT_EQ(parameters.countBand.lowest, countBandLimits(row.band).lowest) << shown;
    EXPECT_EQ(parameters.countBand.highest, countBandLimits(row.band).highest) << shown;
    EXPECT_EQ(parameters.model, row.transform == 1 ? libNumerics::TransformModel::Similarity
                                                   : libNumerics::TransformModel::Projective)
        << shown;
  }
}

TEST(FrameLoopTest, TeamAndChunkSizes) {
  struct Row {
    int processors;
    const char* env;
    int team;
  };
  // Without the variable, the expected teams equal half the processors less one, but at least one:
  // 8 gives 3. A positive setting wins even above the processor count, "2,1" counts as 2, and
  // zero, negative or non-numeric text falls back to the default.
  for (const Row& row :
       {Row{2, nullptr, 1}, Row{3, nullptr, 1}, Row{8, nullptr, 3}, Row{16, nullptr, 7},
        Row{2, "4", 4}, Row{8, "0", 3}, Row{8, "x", 3}, Row{8, "-2", 3}, Row{2, "2,1", 2}})
    EXPECT_EQ(teamSize(row.processors, row.env), row.team)
        << row.processors << " processors, OMP_NUM_THREADS=" << (row.env ? row.env : "unset");
  // The chunk is the whole quotient, 10 / 4 = 2, but never less than 1, as 3 indices among 7
  // threads show.
  EXPECT_EQ(chunkSize(10, 4), 2);
  EXPECT_EQ(chunkSize(3, 7), 1);
  EXPECT_EQ(chunkSize(24, 1), 24);
}

TEST(FrameLoopTest, ShareIsTheWholePercentagePerFrame) {
  // The division is between integers, so 3 frames give 33 and any count above 100 gives 0.
  for (int n = 1; n <= 999; ++n) EXPECT_EQ(Progress(n).share(), static_cast<float>(100 / n)) << n;
}

TEST(FrameLoopTest, EveryIndexRunsOnceAndTheFirstErrorIsRethrown) {
  // The counters are atomic because three threads update them. Slot 0 lies below the range and
  // must stay untouched; slot 20 shows that the upper bound is included.
  std::vector<std::atomic<int>> visits(21);
  runFrameLoop(1, 20, 3, [&](int i) { ++visits[i]; });
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(visits[i].load(), 1) << i;
  EXPECT_EQ(visits[0].load(), 0);

  try {
    // Every index from 5 on would throw, so with one thread the message tells whether the first
    // error is the one kept.
    runFrameLoop(1, 20, 1, [&](int i) {
      if (i >= 5) throw std::string("frame " + std::to_string(i));
    });
    FAIL() << "no error rethrown";
  } catch (const std::string& message) {
    EXPECT_EQ(message, "frame 5");
  }
}

}  // namespace
