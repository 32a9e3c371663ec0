// The lower bound on a model's NFA that lets the filters skip most sorts of residuals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "matching/fundamental.h"
#include "matching/nfa.h"
#include "matching/orsa.h"

namespace {

// Tables of a homography-like model: samples of 4 among n matches.
struct Tables {
  explicit Tables(int n) : logcn(makelogcombi_n(n)), logcs(makelogcombi_k(4, n)) {
    nfa.sampleSize = 4;
    nfa.logAlphaPerLogE = 0.5;
    nfa.loge0 = static_cast<float>(std::log10(n - 4.0));
    nfa.loga1 = static_cast<float>(std::log10(M_PI));
    nfa.logcn = logcn.get();
    nfa.logcs = logcs.get();
  }
  LogCombiTable logcn, logcs;
  NfaTables nfa{};
};

// A value no bucket holds (-0, an infinity, a NaN, anything negative) gives no bound, even
// against a value no model can beat, and leaves the bound exactly as a fresh one.
TEST(NfaLowerBoundTest, ResidualsWithoutABucketGiveNoBoundAndLeaveNothingBehind) {
  const int n = 40;
  const Tables tables(n);
  std::vector<Residual> residuals;
  for (int j = 0; j < n; ++j) residuals.push_back({0.01f * static_cast<float>(j * j), j});
  BestModel best;
  ASSERT_TRUE(improvesOn(residuals.data(), n, tables.nfa, best));  // already in order
  const float thresholds[] = {-1e30f,   best.nfa - 10, best.nfa - 1,
                              best.nfa, best.nfa + 1,  kNoModel};
  NfaLowerBound fresh(tables.nfa);
  bool boundHolds = false;
  bool boundGives = false;
  for (float t : thresholds) {
    const bool cannot = fresh.cannotBeat(residuals.data(), n, tables.nfa, t);
    boundHolds |= cannot;
    boundGives |= !cannot;
  }
  ASSERT_TRUE(boundHolds && boundGives) << "the thresholds must see the bound both ways";

  for (const float bad : {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -0.0f, -1.0f}) {
    SCOPED_TRACE(bad);
    NfaLowerBound bound(tables.nfa);
    std::vector<Residual> spoilt = residuals;
    spoilt.back().value = bad;  // after every other value has been counted
    EXPECT_FALSE(bound.cannotBeat(spoilt.data(), n, tables.nfa, -1e30f));
    for (float t : thresholds)
      EXPECT_EQ(bound.cannotBeat(residuals.data(), n, tables.nfa, t),
                fresh.cannotBeat(residuals.data(), n, tables.nfa, t))
          << "threshold " << t;
  }
}

// The bound may say "cannot beat" only where no count of the residuals reaches below the value,
// whatever the spread of the residuals: the bound over whole buckets must stay below every
// position's own value in them.
TEST(NfaLowerBoundTest, NeverRefusesAModelThatBeatsTheValue) {
  std::mt19937 rng(4);
  for (const int n : {5, 40, 731}) {
    const Tables tables(n);
    NfaLowerBound bound(tables.nfa);
    int refused = 0;
    for (int trial = 0; trial < 200; ++trial) {
      // Exponents from 1e-12 to 1e3: inlier-like piles next to outliers, many in one bucket.
      std::uniform_real_distribution<float> exponent(-12.0f, trial % 2 ? 3.0f : -6.0f);
      std::vector<Residual> residuals;
      for (int j = 0; j < n; ++j) residuals.push_back({std::pow(10.0f, exponent(rng)), j});
      std::vector<Residual> sorted = residuals, scratch(residuals.size());
      sortResiduals(sorted.data(), scratch.data(), sorted.size());
      BestModel best;
      if (!improvesOn(sorted.data(), n, tables.nfa, best)) continue;
      for (const float t : {best.nfa - 20.0f, best.nfa - 0.01f, best.nfa,
                            std::nextafter(best.nfa, HUGE_VALF), best.nfa + 0.01f}) {
        const bool cannot = bound.cannotBeat(residuals.data(), n, tables.nfa, t);
        if (best.nfa < t) {
          ASSERT_FALSE(cannot) << "n " << n << " trial " << trial << " t " << t;
        }
        refused += cannot;
      }
    }
    EXPECT_GT(refused, 0) << "n " << n << ": the bound never refused anything";
  }
}

}  // namespace
