// The a contrario selection of the matches that the applied transform explains, and its fits.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "matching/orsa.h"
#include "matching/transferSelection.h"
#include "support/CornerError.h"
#include "support/SyntheticMatches.h"

namespace {

// One motion to test: the model handed to the selection and the fit, with the true map from frame
// to reference that the fit must recover.
struct ModelCase {
  const char* name;
  TransferModel model;
  Eigen::Matrix3d frameToReference;
};

std::vector<ModelCase> modelCases() {
  // a and b make a rotation by 0.03 radians times a uniform zoom of 1.01, since a * a + b * b =
  // 1.01 * 1.01.
  const double a = 1.01 * std::cos(0.03), b = 1.01 * std::sin(0.03);
  Eigen::Matrix3d similarity, homography;
  similarity << a, b, -14.0, -b, a, 9.0, 0.0, 0.0, 1.0;
  // The divisor stays positive over a 640 by 480 frame: from about 1 - 0.8e-4 * 479 = 0.96 at the
  // lower left to 1 + 1.2e-4 * 639 = 1.08 at the upper right.
  homography << 1.05, 0.04, -20.0, -0.03, 0.97, 11.0, 1.2e-4, -0.8e-4, 1.0;
  return {{"similarity", TransferModel::Similarity, similarity},
          {"homography", TransferModel::Projective, homography}};
}

class PlanarSelectionTest : public testing::TestWithParam<ModelCase> {};

TEST_P(PlanarSelectionTest, DropsWhatTheEpipolarFilterKeepsAndFitsTheTruth) {
  const ModelCase& c = GetParam();
  const SyntheticMatches planar = planarWithEpipolarOutliers(c.frameToReference, 60, 15, 5);
  const std::set<int> truth(planar.inliers.begin(), planar.inliers.end());

  RandomDraws orsaDraws(17);
  const std::vector<int> kept = orsaKeptIndices(planar.matches, orsaDraws);
  const long keptOutliers =
      std::count_if(kept.begin(), kept.end(), [&](int i) { return truth.count(i) == 0; });
  // Without a kept outlier the last check would have nothing to pull its fit, so the test stops
  // here.
  ASSERT_GT(keptOutliers, 0) << "the fixture should fool the epipolar filter";

  // Separate draws, so the selection does not depend on how many the epipolar filter took.
  RandomDraws draws(3);
  const TransferSelection selection =
      selectTransferInliers(planar.matches, 640, 480, c.model, draws);
  ASSERT_TRUE(selection.meaningful());
  for (int i : selection.inliers) EXPECT_EQ(truth.count(i), 1u) << "outlier " << i << " selected";
  EXPECT_GE(selection.inliers.size(), 55u) << "only the tails of the inliers' noise may be cut";

  const auto fitted = fitFrameToReference(planar.matches, selection.inliers, c.model);
  ASSERT_TRUE(fitted);
  EXPECT_LT(cornerError(*fitted, c.frameToReference, 640, 480), 0.15);
  // Same matches, model and fitting function as above: only the indices differ, so the gap between
  // 0.15 and 0.5 comes from the selection.
  const auto pulled = fitFrameToReference(planar.matches, kept, c.model);
  ASSERT_TRUE(pulled);
  EXPECT_GT(cornerError(*pulled, c.frameToReference, 640, 480), 0.5)
      << "the kept outliers pull the fit";
}

INSTANTIATE_TEST_SUITE_P(Models, PlanarSelectionTest, testing::ValuesIn(modelCases()),
                         [](const testing::TestParamInfo<ModelCase>& info) {
                           // GoogleTest appends this to the test name, so it must be unique and
                           // hold only letters, digits and underscores.
                           return info.param.name;
                         });

TEST(TransferSelectionTest, RandomMatchesAreNotMeaningful) {
  std::mt19937 rng(8);
  std::vector<Match> matches;
  for (int i = 0; i < 40; ++i) matches.push_back(toMatch(randomPixel(rng), randomPixel(rng)));
  for (TransferModel model : {TransferModel::Similarity, TransferModel::Projective}) {
    RandomDraws draws(1);
    EXPECT_FALSE(selectTransferInliers(matches, 640, 480, model, draws).meaningful());
  }
}

TEST(TransferSelectionTest, NoMoreMatchesThanASampleGiveNoSelection) {
  // Four matches determine a homography, which leaves none over to support it.
  const std::vector<Match> four(4, Match{10, 20, 30, 40});
  RandomDraws draws(1);
  const TransferSelection selection =
      selectTransferInliers(four, 640, 480, TransferModel::Projective, draws);
  EXPECT_TRUE(selection.inliers.empty());
  EXPECT_FALSE(selection.meaningful());
}

// Matches that pin down no transform (every point the same) give no fit rather than a wrong one.
TEST(TransferSelectionTest, DegenerateMatchesGiveNoFit) {
  // Six matches exceed the sample of either model, so it is their coincidence, not their number,
  // that must prevent a fit.
  const std::vector<Match> same(6, Match{10, 20, 30, 40});
  const std::vector<int> all = {0, 1, 2, 3, 4, 5};
  for (TransferModel model : {TransferModel::Similarity, TransferModel::Projective}) {
    EXPECT_FALSE(fitFrameToReference(same, all, model));
    EXPECT_FALSE(fitByTransferError(same, all, model));
    EXPECT_FALSE(fitRobustly(same, all, model).solved);
  }
}

TEST(TransferSelectionTest, TransferErrorIsTheSquaredDistanceInTheReference) {
  libNumerics::Homography shift;
  shift.setTrans(3.0, -4.0);
  // The second point is the one mapped: (10, 20) goes to (13, 16), which is the first point.
  // Below, (16, 20) is off by (3, 4).
  EXPECT_DOUBLE_EQ(transferError(shift, Match{13.0f, 16.0f, 10.0f, 20.0f}), 0.0);
  EXPECT_DOUBLE_EQ(transferError(shift, Match{16.0f, 20.0f, 10.0f, 20.0f}), 9.0 + 16.0);
  libNumerics::Homography horizon;
  // The divisor is -0.1 * 10 + 1 = 0, and the error must come out infinite, not NaN.
  horizon.mat()(2, 0) = -0.1;  // x = 10 lies on the line at infinity
  EXPECT_TRUE(std::isinf(transferError(horizon, Match{0, 0, 10.0f, 20.0f})));
}

}  // namespace
