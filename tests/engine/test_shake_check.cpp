#include <gtest/gtest.h>

#include <cmath>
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
  const std::vector<bool> follow = framesToFollow(motion, 320, 240);
  ASSERT_EQ(follow.size(), motion.size());
  EXPECT_EQ(frameList(follow), "31-60, 91-95");
  EXPECT_EQ(frameList(framesWithErrorLikeMotion(motion, 320, 240)), "");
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
  // A 3 px jerk every other frame: corner second differences of 6 px, alternating (-1 but for
  // the one unpaired term); no residual recorded.
  EXPECT_NE(ranges.find("\"1-30\": {\"input_px\": 6.000000, \"output_px\": 0.000000, "
                        "\"jitter_correlation\": -0.965517, \"corner_shake_px\": 6.000000, "
                        "\"fit_residual_px\": 0.000000}"),
            std::string::npos)
      << ranges;
  EXPECT_NE(ranges.find("\"31-60\": {\"input_px\": 6.000000, \"output_px\": 11.793103"),
            std::string::npos)
      << ranges;
}

// Two ranges of well-supported frames, the motion in each a pan plus a 1 px wobble: in the first
// it alternates from frame to frame, in the second it sways smoothly. Whether a range is taken
// for registration errors depends on how it moves and on how far the fits miss their inliers.
TEST(ShakeCheckTest, MotionThatJittersByLessThanTheFitsMissFollowsTheCamera) {
  struct Case {
    const char* name;
    double rmsError;
    std::string followed;
  };
  const std::vector<Case> cases = {
      // 1 px alternating gives corner second differences of 4 px, within 8 times 0.6.
      {"fits that miss their inliers by 0.6 px", 0.6, "1-30"},
      // Fits precise to 0.1 px cannot err by 4 px: that is the camera.
      {"fits precise to 0.1 px", 0.1, ""},
      // Nothing known of the fits: the motion is the camera's.
      {"residuals not recorded", 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FrameMotion> motion(60, frame(S::Registered, 200));
    motion[0] = frame(S::First, 0);
    for (int t = 0; t < 60; t++) {
      const double wobble = t < 30 ? (t % 2 ? 1 : 0) : std::sin(2 * M_PI * t / 15);
      motion[t].frameToFirst.setTrans(3.0 * t + wobble, 0);
      if (t > 0) motion[t].rmsError = c.rmsError;
    }
    EXPECT_EQ(frameList(framesToFollow(motion, 320, 240)), c.followed);
    EXPECT_EQ(frameList(framesWithErrorLikeMotion(motion, 320, 240)), c.followed);
  }
}

// Motion whose second differences go +1, -1, 0 over and over correlates by -1/2 with itself: taken
// alone, a range of it looks like registration error. Between ranges of a camera swaying by as
// much, it does not: a range is judged with the frames around it too, so that the chance pattern
// of one range of a shaking camera is not taken for errors.
TEST(ShakeCheckTest, ErrorLikeJitterMustHoldAroundTheRangeToo) {
  const double sway = 2 * M_PI / 12;
  const auto secondDifference = [&](int t, bool patternEverywhere) {
    if (patternEverywhere || (t >= 30 && t < 60)) return t % 3 == 0 ? 1.0 : t % 3 == 1 ? -1.0 : 0.0;
    return -4 * std::pow(std::sin(sway / 2), 2) * 3.65 * std::sin(sway * t);
  };
  for (const bool patternEverywhere : {false, true}) {
    SCOPED_TRACE(patternEverywhere ? "the pattern throughout" : "the pattern between sways");
    std::vector<FrameMotion> motion(90, frame(S::Registered, 200));
    motion[0] = frame(S::First, 0);
    double x = 0;
    double velocity = 0;
    for (int t = 1; t < 90; t++) {
      velocity += secondDifference(t, patternEverywhere);
      x += velocity;
      motion[t].frameToFirst.setTrans(x, 0);
      motion[t].rmsError = 0.6;
    }
    EXPECT_EQ(frameList(framesToFollow(motion, 320, 240)), patternEverywhere ? "1-90" : "");
  }
}

}  // namespace
