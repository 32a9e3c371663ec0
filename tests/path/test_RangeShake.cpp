#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "path/RangeShake.h"
#include "support/SyntheticCameraPath.h"
#include "support/ThrownMessage.h"

namespace {

using libNumerics::Homography;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Frame t shifted by shift(t) pixels along x.
template <typename Shift>
std::vector<Homography> shiftedFrames(int frames, Shift shift) {
  std::vector<Homography> maps;
  for (int t = 0; t < frames; t++) {
    Homography map;
    map.setTrans(shift(t), 0);
    maps.push_back(map);
  }
  return maps;
}

TEST(RangeShakeTest, InputAndOutputMeasuredTheSameWayRangeByRange) {
  // The camera jerks back and forth by 2 px in frames 0 to 29 only, and pans at 3 px a frame.
  const auto camera = shiftedFrames(60, [](int t) { return 3.0 * t + (t < 30 && t % 2 ? 2 : 0); });
  struct Case {
    const char* name;
    std::vector<Homography> outputToFrame;
    double firstOutput;  // expected roughness of the output over frames 0 to 29
  };
  // Undoing the camera's jerk exactly leaves a steady pan; a still warp keeps the input's shake.
  const auto undoJerk = shiftedFrames(60, [](int t) { return t < 30 && t % 2 ? -2.0 : 0.0; });
  const std::vector<Case> cases = {
      {"warps that undo the jerk", undoJerk, 0},
      {"the frames as they are", shiftedFrames(60, [](int) { return 0.0; }), 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RangeShake> ranges =
        measureRangeShake(camera, c.outputToFrame, kWidth, kHeight, 30);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].first, 0);
    EXPECT_EQ(ranges[0].last, 29);
    EXPECT_EQ(ranges[1].first, 30);
    EXPECT_EQ(ranges[1].last, 59);
    // Second differences of 4 px at frames 1 to 29 (frame 0 has no neighbour before it).
    EXPECT_NEAR(ranges[0].input, 4, 1e-9);
    EXPECT_NEAR(ranges[0].output, c.firstOutput, 1e-9);
    // Frame 30 sees the jerk of frame 29 (2 px); the rest is a steady pan.
    EXPECT_NEAR(ranges[1].input, 2.0 / 29, 1e-9);
  }
}

TEST(RangeShakeTest, NotSteadierWhenTheOutputShakesAsMuchOrMore) {
  struct Case {
    double input, output;
    bool notSteadier;
  };
  for (const Case& c : std::vector<Case>{{1, 0.5, false},
                                         {1, 1, true},
                                         {0.2, 0.3, true},
                                         {0, 0.5 * kStillShake, false},
                                         {0, 0, false}}) {
    RangeShake range;
    range.input = c.input;
    range.output = c.output;
    EXPECT_EQ(notSteadier(range), c.notSteadier) << c.input << " against " << c.output;
  }
}

TEST(RangeShakeTest, ShorterLastRangeAndBadArguments) {
  const auto still = shiftedFrames(7, [](int) { return 0.0; });
  const std::vector<RangeShake> ranges = measureRangeShake(still, still, kWidth, kHeight, 3);
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[2].first, 6);
  EXPECT_EQ(ranges[2].last, 6);
  EXPECT_EQ(ranges[2].input, 0);
  EXPECT_EQ(thrownMessage([&] { measureRangeShake(still, {}, kWidth, kHeight, 3); }),
            "ERROR : range shake: 7 camera transforms for 0 output warps");
  EXPECT_EQ(thrownMessage([&] { measureRangeShake(still, still, kWidth, kHeight, 0); }),
            "ERROR : range shake: ranges of 0 frames");
}

// Errors made anew in every frame alternate; a camera's shake, smooth from frame to frame, does
// not; a steady pan has no second difference at all.
TEST(RangeShakeTest, JitterTellsFrameByFrameErrorsFromACameraThatShakes) {
  std::mt19937 random(5);
  std::normal_distribution<double> error(0, 0.5);
  std::vector<double> independent(300);
  for (double& e : independent) e = error(random);
  struct Case {
    const char* name;
    std::vector<Homography> camera;
    double cornerShake;      // expected, to within a tenth
    double lowest, highest;  // bounds of the correlation
  };
  const std::vector<Case> cases = {
      {"a steady pan", shiftedFrames(300, [](int t) { return 2.5 * t; }), 0, 0, 0},
      {"registration errors on a pan",
       shiftedFrames(300, [&](int t) { return 2.5 * t + independent[t]; }),
       0.5 * std::sqrt(6.0 * 2 / M_PI), -0.75, -0.58},
      {"a camera swaying by 4 px every 20 frames",
       shiftedFrames(300, [](int t) { return 4 * std::sin(2 * M_PI * t / 20); }),
       4 * std::pow(2 * M_PI / 20, 2) * 2 / M_PI, 0.9, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MotionJitter jitter = measureJitter(c.camera, kWidth, kHeight, 0, 299);
    EXPECT_NEAR(jitter.cornerShake, c.cornerShake, 0.1);
    EXPECT_GE(jitter.correlation, c.lowest);
    EXPECT_LE(jitter.correlation, c.highest);
  }
}

TEST(RangeShakeTest, JitterOfARotationIsMeasuredAtTheCorners) {
  // Rolling back and forth by 0.01 radian about the top-left corner: the opposite corner, 400 px
  // away, moves by 4 px a frame, alternately; the top-left corner does not move.
  std::vector<Homography> camera(40);
  for (int t = 0; t < 40; t++) {
    const double angle = t % 2 ? 0.01 : 0;
    camera[t].mat()(0, 0) = camera[t].mat()(1, 1) = std::cos(angle);
    camera[t].mat()(0, 1) = -std::sin(angle);
    camera[t].mat()(1, 0) = std::sin(angle);
  }
  const MotionJitter jitter = measureJitter(camera, kWidth, kHeight, 0, 39);
  const double far = std::hypot(kWidth - 1, kHeight - 1);
  const double corners = (0 + kWidth - 1 + kHeight - 1 + far) / 4;
  EXPECT_NEAR(jitter.cornerShake, 2 * 0.01 * corners, 0.01 * corners * 0.01);
  EXPECT_NEAR(jitter.correlation, -1, 0.03);
  // Too few frames for a second difference, or for two.
  EXPECT_EQ(measureJitter(camera, kWidth, kHeight, 0, 0).cornerShake, 0);
  EXPECT_EQ(measureJitter(camera, kWidth, kHeight, 0, 1).correlation, 0);
}

}  // namespace
