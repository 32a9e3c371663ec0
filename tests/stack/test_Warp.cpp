#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "libNumerics/cubicKernel.h"
#include "registration/Bicubic.h"
#include "stack/StackFixtures.h"
#include "stack/Warp.h"
#include "support/RandomFrame.h"
#include "support/ThrownMessage.h"

namespace {

libNumerics::Homography translation(double dx, double dy) {
  libNumerics::Homography outputToFrame;
  outputToFrame.setTrans(dx, dy);
  return outputToFrame;
}

// A 16-bit frame spanning 0 .. 65535: blocks of 8 x 8 pixels alternately 0 and 65535, whose
// edges make the Catmull-Rom kernel overshoot both ends of the range.
Frame fullRangeFrame(int width, int height) {
  Frame frame = makeFrame("test", {width, height, SampleType::UInt16});
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) frame.at(y, x) = (x / 8 + y / 8) % 2 ? 0.0f : 65535.0f;
  return frame;
}

TEST(WarpTest, IdentityKeepsEveryCoveredSampleAndTheMargin) {
  const Frame frame = fullRangeFrame(48, 32);
  const Frame warped = warpFrame(frame, libNumerics::Homography(), Border::Black);
  ASSERT_EQ(warped.format, frame.format);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 48; ++x) {
      const bool covered = x >= 2 && x <= 45 && y >= 2 && y <= 29;
      EXPECT_EQ(warped.at(y, x), covered ? frame.at(y, x) : 0.0f) << x << "," << y;
    }
  }
}

// Values near 65535 must come out near 65535: computed in double and clamped, never wrapped
// through a 16-bit type.
TEST(WarpTest, SubPixelShiftOfAFullRange16BitFrameStaysInRangeWithoutWrap) {
  const Frame frame = fullRangeFrame(64, 40);
  const double dx = 0.37;
  const double dy = -0.61;
  const Frame warped = warpFrame(frame, translation(dx, dy), Border::Black);
  int overshootsClamped = 0;
  for (int y = 2; y < 37; ++y) {
    for (int x = 2; x < 61; ++x) {
      const float v = warped.at(y, x);
      ASSERT_TRUE(v >= 0.0f && v <= 65535.0f && v == std::floor(v)) << v;
      // Between four bright samples next to a dark block the kernel overshoots above 65535.
      const int column = static_cast<int>(std::floor(x + dx));
      const int row = static_cast<int>(std::floor(y + dy));
      if (frame.at(row, column) == 65535.0f && frame.at(row, column + 1) == 65535.0f &&
          frame.at(row + 1, column) == 65535.0f && frame.at(row + 1, column + 1) == 65535.0f) {
        EXPECT_EQ(v, 65535.0f) << x << "," << y;
        overshootsClamped += column % 8 == 0 || column % 8 == 6 || row % 8 == 0 || row % 8 == 6;
      }
    }
  }
  EXPECT_GT(overshootsClamped, 0);
  const float highest = *std::max_element(warped.samples.begin(), warped.samples.end());
  EXPECT_GE(highest, 0.99f * 65535.0f);
  EXPECT_LE(highest, 65535.0f);
}

// The 8-bit warp of the stabilizer and the full-depth one on the same 8-bit frame: the same
// covered pixels, and values within one level (single against double precision).
TEST(WarpTest, AgreesWithTheStabilizersEightBitWarp) {
  const int width = 70;
  const int height = 50;
  const CImageNdg image = randomFrame(height, width, 11);
  Frame frame = makeFrame("test", {width, height, SampleType::UInt8});
  for (int k = 0; k < width * height; ++k) frame.samples[k] = image(k);
  libNumerics::Homography outputToFrame;
  outputToFrame.mat()(0, 0) = 1.02;
  outputToFrame.mat()(0, 1) = 0.05;
  outputToFrame.mat()(0, 2) = -3.3;
  outputToFrame.mat()(1, 0) = -0.04;
  outputToFrame.mat()(1, 2) = 2.7;
  outputToFrame.mat()(2, 0) = 1e-4;
  const Frame warped = warpFrame(frame, outputToFrame, Border::Black);

  std::vector<double> xs(width);
  std::vector<double> ys(width);
  std::vector<unsigned char> row(width);
  int covered = 0;
  for (int y = 0; y < height; ++y) {
    outputToFrame.mapRow(y, width, xs.data(), ys.data());
    std::fill(row.begin(), row.end(), 0);
    InterpolateBicubicRow(image, ys.data(), xs.data(), width, row.data());
    for (int x = 0; x < width; ++x) {
      const bool inside = isSampleable(xs[x], ys[x], width, height);
      covered += inside;
      if (inside) {
        EXPECT_NEAR(warped.at(y, x), row[x], 1.0) << x << "," << y;
      } else {
        EXPECT_EQ(warped.at(y, x), 0.0f);
      }
    }
  }
  EXPECT_GT(covered, width * height / 2);
}

// The kernel's value at (x, y) in double precision, rows first, as the warp's contract states it.
double kernelValue(const Frame& frame, double x, double y) {
  const int column = static_cast<int>(std::floor(x));
  const int row = static_cast<int>(std::floor(y));
  double rows[4];
  for (int r = 0; r < 4; ++r) {
    const auto at = [&](int c) {
      return static_cast<double>(frame.at(row - 1 + r, column - 1 + c));
    };
    libNumerics::cubicInterpolate(at(0), at(1), at(2), at(3), x - column, rows[r]);
  }
  double value;
  libNumerics::cubicInterpolate(rows[0], rows[1], rows[2], rows[3], y - row, value);
  return value;
}

struct ExactCase {
  const char* name;
  SampleType type;
  double angleDegrees;
  double dx;  // a shift of exactly half a pixel puts a linear ramp's samples on halves
  double dy;
};

class WarpExactTest : public testing::TestWithParam<ExactCase> {};

// Every covered pixel, whichever path of the warp computed it, is the kernel's double-precision
// value, rounded half away from zero and clamped once for integer frames, untouched for floats.
TEST_P(WarpExactTest, EveryCoveredPixelIsTheKernelValueRoundedOnce) {
  const ExactCase& c = GetParam();
  const int width = 37;  // not a multiple of any vector width
  const int height = 29;
  Frame frame = makeFrame("test", {width, height, c.type});
  std::mt19937 generator(5);
  const double maximum = sampleTypeMaximum(c.type);
  const double range = c.type == SampleType::Float32 ? 1000.0 : maximum;
  std::uniform_int_distribution<int> noise(0, 9);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)  // a ramp of odd steps, and noise on every other row
      frame.at(y, x) = static_cast<float>(
          std::fmod(3.0 * x + (y % 2 ? std::floor(noise(generator) * range / 10) : 0.0), range));
  const double a = c.angleDegrees * std::acos(-1.0) / 180;
  libNumerics::Homography outputToFrame;
  outputToFrame.mat()(0, 0) = std::cos(a);
  outputToFrame.mat()(0, 1) = -std::sin(a);
  outputToFrame.mat()(1, 0) = std::sin(a);
  outputToFrame.mat()(1, 1) = std::cos(a);
  outputToFrame.mat()(0, 2) = c.dx;
  outputToFrame.mat()(1, 2) = c.dy;
  const Frame warped = warpFrame(frame, outputToFrame, Border::Black);
  std::vector<double> xs(width);
  std::vector<double> ys(width);
  int halves = 0;
  for (int y = 0; y < height; ++y) {
    outputToFrame.mapRow(y, width, xs.data(), ys.data());
    for (int x = 0; x < width; ++x) {
      if (!isSampleable(xs[x], ys[x], width, height)) {
        EXPECT_EQ(warped.at(y, x), 0.0f) << x << "," << y;
        continue;
      }
      const double value = kernelValue(frame, xs[x], ys[x]);
      halves += value - std::floor(value) == 0.5;
      const double expected =
          c.type == SampleType::Float32 ? value : std::clamp(std::round(value), 0.0, maximum);
      ASSERT_EQ(warped.at(y, x), static_cast<float>(expected)) << x << "," << y;
    }
  }
  if (c.angleDegrees == 0 && c.type != SampleType::Float32) {
    EXPECT_GT(halves, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, WarpExactTest,
    testing::Values(ExactCase{"Shift8", SampleType::UInt8, 0, 0.5, 0},
                    ExactCase{"Shift16", SampleType::UInt16, 0, 0.5, 0},
                    ExactCase{"Turn16", SampleType::UInt16, 0.8, -1.3, 0.25},
                    ExactCase{"TurnFloat", SampleType::Float32, -0.6, 0.5, 0.25}),
    [](const testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

struct BorderCase {
  const char* name;
  SampleType type;
  Border border;
  bool nanOutside;  // else 0
};

class WarpBorderTest : public testing::TestWithParam<BorderCase> {};

TEST_P(WarpBorderTest, FillsUncoveredPixelsAndKeepsFloatsUnclamped) {
  Frame frame = makeFrame("test", {16, 12, GetParam().type}, 200.0f);
  if (GetParam().type == SampleType::Float32) {
    frame.at(6, 8) = 1e9f;
    frame.at(5, 8) = -7.25f;
  }
  const Frame warped = warpFrame(frame, translation(4.0, 0.0), GetParam().border);
  for (int x = 0; x < 16; ++x) {
    // Output column x samples frame column x + 4: covered for 2 <= x + 4 <= 13.
    const float v = warped.at(6, x);
    if (x <= 9) {
      EXPECT_EQ(v, frame.at(6, x + 4)) << x;
    } else if (GetParam().nanOutside) {
      EXPECT_TRUE(std::isnan(v)) << x;
    } else {
      EXPECT_EQ(v, 0.0f) << x;
    }
  }
  if (GetParam().type == SampleType::Float32) {
    EXPECT_EQ(warped.at(5, 4), -7.25f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WarpBorderTest,
    testing::Values(BorderCase{"Black8", SampleType::UInt8, Border::Black, false},
                    BorderCase{"Black16", SampleType::UInt16, Border::Black, false},
                    BorderCase{"BlackFloat", SampleType::Float32, Border::Black, false},
                    BorderCase{"NanFloat", SampleType::Float32, Border::Nan, true}),
    [](const testing::TestParamInfo<BorderCase>& info) { return std::string(info.param.name); });

TEST(WarpTest, NanBorderIsRefusedForIntegerFrames) {
  const Frame frame = makeFrame("test", {8, 8, SampleType::UInt16});
  EXPECT_EQ(thrownMessage([&] { warpFrame(frame, libNumerics::Homography(), Border::Nan); }),
            "ERROR : warp: the NaN border needs a float frame, not 16-bit");
}

}  // namespace
