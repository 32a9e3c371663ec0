#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "registration/Bicubic.h"
#include "registration/Reference.h"
#include "registration/Registration.h"

namespace {

TEST(ReferenceTest, WorkingLevelFromWidth) {
  // Each level halves the width, and the rows sit on both sides of the 1600 limit: 1601 needs one
  // halving, 3200 reaches 1600 with one, 3201 needs two.
  for (auto [width, level] : {std::pair{640, 0}, {1600, 0}, {1601, 1}, {3200, 1}, {3201, 2}})
    EXPECT_EQ(workingLevel(width), level) << width;
}

// Flat frames: the level is chosen before any detection.
TEST(ReferenceTest, CoarserLevelsStopAtTheLeastSizeAndAtLevelTwo) {
  struct Case {
    int width, height, coarser, level;
  };
  // Level 1 of 640 by 360 is 320 by 180, which is still allowed; 638 and 358 halve to 319 and 179,
  // which are not. A width of 1920 already works on level 1, so one coarser gives 2 and asking for
  // two more changes nothing.
  for (const Case& c : {Case{640, 360, 1, 1},
                        {638, 360, 1, 0},
                        {640, 358, 1, 0},
                        {160, 120, 1, 0},
                        {640, 360, 0, 0},
                        {1920, 1080, 1, 2},
                        {1920, 1080, 2, 2}}) {
    const CImageNdg flat(c.height, c.width, 90);
    const CImageNdg mask(c.height, c.width, 127);
    EXPECT_EQ(
        prepareReference(flat, mask, countBandLimits(0), ThresholdTuning::Retune, c.coarser).level,
        c.level)
        << c.width << "x" << c.height << " " << c.coarser << " coarser";
  }
}

TEST(ReferenceTest, ThresholdRetuning) {
  const CountBand band0 = countBandLimits(0);
  EXPECT_EQ(band0.lowest, 300);
  EXPECT_EQ(band0.highest, 500);
  // Below the band the threshold scales by count / lowest: 150 / 300 halves it. Above, the
  // expected values fit count / (count - highest): 1000 / 500 = 2, and 501 / 1 = 501.
  EXPECT_EQ(retunedThreshold(10000.f, 150, band0), 5000.f);
  EXPECT_EQ(retunedThreshold(10000.f, 1000, band0), 20000.f);
  EXPECT_NEAR(retunedThreshold(10000.f, 501, band0), 501 * 10000.f, 501 * 10000.f * 1e-6);
  EXPECT_EQ(retunedThreshold(10000.f, 0, band0), 0.f);
  EXPECT_EQ(retunedThreshold(0.f, 0, band0), 0.f) << "a zero threshold stays zero";
  EXPECT_EQ(retunedThreshold(0.f, 9000, band0), 0.f);
  EXPECT_EQ(countBandLimits(2).lowest, 3000);
  EXPECT_EQ(countBandLimits(2).highest, 5000);
}

TEST(ReferenceTest, FeaturelessReferenceEndsWithThresholdZero) {
  const CImageNdg flat(48, 64, 90);
  const CImageNdg mask(48, 64, 127);
  ReferenceState state = prepareReference(flat, mask, countBandLimits(0));
  EXPECT_EQ(state.level, 0);
  // A count of 0 scales the threshold to 0, and preparation has to end there although the band is
  // not reached.
  EXPECT_EQ(state.threshold, 0.f);
  EXPECT_EQ(state.features.size(), 0);
  EXPECT_EQ(state.levelMask.lireHauteur(), 48);
  for (int k = 0; k < mask.lireNbPixels(); ++k) ASSERT_EQ(state.levelMask(k), 127);
}

TEST(ReferenceTest, MaskIsReducedToTheWorkingLevel) {
  // A width of 1700 exceeds 1600, so the reference works on level 1, at 850 by 20.
  const CImageNdg flat(40, 1700, 90);
  CImageNdg mask(40, 1700, 127);
  mask(20, 30) = 0;  // a single excluded pixel vanishes at level 1
  for (int i = 0; i < 40; ++i)
    for (int j = 100; j < 140; ++j) mask(i, j) = 0;  // a wide area survives
  ReferenceState state = prepareReference(flat, mask, countBandLimits(0));
  EXPECT_EQ(state.level, 1);
  ASSERT_EQ(state.levelMask.lireLargeur(), 850);
  ASSERT_EQ(state.levelMask.lireHauteur(), 20);
  EXPECT_NE(state.levelMask(10, 15), 0);
  // Excluded columns 100 to 139 become about 50 to 69 at half size, so 60 lies well inside.
  EXPECT_EQ(state.levelMask(10, 60), 0);
  EXPECT_EQ(state.levelMask(10, 400), 126) << "smoothing 127s lands just below 127, then truncates";
}

// Neighbours differ by 17 + i along a row and 31 + j down a column, never a multiple of 256 at the
// sizes used here, so a shift by one pixel cannot go unnoticed.
CImageNdg patternFrame(int height, int width) {
  CImageNdg frame(height, width, -1);
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j)
      frame(i, j) = static_cast<unsigned char>((i * 31 + j * 17 + i * j) % 256);
  return frame;
}

TEST(WarpTest, IdentityKeepsTheFrameAndBlanksTwoBorderPixels) {
  const CImageNdg frame = patternFrame(12, 15);
  const CImageNdg output = warpFrame(frame, libNumerics::Homography());
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 15; ++j) {
      // Sampling needs positions strictly between 1 and size - 2, which leaves rows 2 to 9 of 12
      // and columns 2 to 12 of 15.
      bool border = i < 2 || i >= 10 || j < 2 || j >= 13;
      EXPECT_EQ(output(i, j), border ? 0 : frame(i, j)) << i << "," << j;
    }
}

TEST(WarpTest, ShiftedContentIsMovedBackAndUncoveredPixelsAreBlack) {
  const CImageNdg frame = patternFrame(12, 20);
  libNumerics::Homography referenceToFrame;
  referenceToFrame.setTrans(3, 0);  // the content moved 3 pixels to the right
  const CImageNdg output = warpFrame(frame, referenceToFrame);
  for (int i = 2; i < 10; ++i) {
    for (int j = 0; j < 20; ++j) {
      // Output columns 0 to 14 read frame columns 3 to 17; from 15 on the source reaches 18 and
      // the pixel stays black.
      bool inside = j + 3 > 1 && j + 3 < 18;
      EXPECT_EQ(output(i, j), inside ? frame(i, j + 3) : 0) << i << "," << j;
    }
  }
}

// The frame with its edge repeated `pad` pixels beyond every side.
CImageNdg edgeRepeated(const CImageNdg& frame, int pad) {
  const int height = frame.lireHauteur();
  const int width = frame.lireLargeur();
  CImageNdg padded(height + 2 * pad, width + 2 * pad);
  for (int i = 0; i < height + 2 * pad; ++i)
    for (int j = 0; j < width + 2 * pad; ++j)
      padded(i, j) = frame(std::clamp(i - pad, 0, height - 1), std::clamp(j - pad, 0, width - 1));
  return padded;
}

// With the edge repeated, a position on the frame samples it as the bicubic of the frame
// extended by its edge does, one within half a pixel beyond the outermost pixels takes theirs,
// and one farther out stays uncovered. Shifts exact in single precision keep the two warps'
// fractions equal.
TEST(WarpTest, RepeatedEdgeSamplesUpToTheFramesEdge) {
  const int height = 12;
  const int width = 20;
  const int pad = 3;
  const CImageNdg frame = patternFrame(height, width);
  const CImageNdg padded = edgeRepeated(frame, pad);
  for (const double dx : {-0.625, -0.375, 0.0, 0.375, 0.625}) {
    libNumerics::Homography referenceToFrame;
    referenceToFrame.setTrans(dx, 0);
    const CImageNdg output = warpFrame(frame, referenceToFrame, 7, FrameEdge::Repeated);
    const CImageNdg extended = warpFrame(padded, referenceToFrame);
    for (int i = 0; i < height; ++i)
      for (int j = 0; j < width; ++j) {
        const double x = j + dx;
        int expected = 7;
        if (x >= 0 && x <= width - 1)
          expected = extended(i + pad, j + pad);
        else if (x >= -0.5 && x <= width - 0.5)
          expected = frame(i, x < 0 ? 0 : width - 1);
        ASSERT_EQ(output(i, j), expected) << "shift " << dx << " at " << i << "," << j;
      }
  }
}

TEST(WarpTest, PositionsThatAreNotNumbersStayBlack) {
  const CImageNdg frame = patternFrame(8, 8);
  libNumerics::Homography degenerate;
  degenerate.mat()(2, 0) = 0.0;
  degenerate.mat()(2, 1) = 0.0;
  degenerate.mat()(2, 2) = 0.0;  // every point maps to infinity or NaN
  for (const FrameEdge edge : {FrameEdge::Uncovered, FrameEdge::Repeated}) {
    const CImageNdg output = warpFrame(frame, degenerate, 0, edge);
    for (int k = 0; k < output.lireNbPixels(); ++k) EXPECT_EQ(output(k), 0);
  }
}

// The warp as a loop over output pixels: one point mapping and one sample each.
CImageNdg pixelByPixelWarp(const CImageNdg& frame,
                           const libNumerics::Homography& referenceToFrame) {
  const int height = frame.lireHauteur();
  const int width = frame.lireLargeur();
  CImageNdg output(height, width, 0);
  for (int k = 0; k < height; ++k) {
    for (int l = 0; l < width; ++l) {
      double x = l;
      double y = k;
      referenceToFrame(x, y);
      // Written as a test for being inside, because NaN fails each comparison and so keeps the 0
      // set above. The upper bounds leave room for the two rows and columns that bicubic sampling
      // reads beyond the position.
      if (y > 1 && y < height - 2 && x > 1 && x < width - 2)
        output(k, l) = InterpolateBicubic(&frame, &y, &x);
    }
  }
  return output;
}

libNumerics::Homography transformOf(std::initializer_list<double> rowMajor) {
  libNumerics::Homography h;
  int k = 0;
  // The comma sequences the increment after the assignment, so both indices use the old k: 5 is
  // row 1, column 2.
  for (double v : rowMajor) h.mat()(k / 3, k % 3) = v, ++k;
  return h;
}

// Row by row, four samples at a time, must give every byte the one-pixel definition gives: on
// odd sizes (short tails), positions that round onto the last sampleable row and column, and a
// horizon crossing the frame (infinite and undefined positions next to valid ones).
TEST(WarpTest, EqualsThePixelByPixelWarp) {
  std::mt19937 random(5);
  // The identity samples columns 2 to 51, 50 per row, which is twelve groups of four and a tail of
  // two.
  CImageNdg frame(37, 54, -1);
  for (int k = 0; k < frame.lireNbPixels(); ++k) frame(k) = static_cast<unsigned char>(random());
  // Subtracting 1e-7 keeps 52 below the limit in double precision, yet it rounds to 52 in single.
  // In the horizon case the divisor 1 - 0.05 * x reaches 0 at column 20 and is negative beyond.
  const std::pair<const char*, libNumerics::Homography> cases[] = {
      {"identity", libNumerics::Homography()},
      {"similarity", transformOf({1.02, -0.05, 3.3, 0.05, 1.02, -2.7, 0, 0, 1})},
      {"zoom out", transformOf({1.3, 0.1, -4.1, -0.1, 1.3, -3.9, 0, 0, 1})},
      {"projective", transformOf({0.97, 0.03, 1.5, -0.02, 1.01, 0.6, 1e-3, -2e-3, 1})},
      {"just below the last column and row", transformOf({1, 0, -1e-7, 0, 1, -1e-7, 0, 0, 1})},
      {"horizon inside", transformOf({1, 0, 0, 0, 1, 0, -0.05, 0, 1})},
  };
  for (const auto& [name, referenceToFrame] : cases) {
    const CImageNdg expected = pixelByPixelWarp(frame, referenceToFrame);
    const CImageNdg output = warpFrame(frame, referenceToFrame);
    // Counted rather than asserted per pixel, so a failing case reports one line instead of up to
    // 1998.
    int differing = 0;
    for (int k = 0; k < frame.lireNbPixels(); ++k) differing += output(k) != expected(k);
    EXPECT_EQ(differing, 0) << name;
  }
}

}  // namespace
