// The frame loop: how many threads work, how frames are dealt to them, and the progress lines.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "driver/FrameLoop.h"

namespace {

// Calls the frame loop's functions directly, with no run directory and no tool process: the sizing
// functions and the progress share are compared with fixed values, and the loop is run with
// lambdas that count or throw.
TEST(FrameLoopTest, TeamAndChunkSizes) {
  struct Row {
    int processors;
    const char* env;
    int team;
  };
  // With 8 processors, "0", "x" and "-2" give 3, just as an unset variable does, while "2,1"
  // counts as 2.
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
  // Slot 20 must exist, and slot 0 must stay at zero to show that the range starts at 1.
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
