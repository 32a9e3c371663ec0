/*
 * Checks that phase correlation recovers a known translation between two renderings of one
 * synthetic scene, and reports none when the images share no content. The reference is rendered
 * untransformed and the frame with the shift under test, so the expected answer is known exactly.
 * A correlation is prepared once from the reference and its mask, then asked for the shift of a
 * frame; an empty optional means no shift was found.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "refine/PhaseCorrelation.h"
#include "support/SyntheticScene.h"

namespace {

// The same threshold serves the cases that must find a shift and those that must not, so changing
// it to help one group can break the other.
constexpr double kLeastPeak = 8;

libNumerics::Homography translation(double dx, double dy) {
  libNumerics::Homography h;
  h.setTrans(dx, dy);
  return h;
}

// Width comes first here, while the images and renderFrame take height first; swapping them would
// still compile.
struct ShiftCase {
  const char* name;
  int width, height;  // above 256 wide, the images are correlated reduced
  double dx, dy;
};

class PhaseCorrelationTest : public testing::TestWithParam<ShiftCase> {};

// Frame pixel x shows the reference's x + t: the shift found is t, to less than half a pixel of
// the level correlated (a start the photometric refinement makes precise).
TEST_P(PhaseCorrelationTest, FindsTheShiftOfTheFrameOntoTheReference) {
  const ShiftCase& c = GetParam();
  const SyntheticScene scene(4);
  const CImageNdg reference = renderFrame(scene, libNumerics::Homography(), c.height, c.width);
  const CImageNdg frame = renderFrame(scene, translation(c.dx, c.dy), c.height, c.width);
  const PhaseCorrelation correlation(reference, CImageNdg(c.height, c.width, 127));
  // The 320 pixel wide cases are halved once, the 200 pixel wide ones not at all.
  EXPECT_EQ(correlation.reductions(), c.width > kMaxCorrelationWidth ? 1 : 0);
  const std::optional<CorrelationShift> shift = correlation.shiftOf(frame, kLeastPeak);
  ASSERT_TRUE(shift);
  // The bound is 0.4 pixel of the correlated level, in full-size pixels: 0.4 without reduction,
  // 0.4 * 2 = 0.8 after one.
  const double tolerance = 0.4 * (1 << correlation.reductions());
  EXPECT_NEAR(shift->dx, c.dx, tolerance);
  EXPECT_NEAR(shift->dy, c.dy, tolerance);
}

// Whole, fractional and large shifts, with both signs, on either side of the width at which
// reduction starts.
INSTANTIATE_TEST_SUITE_P(Shifts, PhaseCorrelationTest,
                         testing::Values(ShiftCase{"Whole", 200, 150, 3, -5},
                                         ShiftCase{"SubPixel", 200, 150, -2.4, 1.7},
                                         ShiftCase{"Far", 200, 150, 31.5, 18.25},
                                         ShiftCase{"ReducedSubPixel", 320, 240, 4.6, -3.3},
                                         ShiftCase{"ReducedFar", 320, 240, -40.5, 25}),
                         [](const testing::TestParamInfo<ShiftCase>& info) {
                           // GoogleTest appends this to the test's name, so each must be unique
                           // and free of spaces and punctuation.
                           return std::string(info.param.name);
                         });

TEST(PhaseCorrelationTest, FindsNoShiftWithoutCommonContent) {
  const int width = 200, height = 150;
  const CImageNdg reference =
      renderFrame(SyntheticScene(4), libNumerics::Homography(), height, width);
  const PhaseCorrelation correlation(reference, CImageNdg(height, width, 127));
  // Same size and mask as the reference, but another scene, so only the content can make the match
  // fail.
  const CImageNdg unrelated =
      renderFrame(SyntheticScene(77), libNumerics::Homography(), height, width);
  EXPECT_FALSE(correlation.shiftOf(unrelated, kLeastPeak));
  EXPECT_FALSE(correlation.shiftOf(CImageNdg(height, width, 60), kLeastPeak)) << "a flat frame";
  EXPECT_FALSE(correlation.shiftOf(CImageNdg(height, width - 2, 60), kLeastPeak)) << "another size";
  // A reference without any detail can still be prepared; the lack of a match shows only when a
  // shift is asked for.
  const PhaseCorrelation flat(CImageNdg(height, width, 60), CImageNdg(height, width, 127));
  EXPECT_FALSE(flat.shiftOf(reference, kLeastPeak)) << "a flat reference";
}

}  // namespace
