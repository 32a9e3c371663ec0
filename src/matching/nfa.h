#pragma once

#include <cstdint>
#include <vector>

#include "matching/fundamental.h"

// The a contrario score shared by the match filters: a model drawn from a sample of s matches
// that fits the k matches of smallest residual, each within a region of relative area alpha,
// has log10 NFA = loge0 + log10 C(n, k) + log10 C(k, s) + (k - s) log10 alpha.

const float kNoModel = 10000.0f;

struct NfaTables {
  int sampleSize;          // s
  double logAlphaPerLogE;  // log10 alpha grows by this times log10 of the residual
  float loge0;             // log10 of the number of models per sample times (n - s)
  float loga1;             // log10 alpha at a residual of 1
  const float* logcn;      // log10 C(n, k)
  const float* logcs;      // log10 C(k, s)
};

struct BestModel {
  float nfa = kNoModel;
  float logAlpha = kNoModel;
  int k = 0;  // index of the last kept residual: k + 1 matches are kept
};

// log10 of alpha for the residual e. An exact 0 would give -inf and tie every exact fit at -inf;
// flooring it at the smallest float keeps the larger exact-fit sets preferred.
float logAlphaOf(float e, const NfaTables& tables);

// log10 NFA of the i + 1 matches of smallest residual, i >= s.
inline float logNfaOf(int i, float logAlpha, const NfaTables& tables) {
  const int k = i + 1;
  return static_cast<float>(i - (tables.sampleSize - 1)) * logAlpha + tables.loge0 +
         tables.logcn[k] + tables.logcs[k];
}

// Finds the lowest log10 NFA of one model over k = s + 1 ... n (the smallest i among equal
// values), given its sorted residuals. When it is below best.nfa, records it in best and returns
// true.
bool improvesOn(const Residual* sorted, int n, const NfaTables& tables, BestModel& best);

// Most models cannot beat the best one, and telling so needs no sort: residuals are bucketed by
// the top bits of their IEEE pattern (exponent and two mantissa bits), which for values >= 0 are
// in the order of the values. The i-th smallest residual is then at least the lower edge of its
// bucket, and logNfaOf, increasing in logAlpha, is bounded below by its value at that edge.
class NfaLowerBound {
 public:
  explicit NfaLowerBound(const NfaTables& tables);

  // True when no count of the n residuals can give a log10 NFA below nfa. False also when a
  // residual is not a finite value >= +0, which no bucket holds.
  bool cannotBeat(const Residual* residuals, int n, const NfaTables& tables, float nfa);

 private:
  // Whether no sorted position first ... end - 1, all in a bucket of edge logAlpha, can give a
  // log10 NFA below nfa: a bound over the whole range first, each position only if it fails.
  bool rangeCannotBeat(int first, int end, float logAlpha, const NfaTables& tables, float nfa);
  void describeCounts(int n, const NfaTables& tables);

  static constexpr int kShift = 21;
  static constexpr int kBlock = 8;
  // Finite values >= 0 lie below the pattern of infinity.
  static constexpr std::uint32_t kBuckets = 0x7F800000u >> kShift;
  float edgeLogAlpha_[kBuckets];
  std::uint32_t count_[kBuckets] = {};
  // For the n of the last call: the least of loge0 + logcn[k] + logcs[k] over each block of kBlock
  // positions i = k - 1 >= s, and the largest sum of those three terms' sizes.
  int describedCount_ = -1;
  std::vector<double> blockLeastTerms_;
  double largestTermSize_ = 0.0;
};
