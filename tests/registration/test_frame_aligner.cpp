// A frame aligned against a prepared reference, with and without the epipolar filter before the
// selection under the model, and first on a coarser level.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "registration/FrameAligner.h"
#include "support/CornerError.h"
#include "support/SyntheticScene.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

using RowMajor3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

// The frame sees the scene turned by 2 degrees, zoomed by 3% and shifted.
RowMajor3 turnedZoomedShifted() {
  // std::acos(-1.0) is pi, so the angle is in radians.
  const double angle = 2 * std::acos(-1.0) / 180, zoom = 1.03;
  RowMajor3 frameToReference;
  frameToReference << zoom * std::cos(angle), -zoom * std::sin(angle), 6.5, zoom * std::sin(angle),
      zoom * std::cos(angle), -4.25, 0, 0, 1;
  return frameToReference;
}

libNumerics::Homography toHomography(const RowMajor3& matrix) {
  libNumerics::Homography h;
  h.mat().read(matrix.data());
  return h;
}

CImageNdg frameOf(const SyntheticScene& scene, const RowMajor3& frameToReference, int height,
                  int width) {
  return renderFrame(scene, toHomography(frameToReference), height, width);
}

TEST(FrameAlignerTest, EitherWayRecoversTheMotion) {
  const SyntheticScene scene(11);
  // Rendered through the identity, so reference pixels are scene coordinates and the transform
  // used for the frame is also the expected answer.
  const CImageNdg reference = renderFrame(scene, libNumerics::Homography(), kHeight, kWidth);
  const RowMajor3 frameToReference = turnedZoomedShifted();
  const CImageNdg frame = frameOf(scene, frameToReference, kHeight, kWidth);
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
      // Without the filter nothing drops matches before the selection under the model, so the two
      // counts agree.
      EXPECT_EQ(r.keptMatches, r.matches);
    }
  }
}

// A frame with enough inliers on the coarser level keeps that registration; one with fewer is
// registered again on the level of its width, exactly as without the coarser level.
TEST(FrameAlignerTest, CoarserLevelFallsBackToTheWidthLevelBelowTheLeastInliers) {
  // The least size that still allows a coarser level: it halves to 320 by 180. On a smaller frame
  // both settings would work on level 0.
  constexpr int width = 640, height = 360;
  const SyntheticScene scene(5);
  const CImageNdg reference = renderFrame(scene, libNumerics::Homography(), height, width);
  const RowMajor3 frameToReference = turnedZoomedShifted();
  const CImageNdg frame = frameOf(scene, frameToReference, height, width);
  const CImageNdg noMask(height, width, 127);
  // Builds a new aligner per call with the same seed, so calls differ only in the two arguments.
  // The level and the registration are returned by value because the aligner ends with the call.
  auto registered = [&](int coarserLevels, int leastCoarseInliers) {
    AlignmentOptions options;
    options.seed = 3;
    options.epipolarFilter = false;
    options.coarserLevels = coarserLevels;
    options.leastCoarseInliers = leastCoarseInliers;
    const FrameAligner aligner(reference, noMask, options, 0);
    return std::pair{aligner.reference().level, aligner.align(frame, 2).registration};
  };
  const auto [widthLevel, own] = registered(0, 0);
  // A least count of 0 accepts any number of inliers, so this is the coarse result itself.
  const auto [coarseLevel, coarse] = registered(1, 0);
  ASSERT_EQ(widthLevel, 0);
  ASSERT_EQ(coarseLevel, 1);
  ASSERT_TRUE(own.warped());
  ASSERT_TRUE(coarse.warped());
  EXPECT_LT(cornerError(coarse.frameToReference, frameToReference, width, height), 0.5);
  EXPECT_NE(coarse.keypoints, own.keypoints) << "the levels detect different keypoints";

  // The fixed seed reproduces the coarse registration, so asking for one inlier more than it
  // reached is certain to force the fallback.
  const auto [level, fellBack] = registered(1, coarse.inliers + 1);
  // The level belongs to the prepared reference, so it stays 1 even though this frame was
  // registered again on level 0.
  EXPECT_EQ(level, 1);
  EXPECT_EQ(fellBack.keypoints, own.keypoints);
  EXPECT_EQ(fellBack.inliers, own.inliers);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_EQ(fellBack.frameToReference.mat()(i, j), own.frameToReference.mat()(i, j));
  // The bound is inclusive: exactly the least number of inliers keeps the coarse result.
  const FrameRegistration kept = registered(1, coarse.inliers).second;
  EXPECT_EQ(kept.keypoints, coarse.keypoints);
}

// The direct registration on the pixels, and the keypoints where it cannot register a frame.
struct DirectCase {
  const char* name;
  double degrees;
  double dx, dy;
  bool unrelated;  // the frame shows another scene: no overlap
  bool flat;
  double noise;        // grey levels of Gaussian noise on the frame and the reference
  const char* refine;  // the log's word: "direct", or "off" for the keypoints' registration
  bool warped;
};

class DirectRegistrationTest : public testing::TestWithParam<DirectCase> {};

TEST_P(DirectRegistrationTest, RegistersSmallMotionsOnThePixelsAndFallsBackToKeypoints) {
  const DirectCase& c = GetParam();
  const SyntheticScene scene(11);
  std::mt19937 generator(8);
  std::normal_distribution<double> noise(0, c.noise);
  const auto noisy = [&](double v) { return c.noise > 0 ? v + noise(generator) : v; };
  const CImageNdg reference = renderFrame(scene, libNumerics::Homography(), kHeight, kWidth, noisy);
  const double angle = c.degrees * std::acos(-1.0) / 180;
  const double cx = 0.5 * (kWidth - 1), cy = 0.5 * (kHeight - 1);
  RowMajor3 frameToReference;  // a turn about the centre, then the shift
  frameToReference << std::cos(angle), -std::sin(angle),
      cx - std::cos(angle) * cx + std::sin(angle) * cy + c.dx, std::sin(angle), std::cos(angle),
      cy - std::sin(angle) * cx - std::cos(angle) * cy + c.dy, 0, 0, 1;
  const CImageNdg frame =
      c.flat        ? CImageNdg(kHeight, kWidth, 90)
      : c.unrelated ? renderFrame(SyntheticScene(99), libNumerics::Homography(), kHeight, kWidth)
                    : renderFrame(scene, toHomography(frameToReference), kHeight, kWidth, noisy);
  AlignmentOptions options;
  options.seed = 3;
  options.direct = true;
  const FrameAligner aligner(reference, CImageNdg(kHeight, kWidth, 127), options, 0);
  const FrameAlignment alignment = aligner.align(frame, 2);
  EXPECT_EQ(alignment.refine, c.refine);
  ASSERT_EQ(alignment.registration.warped(), c.warped);
  if (!c.warped) return;
  const bool direct = alignment.refine == std::string(FrameAligner::kDirect);
  EXPECT_EQ(alignment.registration.keypoints == 0, direct);
  EXPECT_LT(cornerError(alignment.registration.frameToReference, frameToReference, kWidth, kHeight),
            (direct ? 0.05 : 0.2) + 0.03 * c.noise);
}

INSTANTIATE_TEST_SUITE_P(
    Motions, DirectRegistrationTest,
    testing::Values(DirectCase{"SubPixelShift", 0, 2.3, -1.6, false, false, 0, "direct", true},
                    // The correlation's shift is exact: the refinement, in noise, only matches it.
                    DirectCase{"WholePixelShift", 0, 4, -2, false, false, 5, "direct", true},
                    DirectCase{"TurnAndShift", -0.9, -5.4, 3.7, false, false, 0, "direct", true},
                    DirectCase{"TurnBeyondReach", 9, 4, 2, false, false, 0, "off", true},
                    DirectCase{"NoOverlap", 0, 0, 0, true, false, 0, "off", false},
                    DirectCase{"FlatFrame", 0, 0, 0, false, true, 0, "off", false}),
    [](const testing::TestParamInfo<DirectCase>& info) { return std::string(info.param.name); });

// A near object moving on its own over a fifth of the view: a frame showing it goes to the
// keypoints, which keep to the larger surface, when parts of the view may not move on their own;
// the same frame without it stays on the pixels.
TEST(DirectRegistrationTest, SomethingElseMovingSendsTheFrameToKeypoints) {
  const SyntheticScene scene(11);
  std::mt19937 generator(8);
  std::normal_distribution<double> noise(0, 1);
  const auto noisy = [&](double v) { return v + noise(generator); };
  const CImageNdg reference = renderFrame(scene, libNumerics::Homography(), kHeight, kWidth, noisy);
  RowMajor3 frameToReference, objectToReference;
  frameToReference << 1, 0, 2.5, 0, 1, -1.5, 0, 0, 1;
  objectToReference << 1, 0, 6, 0, 1, 3, 0, 0, 1;
  const CImageNdg still =
      renderFrame(scene, toHomography(frameToReference), kHeight, kWidth, noisy);
  const CImageNdg near =
      renderFrame(scene, toHomography(objectToReference), kHeight, kWidth, noisy);
  CImageNdg withObject = still;
  for (int row = 60; row < 180; ++row)
    for (int column = 0; column < 130; ++column) withObject(row, column) = near(row, column);

  struct Case {
    const char* name;
    const CImageNdg& frame;
    std::optional<double> mostLocalShift;
    const char* refine;
  };
  for (const Case& c :
       {Case{"rigid, held", still, 0.25, "direct"}, Case{"object, held", withObject, 0.25, "off"},
        Case{"object, free", withObject, std::nullopt, "direct"}}) {
    SCOPED_TRACE(c.name);
    AlignmentOptions options;
    options.seed = 3;
    options.direct = true;
    options.mostLocalShift = c.mostLocalShift;
    const FrameAligner aligner(reference, CImageNdg(kHeight, kWidth, 127), options, 0);
    const FrameAlignment alignment = aligner.align(c.frame, 2);
    EXPECT_EQ(alignment.refine, c.refine);
    EXPECT_LT(
        cornerError(alignment.registration.frameToReference, frameToReference, kWidth, kHeight),
        0.3);
  }

  // Weighed on the view, the two registrations of the frame with the object agree (both keep to
  // the background): a draw, which keeps the preferred one. A rigid frame is not weighed.
  AlignmentOptions options;
  options.seed = 3;
  options.direct = true;
  options.mostLocalShift = 0.25;
  const FrameAligner aligner(reference, CImageNdg(kHeight, kWidth, 127), options, 0);
  using Weighing = FrameAlignment::Weighing;
  struct Weighed {
    const char* name;
    const CImageNdg& frame;
    Surface preferred;
    const char* refine;
    Weighing weighing;
  };
  for (const Weighed& c :
       {Weighed{"object, pixels preferred", withObject, Surface::Pixels, FrameAligner::kDirect,
                Weighing::Draw},
        Weighed{"object, keypoints preferred", withObject, Surface::Keypoints, "off",
                Weighing::Draw},
        Weighed{"rigid", still, Surface::Keypoints, FrameAligner::kDirect, Weighing::None}}) {
    SCOPED_TRACE(c.name);
    const FrameAlignment alignment = aligner.alignWeighed(c.frame, 2, c.preferred);
    EXPECT_EQ(alignment.refine, c.refine);
    EXPECT_EQ(alignment.weighing, c.weighing);
    EXPECT_LT(
        cornerError(alignment.registration.frameToReference, frameToReference, kWidth, kHeight),
        0.3);
  }
}

// An object rich in contrast moving on its own over a fifth of the view: its keypoints outnumber
// the background's, so the keypoints' fit follows it, or settles between the two. The pixels'
// registration keeps to the background, holds over clearly more of the view, and is kept
// whichever registration is preferred: where the object moves a few pixels on its own, and where
// it moves farther, so that the correlation finds the object and its refinement the background.
TEST(DirectRegistrationTest, WeighingKeepsTheRegistrationThatHoldsOverMoreOfTheView) {
  const SyntheticScene background(11, 2, 32);
  const SyntheticScene detail(23, 10, 20);
  RowMajor3 frameToReference;
  frameToReference << 1, 0, 2.5, 0, 1, -1.5, 0, 0, 1;
  const auto withObject = [&](const RowMajor3& backgroundMotion, const RowMajor3& objectMotion) {
    CImageNdg frame = frameOf(background, backgroundMotion, kHeight, kWidth);
    const CImageNdg object = renderFrame(detail, toHomography(objectMotion), kHeight, kWidth,
                                         [](double v) { return 128 + 2 * (v - 128); });
    for (int row = 80; row < 160; ++row)
      for (int column = 100; column < 220; ++column) frame(row, column) = object(row, column);
    return frame;
  };
  const CImageNdg reference = withObject(RowMajor3::Identity(), RowMajor3::Identity());
  AlignmentOptions options;
  options.seed = 3;
  options.direct = true;
  options.mostLocalShift = 0.25;
  const FrameAligner aligner(reference, CImageNdg(kHeight, kWidth, 127), options, 0);
  for (const auto& [dx, dy] : {std::pair{4.5, 1.0}, std::pair{8.0, 4.0}}) {
    SCOPED_TRACE(testing::Message() << "object at " << dx << ", " << dy);
    RowMajor3 objectToReference;
    objectToReference << 1, 0, dx, 0, 1, dy, 0, 0, 1;
    const CImageNdg frame = withObject(frameToReference, objectToReference);
    const FrameRegistration byKeypoints = aligner.alignByKeypoints(frame, 2).registration;
    ASSERT_TRUE(byKeypoints.warped());
    EXPECT_GT(cornerError(byKeypoints.frameToReference, frameToReference, kWidth, kHeight), 1);
    for (const Surface preferred : {Surface::Pixels, Surface::Keypoints}) {
      const FrameAlignment weighed = aligner.alignWeighed(frame, 2, preferred);
      EXPECT_EQ(weighed.refine, FrameAligner::kDirect);
      EXPECT_EQ(weighed.weighing, FrameAlignment::Weighing::PixelsWider);
      EXPECT_LT(
          cornerError(weighed.registration.frameToReference, frameToReference, kWidth, kHeight),
          0.3);
    }
  }
}

}  // namespace
