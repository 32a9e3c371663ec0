// A frame aligned against a prepared reference, with and without the epipolar filter before the
// selection under the model.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>

#include "registration/FrameAligner.h"
#include "support/CornerError.h"
#include "support/SyntheticScene.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

TEST(FrameAlignerTest, EitherWayRecoversTheMotion) {
  const SyntheticScene scene(11);
  const CImageNdg reference = renderFrame(scene, libNumerics::Homography(), kHeight, kWidth);
  // The frame sees the scene turned by 2 degrees, zoomed by 3% and shifted.
  const double angle = 2 * std::acos(-1.0) / 180, zoom = 1.03;
  Eigen::Matrix<double, 3, 3, Eigen::RowMajor> frameToReference;
  frameToReference << zoom * std::cos(angle), -zoom * std::sin(angle), 6.5, zoom * std::sin(angle),
      zoom * std::cos(angle), -4.25, 0, 0, 1;
  libNumerics::Homography frameToScene;
  frameToScene.mat().read(frameToReference.data());
  const CImageNdg frame = renderFrame(scene, frameToScene, kHeight, kWidth);
  const CImageNdg noMask(kHeight, kWidth, 127);

  for (const bool filter : {true, false}) {
    SCOPED_TRACE(filter ? "epipolar filter" : "selection alone");
    AlignmentOptions options;
    options.seed = 3;
    options.epipolarFilter = filter;
    const FrameAligner aligner(reference, noMask, options, 0);
    const FrameRegistration r = aligner.align(frame, 2).registration;
    ASSERT_TRUE(r.warped());
    EXPECT_LT(cornerError(r.frameToReference, frameToReference, kWidth, kHeight), 0.1);
    EXPECT_GE(r.inliers, 15);
    if (!filter) {
      EXPECT_EQ(r.keptMatches, r.matches);
    }
  }
}

}  // namespace
