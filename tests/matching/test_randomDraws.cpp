// The random draws of the match filters: seeded sources that repeat rand(), per-frame seeds, and
// sorted samples without repeats.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <vector>

#include "matching/randomDraws.h"

namespace {

TEST(RandomDrawsTest, SeededDrawsRepeatRandAfterSrand) {
  for (unsigned seed : {0u, 1u, 12345u, 4294967295u}) {
    RandomDraws draws(seed);
    std::srand(seed);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(draws.next(), std::rand()) << seed << " " << i;
  }
}

TEST(RandomDrawsTest, FrameSeedsDifferAcrossFramesStreamsAndRuns) {
  std::set<unsigned> seeds;
  for (std::uint64_t run : {0ull, 1ull, 2ull})
    for (int frame = 1; frame <= 200; ++frame)
      for (int stream = 0; stream < 2; ++stream) seeds.insert(frameSeed(run, frame, stream));
  EXPECT_EQ(seeds.size(), 3u * 200u * 2u);
  EXPECT_EQ(frameSeed(7, 42, 1), frameSeed(7, 42, 1));
}

TEST(RandomDrawsTest, SortedSampleOfAFullPoolIsEveryElement) {
  RandomDraws draws(9);
  int sample[4];
  drawSortedSample(sample, 4, 4, draws);
  EXPECT_EQ(std::vector<int>(sample, sample + 4), (std::vector<int>{0, 1, 2, 3}));
  for (int i = 0; i < 100; ++i) {
    drawSortedSample(sample, 4, 9, draws);
    EXPECT_TRUE(std::is_sorted(sample, sample + 4));
    EXPECT_EQ(std::set<int>(sample, sample + 4).size(), 4u);
    EXPECT_GE(sample[0], 0);
    EXPECT_LT(sample[3], 9);
  }
}

// Fewer values than the sample would divide by zero and index outside the pool.
TEST(RandomDrawsTest, APoolSmallerThanTheSampleIsRefused) {
  RandomDraws draws(9);
  int sample[4] = {};
  EXPECT_THROW(drawSortedSample(sample, 4, 3, draws), std::invalid_argument);
  EXPECT_THROW(drawSortedSample(sample, 1, 0, draws), std::invalid_argument);
}

}  // namespace
