#include <gtest/gtest.h>

#include <vector>

#include "engine/smooth/MotionEstimation.h"

namespace {

FrameMotion shifted(double dx, FrameMotion::Status status) {
  FrameMotion m;
  m.status = status;
  m.frameToFirst.setTrans(dx, -dx / 2);
  return m;
}

// Frames without a registration take the motion between their registered neighbours, or the
// last one's after the end; registered frames keep theirs.
TEST(MotionEstimationTest, UnregisteredFramesAreInterpolatedBetweenTheirNeighbours) {
  using S = FrameMotion::Status;
  std::vector<FrameMotion> motion = {shifted(0, S::First),         shifted(99, S::Interpolated),
                                     shifted(99, S::Interpolated), shifted(30, S::Keyframe),
                                     shifted(36, S::Registered),   shifted(99, S::Interpolated)};
  EXPECT_EQ(interpolateUnregistered(motion), 3);
  const std::vector<double> expected = {0, 10, 20, 30, 36, 36};
  for (size_t t = 0; t < motion.size(); ++t) {
    EXPECT_DOUBLE_EQ(motion[t].frameToFirst.mat()(0, 2), expected[t]) << "frame " << t + 1;
    EXPECT_DOUBLE_EQ(motion[t].frameToFirst.mat()(1, 2), -expected[t] / 2) << "frame " << t + 1;
  }
  EXPECT_EQ(motion[1].status, S::Interpolated);  // still flagged for the log
}

TEST(MotionEstimationTest, OverlapIsTheShareOfTheFrameThatLandsInTheKeyframe) {
  libNumerics::Homography frameToKey;
  EXPECT_DOUBLE_EQ(overlapWithKeyframe(frameToKey, 640, 360), 1.0);
  frameToKey.setTrans(320, 0);  // half the frame moves out on the right
  EXPECT_NEAR(overlapWithKeyframe(frameToKey, 640, 360), 0.5, 0.05);
  frameToKey.setTrans(-100, 700);
  EXPECT_DOUBLE_EQ(overlapWithKeyframe(frameToKey, 640, 360), 0.0);
  frameToKey.setZoom(0.5, 0.5);  // the frame shrinks inside the keyframe
  EXPECT_DOUBLE_EQ(overlapWithKeyframe(frameToKey, 640, 360), 1.0);
}

// A frame's segment starts at its anchor; the frames to decode for a range are the whole
// segments it touches.
TEST(MotionEstimationTest, RangesWidenToTheSegmentsTheyTouch) {
  const int L = kMotionSegment;
  struct Case {
    int first, last, spanFirst, spanLast;
  };
  for (const Case& c : std::vector<Case>{{1, 0, 1, 0},
                                         {1, 1, 1, 1},
                                         {1, 2, 1, 1 + L},
                                         {2, 1 + L, 1, 1 + L},
                                         {1 + L, 2 + L, 1, 1 + 2 * L},
                                         {2 + L, 0, 1 + L, 0},
                                         {3 + 2 * L, 4 + 2 * L, 1 + 2 * L, 1 + 3 * L}}) {
    const MotionSpan span = motionSpan(c.first, c.last);
    EXPECT_EQ(span.first, c.spanFirst) << c.first << ":" << c.last;
    EXPECT_EQ(span.last, c.spanLast) << c.first << ":" << c.last;
  }
  EXPECT_EQ(anchorOf(1), 1);
  EXPECT_EQ(anchorOf(1 + L), 1);
  EXPECT_EQ(anchorOf(2 + L), 1 + L);
}

// Each segment's motion is onto its anchor, whose own motion onto the first frame comes from the
// segment before; an unregistered frame is interpolated inside its segment, next to its anchor.
TEST(MotionEstimationTest, SegmentsChainOntoTheFirstFrame) {
  using S = FrameMotion::Status;
  const int frames = 2 * kMotionSegment + 4;
  std::vector<FrameMotion> motion(static_cast<size_t>(frames));
  for (int number = 1; number <= frames; ++number) {
    const int local = number - anchorOf(number);  // one pixel a frame, onto the anchor
    motion[static_cast<size_t>(number - 1)] =
        shifted(local, number == 1 ? S::First : S::Registered);
  }
  const int unregistered = kMotionSegment + 3;  // the second frame after the first anchor
  motion[static_cast<size_t>(unregistered - 1)] = shifted(999, S::Interpolated);
  EXPECT_EQ(chainSegments(motion), 1);
  for (int number = 1; number <= frames; ++number)
    EXPECT_NEAR(motion[static_cast<size_t>(number - 1)].frameToFirst.mat()(0, 2), number - 1, 1e-9)
        << "frame " << number;
}

}  // namespace
