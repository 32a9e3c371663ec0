// The last frames of a pass kept within a bound in bytes, for the pass after it.

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "engine/smooth/KeptFrames.h"

namespace {

// Fills a KeptFrames with small grey frames and drains it from the lowest number up, checking
// which numbers survive the byte bound and that a gap or an empty take throws.
FramePtr greyFrame(int width, int height) { return allocateFrame(AV_PIX_FMT_GRAY8, width, height); }

// first() returns 0 once nothing is left, so the frame numbers used here start at 1.
std::vector<int> takeAll(KeptFrames& kept) {
  std::vector<int> numbers;
  while (kept.first() != 0) numbers.push_back(kept.takeFirst().number);
  return numbers;
}

TEST(KeptFramesTest, KeepsTheLastFramesThatFitTheBound) {
  const std::size_t frame = frameBytes(*greyFrame(64, 48));
  ASSERT_GE(frame, 64u * 48u);
  KeptFrames kept(3 * frame);
  // Seven frames meet room for three, so 1 to 4 are dropped.
  for (int number = 1; number <= 7; ++number) kept.keep(number, greyFrame(64, 48));
  EXPECT_EQ(kept.first(), 5);
  EXPECT_EQ(kept.bytes(), 3 * frame);
  EXPECT_EQ(takeAll(kept), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(kept.bytes(), 0u);
  EXPECT_THROW(kept.takeFirst(), std::logic_error);
}

TEST(KeptFramesTest, KeepsNothingBeyondTheBoundAndOnlyFramesInOrder) {
  // One byte short of a single frame.
  KeptFrames none(frameBytes(*greyFrame(64, 48)) - 1);
  none.keep(1, greyFrame(64, 48));
  EXPECT_EQ(none.first(), 0);

  KeptFrames kept(std::size_t{1} << 20);
  kept.keep(4, greyFrame(8, 8));
  // Skipping 5 is refused and leaves 4 in place, so 5 can still follow.
  EXPECT_THROW(kept.keep(6, greyFrame(8, 8)), std::logic_error);
  kept.keep(5, greyFrame(8, 8));
  EXPECT_EQ(takeAll(kept), (std::vector<int>{4, 5}));
}

}  // namespace
