#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
