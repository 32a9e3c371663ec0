#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "matching/orsa.h"
#include "matching/transferOrsa.h"
#include "support/SyntheticMatches.h"

namespace {

// A planar scene: frame points p2 map onto reference points p1 = H p2. The outliers sit on the
// epipolar lines of F = [e]x H^-1 (every inlier satisfies p2^T F p1 = 0 for any epipole e),
// moved 5 to 30 px along them from their true position: an epipolar test cannot reject them.
struct PlanarCase {
  Eigen::Matrix3d frameToReference;
  SyntheticMatches set;
};

Eigen::Vector2d mapped(const Eigen::Matrix3d& H, const Eigen::Vector2d& p) {
  return (H * p.homogeneous()).hnormalized();
}

PlanarCase planarWithEpipolarOutliers(const Eigen::Matrix3d& frameToReference, int inlierCount,
                                      int outlierCount, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.1);
  std::uniform_real_distribution<double> along(5.0, 30.0);
  const Eigen::Vector2d epipole(900.0, -300.0);
  std::vector<Match> inliers, outliers;
  for (int i = 0; i < inlierCount; ++i) {
    const Eigen::Vector2d p2 = randomPixel(rng);
    const Eigen::Vector2d p1 =
        mapped(frameToReference, p2) + Eigen::Vector2d(noise(rng), noise(rng));
    inliers.push_back(toMatch(p1, p2));
  }
  for (int i = 0; i < outlierCount; ++i) {
    const Eigen::Vector2d p2 = randomPixel(rng);
    const Eigen::Vector2d moved = p2 + along(rng) * (p2 - epipole).normalized();
    outliers.push_back(toMatch(mapped(frameToReference, p2), moved));
  }
  return {frameToReference, shuffleIn(inliers, outliers, rng)};
}

// Largest distance between where two transforms put the corners of the 640 x 480 frame.
double cornerDistance(const libNumerics::Homography& estimate, const Eigen::Matrix3d& truth) {
  double largest = 0;
  for (const Eigen::Vector2d& corner : {Eigen::Vector2d(0, 0), Eigen::Vector2d(639, 0),
                                        Eigen::Vector2d(0, 479), Eigen::Vector2d(639, 479)}) {
    double x = corner.x(), y = corner.y();
    estimate(x, y);
    largest = std::max(largest, (Eigen::Vector2d(x, y) - mapped(truth, corner)).norm());
  }
  return largest;
}

struct ModelCase {
  const char* name;
  TransferModel model;
  Eigen::Matrix3d frameToReference;
};

std::vector<ModelCase> modelCases() {
  const double a = 1.01 * std::cos(0.03), b = 1.01 * std::sin(0.03);
  Eigen::Matrix3d similarity, homography;
  similarity << a, b, -14.0, -b, a, 9.0, 0.0, 0.0, 1.0;
  homography << 1.05, 0.04, -20.0, -0.03, 0.97, 11.0, 1.2e-4, -0.8e-4, 1.0;
  return {{"similarity", TransferModel::Similarity, similarity},
          {"homography", TransferModel::Projective, homography}};
}

class PlanarSelectionTest : public testing::TestWithParam<ModelCase> {};

TEST_P(PlanarSelectionTest, DropsWhatTheEpipolarFilterKeepsAndFitsTheTruth) {
  const ModelCase& c = GetParam();
  const PlanarCase planar = planarWithEpipolarOutliers(c.frameToReference, 60, 15, 5);
  const std::set<int> truth(planar.set.inliers.begin(), planar.set.inliers.end());

  RandomDraws orsaDraws(17);
  const std::vector<int> kept = orsaKeptIndices(planar.set.matches, orsaDraws);
  const long keptOutliers =
      std::count_if(kept.begin(), kept.end(), [&](int i) { return truth.count(i) == 0; });
  ASSERT_GT(keptOutliers, 0) << "the fixture should fool the epipolar filter";

  RandomDraws draws(3);
  const TransferSelection selection =
      selectTransferInliers(planar.set.matches, 640, 480, c.model, draws);
  ASSERT_TRUE(selection.meaningful());
  for (int i : selection.inliers) EXPECT_EQ(truth.count(i), 1u) << "outlier " << i << " selected";
  EXPECT_GE(selection.inliers.size(), 55u) << "only the tails of the inliers' noise may be cut";

  libNumerics::Homography fitted;
  ASSERT_TRUE(fitFrameToReference(planar.set.matches, selection.inliers, c.model, fitted));
  EXPECT_LT(cornerDistance(fitted, c.frameToReference), 0.15);
  libNumerics::Homography pulled;
  ASSERT_TRUE(fitFrameToReference(planar.set.matches, kept, c.model, pulled));
  EXPECT_GT(cornerDistance(pulled, c.frameToReference), 0.5) << "the kept outliers pull the fit";
}

INSTANTIATE_TEST_SUITE_P(Models, PlanarSelectionTest, testing::ValuesIn(modelCases()),
                         [](const testing::TestParamInfo<ModelCase>& info) {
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
  const std::vector<Match> four(4, Match{10, 20, 30, 40});
  RandomDraws draws(1);
  const TransferSelection selection =
      selectTransferInliers(four, 640, 480, TransferModel::Projective, draws);
  EXPECT_TRUE(selection.inliers.empty());
  EXPECT_FALSE(selection.meaningful());
}

TEST(TransferSelectionTest, TransferErrorIsTheSquaredDistanceInTheReference) {
  libNumerics::Homography shift;
  shift.setTrans(3.0, -4.0);
  EXPECT_DOUBLE_EQ(transferError(shift, Match{13.0f, 16.0f, 10.0f, 20.0f}), 0.0);
  EXPECT_DOUBLE_EQ(transferError(shift, Match{16.0f, 20.0f, 10.0f, 20.0f}), 9.0 + 16.0);
  libNumerics::Homography horizon;
  horizon.mat()(2, 0) = -0.1;  // x = 10 lies on the line at infinity
  EXPECT_TRUE(std::isinf(transferError(horizon, Match{0, 0, 10.0f, 20.0f})));
}

TEST(RandomDrawsTest, SeededDrawsRepeatRandAfterSrand) {
  for (unsigned seed : {0u, 1u, 12345u, 4294967295u}) {
    RandomDraws draws(seed);
    std::srand(seed);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(draws.next(), std::rand()) << seed << " " << i;
  }
}

TEST(RandomDrawsTest, FrameSeedsDifferAcrossFramesStreamsAndRuns) {
  std::set<unsigned> seeds;
  for (std::uint64_t run : {0ull, 1ull, 2ull})
    for (int frame = 1; frame <= 200; ++frame)
      for (int stream = 0; stream < 2; ++stream) seeds.insert(frameSeed(run, frame, stream));
  EXPECT_EQ(seeds.size(), 3u * 200u * 2u);
  EXPECT_EQ(frameSeed(7, 42, 1), frameSeed(7, 42, 1));
}

TEST(RandomDrawsTest, SortedSampleOfAFullPoolIsEveryElement) {
  RandomDraws draws(9);
  int sample[4];
  drawSortedSample(sample, 4, 4, draws);
  EXPECT_EQ(std::vector<int>(sample, sample + 4), (std::vector<int>{0, 1, 2, 3}));
  for (int i = 0; i < 100; ++i) {
    drawSortedSample(sample, 4, 9, draws);
    EXPECT_TRUE(std::is_sorted(sample, sample + 4));
    EXPECT_EQ(std::set<int>(sample, sample + 4).size(), 4u);
    EXPECT_GE(sample[0], 0);
    EXPECT_LT(sample[3], 9);
  }
}

// Fewer values than the sample would divide by zero and index outside the pool.
TEST(RandomDrawsTest, APoolSmallerThanTheSampleIsRefused) {
  RandomDraws draws(9);
  int sample[4] = {};
  EXPECT_THROW(drawSortedSample(sample, 4, 3, draws), std::invalid_argument);
  EXPECT_THROW(drawSortedSample(sample, 1, 0, draws), std::invalid_argument);
}

}  // namespace
