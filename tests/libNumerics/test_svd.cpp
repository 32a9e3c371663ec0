/*
 * Tests the singular value decomposition A = U W V^T mainly through properties that hold for any
 * input, since the signs of singular vectors are not unique. One shared checker verifies shapes,
 * ordering, orthonormality and reconstruction, and tests with known singular values add exact
 * expectations. Failure to converge is reported by an exception. The static helpers and the sort
 * element are tested directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "libNumerics/numerics.h"
#include "support/NumericsHelpers.h"

namespace libNumerics {
namespace {

using testing_helpers::expectMatrixNear;
using testing_helpers::makeMatrix;
using testing_helpers::makeVector;

// A fixed seed makes the values repeatable, so the same arguments give the same matrix in
// different tests.
matrix<double> randomMatrix(int rows, int cols, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-10, 10);
  matrix<double> m(rows, cols);
  for (int i = 0; i < m.nElements(); i++) m(i) = value(rng);
  return m;
}

// The invariants every decomposition must meet: shapes, non-negative
// decreasing W, orthonormal V and U columns for non-zero values, and A back.
void expectValidDecomposition(const matrix<double>& A, const SVD& svd) {
  // U has the shape of A and V is n x n, even for wide matrices. The fatal assertions leave this
  // helper before a wrong size could lead to indexing out of range.
  const int m = A.nrow(), n = A.ncol();
  ASSERT_EQ(svd.U().nrow(), m);
  ASSERT_EQ(svd.U().ncol(), n);
  ASSERT_EQ(svd.V().nrow(), n);
  ASSERT_EQ(svd.V().ncol(), n);
  ASSERT_EQ(svd.W().nrow(), n);
  for (int i = 0; i < n; i++) {
    EXPECT_GE(svd.W()(i), 0) << i;
    if (i > 0) {
      EXPECT_LE(svd.W()(i), svd.W()(i - 1)) << i;
    }
  }
  // Rounding errors grow with the largest singular value, so the tolerance follows it; the floor
  // of 1 keeps it from shrinking to zero for the all-zero matrix.
  const double scale = std::max(1.0, svd.W()(0));
  expectMatrixNear(svd.compose(), A, 1e-13 * scale);
  expectMatrixNear(svd.V().t() * svd.V(), matrix<double>::eye(n), 1e-13);
  // Skips columns of U that belong to negligible values. In the 2 x 4 case U has four columns of
  // length 2, which cannot all be orthonormal.
  const matrix<double> UtU = svd.U().t() * svd.U();
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (svd.W()(i) > 1e-12 * scale && svd.W()(j) > 1e-12 * scale) {
        EXPECT_NEAR(UtU(i, j), i == j ? 1 : 0, 1e-13) << i << "," << j;
      }
}

TEST(SVDTest, DiagonalMatrixSortsValuesAndMovesColumns) {
  const matrix<double> A = makeMatrix(3, 3, {1, 0, 0, 0, 3, 0, 0, 0, 2});
  const SVD svd(A);
  // The values 1, 3, 2 come from columns 0, 1, 2 and are sorted to 3, 2, 1, so the columns of V
  // must follow in the order 1, 2, 0.
  expectMatrixNear(svd.W(), makeVector({3, 2, 1}), 1e-15);
  expectValidDecomposition(A, svd);
  // The largest value came from column 1: V's first column is +-e1.
  EXPECT_NEAR(std::fabs(svd.V()(1, 0)), 1, 1e-15);
  EXPECT_NEAR(std::fabs(svd.V()(2, 1)), 1, 1e-15);
  EXPECT_NEAR(std::fabs(svd.V()(0, 2)), 1, 1e-15);
}

TEST(SVDTest, KnownSingularValues) {
  // [[3, 0], [4, 5]] has singular values sqrt(45) and sqrt(5).
  const SVD svd(makeMatrix(2, 2, {3, 0, 4, 5}));
  // A^T A is [[25, 20], [20, 25]], with eigenvalues 25 + 20 and 25 - 20; the singular values are
  // their square roots.
  EXPECT_NEAR(svd.W()(0), std::sqrt(45.0), 1e-14);
  EXPECT_NEAR(svd.W()(1), std::sqrt(5.0), 1e-14);
}

struct ShapeCase {
  const char* name;
  matrix<double> A;
};

TEST(SVDTest, DecomposesMatricesOfAnyShape) {
  const ShapeCase cases[] = {
      {"4x2", makeMatrix(4, 2, {1, 2, 3, 4, 5, 6, 7, 8})},
      {"random 6x4", randomMatrix(6, 4, 1)},
      {"random 5x5", randomMatrix(5, 5, 2)},
      {"wide 2x4", randomMatrix(2, 4, 3)},
      {"rank one", makeMatrix(3, 3, {1, 2, 3, 2, 4, 6, -1, -2, -3})},
      {"zero column", makeMatrix(3, 3, {1, 0, 2, 3, 0, 4, 5, 0, 7})},
      {"all zero", makeMatrix(2, 2, {0, 0, 0, 0})},
      {"1x1 negative", makeMatrix(1, 1, {-4})},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SVD svd(c.A);
    expectValidDecomposition(c.A, svd);
  }
}

TEST(SVDTest, RankDeficientMatricesHaveZeroTrailingValues) {
  const SVD rankOne(makeMatrix(3, 3, {1, 2, 3, 2, 4, 6, -1, -2, -3}));
  // The matrix is the product of the column (1, 2, -1) and the row (1, 2, 3), so its one non-zero
  // singular value is the product of their lengths, sqrt(6) * sqrt(14).
  EXPECT_NEAR(rankOne.W()(0), std::sqrt(14.0 * 6.0), 1e-13);
  EXPECT_NEAR(rankOne.W()(1), 0, 1e-13);
  EXPECT_NEAR(rankOne.W()(2), 0, 1e-13);
  // Two rows allow a rank of at most 2, yet W has four entries, so the last two must vanish.
  const SVD wide(randomMatrix(2, 4, 3));
  EXPECT_NEAR(wide.W()(2), 0, 1e-13 * wide.W()(0));
  EXPECT_NEAR(wide.W()(3), 0, 1e-13 * wide.W()(0));
}

TEST(SVDTest, NonConvergenceThrows) {
  // A NaN never passes the negligibility test, so no value can split off.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(SVD(makeMatrix(2, 2, {1, nan, 2, 3})), SvdConvergenceError);
  try {
    SVD svd(makeMatrix(2, 2, {nan, 0, 0, 1}));
    FAIL() << "no exception";
  } catch (const NumericsException&) {
  }
}

TEST(SVDTest, Helpers) {
  EXPECT_EQ(SVD::hypot(3, 4), 5);
  EXPECT_EQ(SVD::hypot(-4, 3), 5);
  EXPECT_EQ(SVD::hypot(0, 0), 0);
  EXPECT_EQ(SVD::hypot(0, -2), 2);
  // Squaring 1e200 directly would give infinity, so hypot has to scale its arguments first.
  EXPECT_EQ(SVD::hypot(1e200, 1e200), 1e200 * std::sqrt(2.0));  // no overflow
  // Takes the magnitude of the first argument and the sign of the second, with zero counting as
  // positive.
  EXPECT_EQ(SVD::withSignOf(-2, 0), 2);
  EXPECT_EQ(SVD::withSignOf(2, -1e-300), -2);
  EXPECT_EQ(SVD::withSignOf(-2, -1), -2);

  double x = 1, y = 2;
  // Both results use the old x and y: x becomes 2.2 and y becomes 0.4. Using the new x for y would
  // give a different value.
  SVD::rotate(x, y, 0.6, 0.8);
  EXPECT_DOUBLE_EQ(x, 2 * 0.8 + 1 * 0.6);
  EXPECT_DOUBLE_EQ(y, 2 * 0.6 - 1 * 0.8);

  const vector<double> W = makeVector({1, 5, 3});
  const SVDElement a(W, 0), b(W, 1);
  EXPECT_EQ(b.singularValue, 5);
  EXPECT_EQ(b.column, 1);
  EXPECT_TRUE(b < a) << "larger values sort first";
  EXPECT_FALSE(a < b);
  // std::sort needs a strict ordering, in which no element comes before itself.
  EXPECT_FALSE(a < a);
}

}  // namespace
}  // namespace libNumerics
