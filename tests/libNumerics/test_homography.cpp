/*
 * Checks plane homographies by worked examples: how a point is mapped, how products compose, and
 * how the setters, the inverse and the normalisation fill the matrix. Small builders make the
 * matrices, and calling one replaces a point's coordinates in place with their images, divided by
 * the third coordinate. Exact results are compared with zero tolerance and rounded ones with a
 * small one. Degenerate matrices must yield non-finite values, so callers have to test results for
 * finiteness.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "libNumerics/homography.h"
#include "support/NumericsHelpers.h"

namespace libNumerics {
namespace {

using testing_helpers::expectSameHomography;
using testing_helpers::makeHomography;

Homography translation(double dx, double dy) {
  Homography H;
  H.setTrans(dx, dy);
  return H;
}

Homography zoom(double zx, double zy) {
  Homography H;
  H.setZoom(zx, zy);
  return H;
}

struct MappingCase {
  const char* name;
  Homography H;
  double x, y;
  double expectedX, expectedY;
};

TEST(HomographyTest, MapsPoints) {
  // In the perspective case the third coordinate is 0.001 * 1000 + 1 = 2, so (1000, 50) becomes
  // (500, 25). The two products differ because zooming (1, 1) and then shifting gives 2 + 1 = 3,
  // while shifting first gives (1 + 1) * 2 = 4.
  const MappingCase cases[] = {
      {"identity", Homography(), 5, 7, 5, 7},
      {"translation", translation(2, -3), 1, 1, 3, -2},
      {"zoom", zoom(2, 0.5), 4, 4, 8, 2},
      {"perspective divides by the third coordinate",
       makeHomography({1, 0, 0, 0, 1, 0, 0.001, 0, 1}), 1000, 50, 500, 25},
      {"x is the first coordinate", makeHomography({0, 1, 0, 0, 0, 0, 0, 0, 1}), 3, 9, 9, 0},
      {"A*B applies B first", translation(1, 0) * zoom(2, 2), 1, 1, 3, 2},
      {"B*A applies A first", zoom(2, 2) * translation(1, 0), 1, 1, 4, 2},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.name);
    double x = c.x, y = c.y;
    c.H(x, y);
    EXPECT_DOUBLE_EQ(x, c.expectedX);
    EXPECT_DOUBLE_EQ(y, c.expectedY);
  }
}

// Comparing bit patterns tells -0 from 0 and lets a NaN equal itself, which == on doubles does
// not. The map whose third coordinate is zero needs this, since its column 0 divides 0 by 0.
std::uint64_t bitsOf(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// A row of positions is each of its points mapped on its own, bit for bit: affine maps (whose
// third coordinate is the same everywhere, computed once for the row), unnormalised or with a -0
// there, and a projective one.
TEST(HomographyTest, MapRowIsEachPointMappedOnItsOwn) {
  const Homography maps[] = {
      makeHomography({1.01, -0.02, 3.3, 0.015, 0.99, -7.1, 0, 0, 1}),
      makeHomography({1.01, -0.02, 3.3, 0.015, 0.99, -7.1, -0.0, 0, 0.7}),
      makeHomography({1, 0, 0, 0, 1, 0, 0, -0.0, -0.0}),
      makeHomography({1.01, -0.02, 3.3, 0.015, 0.99, -7.1, 2e-4, -1e-4, 1}),
  };
  constexpr int kWidth = 640;
  std::vector<double> xs(kWidth), ys(kWidth);
  for (const Homography& map : maps)
    for (const double row : {0.0, 17.0, 479.0}) {
      map.mapRow(row, kWidth, xs.data(), ys.data());
      for (int l = 0; l < kWidth; ++l) {
        double x = l, y = row;
        map(x, y);
        ASSERT_EQ(bitsOf(xs[l]), bitsOf(x)) << l << ", " << row;
        ASSERT_EQ(bitsOf(ys[l]), bitsOf(y)) << l << ", " << row;
      }
    }
}

TEST(HomographyTest, SettersStartFromIdentity) {
  // Nines everywhere make any element a setter fails to overwrite show up; likewise setZoom must
  // clear the translation left by setTrans.
  Homography H = makeHomography({9, 9, 9, 9, 9, 9, 9, 9, 9});
  H.setTrans(2, 3);
  expectSameHomography(H, makeHomography({1, 0, 2, 0, 1, 3, 0, 0, 1}), 0);
  H.setZoom(4, 5);
  expectSameHomography(H, makeHomography({4, 0, 0, 0, 5, 0, 0, 0, 1}), 0);
  H.setId();
  expectSameHomography(H, Homography(), 0);
}

TEST(HomographyTest, InverseIsNormalisedAdjugateInverse) {
  // The plain inverse is diag(1, 1, 0.5); dividing by its last element gives diag(2, 2, 1).
  const Homography halve = makeHomography({1, 0, 0, 0, 1, 0, 0, 0, 2});
  const Homography inv = halve.inverse();
  for (int i = 0; i < 9; i++) {
    const double expected[] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
    EXPECT_EQ(inv.mat()(i), expected[i]) << i;
  }

  const double a = 1.2 * std::cos(0.3), b = 1.2 * std::sin(0.3);
  const Homography similarity = makeHomography({a, b, 5, -b, a, -7, 0, 0, 1});
  const Homography back = similarity.inverse();
  EXPECT_NEAR(back.mat()(2, 0), 0, 1e-15);
  EXPECT_NEAR(back.mat()(2, 1), 0, 1e-15);
  EXPECT_EQ(back.mat()(2, 2), 1);
  expectSameHomography(back * similarity, Homography(), 1e-14);
  for (double x : {-100.0, 0.0, 37.5}) {
    double px = x, py = 2 * x + 1;
    similarity(px, py);
    back(px, py);
    EXPECT_NEAR(px, x, 1e-12);
    EXPECT_NEAR(py, 2 * x + 1, 1e-12);
  }

  // The inverse is scaled to end in 1, so the raw product is a multiple of the identity, here
  // 1.0175 / 1.01, about 1.007. It matches only once that factor is divided out.
  const Homography projective = makeHomography({1.1, 0.2, 3, -0.1, 0.9, 4, 1e-3, -2e-3, 1});
  expectSameHomography(projective * projective.inverse(), Homography(), 1e-14);
}

TEST(HomographyTest, NormalizeDividesByLastElement) {
  Homography H = makeHomography({2, 4, 6, 8, 10, 12, 14, 16, 2});
  H.normalize();
  expectSameHomography(H, makeHomography({1, 2, 3, 4, 5, 6, 7, 8, 1}), 0);
  EXPECT_EQ(H.mat()(2, 2), 1);
}

TEST(HomographyTest, DegenerateInputsGiveNonFiniteValuesWithoutAborting) {
  const Homography H = makeHomography({1, 0, 0, 0, 1, 0, 1, 0, 0});
  double x = 0, y = 3;  // third coordinate x + 0 = 0
  H(x, y);
  EXPECT_FALSE(std::isfinite(x) && std::isfinite(y));

  // The second row is twice the first, so the determinant is 0, and so is the cofactor 1 * 4 - 2 *
  // 2 that would become the last element of the inverse.
  const Homography singular = makeHomography({1, 2, 3, 2, 4, 6, 0, 0, 1});
  const Homography inv = singular.inverse();
  EXPECT_FALSE(std::isfinite(inv.mat()(0, 0)));

  Homography zeroLast = makeHomography({1, 0, 0, 0, 1, 0, 0, 0, 0});
  zeroLast.normalize();
  EXPECT_FALSE(std::isfinite(zeroLast.mat()(0, 0)));
}

}  // namespace
}  // namespace libNumerics
