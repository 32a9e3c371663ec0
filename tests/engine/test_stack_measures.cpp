#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/common/StackMeasures.h"
#include "engine/stack/StackFiles.h"

namespace {

Frame ramp(int width, int height, double slopeX, double slopeY) {
  Frame frame = makeFrame("test", {width, height, SampleType::Float32});
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) frame.at(y, x) = static_cast<float>(slopeX * x + slopeY * y);
  return frame;
}

TEST(StackMeasuresTest, CrispnessIsTheRootMeanSquareGradientOverTheArea) {
  const PixelRect all{0, 0, 12, 10};
  EXPECT_DOUBLE_EQ(crispness(ramp(12, 10, 3, 4), all), 5);
  EXPECT_DOUBLE_EQ(crispness(ramp(12, 10, 0, 0), all), 0);
  // A step outside the area does not count; a NaN pixel leaves out its neighbours only.
  Frame stepped = ramp(12, 10, 2, 0);
  for (int y = 0; y < 10; ++y) stepped.at(y, 11) = 1000;
  stepped.at(5, 5) = std::numeric_limits<float>::quiet_NaN();
  EXPECT_DOUBLE_EQ(crispness(stepped, {0, 0, 11, 10}), 2);
  // Sharper images score higher: a blurred step has a lower root mean square gradient.
  Frame sharp = makeFrame("test", {12, 3, SampleType::Float32});
  Frame soft = sharp;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 12; ++x) {
      sharp.at(y, x) = x < 6 ? 0.0f : 10.0f;
      soft.at(y, x) = static_cast<float>(std::fmin(10, std::fmax(0, (x - 3.5) * 2)));
    }
  EXPECT_GT(crispness(sharp, {0, 0, 12, 3}), crispness(soft, {0, 0, 12, 3}));
}

TEST(StackMeasuresTest, CorrelationOverCoveredFinitePixels) {
  const Frame reference = ramp(16, 16, 1, 2);
  Frame scaled = reference;
  for (float& v : scaled.samples) v = 30000 + 3 * v;  // a large offset loses no precision
  const PixelRect all{0, 0, 16, 16};
  EXPECT_NEAR(frameCorrelation(scaled, reference, nullptr, all), 1, 1e-12);
  Frame inverted = reference;
  for (float& v : inverted.samples) v = -v;
  EXPECT_NEAR(frameCorrelation(inverted, reference, nullptr, all), -1, 1e-12);
  // Pixels the warp did not cover, or NaN, are left out: garbage there changes nothing.
  libNumerics::Homography shift;
  shift.mat()(0, 2) = 6;  // output x samples the frame at x + 6: columns 10 and beyond uncovered
  Frame partly = scaled;
  for (int y = 0; y < 16; ++y)
    for (int x = 10; x < 16; ++x) partly.at(y, x) = static_cast<float>((x * 7919 + y) % 13);
  partly.at(3, 3) = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NEAR(frameCorrelation(partly, reference, &shift, all), 1, 1e-12);
  EXPECT_EQ(frameCorrelation(ramp(16, 16, 0, 0), reference, nullptr, all), 0);
}

TEST(StackMeasuresTest, VideoLevelsStretchTheFirstFramesRange) {
  Frame frame = ramp(4, 1, 1000, 0);  // 0, 1000, 2000, 3000
  const EightBitLevels levels = EightBitLevels::of(frame);
  EXPECT_EQ(levels.level(0), 0);
  EXPECT_EQ(levels.level(3000), 255);
  EXPECT_EQ(levels.level(1500), 128);
  EXPECT_EQ(levels.level(9000), 255);
  EXPECT_EQ(levels.level(-5), 0);
  EXPECT_EQ(levels.level(std::numeric_limits<float>::quiet_NaN()), 0);
}

}  // namespace
