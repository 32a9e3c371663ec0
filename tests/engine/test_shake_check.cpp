#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/common/FrameWarnings.h"
#include "engine/smooth/ShakeCheck.h"

namespace {

using S = FrameMotion::Status;

// A frame of 200 keypoints.
FrameMotion frame(S status, int inliers) {
  FrameMotion m;
  m.status = status;
  m.keypoints = 200;
  m.inliers = inliers;
  return m;
}

// The least inlier count trusted on 200 keypoints.
const int kTrusted = static_cast<int>(kLeastTrustedInlierShare * 200 + 0.5);

// Three ranges of 30 frames and a last one of 5; each range is judged on its own frames.
TEST(ShakeCheckTest, RangesMostlyWithoutTrustedMotionFollowTheCamera) {
  std::vector<FrameMotion> motion(95, frame(S::Registered, 200));
  motion[0] = frame(S::First, 0);
  // Range 1: 16 of 30 frames below the trusted inlier share, so the range follows.
  for (int t = 30; t < 46; t++) motion[t] = frame(S::Registered, kTrusted - 1);
  // Range 2: 15 of 30 doubtful (interpolated, held, few inliers), exactly half: it does not.
  for (int t = 60; t < 65; t++) motion[t] = frame(S::Interpolated, 0);
  for (int t = 65; t < 70; t++) motion[t] = frame(S::Held, 0);
  for (int t = 70; t < 75; t++) motion[t] = frame(S::Keyframe, 10);
  // The last range: 3 of 5 frames interpolated.
  for (int t = 92; t < 95; t++) motion[t] = frame(S::Interpolated, 0);
  // Range 0: frames at exactly the trusted count are trusted.
  for (int t = 1; t < 30; t++) motion[t] = frame(S::Registered, kTrusted);
  const std::vector<bool> follow = framesToFollow(motion);
  ASSERT_EQ(follow.size(), motion.size());
  EXPECT_EQ(frameList(follow), "31-60, 91-95");
}

TEST(ShakeCheckTest, FrameListsNameRangesOneBased) {
  struct Case {
    std::vector<bool> frames;
    std::string list;
  };
  for (const Case& c : std::vector<Case>{{{}, ""},
                                         {{false, false}, ""},
                                         {{true}, "1"},
                                         {{true, true, false, true}, "1-2, 4"},
                                         {{false, true, true, true}, "2-4"}})
    EXPECT_EQ(frameList(c.frames), c.list);
}

TEST(ShakeCheckTest, SummaryGivesBothShakesAndTheFramesNotSteadier) {
  // The camera jerks by 3 px every other frame; the first range's warps undo it, the second's
  // double it.
  std::vector<FrameMotion> motion(60, frame(S::Registered, 200));
  motion[0] = frame(S::First, 0);
  std::vector<libNumerics::Homography> outputToFrame(60);
  for (int t = 0; t < 60; t++) {
    const double jerk = t % 2 ? 3 : 0;
    motion[t].frameToFirst.setTrans(jerk, 0);
    outputToFrame[t].setTrans(t < 30 ? -jerk : jerk, 0);
  }
  const ShakeSummary summary = summarizeShake(motion, outputToFrame, 320, 240);
  EXPECT_NEAR(summary.inputRoughness, 6, 1e-9);
  EXPECT_EQ(frameList(summary.notSteadier), "31-60");
  EXPECT_EQ(frameList(summary.followed), "");
  const std::string ranges = summary.ranges.text();
  EXPECT_NE(ranges.find("\"1-30\": {\"input_px\": 6.000000, \"output_px\": 0.000000}"),
            std::string::npos)
      << ranges;
  EXPECT_NE(ranges.find("\"31-60\": {\"input_px\": 6.000000, \"output_px\": 11.793103}"),
            std::string::npos)
      << ranges;
}

}  // namespace
