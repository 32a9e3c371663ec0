#include <gtest/gtest.h>

#include "driver/FrameLoop.h"
#include "driver/RunFiles.h"
#include "support/TempDirectory.h"

namespace {

TEST(MaskFileTest, ExcludesExactlyTheListedPixels) {
  TempDirectory dir;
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
  writeFile(dir / "p.dat",
            "a label of some length\n2\nanother label\n0\ntrailing text is not read");
  RunParameters parameters = readParameters(dir / "p.dat");
  EXPECT_EQ(parameters.countBand, 2);
  EXPECT_EQ(parameters.transformChoice, 0);
}

TEST(FrameLoopTest, TeamAndChunkSizes) {
  struct Row {
    int processors;
    const char* env;
    int team;
  };
  for (const Row& row :
       {Row{2, nullptr, 1}, Row{3, nullptr, 1}, Row{8, nullptr, 3}, Row{16, nullptr, 7},
        Row{2, "4", 4}, Row{8, "0", 3}, Row{8, "x", 3}, Row{8, "-2", 3}, Row{2, "2,1", 2}})
    EXPECT_EQ(teamSize(row.processors, row.env), row.team)
        << row.processors << " processors, OMP_NUM_THREADS=" << (row.env ? row.env : "unset");
  EXPECT_EQ(chunkSize(10, 4), 2);
  EXPECT_EQ(chunkSize(3, 7), 1);
  EXPECT_EQ(chunkSize(24, 1), 24);
}

TEST(FrameLoopTest, ShareIsTheWholePercentagePerFrame) {
  for (int n = 1; n <= 999; ++n) EXPECT_EQ(Progress(n).share(), static_cast<float>(100 / n)) << n;
}

TEST(FrameLoopTest, EveryIndexRunsOnceAndTheFirstErrorIsRethrown) {
  std::vector<std::atomic<int>> visits(21);
  runFrameLoop(1, 20, 3, [&](int i) { ++visits[i]; });
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(visits[i].load(), 1) << i;
  EXPECT_EQ(visits[0].load(), 0);

  try {
    runFrameLoop(1, 20, 1, [&](int i) {
      if (i >= 5) throw std::string("frame " + std::to_string(i));
    });
    FAIL() << "no error rethrown";
  } catch (const std::string& message) {
    EXPECT_EQ(message, "frame 5");
  }
}

}  // namespace
