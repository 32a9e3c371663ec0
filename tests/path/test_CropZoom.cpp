/*
 * Checks the least zoom that keeps every output pixel inside its input frame, and the count of
 * pixels left outside. Simple shifts and a rotation have closed-form answers; for jittered and
 * perspective maps the reference is uncoveredByMapping, which maps each pixel in turn and shares
 * no shortcut with the code under test. The margin passed to both sides of a comparison must be
 * the same, because it shrinks the area that counts as covered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "path/CropZoom.h"
#include "support/NumericsHelpers.h"
#include "support/SyntheticCameraPath.h"

namespace {

using libNumerics::Homography;
using libNumerics::testing_helpers::makeHomography;

// Odd sizes put the centre on a pixel: (50, 40).
constexpr int kWidth = 101;
constexpr int kHeight = 81;

// Output pixels mapped one by one outside [margin, size - 1 - margin].
std::uint64_t uncoveredByMapping(const Homography& outputToFrame, double margin) {
  std::uint64_t uncovered = 0;
  for (int row = 0; row < kHeight; row++) {
    for (int column = 0; column < kWidth; column++) {
      double x = column, y = row;
      outputToFrame(x, y);
      // Negating the whole test counts a NaN coordinate as uncovered, since every comparison with
      // NaN is false.
      if (!(x >= margin && x <= kWidth - 1 - margin && y >= margin && y <= kHeight - 1 - margin))
        uncovered++;
    }
  }
  return uncovered;
}

Homography shift(double dx, double dy) {
  Homography map;
  map.setTrans(dx, dy);
  return map;
}

TEST(CropZoomTest, LeastZoomOfShiftedFramesHasAKnownValue) {
  // A shift d needs 50 / z + |d| <= 50 - margin across the width.
  const std::vector<Homography> updates = {shift(0, 0), shift(3, 1), shift(-5, 2)};
  // The shift by -5 decides: 50 / z + 5 = 50 gives z = 50 / 45, or 1.11, while the largest
  // vertical shift needs only 40 / 38, or 1.05.
  EXPECT_NEAR(leastCoveringZoom(updates, kWidth, kHeight, 0, 2).zoom, 50.0 / 45, 1e-8);
  EXPECT_NEAR(leastCoveringZoom(updates, kWidth, kHeight, 1, 2).zoom, 50.0 / 44, 1e-8);
}

TEST(CropZoomTest, LeastZoomOfARotationHasAKnownValue) {
  // The output corner (50, 40) / z turned by a must stay within (50, 40).
  const double a = 0.1;
  const std::vector<Homography> updates = {poseAboutCentre({0, 0, a, 1}, kWidth, kHeight)};
  // The first term is the need across the width, about 1.075, and the second the need across the
  // height, about 1.120, so the height decides.
  const double expected = std::max((50 * std::cos(a) + 40 * std::sin(a)) / 50,
                                   (50 * std::sin(a) + 40 * std::cos(a)) / 40);
  EXPECT_NEAR(leastCoveringZoom(updates, kWidth, kHeight, 0, 2).zoom, expected, 1e-8);
}

TEST(CropZoomTest, PastTheCapCountsTheUncoveredPixels) {
  // At zoom 1 a shift by 3 leaves 3 columns out, by -5 five, in every one of the 81 rows.
  const ZoomCoverage coverage =
      leastCoveringZoom({shift(3, 0), shift(-5, 0)}, kWidth, kHeight, 0, 1);
  // The least covering zoom would exceed the cap of 1, so the cap itself comes back and the pixels
  // of both frames are summed.
  EXPECT_EQ(coverage.zoom, 1);
  EXPECT_EQ(coverage.uncoveredPixels, 8u * 81u);
}

TEST(CropZoomTest, ReturnedZoomIsTheLeastThatCovers) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> jitter(-1, 1);
  std::vector<Homography> updates;
  for (int t = 0; t < 20; t++) {
    // Braces make the draws happen left to right, so each one always lands in the same parameter.
    Homography update = poseAboutCentre(
        {4 * jitter(rng), 3 * jitter(rng), 0.03 * jitter(rng), 1 + 0.02 * jitter(rng)}, kWidth,
        kHeight);
    update.mat()(2, 0) = 1e-4 * jitter(rng);
    update.mat()(2, 1) = 1e-4 * jitter(rng);
    updates.push_back(update);
  }
  const ZoomCoverage coverage = leastCoveringZoom(updates, kWidth, kHeight, 1, 2);
  // Strictly between 1 and the cap of 2, so the updates set the zoom and neither limit does.
  ASSERT_GT(coverage.zoom, 1);
  ASSERT_LT(coverage.zoom, 2);
  EXPECT_EQ(coverage.uncoveredPixels, 0u);
  std::uint64_t atZoom = 0, belowZoom = 0;
  for (const Homography& update : updates) {
    atZoom += uncoveredByMapping(outputToFrameAtZoom(update, kWidth, kHeight, coverage.zoom), 1);
    belowZoom += uncoveredByMapping(
        outputToFrameAtZoom(update, kWidth, kHeight, coverage.zoom * (1 - 1e-3)), 1);
  }
  // No tolerance here: a search that ends slightly too low leaves a pixel out, and one that ends
  // over a thousandth too high fails the next check.
  EXPECT_EQ(atZoom, 0u);
  EXPECT_GT(belowZoom, 0u);
}

TEST(CropZoomTest, UncoveredPixelsAgreeWithMappingEachPixel) {
  const std::vector<Homography> maps = {
      shift(2.5, -7.25),
      poseAboutCentre({3, -2, 0.2, 0.9}, kWidth, kHeight),
      makeHomography({1.1, 0.05, -4, -0.03, 0.95, 3, 2e-3, -1e-3, 1}),
      // The line at infinity crosses the output: pixels beyond it are uncovered too.
      makeHomography({1, 0, 0, 0, 1, 0, 0.015, 0, 1}),
  };
  // For the first map at margin 0, columns 0 to 97 and rows 8 to 80 stay inside, so 101 * 81 - 98
  // * 73 = 1027 pixels are uncovered.
  for (const double margin : {0.0, 1.0}) {
    for (std::size_t i = 0; i < maps.size(); i++)
      EXPECT_EQ(uncoveredPixels(maps[i], kWidth, kHeight, margin),
                uncoveredByMapping(maps[i], margin))
          << "map " << i << ", margin " << margin;
  }
}

TEST(CropZoomTest, DegenerateUpdatesCoverNothing) {
  const Homography zero = makeHomography({0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The identity is fully covered at zoom 1.5, so the whole count comes from the zero matrix,
  // which no zoom can help.
  const ZoomCoverage coverage = leastCoveringZoom({Homography(), zero}, kWidth, kHeight, 0, 1.5);
  EXPECT_EQ(coverage.zoom, 1.5);
  EXPECT_EQ(coverage.uncoveredPixels, static_cast<std::uint64_t>(kWidth) * kHeight);
}

}  // namespace
