#include <gtest/gtest.h>

#include <vector>

#include "engine/SmoothRun.h"

namespace {

FrameMotion shifted(double dx, FrameMotion::Status status) {
  FrameMotion m;
  m.status = status;
  m.frameToFirst.setTrans(dx, -dx / 2);
  return m;
}

// Frames without a registration take the motion between their registered neighbours, or the
// last one's after the end; registered frames keep theirs.
TEST(SmoothRunTest, UnregisteredFramesAreInterpolatedBetweenTheirNeighbours) {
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

TEST(SmoothRunTest, OverlapIsTheShareOfTheFrameThatLandsInTheKeyframe) {
  libNumerics::Homography frameToKey;
  EXPECT_DOUBLE_EQ(overlapWithKeyframe(frameToKey, 640, 360), 1.0);
  frameToKey.setTrans(320, 0);  // half the frame moves out on the right
  EXPECT_NEAR(overlapWithKeyframe(frameToKey, 640, 360), 0.5, 0.05);
  frameToKey.setTrans(-100, 700);
  EXPECT_DOUBLE_EQ(overlapWithKeyframe(frameToKey, 640, 360), 0.0);
  frameToKey.setZoom(0.5, 0.5);  // the frame shrinks inside the keyframe
  EXPECT_DOUBLE_EQ(overlapWithKeyframe(frameToKey, 640, 360), 1.0);
}

}  // namespace
