/*
 * Tests the numerical steps behind estimating a fundamental matrix from seven matches: the cubic
 * root finder, the residual table, the residual sort and the seven-point solver. The solver
 * returns two basis matrices and up to three roots, and each candidate is F1 + root * F2, which
 * the residual function then scores against the matches. Points are stored as flat x, y pairs,
 * while matrices use subscripts from 1 to 3, so the tests convert indices when they fill or
 * compare them.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "matching/fundamental.h"
#include "matching/orsa.h"
#include "support/SyntheticMatches.h"

namespace {

// A 1-based 3x3 matrix owned by the test.
class Matrix3 {
 public:
  // Both subscripts run from 1 to 3, and the destructor must pass the same bounds. Copying is
  // deleted because two owners would free the same block twice.
  Matrix3() : m_(onebased::matrix(1, 3, 1, 3)) {}
  ~Matrix3() { onebased::free_matrix(m_, 1, 3, 1, 3); }
  Matrix3(const Matrix3&) = delete;
  Matrix3& operator=(const Matrix3&) = delete;
  float** get() { return m_; }

 private:
  float** m_;
};

// Coefficients start with the constant term: {-6, 11, -6, 1} means t^3 - 6t^2 + 11t - 6. The roots
// are compared by position, so a change in the order of the solver's output fails even if the
// values are right.
struct CubicCase {
  float coeffs[4];
  std::vector<float> roots;  // in the order they are returned
};

class CubicRootsTest : public testing::TestWithParam<CubicCase> {};

TEST_P(CubicRootsTest, ReturnsRealRootsInFormulaOrder) {
  CubicCase row = GetParam();
  float roots[3];
  // Checked first because only as many entries of roots as the returned count are meaningful; the
  // array starts uninitialised.
  ASSERT_EQ(FindCubicRoots(row.coeffs, roots), static_cast<int>(row.roots.size()));
  for (size_t i = 0; i < row.roots.size(); ++i) EXPECT_NEAR(roots[i], row.roots[i], 1e-5) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, CubicRootsTest,
                         testing::Values(CubicCase{{-6, 11, -6, 1}, {1, 3, 2}},  // (t-1)(t-2)(t-3)
                                         CubicCase{{6, -5, -2, 1}, {-2, 3, 1}},  // (t-1)(t+2)(t-3)
                                         CubicCase{{-1, 0, 0, 1}, {1}},
                                         CubicCase{{1, 0, 0, 1}, {-1}}));

TEST(CubicRootsTest, DegenerateCubicsGiveNonFiniteRoots) {
  float roots[3];
  // With no cubic term there is no valid cubic to solve. The function still returns normally, so a
  // caller has to check that the roots are finite.
  float noLeading[4] = {1, 2, 3, 0};
  FindCubicRoots(noLeading, roots);
  EXPECT_FALSE(std::isfinite(roots[0]));
  float tripleZero[4] = {0, 0, 0, 1};  // Q = R = 0
  ASSERT_EQ(FindCubicRoots(tripleZero, roots), 3);
  for (float r : roots) EXPECT_FALSE(std::isfinite(r));
}

TEST(MatcherrornTest, HorizontalEpipolarLinesGiveSquaredVerticalDisparity) {
  Matrix3 F;
  // For a point (x, y, 1) this matrix gives the line (0, -1, y), that is, the horizontal line at
  // height y, so the distance of the matching point is just the difference in y.
  const float rows[3][3] = {{0, 0, 0}, {0, 0, -1}, {0, 1, 0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) F.get()[r + 1][c + 1] = rows[r][c];
  const std::vector<float> pts1 = {0, 10, 5, 20, 9, 30, 1, 40};
  const std::vector<float> pts2 = {7, 13, 2, 20.5f, 3, 28, 8, 41};  // disparities 3, 0.5, 2, 1
  float table[8];
  matcherrorn(F.get(), pts1, pts2, table);
  // The table holds pairs of residual and match index in ascending order of residual: 0.5 squared
  // belongs to match 1, and 3 squared to match 0.
  const float expected[8] = {0.25f, 1, 1, 3, 4, 2, 9, 0};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(table[i], expected[i]) << i;
}

TEST(SortResidualsTest, OrdersWideRangesAndPutsNotANumberLast) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> exponent(-40.0f, 30.0f);
  std::vector<Residual> residuals;
  // The exponents reach below the normal float range, so subnormal values take part too. match
  // keeps the original index, by which a sorted entry is traced back to its value.
  for (int j = 0; j < 1000; ++j) residuals.push_back({std::pow(10.0f, exponent(rng)), j});
  residuals[10].value = residuals[20].value;  // a tie
  residuals[30].value = 0.0f;
  residuals[40].value = NAN;
  residuals[50].value = INFINITY;
  std::vector<Residual> scratch(residuals.size());
  std::vector<Residual> sortedResiduals = residuals;
  sortResiduals(sortedResiduals.data(), scratch.data(), sortedResiduals.size());

  EXPECT_EQ(sortedResiduals.front().match, 30);
  EXPECT_TRUE(std::isnan(sortedResiduals.back().value));
  EXPECT_EQ(sortedResiduals[998].value, INFINITY);
  // Counts each original index, so an entry lost or duplicated by the sort shows up even when the
  // values are in order.
  std::vector<int> seen(residuals.size(), 0);
  for (size_t i = 0; i < sortedResiduals.size(); ++i) {
    const Residual& r = sortedResiduals[i];
    ++seen[static_cast<size_t>(r.match)];
    // The last entry is the NaN, which compares unequal to itself and would fail both checks.
    if (i < 999) {
      EXPECT_EQ(r.value, residuals[static_cast<size_t>(r.match)].value) << i;
      if (i > 0) {
        EXPECT_LE(sortedResiduals[i - 1].value, r.value) << i;
      }
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 1000);
}

TEST(CompfTest, OrdersByFirstFloat) {
  // The second floats are in the opposite order, so a comparison that looked at them would give
  // the wrong sign.
  const float a[2] = {1.0f, 9.0f}, b[2] = {2.0f, 0.0f};
  EXPECT_EQ(compf(a, b), -1);
  EXPECT_EQ(compf(b, a), 1);
  EXPECT_EQ(compf(a, a), 0);
}

// Normalized seven-point samples of a real two-view geometry.
void epipolarPoints(unsigned seed, std::vector<float>& pts1, std::vector<float>& pts2) {
  const SyntheticMatches data = epipolarMatches(7, 0, seed);
  divide_match(data.matches, pts1, pts2);
  for (std::vector<float>* pts : {&pts1, &pts2}) {
    for (size_t i = 0; i < pts->size(); i += 2) {
      (*pts)[i] = ((*pts)[i] - 320.0f) / 554.0f;
      (*pts)[i + 1] = ((*pts)[i + 1] - 240.0f) / 554.0f;
    }
  }
}

TEST(EpipolarTest, SomeRootFitsAllSevenExactCorrespondences) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::vector<float> pts1, pts2;
    epipolarPoints(seed, pts1, pts2);
    int sample[7] = {0, 1, 2, 3, 4, 5, 6};
    float roots[3];
    Matrix3 F1, F2, F;
    // epipolar fills F1 and F2 and returns how many entries of roots are valid. A real cubic has
    // one or three real roots when repeated ones are counted.
    const int count = epipolar(pts1, pts2, sample, roots, F1.get(), F2.get());
    ASSERT_TRUE(count == 1 || count == 3);
    float bestWorst = INFINITY;
    for (int r = 0; r < count; ++r) {
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) F.get()[i][j] = F1.get()[i][j] + roots[r] * F2.get()[i][j];
      float table[14];
      matcherrorn(F.get(), pts1, pts2, table);
      // Seven pairs fill 14 floats in ascending order, so index 12 holds the largest residual. The
      // minimum over the roots then tells whether one candidate fits all seven points at once.
      bestWorst = std::min(bestWorst, table[12]);  // largest of the seven residuals
    }
    EXPECT_LT(bestWorst, 1e-8f) << "seed " << seed;
  }
}

// The solver's basis must be exactly that of a dynamic-size float JacobiSVD with full V.
TEST(EpipolarTest, BasisEqualsDynamicSizeJacobiSvd) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> coord(-0.6f, 0.6f);
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<float> pts1(14), pts2(14);
    for (int i = 0; i < 14; ++i) {
      pts1[i] = coord(rng);
      pts2[i] = coord(rng);
    }
    // With equal points the columns x2*y1 and y2*x1 coincide, as do x2 and x1, and y2 and y1. The
    // rank is then at most 6, and the null space has more directions than the two the solver
    // returns.
    if (trial % 2 == 1) pts2 = pts1;  // rank-deficient systems too
    int sample[7] = {0, 1, 2, 3, 4, 5, 6};
    float roots[3];
    Matrix3 F1, F2;
    epipolar(pts1, pts2, sample, roots, F1.get(), F2.get());

    Eigen::MatrixXf A(7, 9);
    for (size_t k = 0; k < 7; ++k) {
      const float x1 = pts1[2 * k], y1 = pts1[2 * k + 1], x2 = pts2[2 * k], y2 = pts2[2 * k + 1];
      // One row of the equation p2^T F p1 = 0, with the unknowns of F taken row by row, which is
      // why element e goes to row e / 3 and column e % 3 below.
      A.row(static_cast<Eigen::Index>(k)) << x2 * x1, x2 * y1, x2, y2 * x1, y2 * y1, y2, x1, y1,
          1.0f;
    }
    // Full V is needed because a thin V would have seven columns, and the basis is taken from
    // columns 7 and 8.
    const Eigen::JacobiSVD<Eigen::MatrixXf> svd(A, Eigen::ComputeFullV);
    for (int e = 0; e < 9; ++e) {
      // Compared exactly, without a tolerance: a null space has many valid bases, and another
      // choice would change F1, F2 and the roots that go with them.
      ASSERT_EQ(F1.get()[1 + e / 3][1 + e % 3], svd.matrixV()(e, 8)) << "trial " << trial;
      ASSERT_EQ(F2.get()[1 + e / 3][1 + e % 3], svd.matrixV()(e, 7)) << "trial " << trial;
    }
  }
}

}  // namespace
