#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "stack/StackFixtures.h"
#include "stack/StackReference.h"
#include "stack/Warp.h"
#include "stack/WorkingImage.h"
#include "support/ThrownMessage.h"

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

Frame frameOf(const std::vector<float>& samples, SampleType type = SampleType::Float32) {
  Frame frame = makeFrame("test", {static_cast<int>(samples.size()), 1, type});
  frame.samples = samples;
  return frame;
}

void expectSamples(const Frame& frame, const std::vector<float>& expected) {
  ASSERT_EQ(frame.samples.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    if (std::isnan(expected[k])) {
      EXPECT_TRUE(std::isnan(frame.samples[k])) << k;
    } else {
      EXPECT_FLOAT_EQ(frame.samples[k], expected[k]) << k;
    }
  }
}

// Four aligned frames of four pixels; NaN is a pixel a frame does not cover.
const std::vector<std::vector<float>> kStack{
    {1, 10, kNan, 65535}, {2, 40, kNan, 65535}, {3, 20, 5, 65534}, {10, 30, kNan, 0}};

TEST(StackReferenceTest, MeanAndMedianPerPixelLeaveUncoveredSamplesOut) {
  MeanAccumulator mean;
  MedianAccumulator median;
  for (const std::vector<float>& samples : kStack) {
    mean.add(frameOf(samples));
    median.add(frameOf(samples));
  }
  EXPECT_EQ(mean.frameCount(), 4);
  expectSamples(mean.mean(), {4, 25, 5, 49151});
  expectSamples(median.median(), {2.5f, 25, 5, 65534.5f});

  MedianAccumulator odd;
  for (size_t k = 0; k < 3; ++k) odd.add(frameOf(kStack[k]));
  expectSamples(odd.median(), {2, 20, 5, 65535});

  MeanAccumulator none;
  none.add(frameOf({kNan, 1}));
  expectSamples(none.mean(), {kNan, 1});
}

TEST(StackReferenceTest, RefusesFramesOfAnotherFormatAndEmptyResults) {
  MeanAccumulator mean;
  EXPECT_EQ(thrownMessage([&] { mean.mean(); }), "ERROR : mean: no frame was added");
  mean.add(frameOf({1, 2}, SampleType::UInt16));
  EXPECT_EQ(thrownMessage([&] {
              mean.add(frameOf({1, 2}));
            }),
            "ERROR : mean: a frame of 2 x 1 float among frames of 2 x 1 16-bit");
  MedianAccumulator median;
  median.add(frameOf({1, 2}));
  EXPECT_EQ(thrownMessage([&] {
              median.add(frameOf({1, 2, 3}));
            }),
            "ERROR : median: a frame of 3 x 1 float among frames of 2 x 1 float");
}

struct Normalisation {
  const char* name;
  std::vector<float> samples;
  SampleType type;
  std::vector<int> expected;
};

class WorkingImageTest : public testing::TestWithParam<Normalisation> {};

TEST_P(WorkingImageTest, StretchesTheFramesOwnRangeOntoEightBits) {
  const CImageNdg image = makeWorkingImage(frameOf(GetParam().samples, GetParam().type));
  ASSERT_EQ(image.lireLargeur(), static_cast<int>(GetParam().expected.size()));
  ASSERT_EQ(image.lireHauteur(), 1);
  for (size_t k = 0; k < GetParam().expected.size(); ++k)
    EXPECT_EQ(image(static_cast<int>(k)), GetParam().expected[k]) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WorkingImageTest,
    testing::Values(
        // 127.5 rounds up; the range, not the type's maximum, sets the scale.
        Normalisation{"Dim16Bit", {1000, 2000, 3000, 1001}, SampleType::UInt16, {0, 128, 255, 0}},
        Normalisation{"Full16Bit", {0, 65535, 32768, 257}, SampleType::UInt16, {0, 255, 128, 1}},
        Normalisation{"Constant", {42, 42, 42}, SampleType::UInt16, {0, 0, 0}},
        Normalisation{"FloatWithNanAndInfinities",
                      {-2.0f, kNan, 2.0f, 0.0f, std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()},
                      SampleType::Float32,
                      {0, 0, 255, 128, 255, 0}},
        Normalisation{"AllNan", {kNan, kNan}, SampleType::Float32, {0, 0}}),
    [](const testing::TestParamInfo<Normalisation>& info) { return std::string(info.param.name); });

libNumerics::Homography shift(double dx, double dy) {
  libNumerics::Homography outputToFrame;
  outputToFrame.setTrans(dx, dy);
  return outputToFrame;
}

TEST(CommonAreaTest, KnownColumnShiftsGiveTheExpectedRectangle) {
  // Columns: the identity covers 2 .. 17 of 20, a frame 3 columns on (output x samples frame
  // x + 3) covers 0 .. 14, one 2 columns back covers 4 .. 19; rows 2 .. 9 of 12 for all.
  const PixelRect area = commonArea({shift(0, 0), shift(3, 0), shift(-2, 0)}, 20, 12);
  EXPECT_EQ(area.left, 4);
  EXPECT_EQ(area.width, 11);
  EXPECT_EQ(area.top, 2);
  EXPECT_EQ(area.height, 8);

  const PixelRect rows = commonArea({shift(0, 1.5), shift(0, -0.5)}, 20, 12);
  EXPECT_EQ(rows.top, 2);     // y + 1.5 > 1 from y = 0, y - 0.5 > 1 from y = 2
  EXPECT_EQ(rows.height, 7);  // y + 1.5 < 10 up to y = 8
  EXPECT_EQ(rows.left, 2);
  EXPECT_EQ(rows.width, 16);

  const PixelRect none = commonArea({shift(0, 0), shift(18, 0)}, 20, 12);
  EXPECT_EQ(none.width * none.height, 0);
  EXPECT_EQ(commonArea({}, 20, 12).width, 0);
}

// Against every rectangle of small frames under random similarities, with the documented order
// among equal areas.
TEST(CommonAreaTest, IsTheLargestFullyCoveredRectangle) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> offset(-4.0, 4.0);
  std::uniform_real_distribution<double> angle(-0.15, 0.15);
  const int width = 17;
  const int height = 13;
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<libNumerics::Homography> transforms(3);
    for (libNumerics::Homography& h : transforms) {
      const double a = angle(rng);
      h.mat()(0, 0) = std::cos(a);
      h.mat()(0, 1) = -std::sin(a);
      h.mat()(1, 0) = std::sin(a);
      h.mat()(1, 1) = std::cos(a);
      h.mat()(0, 2) = offset(rng);
      h.mat()(1, 2) = offset(rng);
    }
    std::vector<std::vector<bool>> covered(height, std::vector<bool>(width, true));
    for (const libNumerics::Homography& h : transforms)
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          double fx = x;
          double fy = y;
          h(fx, fy);
          covered[y][x] = covered[y][x] && isSampleable(fx, fy, width, height);
        }
    PixelRect best;
    long long bestArea = 0;
    for (int bottom = 0; bottom < height; ++bottom)
      for (int left = 0; left < width; ++left)
        for (int top = bottom; top >= 0; --top)
          for (int right = width - 1; right >= left; --right) {
            bool full = true;
            for (int y = top; y <= bottom && full; ++y)
              for (int x = left; x <= right && full; ++x) full = covered[y][x];
            const long long area = static_cast<long long>(right - left + 1) * (bottom - top + 1);
            if (full && area > bestArea) {
              bestArea = area;
              best = {left, top, right - left + 1, bottom - top + 1};
            }
          }
    const PixelRect area = commonArea(transforms, width, height);
    EXPECT_EQ(static_cast<long long>(area.width) * area.height, bestArea) << trial;
    EXPECT_EQ(area.left, best.left) << trial;
    EXPECT_EQ(area.top, best.top) << trial;
    EXPECT_EQ(area.width, best.width) << trial;
  }
}

}  // namespace
