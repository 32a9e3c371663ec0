// Registration's decision on a frame's matches: the fitted transform when the selection under
// the applied transform supports every match it used, a refit on that selection's inliers when
// outliers pulled it, and no transform when nothing is supported.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include "matching/match.h"
#include "matching/orsa.h"
#include "registration/Registration.h"
#include "support/CornerError.h"
#include "support/SyntheticMatches.h"

namespace {

TEST(ChooseTransformTest, FitPulledByOutliersIsReplacedByARefitOnTheInliers) {
  Eigen::Matrix3d H;
  H << 1.04, 0.03, -18.0, -0.02, 0.98, 9.0, 1e-4, -0.6e-4, 1.0;
  const SyntheticMatches set = planarWithEpipolarOutliers(H, 50, 12, 4);
  // Each step draws from its own generator with a fixed seed, so a change in how many numbers the
  // first selection takes cannot alter the draws of the decision under test.
  RandomDraws orsaDraws(2);
  const std::vector<int> kept = orsaKeptIndices(set.matches, orsaDraws);
  RandomDraws draws(6);
  const FrameRegistration result =
      chooseTransform(set.matches, kept, 640, 480, TransferModel::Projective, draws);
  // Fatal, because the figures below describe a refit and mean little under another treatment.
  ASSERT_EQ(result.treatment, FrameTreatment::Refitted);
  EXPECT_GE(result.inliers, 45) << "a few inliers may fall outside on their noise";
  EXPECT_LE(result.inliers, 50);
  EXPECT_LT(result.rmsError, 0.3);
  EXPECT_LT(cornerError(result.frameToReference, H, 640, 480), 0.15);
}

TEST(ChooseTransformTest, SoundFitStandsBitForBit) {
  Eigen::Matrix3d H;
  // Equal diagonal and opposite off-diagonal terms make this a similarity, so the Similarity model
  // can represent it.
  H << 0.99, 0.02, 7.0, -0.02, 0.99, -5.0, 0.0, 0.0, 1.0;
  SyntheticMatches set = homographyMatches(0, 0, 1);
  std::mt19937 rng(3);
  for (int i = 0; i < 40; ++i) {
    const Eigen::Vector2d p2 = randomPixel(rng);
    // The first point is H applied to the second with no noise added, so H takes frame points to
    // reference points.
    set.matches.push_back(toMatch((H * p2.homogeneous()).hnormalized(), p2));
  }
  RandomDraws orsaDraws(2);
  const std::vector<int> kept = orsaKeptIndices(set.matches, orsaDraws);
  // Fitted separately on the same kept matches as the yardstick. The decision has to return this
  // very fit; a refit, even on the same matches, could differ in the last bits.
  const std::optional<libNumerics::Homography> fitted =
      fitFrameToReference(set.matches, kept, TransferModel::Similarity);
  ASSERT_TRUE(fitted);
  RandomDraws draws(6);
  const FrameRegistration result =
      chooseTransform(set.matches, kept, 640, 480, TransferModel::Similarity, draws);
  ASSERT_EQ(result.treatment, FrameTreatment::Registered);
  // Row and column come from one index: i = 5 is row 1, column 2.
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(result.frameToReference.mat()(i / 3, i % 3), fitted->mat()(i / 3, i % 3)) << i;
}

TEST(ChooseTransformTest, UnrelatedMatchesLeaveTheFrameUnchanged) {
  std::mt19937 rng(8);
  std::vector<Match> matches;
  for (int i = 0; i < 40; ++i) matches.push_back(toMatch(randomPixel(rng), randomPixel(rng)));
  // Keeps all 40 matches without any earlier selection, so the decision alone has to refuse them.
  std::vector<int> kept(matches.size());
  for (size_t i = 0; i < kept.size(); ++i) kept[i] = static_cast<int>(i);
  RandomDraws draws(1);
  const FrameRegistration result =
      chooseTransform(matches, kept, 640, 480, TransferModel::Projective, draws);
  EXPECT_EQ(result.treatment, FrameTreatment::NoSoundTransform);
  EXPECT_FALSE(result.warped());
  EXPECT_EQ(unregisteredWarning("image0007.pgm", result),
            "WARNING : image0007.pgm not registered (no transform fits enough of its 40 "
            "matches); written unchanged");
}

}  // namespace

namespace {

// The RMS distance by which a fit of the model misses every one of the matches.
double rmsOfFit(const std::vector<Match>& matches, TransferModel model) {
  std::vector<int> all(matches.size());
  std::iota(all.begin(), all.end(), 0);
  const std::optional<libNumerics::Homography> fit = fitFrameToReference(matches, all, model);
  return fit ? rmsTransferError(*fit, matches) : -1;
}

// Matches of a plane seen in strong perspective: a similarity misses them by pixels, the
// homography of least error by the noise only. A scatter no plane explains (parallax) leaves the
// homography about as far off as the similarity. Too few matches for a homography give 0.
TEST(ChooseTransformTest, HomographyResidualTellsAPlaneInPerspective) {
  Eigen::Matrix3d H;
  H << 1.02, 0.03, -9.0, -0.02, 0.99, 6.0, 2e-4, -1e-4, 1.0;
  const std::vector<Match> plane = planarWithEpipolarOutliers(H, 80, 0, 5).matches;
  EXPECT_GT(rmsOfFit(plane, TransferModel::Similarity), 2.0);
  EXPECT_LT(homographyRmsError(plane), 0.25);

  std::mt19937 rng(9);
  std::normal_distribution<double> depth(0.0, 3.0);
  std::vector<Match> scattered;
  for (int i = 0; i < 80; ++i) {
    const Eigen::Vector2d p2 = randomPixel(rng);
    scattered.push_back(toMatch(p2 + Eigen::Vector2d(5 + depth(rng), depth(rng)), p2));
  }
  EXPECT_GT(homographyRmsError(scattered), 0.85 * rmsOfFit(scattered, TransferModel::Similarity));

  EXPECT_EQ(homographyRmsError({plane.begin(), plane.begin() + 3}), 0.0);
}

}  // namespace
