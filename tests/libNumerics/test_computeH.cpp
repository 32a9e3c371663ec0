/*
 * Tests ComputeH, which fits a transform of a chosen type to weighted point pairs. Pairs enter
 * through add, which accumulates them into sums; compute solves from those sums, writes the
 * homography and returns the total weight, or returns 0 and leaves its argument alone when there
 * is no solution. The sums survive compute, so pairs can be added between calls until clear resets
 * them. Most data come from pairsFrom, which maps random points by a known homography, and further
 * tests check the stages on their own: normalising, the parameter vector, the residual and the
 * precision of individual sums.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "libNumerics/computeH.h"
#include "libNumerics/numerics.h"
#include "support/NumericsHelpers.h"

namespace libNumerics {
namespace {

using testing_helpers::expectSameHomography;
using testing_helpers::makeHomography;
using testing_helpers::makeVector;

const double kPi = 3.14159265358979323846;

struct Pair {
  float x1, y1, x2, y2;
};

// Pairs whose first points are drawn in [-50, 50]^2 and whose second points
// are their images by H, rounded to float as the estimator takes them.
std::vector<Pair> pairsFrom(const Homography& H, int count, unsigned seed) {
  std::mt19937 rng(seed);
  // How this distribution turns random bits into floats is left to the library, so the points for
  // a seed may differ between platforms. Expected values must not depend on particular
  // coordinates.
  std::uniform_real_distribution<float> coordinate(-50, 50);
  std::vector<Pair> pairs;
  for (int i = 0; i < count; i++) {
    const float x = coordinate(rng), y = coordinate(rng);
    // H overwrites its arguments with the image point, so it works on copies while x and y stay
    // available for the pair.
    double X = x, Y = y;
    H(X, Y);
    pairs.push_back({x, y, static_cast<float>(X), static_cast<float>(Y)});
  }
  return pairs;
}

// With the default weight of 1 the total weight equals the number of pairs, which is what the
// callers compare with.
void addAll(ComputeH& estimator, const std::vector<Pair>& pairs, float w = 1) {
  for (const Pair& p : pairs) estimator.add(p.x1, p.y1, p.x2, p.y2, w);
}

// truth has to belong to the family of type, because a fit cannot return a transform outside it.
// tol allows for the second points having been rounded to float.
struct RecoveryCase {
  const char* name;
  ComputeH::Type type;
  Homography truth;
  int pairs;
  double tol;
};

// The 2 x 2 part is a rotation times a scale of sqrt(a^2 + b^2): (cos, sin) gives a pure rotation,
// (2 cos, 2 sin) doubles lengths, and (1, 0) leaves a plain translation.
Homography similarityMatrix(double a, double b, double tx, double ty) {
  return makeHomography({a, b, tx, -b, a, ty, 0, 0, 1});
}

TEST(ComputeHTest, RecoversTheGeneratingTransformOfEveryType) {
  const double c30 = std::cos(kPi / 6), s30 = std::sin(kPi / 6);
  // A projective transform has 8 unknowns and a pair gives 2 equations, so 4 pairs are the minimum
  // and leave no redundancy to average out rounding.
  const RecoveryCase cases[] = {
      {"translation", ComputeH::Translation, similarityMatrix(1, 0, 12.5, -7.25), 10, 1e-5},
      {"euclidean 30 degrees", ComputeH::Euclidean, similarityMatrix(c30, s30, 5, -3), 10, 1e-5},
      {"euclidean 180 degrees", ComputeH::Euclidean, similarityMatrix(-1, 0, 10, 20), 10, 1e-5},
      {"zoom", ComputeH::Zoom, makeHomography({1.5, 0, 5, 0, 1.5, -3, 0, 0, 1}), 10, 1e-5},
      {"zoom xy", ComputeH::ZoomXY, makeHomography({1.5, 0, 5, 0, 0.75, -3, 0, 0, 1}), 10, 1e-5},
      {"similarity 30 degrees", ComputeH::Similarity, similarityMatrix(2 * c30, 2 * s30, 5, -3), 10,
       1e-5},
      {"affine", ComputeH::Affine, makeHomography({1.1, 0.2, 5, -0.3, 0.9, -3, 0, 0, 1}), 10, 1e-5},
      {"projective from 4 pairs", ComputeH::Projective,
       makeHomography({1.1, 0.2, 5, -0.3, 0.9, -3, 1e-3, -5e-4, 1}), 4, 1e-4},
      {"projective from 6 pairs", ComputeH::Projective,
       makeHomography({1.1, 0.2, 5, -0.3, 0.9, -3, 1e-3, -5e-4, 1}), 6, 1e-4},
      {"projective from 10 pairs", ComputeH::Projective,
       makeHomography({0.8, -0.1, 40, 0.05, 1.2, -25, -2e-3, 1e-3, 1}), 10, 1e-4},
  };
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ComputeH estimator(c.type);
    addAll(estimator, pairsFrom(c.truth, c.pairs, 7));
    Homography H;
    // Exact equality holds because small whole weights add up without rounding in float.
    EXPECT_EQ(estimator.compute(H), static_cast<float>(c.pairs));
    expectSameHomography(H, c.truth, c.tol);
    EXPECT_EQ(H.mat()(2, 2), 1);
  }
}

TEST(ComputeHTest, TranslationFromOnePair) {
  ComputeH estimator(ComputeH::Translation);
  estimator.add(1, 2, 4, 6, 1);
  Homography H;
  EXPECT_EQ(estimator.compute(H), 1.0f);
  // The single index runs along the rows, so the translation (4 - 1, 6 - 2) = (3, 4) sits at
  // positions 2 and 5.
  for (int i = 0; i < 9; i++) {
    const double expected[] = {1, 0, 3, 0, 1, 4, 0, 0, 1};
    EXPECT_EQ(H.mat()(i), expected[i]) << i;
  }
}

TEST(ComputeHTest, WeightsPullTheFit) {
  // Two contradicting translations: the weighted mean wins.
  ComputeH estimator(ComputeH::Translation);
  estimator.add(0, 0, 1, 0, 3);
  estimator.add(0, 0, 5, 0, 1);
  Homography H;
  EXPECT_EQ(estimator.compute(H), 4.0f);
  // (3 * 1 + 1 * 5) / 4 = 2, where an unweighted mean would give 3.
  EXPECT_DOUBLE_EQ(H.mat()(0, 2), 2);
}

struct FailureCase {
  const char* name;
  ComputeH::Type type;
  std::vector<Pair> pairs;
};

TEST(ComputeHTest, UnsolvableSystemsReturnZeroAndLeaveHUntouched) {
  // One pair gives 2 equations for the 4 parameters of a similarity. Collinear first points leave
  // an affine map undetermined away from their line, however many pairs are added.
  const FailureCase cases[] = {
      {"projective without pairs", ComputeH::Projective, {}},
      {"projective with coincident first points",
       ComputeH::Projective,
       {{3, 4, 0, 0}, {3, 4, 10, 0}, {3, 4, 0, 10}, {3, 4, 10, 10}, {3, 4, 5, 5}}},
      {"projective with coincident second points",
       ComputeH::Projective,
       {{0, 0, 3, 4}, {10, 0, 3, 4}, {0, 10, 3, 4}, {10, 10, 3, 4}, {5, 5, 3, 4}}},
      {"similarity from one pair", ComputeH::Similarity, {{1, 1, 2, 2}}},
      {"euclidean from one pair", ComputeH::Euclidean, {{1, 1, 2, 2}}},
      {"euclidean without pairs", ComputeH::Euclidean, {}},
      {"affine with collinear points",
       ComputeH::Affine,
       {{0, 0, 1, 1}, {1, 1, 2, 3}, {2, 2, 3, 5}, {3, 3, 4, 7}}},
  };
  // This is neither the identity nor zero, so an H that was reset instead of left alone would show
  // up. The comparison below uses a tolerance of 0.
  const Homography before = makeHomography({2, 0, 1, 0, 2, 1, 0, 0, 1});
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ComputeH estimator(c.type);
    addAll(estimator, c.pairs);
    Homography H = before;
    EXPECT_EQ(estimator.compute(H), 0.0f);
    expectSameHomography(H, before, 0);
  }
}

TEST(ComputeHTest, DeNormalizeRejectsVanishingScale) {
  // t1x = 1 and h20 = -1 make the (2,2) element of H'.Ns zero.
  const ComputeH::Normalization Nt = {0, 0, 1};
  const ComputeH::Normalization Ns = {1, 0, 1};
  // Entries 4 and 5 hold the translation and entries 6 and 7 the start of the last row, so the
  // (2,2) element is -1 * 1 + 0 * 0 + 1 = 0.
  vector<double> p = makeVector({1, 0, 0, 1, 0, 0, -1, 0});
  EXPECT_FALSE(ComputeH::de_normalize(Nt, p, Ns));
  // With h20 = -0.5 that element is 0.5. The x translation is 1 * 1 + 0 = 1 before the division,
  // hence 2 after it.
  vector<double> q = makeVector({1, 0, 0, 1, 0, 0, -0.5, 0});
  EXPECT_TRUE(ComputeH::de_normalize(Nt, q, Ns));
  EXPECT_DOUBLE_EQ(q(4), 2);  // translation of H'.Ns, divided by m = 0.5
}

TEST(ComputeHTest, SumsSurviveComputeAndAcceptMorePairs) {
  ComputeH estimator(ComputeH::Similarity);
  estimator.add(1, 1, 2, 2, 1);
  Homography H;
  // One pair is too few for a similarity. The failed attempt must leave the sums intact, because
  // the next pair is added to them.
  EXPECT_EQ(estimator.compute(H), 0.0f);
  estimator.add(0, 0, 1, 1, 1);
  EXPECT_EQ(estimator.compute(H), 2.0f);
  expectSameHomography(H, similarityMatrix(1, 0, 1, 1), 1e-12);
  Homography again;
  // Solving again from unchanged sums has to give identical values, so a compute that altered the
  // sums would fail here.
  EXPECT_EQ(estimator.compute(again), 2.0f);
  expectSameHomography(again, H, 0);

  estimator.clear();
  EXPECT_EQ(estimator.weight(), 0.0f);
  EXPECT_EQ(estimator.constantTerm(), 0.0);
  EXPECT_EQ(estimator.compute(H), 0.0f);
}

TEST(ComputeHTest, WeightIsTheTotalWeightForEveryType) {
  // The loop relies on the enumerators being consecutive from Translation to Projective, here and
  // in the tests below.
  for (int t = ComputeH::Translation; t <= ComputeH::Projective; t++) {
    SCOPED_TRACE(t);
    ComputeH estimator(static_cast<ComputeH::Type>(t));
    addAll(estimator, pairsFrom(Homography(), 10, 3));
    EXPECT_EQ(estimator.weight(), 10.0f);
    // 0.5 is a power of two, so 10.5 is exact in float and can be compared with EXPECT_EQ.
    estimator.add(1, 2, 3, 4, 0.5f);
    EXPECT_EQ(estimator.weight(), 10.5f);
  }
}

TEST(ComputeHTest, SizeAndRestrict) {
  // Both arrays follow the order of the enumerators. A euclidean transform takes 4 parameters like
  // a similarity, cosine and sine being stored separately.
  const int sizes[] = {2, 4, 3, 4, 4, 6, 8};
  // Restriction steps down to a simpler type: projective, affine, similarity, zoom, translation.
  // Translation maps to itself, so a loop that restricts repeatedly needs its own stop there.
  const ComputeH::Type simpler[] = {
      ComputeH::Translation, ComputeH::Translation, ComputeH::Translation, ComputeH::Zoom,
      ComputeH::Zoom,        ComputeH::Similarity,  ComputeH::Affine};
  for (int t = 0; t <= 6; t++) {
    EXPECT_EQ(ComputeH::size(static_cast<ComputeH::Type>(t)), sizes[t]) << t;
    EXPECT_EQ(ComputeH::restrict(static_cast<ComputeH::Type>(t)), simpler[t]) << t;
  }
  // One past the last enumerator: both functions answer as they do for Projective.
  const auto unknown = static_cast<ComputeH::Type>(7);
  EXPECT_EQ(ComputeH::size(unknown), 8);
  EXPECT_EQ(ComputeH::restrict(unknown), ComputeH::Affine);
}

TEST(ComputeHTest, QErrorOfTheSolution) {
  // Exact data: the residual vanishes up to the rounding of the sums.
  for (int t = ComputeH::Translation; t <= ComputeH::Projective; t++) {
    SCOPED_TRACE(t);
    const ComputeH::Type type = static_cast<ComputeH::Type>(t);
    ComputeH estimator(type);
    // A pure translation belongs to each of the simpler families, so one truth serves them all.
    const Homography truth = type == ComputeH::Projective
                                 ? makeHomography({1.1, 0.2, 5, -0.3, 0.9, -3, 1e-3, -5e-4, 1})
                                 : similarityMatrix(1, 0, 5, -3);
    addAll(estimator, pairsFrom(truth, 10, 11));
    Homography H;
    ASSERT_NE(estimator.compute(H), 0.0f);
    // The residual is what remains after large sums cancel, so it is judged relative to the
    // constant term. Rounding can make it slightly negative, hence fabs.
    EXPECT_LT(std::fabs(estimator.q_error(H)), 1e-6 * estimator.constantTerm());
  }

  // Translation: the weighted sum of squared residuals for any t.
  ComputeH estimator(ComputeH::Translation);
  const Pair pairs[] = {{0, 0, 1, 2}, {3, -1, 5, 0}, {-2, 4, -2, 3}};
  const float weights[] = {1, 2, 0.5f};
  for (int i = 0; i < 3; i++)
    estimator.add(pairs[i].x1, pairs[i].y1, pairs[i].x2, pairs[i].y2, weights[i]);
  // Deliberately not the best fit, since the formula must hold for any translation. The three
  // terms are 1 * 9.25, 2 * 6.25 and 0.5 * 0.25, together 21.875.
  const double tx = 0.5, ty = -1;
  double expected = 0;
  for (int i = 0; i < 3; i++) {
    const double rx = pairs[i].x2 - pairs[i].x1 - tx, ry = pairs[i].y2 - pairs[i].y1 - ty;
    expected += weights[i] * (rx * rx + ry * ry);
  }
  EXPECT_FLOAT_EQ(estimator.q_error(makeVector({tx, ty})), expected);
  Homography H;
  H.setTrans(tx, ty);
  // The overload taking a homography must agree with the one taking the parameter vector.
  EXPECT_FLOAT_EQ(estimator.q_error(H), expected);
}

TEST(ComputeHTest, WrapAndUnwrapAreInverse) {
  const Homography general = makeHomography({1.1, 0.2, 5, -0.3, 0.9, -3, 1e-3, -5e-4, 1});
  // unwrap reads just the entries its type keeps, and wrap rebuilds the others. For euclidean and
  // similarity the second row is derived from the first, so -0.3 and 0.9 become -0.2 and 1.1.
  const Homography expectedWrap[] = {
      makeHomography({1, 0, 5, 0, 1, -3, 0, 0, 1}),
      makeHomography({1.1, 0.2, 5, -0.2, 1.1, -3, 0, 0, 1}),
      makeHomography({1.1, 0, 5, 0, 1.1, -3, 0, 0, 1}),
      makeHomography({1.1, 0, 5, 0, 0.9, -3, 0, 0, 1}),
      makeHomography({1.1, 0.2, 5, -0.2, 1.1, -3, 0, 0, 1}),
      makeHomography({1.1, 0.2, 5, -0.3, 0.9, -3, 0, 0, 1}),
      general,
  };
  for (int t = ComputeH::Translation; t <= ComputeH::Projective; t++) {
    SCOPED_TRACE(t);
    const ComputeH estimator(static_cast<ComputeH::Type>(t));
    vector<double> p(estimator.size(static_cast<ComputeH::Type>(t)));
    estimator.unwrap(general, p);
    // Filled with 9 so that an entry wrap fails to write, such as a constant 0 or 1, would be
    // noticed.
    Homography H = makeHomography({9, 9, 9, 9, 9, 9, 9, 9, 9});
    estimator.wrap(H, p);
    expectSameHomography(H, expectedWrap[t], 0);
    vector<double> q(p.nrow());
    estimator.unwrap(H, q);
    for (int i = 0; i < p.nrow(); i++) EXPECT_EQ(q(i), p(i));
  }
}

// read picks the one sum under test; a lambda without captures converts to this plain function
// pointer.
struct PrecisionCase {
  const char* name;
  ComputeH::Type type;
  double (*read)(const ComputeH&);
  double expected;
};

// 4097^2 = 16785409 needs 25 bits: in single precision it rounds to 16785408.
TEST(ComputeHTest, SingleAndDoublePrecisionTermsAsSpecifiedPerSum) {
  // Above 2^24 floats are 2 apart, so 16785409 lies midway between 16785408 and 16785410 and the
  // tie goes to the even significand. The cases compare exactly, so widening or narrowing a sum
  // makes one fail.
  const double fl = 16785408.0;
  const PrecisionCase cases[] = {
      {"translation En, single", ComputeH::Translation,
       [](const ComputeH& e) { return e.constantTerm(); }, fl},
      {"similarity Bn(0), single", ComputeH::Similarity,
       [](const ComputeH& e) { return e.rightHandSide()[0]; }, fl},
      {"zoomxy Ann(0,0), single", ComputeH::ZoomXY,
       [](const ComputeH& e) { return e.normalMatrix()[0]; }, fl},
      {"affine Ann(0,0), w widened after fl(x.x)", ComputeH::Affine,
       [](const ComputeH& e) { return e.normalMatrix()[0]; }, fl},
      {"projective Ann(6,6), double products of fl(x.X)", ComputeH::Projective,
       [](const ComputeH& e) { return e.normalMatrix()[6 * 8 + 6]; }, fl * fl},
      {"projective Bn(6), double X times fl(x.X)", ComputeH::Projective,
       [](const ComputeH& e) { return e.rightHandSide()[6]; }, -4097.0 * fl},
  };
  for (const PrecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ComputeH estimator(c.type);
    estimator.add(0, 0, 0, 0, 1);  // a no-op pair keeps the sums honest
    // A translation is fitted to coordinate differences, so 8194 - 4097 = 4097 gives it the same
    // square as the other types.
    estimator.add(4097, 0, c.type == ComputeH::Translation ? 8194 : 4097, 0, 1);
    EXPECT_EQ(c.read(estimator), c.expected);
  }
}

// normalize() rewrites the sums into those of the normalised pairs: compare
// with an estimator fed the normalised pairs directly.
TEST(ComputeHTest, NormalizeMatchesSumsOfNormalisedPairs) {
  const std::vector<Pair> pairs =
      pairsFrom(makeHomography({1.1, 0.2, 300, -0.3, 0.9, 200, 1e-3, -5e-4, 1}), 12, 5);
  const float weights[] = {1, 2, 0.5f, 1, 3, 1, 1, 0.25f, 1, 2, 1, 1};
  ComputeH original(ComputeH::Projective);
  for (size_t i = 0; i < pairs.size(); i++)
    original.add(pairs[i].x1, pairs[i].y1, pairs[i].x2, pairs[i].y2, weights[i]);

  // normalize works in place on A and p, so they are loaded with copies of the sums. It also fills
  // in the two transforms, Ns for the first points and Nt for the second.
  matrix<double> A(8, 8);
  A.read(original.normalMatrix());
  vector<double> p(8);
  p.read(original.rightHandSide());
  ComputeH::Normalization Nt, Ns;
  ASSERT_TRUE(original.normalize(Nt, A, p, Ns));

  ComputeH normalised(ComputeH::Projective);
  for (size_t i = 0; i < pairs.size(); i++) {
    const Pair& q = pairs[i];
    normalised.add(static_cast<float>(Ns.s * q.x1 + Ns.tx), static_cast<float>(Ns.s * q.y1 + Ns.ty),
                   static_cast<float>(Nt.s * q.x2 + Nt.tx), static_cast<float>(Nt.s * q.y2 + Nt.ty),
                   weights[i]);
  }
  // Normalised points have a weighted mean squared distance of 2 to the origin.
  EXPECT_NEAR(normalised.constantTerm(), 2 * original.weight(), 1e-4);
  // The entries are weighted sums and so is their rounding error, hence a tolerance proportional
  // to the total weight, here 14.75.
  const double scale = original.weight();
  for (int i = 0; i < 8; i++) {
    EXPECT_NEAR(p(i), normalised.rightHandSide()[i], 1e-5 * scale) << "Bn " << i;
    // The normal matrix is symmetric, so comparing from the diagonal upwards is enough; the lower
    // half is not checked.
    for (int j = i; j < 8; j++)
      EXPECT_NEAR(A(i, j), normalised.normalMatrix()[i * 8 + j], 1e-5 * scale)
          << "Ann " << i << "," << j;
  }
}

}  // namespace
}  // namespace libNumerics
