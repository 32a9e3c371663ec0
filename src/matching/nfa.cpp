#include "matching/nfa.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// A little below logAlpha, so that a bound built on it holds even if log10 is off by an ulp and
// so is not exactly increasing.
float lowered(float logAlpha) {
  const float kMargin = 1e-5f;
  return logAlpha - kMargin * (1.0f + std::fabs(logAlpha));
}

}  // namespace

float logAlphaOf(float e, const NfaTables& tables) {
  const double floored = std::max(e, FLT_TRUE_MIN);
  return static_cast<float>(tables.loga1 + tables.logAlphaPerLogE * std::log10(floored));
}

bool improvesOn(const Residual* sorted, int n, const NfaTables& tables, BestModel& best) {
  // Residuals grow with i, and so does logAlpha: a block whose NFAs, each computed with the
  // block's first logAlpha, cannot beat the value to beat is skipped without its log10s.
  const int kBlock = 32;
  BestModel model = best;
  bool found = false;
  for (int first = tables.sampleSize; first < n; first += kBlock) {
    const int end = std::min(first + kBlock, n);
    const float bound = lowered(logAlphaOf(sorted[first].value, tables));
    bool reachable = false;
    for (int i = first; i < end && !reachable; ++i)
      reachable = logNfaOf(i, bound, tables) < model.nfa;
    if (!reachable) continue;
    for (int i = first; i < end; ++i) {
      const float logAlpha = logAlphaOf(sorted[i].value, tables);
      const float logNfa = logNfaOf(i, logAlpha, tables);
      if (logNfa < model.nfa) {
        model = {logNfa, logAlpha, i};
        found = true;
      }
    }
  }
  if (found) best = model;
  return found;
}

NfaLowerBound::NfaLowerBound(const NfaTables& tables) {
  for (std::uint32_t b = 0; b < kBuckets; ++b) {
    const std::uint32_t bits = b << kShift;
    float edge;
    std::memcpy(&edge, &bits, sizeof edge);
    edgeLogAlpha_[b] = lowered(logAlphaOf(edge, tables));
  }
}

bool NfaLowerBound::cannotBeat(const Residual* residuals, int n, const NfaTables& tables,
                               float nfa) {
  std::uint32_t lowest = kBuckets;
  std::uint32_t highest = 0;
  for (int j = 0; j < n; ++j) {
    std::uint32_t bits;
    std::memcpy(&bits, &residuals[j].value, sizeof bits);
    const std::uint32_t bucket = bits >> kShift;
    // -0, an infinity or a NaN has no bucket: with no bound to offer, the caller sorts.
    if (bucket >= kBuckets) {
      if (j > 0) std::fill(count_ + lowest, count_ + highest + 1, 0u);
      return false;
    }
    ++count_[bucket];
    lowest = std::min(lowest, bucket);
    highest = std::max(highest, bucket);
  }
  if (n != describedCount_) describeCounts(n, tables);
  // Walks the buckets in increasing order from the first one used, emptying each for the next
  // model. Sorted positions first ... end - 1 fall in bucket b.
  for (int first = 0, b = static_cast<int>(lowest); first < n; ++b) {
    const int end = first + static_cast<int>(count_[b]);
    count_[b] = 0;
    if (!rangeCannotBeat(std::max(first, tables.sampleSize), end, edgeLogAlpha_[b], tables, nfa)) {
      std::fill(count_ + b + 1, count_ + highest + 1, 0u);
      return false;
    }
    first = end;
  }
  return true;
}

void NfaLowerBound::describeCounts(int n, const NfaTables& tables) {
  describedCount_ = n;
  blockLeastTerms_.assign(static_cast<size_t>(n / kBlock) + 1, HUGE_VAL);
  largestTermSize_ = 0.0;
  for (int i = tables.sampleSize; i < n; ++i) {
    const int k = i + 1;
    const double terms = static_cast<double>(tables.loge0) + tables.logcn[k] + tables.logcs[k];
    double& least = blockLeastTerms_[static_cast<size_t>(i / kBlock)];
    least = std::min(least, terms);
    const double sizes = std::fabs(static_cast<double>(tables.loge0)) + std::fabs(tables.logcn[k]) +
                         std::fabs(tables.logcs[k]);
    largestTermSize_ = std::max(largestTermSize_, sizes);
  }
}

bool NfaLowerBound::rangeCannotBeat(int first, int end, float logAlpha, const NfaTables& tables,
                                    float nfa) {
  if (first >= end) return true;
  // Most of a poor model's buckets are far above the value to beat: the factor of logAlpha is
  // least at one end of the range, the other terms at least their block's least. The margin is
  // far beyond the rounding of logNfaOf's four float terms.
  const double lowFactor = first - (tables.sampleSize - 1);
  const double highFactor = end - 1 - (tables.sampleSize - 1);
  const double alphaTerm = (logAlpha >= 0 ? lowFactor : highFactor) * logAlpha;
  double leastTerms = HUGE_VAL;
  for (int block = first / kBlock; block <= (end - 1) / kBlock; ++block)
    leastTerms = std::min(leastTerms, blockLeastTerms_[static_cast<size_t>(block)]);
  const double margin = 1e-4 * (1.0 + std::fabs(highFactor * logAlpha) + largestTermSize_);
  if (alphaTerm + leastTerms - margin >= nfa) return true;
  for (int i = first; i < end; ++i)
    if (logNfaOf(i, logAlpha, tables) < nfa) return false;
  return true;
}
