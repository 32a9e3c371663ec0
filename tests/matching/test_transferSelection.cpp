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

// A transform model with a true matrix of that kind, which serves both to build the matches and to
// judge the fits. The name also ends up in the test's name.
struct ModelCase {
  const char* name;
  TransferModel model;
  Eigen::Matrix3d frameToReference;
};

std::vector<ModelCase> modelCases() {
  // Scale 1.01 and a turn of 0.03 radians: a and b must appear as a, b, -b, a for the matrix to
  // remain a similarity.
  const double a = 1.01 * std::cos(0.03), b = 1.01 * std::sin(0.03);
  Eigen::Matrix3d similarity, homography;
  similarity << a, b, -14.0, -b, a, 9.0, 0.0, 0.0, 1.0;
  // The last row makes the third coordinate vary over a 640 x 480 frame from about 0.96 at (0,
  // 480) to 1.08 at (640, 0), so the perspective is real but no point comes near infinity.
  homography << 1.05, 0.04, -20.0, -0.03, 0.97, 11.0, 1.2e-4, -0.8e-4, 1.0;
  return {{"similarity", TransferModel::Similarity, similarity},
          {"homography", TransferModel::Projective, homography}};
}

class PlanarSelectionTest : public testing::TestWithParam<ModelCase> {};

// Runs the epipolar filter and the transfer selection on the same matches, then fits both index
// sets with the same function, so a difference in corner error can only come from which matches
// were chosen.
TEST_P(PlanarSelectionTest, DropsWhatTheEpipolarFilterKeepsAndFitsTheTruth) {
  const ModelCase& c = GetParam();
  const SyntheticMatches planar = planarWithEpipolarOutliers(c.frameToReference, 60, 15, 5);
  const std::set<int> truth(planar.inliers.begin(), planar.inliers.end());

  RandomDraws orsaDraws(17);
  const std::vector<int> kept = orsaKeptIndices(planar.matches, orsaDraws);
  const long keptOutliers =
      std::count_if(kept.begin(), kept.end(), [&](int i) { return truth.count(i) == 0; });
  // Without a kept outlier the final comparison would have nothing to show, so the test stops here
  // if the fixture loses that property.
  ASSERT_GT(keptOutliers, 0) << "the fixture should fool the epipolar filter";

  // A source of its own keeps this selection independent of how many numbers the epipolar filter
  // drew.
  RandomDraws draws(3);
  const TransferSelection selection =
      selectTransferInliers(planar.matches, 640, 480, c.model, draws);
  ASSERT_TRUE(selection.meaningful());
  // The two checks are uneven on purpose: one selected outlier fails the test, while a few lost
  // inliers are tolerated.
  for (int i : selection.inliers) EXPECT_EQ(truth.count(i), 1u) << "outlier " << i << " selected";
  EXPECT_GE(selection.inliers.size(), 55u) << "only the tails of the inliers' noise may be cut";

  const auto fitted = fitFrameToReference(planar.matches, selection.inliers, c.model);
  ASSERT_TRUE(fitted);
  EXPECT_LT(cornerError(*fitted, c.frameToReference, 640, 480), 0.15);
  const auto pulled = fitFrameToReference(planar.matches, kept, c.model);
  ASSERT_TRUE(pulled);
  EXPECT_GT(cornerError(*pulled, c.frameToReference, 640, 480), 0.5)
      << "the kept outliers pull the fit";
}

INSTANTIATE_TEST_SUITE_P(Models, PlanarSelectionTest, testing::ValuesIn(modelCases()),
                         [](const testing::TestParamInfo<ModelCase>& info) {
                           // GoogleTest builds the test name from this string, so each case needs
                           // a distinct name of letters and digits only, without spaces.
                           return info.param.name;
                         });

// The 25 matches of a wide change of viewpoint over a planar scene (graffiti seen head-on and
// from about 40 degrees, 800 x 640): 22 of them fit one homography, with errors of pixels. A fit
// to 21 of them (all but the match at index 23) is a local optimum of refitting that misses the
// homography by tens of pixels at the far corners; the selection must reach the 22 whatever the
// draws.
TEST(TransferSelectionTest, ReachesTheWiderInlierSetOfAWideViewpointChange) {
  // Several matches share a frame point. Indices 4, 5 and 16 all have (286.56, 39.20), but 16 puts
  // it at (774.56, 538.59) in the reference, far from the other two, so it cannot fit along with
  // them.
  const std::vector<Match> matches = {
      {52.5689545, 398.84433, 144.846466, 340.007477},
      {120.049667, 274.56427, 226.149124, 232.597458},
      {98.7535095, 282.019104, 102.416664, 236.01207},
      {288.352905, 377.19635, 303.618896, 367.463379},
      {122.445061, 76.2793579, 286.562775, 39.200573},
      {119.754555, 77.6962051, 286.562775, 39.200573},
      {418.410095, 356.492981, 385.089966, 372.778503},
      {251.886139, 377.133423, 280.463287, 360.417816},
      {288.647614, 377.673492, 303.618896, 367.463379},
      {23.8806133, 480.092896, 102.282898, 417.296295},
      {89.4846039, 521.950562, 134.020966, 470.099365},
      {40.6883965, 552.368347, 98.234726, 494.114044},
      {236.686081, 193.95311, 321.380981, 188.376282},
      {322.696564, 314.584839, 341.154816, 315.959656},
      {45.8456421, 340.689117, 156.177658, 281.563629},
      {72.637207, 488.595886, 134.611221, 436.311005},
      {774.563477, 538.586243, 286.562775, 39.200573},
      {155.899246, 268.73941, 252.464294, 233.864807},
      {128.056915, 508.263733, 165.317322, 465.040649},
      {141.25174, 81.064827, 283.145355, 51.4590607},
      {126.386566, 91.0484848, 283.145355, 51.4590607},
      {170.46933, 90.2744293, 307.829803, 62.3903656},
      {153.427124, 233.448807, 262.443665, 204.347336},
      {695.637634, 239.095596, 552.138733, 321.333099},
      {382.446381, 268.348267, 390.288391, 282.846344},
  };
  // Leaves out the three outliers, 25 - 3 = 22. Index 23 stays in and matters most: its reference
  // x is about 696 while no other inlier exceeds 419, so it alone holds the right side of the
  // homography in place.
  std::set<int> expected;
  for (int i = 0; i < 25; ++i)
    if (i != 2 && i != 16 && i != 19) expected.insert(i);
  // The selection depends on its random samples, so one lucky seed would prove little; each of the
  // hundred must give exactly this set, in whatever order the indices come.
  for (unsigned seed = 1; seed <= 100; ++seed) {
    RandomDraws draws(seed);
    const TransferSelection selection =
        selectTransferInliers(matches, 800, 640, TransferModel::Projective, draws);
    const std::set<int> inliers(selection.inliers.begin(), selection.inliers.end());
    EXPECT_EQ(inliers, expected) << "seed " << seed << ", log10 NFA " << selection.logNfa;
  }
}

TEST(TransferSelectionTest, RandomMatchesAreNotMeaningful) {
  std::mt19937 rng(8);
  std::vector<Match> matches;
  // The two ends of a match are drawn independently, so no transform relates them beyond chance.
  for (int i = 0; i < 40; ++i) matches.push_back(toMatch(randomPixel(rng), randomPixel(rng)));
  for (TransferModel model : {TransferModel::Similarity, TransferModel::Projective}) {
    RandomDraws draws(1);
    EXPECT_FALSE(selectTransferInliers(matches, 640, 480, model, draws).meaningful());
  }
}

TEST(TransferSelectionTest, NoMoreMatchesThanASampleGiveNoSelection) {
  // Four point pairs already determine a homography, which leaves no further match to support or
  // contradict it.
  const std::vector<Match> four(4, Match{10, 20, 30, 40});
  RandomDraws draws(1);
  const TransferSelection selection =
      selectTransferInliers(four, 640, 480, TransferModel::Projective, draws);
  EXPECT_TRUE(selection.inliers.empty());
  EXPECT_FALSE(selection.meaningful());
}

// Matches that pin down no transform (every point the same) give no fit rather than a wrong one.
TEST(TransferSelectionTest, DegenerateMatchesGiveNoFit) {
  // Six matches are enough in number for either model, so it is their positions that rule out a
  // fit: a similarity needs two distinct points and a homography four.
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
  // The first two numbers of a match are the reference point and the last two the frame point. The
  // shift takes (10, 20) to (13, 16), which is exact here and off by (3, 4) in the next check.
  EXPECT_DOUBLE_EQ(transferError(shift, Match{13.0f, 16.0f, 10.0f, 20.0f}), 0.0);
  EXPECT_DOUBLE_EQ(transferError(shift, Match{16.0f, 20.0f, 10.0f, 20.0f}), 9.0 + 16.0);
  libNumerics::Homography horizon;
  // The third coordinate is -0.1 * 10 + 1 = 0 while the numerators are 10 and 20, so the division
  // gives infinities and not NaN. An infinite error compares as larger than any finite threshold,
  // which a NaN would not.
  horizon.mat()(2, 0) = -0.1;  // x = 10 lies on the line at infinity
  EXPECT_TRUE(std::isinf(transferError(horizon, Match{0, 0, 10.0f, 20.0f})));
}

}  // namespace
