/*
 * Selects the matches that agree with one frame-to-reference transform, by a contrario random
 * sampling. Each round fits a minimal sample, measures the squared error of every match, and sorts
 * and scores those errors unless a cheap bound already rules the model out. An improvement updates
 * the best score, inlier list and threshold together, and the later rounds sample from such an
 * inlier list instead of from all matches.
 */
#include "matching/transferOrsa.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "libNumerics/computeH.h"
#include "matching/fundamental.h"
#include "matching/nfa.h"
#include "matching/orsa.h"

namespace {

const double kLog10OfPi = 0.49714987269413385;

// Each point pair gives two equations: two pairs fix a similarity's four parameters, four pairs a
// homography's eight.
int sampleSizeOf(TransferModel model) { return model == TransferModel::Similarity ? 2 : 4; }

libNumerics::ComputeH::Type estimatorType(TransferModel model) {
  return model == TransferModel::Similarity ? libNumerics::ComputeH::Similarity
                                            : libNumerics::ComputeH::Projective;
}

// The tables come from malloc, so they must be released with free, not delete[].
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// The tables of one selection over n matches.
struct TransferTables {
  std::unique_ptr<float[], FreeDeleter> logcn, logcs;
  NfaTables nfa;
};

TransferTables makeTables(int n, int sampleSize, int width, int height) {
  TransferTables t;
  t.logcn.reset(makelogcombi_n(n));
  t.logcs.reset(makelogcombi_k(sampleSize, n));
  t.nfa.sampleSize = sampleSize;
  t.nfa.logAlphaPerLogE = 1.0;  // the residual is a squared distance, alpha an area
  t.nfa.loge0 = static_cast<float>(std::log10(static_cast<double>(n - sampleSize)));
  // alpha is the area of a disc of squared radius e over the image area, pi * e / (width *
  // height). For a 100 x 100 image loga1 is 0.497 - 4 = -3.503.
  t.nfa.loga1 = static_cast<float>(
      kLog10OfPi - std::log10(static_cast<double>(width) * static_cast<double>(height)));
  // These raw pointers stay valid when the struct is moved, since the heap arrays keep their
  // addresses; they must not outlive logcn and logcs.
  t.nfa.logcn = t.logcn.get();
  t.nfa.logcs = t.logcs.get();
  return t;
}

// Squared errors as finite floats of at least kSmallestTransferError, as the NFA bound needs them.
void transferResiduals(const libNumerics::Homography& H, const std::vector<Match>& matches,
                       Residual* residuals) {
  for (size_t j = 0; j < matches.size(); ++j) {
    const double e = std::max(transferError(H, matches[j]), kSmallestTransferError);
    // Infinite or too large errors become FLT_MAX, because a non-finite residual would make the
    // lower bound give up on the whole model.
    residuals[j] = {e < FLT_MAX ? static_cast<float>(e) : FLT_MAX, static_cast<int>(j)};
  }
}

}  // namespace

double transferError(const libNumerics::Homography& frameToReference, const Match& m) {
  double x = m.x2;
  double y = m.y2;
  frameToReference(x, y);
  const double dx = x - m.x1;
  const double dy = y - m.y1;
  const double e = dx * dx + dy * dy;
  // Overflow and NaN both become one huge error, so such a match sorts last instead of breaking
  // comparisons.
  return std::isfinite(e) ? e : HUGE_VAL;
}

bool fitFrameToReference(const std::vector<Match>& matches, const std::vector<int>& indices,
                         TransferModel model, libNumerics::Homography& frameToReference) {
  libNumerics::ComputeH estimator(estimatorType(model));
  for (int i : indices) {
    const Match& m = matches[static_cast<size_t>(i)];
    // The second image's point is the source and the first's the target, the same direction in
    // which transferError applies the transform.
    estimator.add(m.x2, m.y2, m.x1, m.y1, 1.0f);
  }
  return estimator.compute(frameToReference) != 0.0f;
}

TransferSelection selectTransferInliers(const std::vector<Match>& matches, int width, int height,
                                        TransferModel model, RandomDraws& draws, int iterations) {
  const int n = static_cast<int>(matches.size());
  const int s = sampleSizeOf(model);
  TransferSelection selection;
  // With n equal to s, loge0 would be the logarithm of 0 and no count k above s would exist to
  // score.
  if (n <= s || width <= 0 || height <= 0 || iterations <= 0) return selection;

  const TransferTables tables = makeTables(n, s, width, height);
  const auto lowerBound = std::make_unique<NfaLowerBound>(tables.nfa);
  std::vector<Residual> buffers(2 * static_cast<size_t>(n));
  Residual* residuals = buffers.data();
  Residual* scratch = residuals + n;
  std::vector<int> pool(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) pool[static_cast<size_t>(j)] = j;
  int poolSize = n;
  std::vector<int> sample(static_cast<size_t>(s));
  std::vector<int> positions(static_cast<size_t>(s));
  std::vector<int> best(static_cast<size_t>(n));
  BestModel bestModel;

  // As the design's filter: the last tenth of the budget samples only the best inliers, from
  // the first meaningful model on (or from the end of the first nine tenths).
  int limit = iterations - iterations / 10;
  bool optimizing = false;
  for (int iteration = 1; iteration <= limit; ++iteration) {
    drawSortedSample(positions.data(), s, poolSize, draws);
    // Positions index the pool, whose entries are match indices; the two differ once the pool has
    // been narrowed.
    for (int q = 0; q < s; ++q) sample[q] = pool[static_cast<size_t>(positions[q])];
    libNumerics::Homography H;
    bool improved = false;
    if (fitFrameToReference(matches, sample, model, H)) {
      transferResiduals(H, matches, residuals);
      if (!lowerBound->cannotBeat(residuals, n, tables.nfa, bestModel.nfa)) {
        sortResiduals(residuals, scratch, static_cast<size_t>(n));
        improved = improvesOn(residuals, n, tables.nfa, bestModel);
        if (improved) {
          for (int q = 0; q <= bestModel.k; ++q) best[static_cast<size_t>(q)] = residuals[q].match;
          selection.threshold = residuals[bestModel.k].value;
        }
      }
    }
    if ((improved && bestModel.nfa < 0.0f) || (iteration == limit && !optimizing)) {
      if (!optimizing) {
        limit = iteration + iterations / 10;
        optimizing = true;
      }
      // Until a model is accepted k is 0, so this keeps the whole pool; an accepted model has at
      // least s + 1 inliers, enough to draw from.
      if (bestModel.k + 1 > s) {
        poolSize = bestModel.k + 1;
        std::copy(best.begin(), best.begin() + poolSize, pool.begin());
      }
    }
  }
  if (bestModel.nfa < kNoModel) {
    selection.inliers.assign(best.begin(), best.begin() + bestModel.k + 1);
    selection.logNfa = bestModel.nfa;
  }
  return selection;
}
