// The plain 3 x 3 transforms of the inner loops agree with Homography and invert exactly where
// the arithmetic allows.

#include <gtest/gtest.h>

#include "libNumerics/mat3.h"
#include "support/NumericsHelpers.h"

namespace {

using libNumerics::Mat3;
using libNumerics::testing_helpers::makeHomography;

TEST(Mat3Test, MapsComposesAndInvertsAsHomographyDoes) {
  // The small non-zero bottom row makes the division by the third coordinate matter in the
  // comparison.
  const libNumerics::Homography frameToRef =
      makeHomography({1.02, 0.03, -12.0, -0.025, 0.99, 7.0, 2e-5, -1.5e-5, 1.0});
  const Mat3 m = libNumerics::toMat3(frameToRef);
  double x = 0, y = 0;
  // apply writes to separate outputs, whereas the Homography call below overwrites its arguments.
  libNumerics::apply(m, 100.0, 50.0, x, y);
  double hx = 100.0, hy = 50.0;
  frameToRef(hx, hy);
  EXPECT_DOUBLE_EQ(x, hx);
  EXPECT_DOUBLE_EQ(y, hy);

  const Mat3 refToFrame = libNumerics::inverse(m);
  ASSERT_TRUE(libNumerics::isFinite(refToFrame));
  EXPECT_EQ(refToFrame[8], 1.0);
  const Mat3 identity = libNumerics::multiply(refToFrame, m);
  // The product equals the identity only up to scale, hence the division by its last element; k %
  // 4 == 0 picks the diagonal indices 0, 4 and 8.
  for (int k = 0; k < 9; ++k)
    EXPECT_NEAR(identity[k] / identity[8], k % 4 == 0 ? 1.0 : 0.0, 1e-12) << k;
  const libNumerics::Homography back = libNumerics::toHomography(refToFrame);
  libNumerics::testing_helpers::expectSameHomography(back, frameToRef.inverse(), 1e-12);
}

TEST(Mat3Test, SingularMatricesInvertToZeros) {
  const Mat3 rankOne{1, 2, 3, 2, 4, 6, 3, 6, 9};
  // The inverse is all zeros here, so isFinite also returns false for the zero matrix and one call
  // detects a failed inversion.
  EXPECT_FALSE(libNumerics::isFinite(libNumerics::inverse(rankOne)));
  EXPECT_EQ(libNumerics::inverse(rankOne), Mat3{});
}

}  // namespace
