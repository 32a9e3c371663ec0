/*
 * Exercises the Levenberg-Marquardt minimiser through a small exponential model that supplies the
 * predicted values and their derivatives. minimize calls back into these two overrides and updates
 * the parameter vector in place. Around that, compress removes unknowns whose diagonal entry is
 * negligible, records them in nullCols, and uncompress puts zeros back at those places, so the two
 * must be called in this order on the same object. The tests cover that pair alone and then whole
 * fits, with each way of stopping.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "libNumerics/numerics.h"
#include "support/NumericsHelpers.h"

namespace libNumerics {
namespace {

using testing_helpers::expectMatrixNear;
using testing_helpers::makeMatrix;
using testing_helpers::makeVector;

// y(t) = a.exp(b.t) + c.0: the third parameter has no effect on the model,
// so its Jacobian column is zero and compress() must drop it.
class ExponentialModel : public MinLM {
 public:
  explicit ExponentialModel(const vector<double>& t) : m_t(t) {}

  void modelData(const vector<double>& P, vector<double>& ymodel) override {
    for (int i = 0; i < m_t.nrow(); i++) ymodel(i) = P(0) * std::exp(P(1) * m_t(i));
    // Lets a test count how often the minimiser evaluates the model.
    calls++;
  }
  void modelJacobian(const vector<double>& P, matrix<double>& J) override {
    for (int i = 0; i < m_t.nrow(); i++) {
      const double e = std::exp(P(1) * m_t(i));
      J(i, 0) = e;
      // Derivative of a.exp(b.t) with respect to b; it is zero in every row when P(0) is 0, so
      // starting guesses here use P(0) = 1 or more.
      J(i, 1) = P(0) * m_t(i) * e;
      J(i, 2) = 0;
    }
  }

  int calls = 0;

 private:
  vector<double> m_t;
};

vector<double> sampleTimes() {
  vector<double> t(8);
  for (int i = 0; i < 8; i++) t(i) = 0.5 * i;
  return t;
}

vector<double> exponentialData(const vector<double>& t, double a, double b) {
  vector<double> y(t.nrow());
  for (int i = 0; i < t.nrow(); i++) y(i) = a * std::exp(b * t(i));
  return y;
}

TEST(MinLMTest, ConstructorTakesTheDefaults) {
  const vector<double> t = sampleTimes();
  const ExponentialModel model(t);
  EXPECT_EQ(model.iterations, 0);
  EXPECT_EQ(model.relativeTol, 0.001);
  EXPECT_EQ(model.lambdaInit, 0.001);
  EXPECT_EQ(model.lambdaFact, 10.0);
  EXPECT_EQ(MinLM::EPSILON_KERNEL, 1e-9);
  EXPECT_TRUE(model.nullCols.empty());
}

TEST(MinLMTest, CompressDropsNegligibleDiagonalAndUncompressRestoresZeros) {
  ExponentialModel model(sampleTimes());
  // The middle diagonal entry 1e-12 lies below EPSILON_KERNEL (1e-9), so row and column 1 go
  // although their other entries, 1 and 3, are not small. The corners {5, 2, 2, 2} remain.
  matrix<double> A = makeMatrix(3, 3, {5, 1, 2, 1, 1e-12, 3, 2, 3, 2});
  vector<double> B = makeVector({7, 8, 9});
  model.compress(A, B);
  ASSERT_EQ(model.nullCols, std::vector<int>{1});
  expectMatrixNear(A, makeMatrix(2, 2, {5, 2, 2, 2}), 0);
  expectMatrixNear(B, makeVector({7, 9}), 0);

  // Stands for a solution of the reduced system. uncompress reads nullCols from the preceding
  // compress and inserts 0 at index 1, giving three entries again.
  vector<double> X = makeVector({-1.5, 4});
  model.uncompress(X);
  expectMatrixNear(X, makeVector({-1.5, 0, 4}), 0);

  // Nothing negligible: nothing dropped, and uncompress leaves X alone.
  matrix<double> full = makeMatrix(2, 2, {1, 0, 0, 1e-8});
  vector<double> rhs = makeVector({1, 2});
  // nullCols still holds {1} from the first call, so compress must clear it, or the next
  // uncompress would insert a stray zero. The entry 1e-8 is small but above the threshold.
  model.compress(full, rhs);
  EXPECT_TRUE(model.nullCols.empty());
  EXPECT_EQ(full.nrow(), 2);
  model.uncompress(rhs);
  EXPECT_EQ(rhs.nrow(), 2);
}

TEST(MinLMTest, CompressKeepsTheSystemWhenEveryUnknownIsNegligible) {
  // An empty system cannot be formed: the all-zero normal matrix stays.
  ExponentialModel model(sampleTimes());
  matrix<double> A = makeMatrix(2, 2, {0, 0, 0, 0});
  vector<double> B = makeVector({0, 0});
  model.compress(A, B);
  EXPECT_TRUE(model.nullCols.empty());
  EXPECT_EQ(A.nrow(), 2);
  EXPECT_EQ(B.nrow(), 2);
}

TEST(MinLMTest, ZeroIterationsEvaluatesTheResidualOnce) {
  const vector<double> t = sampleTimes();
  ExponentialModel model(t);
  const vector<double> y = exponentialData(t, 2, -0.5);
  vector<double> P = makeVector({1, 0, 7});
  // The last two arguments are the target error and the iteration limit. With a limit of 0 the
  // parameters must come back untouched, along with the error at the starting point.
  const double rmse = model.minimize(P, y, 0, 0);
  EXPECT_EQ(model.iterations, 0);
  EXPECT_EQ(model.calls, 1);
  expectMatrixNear(P, makeVector({1, 0, 7}), 0);
  double squares = 0;  // the model at P = (1, 0) is 1 everywhere
  for (int i = 0; i < 8; i++) squares += (y(i) - 1) * (y(i) - 1);
  EXPECT_DOUBLE_EQ(rmse, std::sqrt(squares / 8));
}

TEST(MinLMTest, FitsAnExponentialCurve) {
  const vector<double> t = sampleTimes();
  ExponentialModel model(t);
  // Tightened from the default 0.001 so that the relative test does not end the fit before the
  // error reaches the 1e-9 target.
  model.relativeTol = 1e-12;
  vector<double> P = makeVector({1, 0, 7});
  const double rmse = model.minimize(P, exponentialData(t, 2, -0.5), 1e-9, 100);
  EXPECT_LT(rmse, 1e-9);
  EXPECT_NEAR(P(0), 2, 1e-8);
  EXPECT_NEAR(P(1), -0.5, 1e-8);
  EXPECT_EQ(P(2), 7) << "the parameter without effect is never moved";
  EXPECT_EQ(model.nullCols, std::vector<int>{2});
  EXPECT_GT(model.iterations, 0);
  EXPECT_LT(model.iterations, 100);
}

TEST(MinLMTest, StopsOnIterationLimitRelativeChangeOrTarget) {
  const vector<double> t = sampleTimes();
  vector<double> noisy = exponentialData(t, 2, -0.5);
  // Alternating offsets of 0.01 give an RMSE of 0.01 at the true parameters. The best fit can only
  // do as well or better, which explains the bounds 0.005 and 0.011 below.
  for (int i = 0; i < noisy.nrow(); i++) noisy(i) += i % 2 == 0 ? 0.01 : -0.01;

  ExponentialModel limited(t);
  vector<double> P = makeVector({1, 0, 0});
  const double afterOne = limited.minimize(P, noisy, 0, 1);
  EXPECT_EQ(limited.iterations, 1);

  // The residual cannot reach 0 with noise: only the relative test ends it.
  ExponentialModel converged(t);
  vector<double> Q = makeVector({1, 0, 0});
  const double rmse = converged.minimize(Q, noisy, 0, 1000);
  EXPECT_LT(converged.iterations, 50);
  EXPECT_LT(rmse, afterOne);
  EXPECT_GT(rmse, 0.005);
  EXPECT_LT(rmse, 0.011);
  EXPECT_NEAR(Q(0), 2, 0.05);
  EXPECT_NEAR(Q(1), -0.5, 0.05);

  ExponentialModel reached(t);
  const vector<double> exact = exponentialData(t, 2, -0.5);
  // Starts at the exact solution: the error is already 0, below the target, so no iteration may
  // run.
  vector<double> R = makeVector({2, -0.5, 0});
  EXPECT_EQ(reached.minimize(R, exact, 1e-3, 100), 0);
  EXPECT_EQ(reached.iterations, 0);
}

}  // namespace
}  // namespace libNumerics
