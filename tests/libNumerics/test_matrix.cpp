/*
 * Pins the behaviour of the dense matrix and vector classes and of the linear solver built on
 * them. Expected values are small enough to work out by hand, and a tolerance of 0 marks results
 * that must be exact. Two kinds of bad input are kept apart: a broken precondition, such as
 * mismatched sizes, aborts with the text of its assertion, while a singular matrix yields
 * non-finite entries from inv() or false from solveLU. The death tests match assertion texts
 * literally, so rewording a condition in the library means changing them too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "libNumerics/matrix.h"
#include "libNumerics/numerics.h"
#include "support/NumericsHelpers.h"

namespace libNumerics {
namespace {

using testing_helpers::assertionFailure;
using testing_helpers::expectMatrixNear;
using testing_helpers::makeMatrix;
using testing_helpers::makeVector;

TEST(MatrixTest, EyeAndReadFollowRowMajorStorage) {
  const matrix<double> I = matrix<double>::eye(3);
  const double expected[] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; i++) EXPECT_EQ(I(i), expected[i]) << i;

  // The source array holds ints, so read must convert elements as it copies them. Element (1, 2)
  // of a 2 x 3 matrix is at index 1 * 3 + 2 = 5.
  const int values[] = {1, 2, 3, 4, 5, 6};
  matrix<double> m(2, 3);
  m.read(values);
  EXPECT_EQ(m(1, 2), 6.0);
  EXPECT_EQ(m(5), 6.0);
  EXPECT_EQ(m(0, 1), 2.0);
  EXPECT_EQ(m.nElements(), 6);
}

TEST(MatrixTest, AssignmentReusesArrayOfSameElementCount) {
  matrix<double> target = makeMatrix(2, 3, {0, 0, 0, 0, 0, 0});
  // The address of element 0 identifies the storage: 2 x 3 and 3 x 2 both hold six elements, so
  // assignment must change the shape without moving the array.
  const double* before = &target(0);
  const matrix<double> tall = makeMatrix(3, 2, {1, 2, 3, 4, 5, 6});
  target = tall;
  EXPECT_EQ(&target(0), before);
  EXPECT_EQ(target.nrow(), 3);
  EXPECT_EQ(target.ncol(), 2);
  EXPECT_EQ(target(2, 1), 6.0);

  // Four elements instead of six, so here the element count changes along with the shape.
  target = makeMatrix(2, 2, {7, 8, 9, 10});
  EXPECT_EQ(target.nrow(), 2);
  EXPECT_EQ(target.ncol(), 2);
  EXPECT_EQ(target(1, 1), 10.0);

  const matrix<double>& same = target;
  target = same;  // self-assignment keeps everything
  EXPECT_EQ(target(0, 0), 7.0);

  matrix<double> copy(target);
  copy(0, 0) = -1;
  EXPECT_EQ(target(0, 0), 7.0) << "copies are deep";
}

TEST(MatrixTest, StructureOperations) {
  // The 99s mark the lower triangle, whose old content symUpper must ignore and replace with the
  // mirrored upper part.
  matrix<double> m = makeMatrix(3, 3, {1, 2, 3, 99, 4, 5, 99, 99, 6});
  m.symUpper();
  expectMatrixNear(m, makeMatrix(3, 3, {1, 2, 3, 2, 4, 5, 3, 5, 6}), 0);

  const matrix<double> r = makeMatrix(2, 3, {1, 2, 3, 4, 5, 6});
  expectMatrixNear(r.t(), makeMatrix(3, 2, {1, 4, 2, 5, 3, 6}), 0);
  expectMatrixNear(r.col(1), makeVector({2, 5}), 0);

  matrix<double> canvas(3, 4);
  canvas = 0.0;
  // The block's top left corner lands on row 1, column 2, both counted from 0, and fills the
  // canvas up to its last row and column.
  canvas.paste(1, 2, makeMatrix(2, 2, {1, 2, 3, 4}));
  expectMatrixNear(canvas, makeMatrix(3, 4, {0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4}), 0);

  matrix<double> rows = r;
  rows.swapRows(0, 1);
  expectMatrixNear(rows, makeMatrix(2, 3, {4, 5, 6, 1, 2, 3}), 0);

  matrix<double> minor(2, 2);
  // Removes row 1 and column 0: rows {1, 2, 3} and {7, 8, 9} remain, and without their first
  // entries they give {2, 3, 8, 9}.
  makeMatrix(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}).sub(minor, 1, 0);
  expectMatrixNear(minor, makeMatrix(2, 2, {2, 3, 8, 9}), 0);

  matrix<double> a = makeMatrix(1, 2, {1, 2});
  matrix<double> b = makeMatrix(2, 1, {3, 4});
  // Remembering where a's data lives lets the check after swap tell an exchange of arrays from an
  // element copy. The shapes must travel with the arrays, since a is 1 x 2 and b is 2 x 1.
  const double* aData = &a(0);
  swap(a, b);
  EXPECT_EQ(&b(0), aData) << "arrays are exchanged, not copied";
  expectMatrixNear(a, makeMatrix(2, 1, {3, 4}), 0);
  expectMatrixNear(b, makeMatrix(1, 2, {1, 2}), 0);
}

TEST(MatrixTest, Arithmetic) {
  const matrix<double> a = makeMatrix(2, 3, {1, 2, 3, 4, 5, 6});
  const matrix<double> b = makeMatrix(3, 2, {7, 8, 9, 10, 11, 12});
  // The first entry is 1*7 + 2*9 + 3*11 = 58.
  expectMatrixNear(a * b, makeMatrix(2, 2, {58, 64, 139, 154}), 0);
  const vector<double> av = a * makeVector({1, 0, -1});
  EXPECT_EQ(av.nrow(), 2);
  expectMatrixNear(av, makeVector({-2, -2}), 0);

  matrix<double> scaled = makeMatrix(1, 3, {5, 7, 10});
  // Pins how the division is carried out: one reciprocal, then a product for each element. The
  // values 5, 7 and 10 are ones where this differs in the last bits from dividing directly, which
  // the EXPECT_NE below confirms.
  scaled /= 3;
  // Multiplication by the reciprocal rounds differently from division here.
  for (int i = 0; i < 3; i++) {
    const double original[] = {5, 7, 10};
    EXPECT_EQ(scaled(i), original[i] * (1.0 / 3));
    EXPECT_NE(scaled(i), original[i] / 3);
  }
  scaled *= 3;
  EXPECT_NEAR(scaled(2), 10, 1e-14);

  const vector<double> u = makeVector({3, 4});
  const vector<double> v = makeVector({1, -1});
  // qnorm is the squared length, 9 + 16, with no square root taken.
  EXPECT_EQ(u.qnorm(), 25);
  expectMatrixNear(u + v, makeVector({4, 3}), 0);
  expectMatrixNear(u - v, makeVector({2, 5}), 0);
  expectMatrixNear(u.diag(), makeMatrix(2, 2, {3, 0, 0, 4}), 0);
  vector<double> filled(3);
  filled = 2.5;
  EXPECT_EQ(filled.qnorm(), 3 * 6.25);
}

TEST(MatrixTest, DeterminantByLaplaceExpansion) {
  EXPECT_EQ(makeMatrix(1, 1, {-4}).det(), -4);
  EXPECT_EQ(makeMatrix(2, 2, {2, 3, 5, 7}).det(), 2 * 7 - 5 * 3);
  EXPECT_EQ(matrix<double>::eye(3).det(), 1);
  // Expanding along the first row: 2 * (3*(-2) - 4*5) + 1 * (1*(-2) - 4*0) = -52 - 2 = -54.
  EXPECT_NEAR(makeMatrix(3, 3, {2, -1, 0, 1, 3, 4, 0, 5, -2}).det(), -54, 1e-12);
  // Order 4 exercises the recursion and the alternating sign.
  EXPECT_NEAR(makeMatrix(4, 4, {1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 5, 6, 0, 0, 7, 8}).det(),
              (4 - 6) * (40 - 42), 1e-12);
}

TEST(MatrixTest, InverseByAdjugate) {
  // Tolerance 0 is possible because the determinant 8 and the cofactors are powers of two or zero,
  // so the divisions do not round.
  expectMatrixNear(makeMatrix(3, 3, {2, 0, 0, 0, 4, 0, 0, 0, 1}).inv(),
                   makeMatrix(3, 3, {0.5, 0, 0, 0, 0.25, 0, 0, 0, 1}), 0);
  expectMatrixNear(makeMatrix(1, 1, {4}).inv(), makeMatrix(1, 1, {0.25}), 0);

  const matrix<double> a = makeMatrix(3, 3, {2, -1, 0, 1, 3, 4, 0, 5, -2});
  expectMatrixNear(a * a.inv(), matrix<double>::eye(3), 1e-14);
  expectMatrixNear(a.inv() * a, matrix<double>::eye(3), 1e-14);
  const matrix<double> b = makeMatrix(2, 2, {1, 2, 3, 4});
  // The determinant is -2 and the adjugate {4, -2, -3, 1}, which gives {-2, 1, 1.5, -0.5}.
  expectMatrixNear(b.inv(), makeMatrix(2, 2, {-2, 1, 1.5, -0.5}), 1e-15);

  // Row 1 is twice row 0, so the determinant is 0. The test asks for at least one infinity or NaN
  // without fixing which entries are affected.
  const matrix<double> singular = makeMatrix(3, 3, {1, 2, 3, 2, 4, 6, 1, 0, 1});
  const matrix<double> inverse = singular.inv();  // no abort
  bool anyNonFinite = false;
  for (int i = 0; i < 9; i++) anyNonFinite |= !std::isfinite(inverse(i));
  EXPECT_TRUE(anyNonFinite);
}

// One linear system A x = B. When solvable is false, expected repeats B, because a failed solve
// must leave the right-hand side as it was.
struct SolveCase {
  const char* name;
  matrix<double> A;
  vector<double> B;
  bool solvable;
  vector<double> expected;
};

TEST(SolveLUTest, CasesTable) {
  // In the badly scaled row 2 is the larger entry of column 0, yet it is tiny beside 100000, so
  // choosing pivots by raw size would differ from choosing them relative to each row. The exact
  // solution is (1, 1): 2 + 100000 = 100002 and 1 + 1 = 2.
  const SolveCase cases[] = {
      {"pivots on a zero diagonal", makeMatrix(2, 2, {0, 1, 1, 0}), makeVector({2, 3}), true,
       makeVector({3, 2})},
      {"3x3 general", makeMatrix(3, 3, {2, -1, 0, 1, 3, 4, 0, 5, -2}), makeVector({-1, 26, 7}),
       true, makeVector({1, 3, 4})},
      {"badly scaled rows", makeMatrix(2, 2, {2, 100000, 1, 1}), makeVector({100002, 2}), true,
       makeVector({1, 1})},
      {"all-zero row", makeMatrix(2, 2, {1, 2, 0, 0}), makeVector({5, 6}), false,
       makeVector({5, 6})},
      {"zero pivot after elimination", makeMatrix(3, 3, {1, 2, 3, 2, 4, 6, 1, 0, 1}),
       makeVector({7, 8, 9}), false, makeVector({7, 8, 9})},
  };
  for (const SolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The two-argument solveLU returns the solution in B, so it works on a copy and c.B stays
    // usable for the second overload below.
    vector<double> B = c.B;
    const matrix<double> Acopy = c.A;
    EXPECT_EQ(solveLU(c.A, B), c.solvable);
    expectMatrixNear(B, c.expected, 1e-12);  // B is left as it was on failure
    expectMatrixNear(c.A, Acopy, 0);

    // X starts with the wrong length on purpose: the three-argument overload must give it the size
    // of B, and on failure it ends up holding B's values.
    vector<double> X(1);
    EXPECT_EQ(solveLU(c.A, c.B, X), c.solvable);
    expectMatrixNear(X, c.expected, 1e-12);
  }
}

TEST(SolveLUTest, TieBetweenPivotRowsKeepsUpperRow) {
  // Both rows scale column 0 to 1. With [1, 0] as pivot x0 = B0 - 0*x1 is B0
  // exactly; with [1, 0.5] as pivot x0 = B(other) - 0.5*x1 rounds to another
  // value. Listing the rows in either order shows which row was taken.
  vector<double> B = makeVector({0.1, 0.7});
  // The rows read x0 = 0.1 and x0 + 0.5*x1 = 0.7, so x1 is about 1.2.
  ASSERT_TRUE(solveLU(makeMatrix(2, 2, {1, 0, 1, 0.5}), B));
  EXPECT_EQ(B(0), 0.1);

  vector<double> swapped = makeVector({0.7, 0.1});
  ASSERT_TRUE(solveLU(makeMatrix(2, 2, {1, 0.5, 1, 0}), swapped));
  // Repeats the last step of back substitution in the same floating-point operations, so equality
  // holds only if the row [1, 0.5] was the pivot.
  EXPECT_EQ(swapped(0), 0.7 - 0.5 * swapped(1));
  EXPECT_NE(swapped(0), 0.1);
}

// Each case pairs a call that breaks one precondition with the text its assertion must print.
// EXPECT_DEATH runs the call in a child process, so the abort does not end the loop. The lambdas
// capture the locals by reference, which is valid because they run before the test returns.
TEST(MatrixDeathTest, PreconditionsAbortWithTheirExpression) {
  struct DeathCase {
    const char* expression;
    std::function<void()> call;
  };
  const matrix<double> m23 = makeMatrix(2, 3, {1, 2, 3, 4, 5, 6});
  const vector<double> v2 = makeVector({1, 2});
  const vector<double> v3 = makeVector({1, 2, 3});
  const DeathCase cases[] = {
      {"m > 0 && n > 0", [] { matrix<double> bad(0, 3); }},
      {"m > 0 && n > 0", [] { vector<double> bad(0); }},
      {"i >= 0 && i < m_rows && j >= 0 && j < m_cols", [&] { (void)m23(2, 0); }},
      {"i >= 0 && i < m_rows && j >= 0 && j < m_cols", [&] { (void)m23(0, -1); }},
      {"i >= 0 && i < nElements()", [&] { (void)m23(6); }},
      {"m_rows == m_cols", [&] { matrix<double>(m23).symUpper(); }},
      {"j >= 0 && j < m_cols", [&] { (void)m23.col(3); }},
      {"i0 >= 0 && i0+m.m_rows <= m_rows && j0 >= 0 && j0+m.m_cols <= m_cols",
       [&] { matrix<double>(m23).paste(1, 0, m23); }},
      {"0 <= i0 && i0 < m_rows && 0 <= i1 && i1 < m_rows",
       [&] { matrix<double>(m23).swapRows(0, 2); }},
      {"m_cols == m.m_rows", [&] { (void)(m23 * m23); }},
      {"m_cols == m.m_rows", [&] { (void)(m23 * v2); }},
      {"this->m_rows == v.m_rows", [&] { (void)(v2 + v3); }},
      {"this->m_rows == v.m_rows", [&] { (void)(v2 - v3); }},
      {"m_rows == m_cols", [&] { (void)m23.det(); }},
      {"m_rows == m_cols", [&] { (void)m23.inv(); }},
      {"A.nrow() == A.ncol()",
       [&] {
         // The length 2 matches the two rows of m23, leaving the non-square matrix as the
         // condition that fails.
         vector<double> b(2);
         solveLU(m23, b);
       }},
  };
  for (const DeathCase& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_DEATH(c.call(), assertionFailure(c.expression));
  }
}

TEST(MatrixDeathTest, DiagnosticNamesFileAndOperation) {
  const matrix<double> m = matrix<double>::eye(2);
  // The pattern accepts any line number but fixes the file name and the member's signature, so
  // renaming either one breaks the match.
  EXPECT_DEATH((void)m.col(2), "matrix\\.tpp:[0-9]+: .*col\\(int\\) const.*: Assertion");
  const vector<double> v = makeVector({1});
  EXPECT_DEATH((void)(v + makeVector({1, 2})), "vector\\.tpp:[0-9]+: .*operator\\+");
}

}  // namespace
}  // namespace libNumerics
