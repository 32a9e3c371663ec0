#include "matching/transferSelection.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <memory>

#include "libNumerics/computeH.h"
#include "libNumerics/robustStatistics.h"
#include "matching/fundamental.h"
#include "matching/nfa.h"
#include "matching/orsa.h"

namespace {

const double kLog10OfPi = 0.49714987269413385;
// A homography's fit is reweighted this many times to turn its algebraic error into the
// transfer error.
constexpr int kReweightings = 3;
constexpr int kRefitsPerImprovement = 4;
// The matches left out that each refit round tries to take in.
constexpr int kGrowthCandidates = 3;
constexpr int kRobustRounds = 5;
// Keeps the robust fit from cutting away exact matches on their rounding noise.
constexpr double kSmallestRobustCut = 0.1;

int sampleSizeOf(TransferModel model) { return model == TransferModel::Similarity ? 2 : 4; }

libNumerics::ComputeH::Type estimatorType(TransferModel model) {
  return model == TransferModel::Similarity ? libNumerics::ComputeH::Similarity
                                            : libNumerics::ComputeH::Projective;
}

// The tables of one selection over n matches.
struct TransferTables {
  LogCombiTable logcn, logcs;
  NfaTables nfa;
};

TransferTables makeTables(int n, int sampleSize, int width, int height) {
  TransferTables t;
  t.logcn.reset(makelogcombi_n(n));
  t.logcs.reset(makelogcombi_k(sampleSize, n));
  t.nfa.sampleSize = sampleSize;
  t.nfa.logAlphaPerLogE = 1.0;  // the residual is a squared distance, alpha an area
  t.nfa.loge0 = static_cast<float>(std::log10(static_cast<double>(n - sampleSize)));
  t.nfa.loga1 = static_cast<float>(
      kLog10OfPi - std::log10(static_cast<double>(width) * static_cast<double>(height)));
  t.nfa.logcn = t.logcn.get();
  t.nfa.logcs = t.logcs.get();
  return t;
}

// Squared errors as finite floats of at least kSmallestTransferError, as the NFA bound needs them.
void transferResiduals(const libNumerics::Homography& H, const std::vector<Match>& matches,
                       Residual* residuals) {
  const libNumerics::PointMapper map(H);
  for (size_t j = 0; j < matches.size(); ++j) {
    const double e = std::max(transferError(map, matches[j]), kSmallestTransferError);
    residuals[j] = {e < FLT_MAX ? static_cast<float>(e) : FLT_MAX, static_cast<int>(j)};
  }
}

// Keeps every match in the best model's order (its inliers first, by increasing error) and its
// threshold.
void record(const Residual* sorted, const BestModel& model, std::vector<int>& best,
            TransferSelection& selection) {
  for (size_t q = 0; q < best.size(); ++q) best[q] = sorted[q].match;
  selection.threshold = sorted[model.k].value;
}

// A model from a minimal sample carries its sample's keypoint noise, and its errors, inflated
// by it, make the NFA settle on a loose threshold. The least-squares fit to its inliers is
// scored as well, and again on its own inliers, while that lowers the NFA; so is, each time, the
// fit that also takes in one of the best-fitting matches left out (the best of them all is kept):
// a homography fitted to a few noisy matches can leave out one it explains once fitted to it too,
// and the search, which from then on draws only among the inliers, would not come back to it.
void improveByRefitting(const std::vector<Match>& matches, TransferModel model,
                        const NfaTables& tables, Residual* residuals, Residual* scratch,
                        BestModel& bestModel, std::vector<int>& best,
                        TransferSelection& selection) {
  const int n = static_cast<int>(matches.size());
  const auto improvedByFitTo = [&](const std::vector<int>& used) {
    const std::optional<libNumerics::Homography> refitted =
        fitByTransferError(matches, used, model);
    if (!refitted) return false;
    transferResiduals(*refitted, matches, residuals);
    sortResiduals(residuals, scratch, static_cast<size_t>(n));
    if (!improvesOn(residuals, n, tables, bestModel)) return false;
    record(residuals, bestModel, best, selection);
    return true;
  };
  for (int round = 0; round < kRefitsPerImprovement; ++round) {
    // Copied before any fit, which reorders best.
    const auto leftOut = best.begin() + bestModel.k + 1;
    std::vector<int> used(best.begin(), leftOut);
    const std::vector<int> candidates(
        leftOut, leftOut + std::min<std::ptrdiff_t>(kGrowthCandidates, best.end() - leftOut));
    bool improved = improvedByFitTo(used);
    for (const int candidate : candidates) {
      used.push_back(candidate);
      improved = improvedByFitTo(used) || improved;
      used.pop_back();
    }
    if (!improved) return;
  }
}

}  // namespace

double transferError(const libNumerics::PointMapper& frameToReference, const Match& m) {
  double x = m.x2;
  double y = m.y2;
  frameToReference(x, y);
  const double dx = x - m.x1;
  const double dy = y - m.y1;
  const double e = dx * dx + dy * dy;
  return std::isfinite(e) ? e : HUGE_VAL;
}

double transferError(const libNumerics::Homography& frameToReference, const Match& m) {
  return transferError(libNumerics::PointMapper(frameToReference), m);
}

std::optional<libNumerics::Homography> fitFrameToReference(const std::vector<Match>& matches,
                                                           const std::vector<int>& indices,
                                                           TransferModel model) {
  libNumerics::ComputeH estimator(estimatorType(model));
  for (int i : indices) {
    const Match& m = matches[static_cast<size_t>(i)];
    estimator.add(m.x2, m.y2, m.x1, m.y1, 1.0f);
  }
  libNumerics::Homography frameToReference;
  if (estimator.compute(frameToReference) == 0.0f) return std::nullopt;
  return frameToReference;
}

namespace {

// One weighted least-squares fit of the transfer error, reweighting a homography's algebraic
// error by 1 / w^2 from the transform before.
std::optional<libNumerics::Homography> fitWeighted(const std::vector<Match>& matches,
                                                   const std::vector<int>& indices,
                                                   const std::vector<double>& weights,
                                                   TransferModel model,
                                                   const libNumerics::Homography& before) {
  libNumerics::ComputeH estimator(estimatorType(model));
  const libNumerics::matrix<double>& h = before.mat();
  for (size_t q = 0; q < indices.size(); ++q) {
    const Match& m = matches[static_cast<size_t>(indices[q])];
    double weight = weights[q];
    if (model == TransferModel::Projective) {
      const double depth = h(2, 0) * m.x2 + h(2, 1) * m.y2 + 1.0;
      weight /= depth * depth;
    }
    if (weight > 0.0) estimator.add(m.x2, m.y2, m.x1, m.y1, static_cast<float>(weight));
  }
  libNumerics::Homography next;
  if (estimator.compute(next) == 0.0f) return std::nullopt;
  return next;
}

}  // namespace

std::optional<libNumerics::Homography> fitByTransferError(const std::vector<Match>& matches,
                                                          const std::vector<int>& indices,
                                                          TransferModel model) {
  std::optional<libNumerics::Homography> fitted = fitFrameToReference(matches, indices, model);
  if (!fitted) return std::nullopt;
  const std::vector<double> ones(indices.size(), 1.0);
  for (int round = 0; model == TransferModel::Projective && round < kReweightings; ++round) {
    const std::optional<libNumerics::Homography> reweighted =
        fitWeighted(matches, indices, ones, model, *fitted);
    if (!reweighted) break;
    fitted = reweighted;
  }
  return fitted;
}

RobustFit fitRobustly(const std::vector<Match>& matches, const std::vector<int>& indices,
                      TransferModel model) {
  RobustFit fit;
  if (indices.empty()) return fit;
  const std::optional<libNumerics::Homography> start = fitByTransferError(matches, indices, model);
  if (!start) return fit;
  fit.solved = true;
  fit.frameToReference = *start;
  std::vector<double> errors(indices.size()), weights(indices.size());
  for (int round = 0; round < kRobustRounds; ++round) {
    const libNumerics::PointMapper map(fit.frameToReference);
    for (size_t q = 0; q < indices.size(); ++q)
      errors[q] = std::sqrt(transferError(map, matches[static_cast<size_t>(indices[q])]));
    // Tukey's biweight at three robust standard deviations of the errors: the errors of real
    // keypoints have heavy tails, and a wider cut lets them pull.
    const double cut =
        std::max(3.0 * libNumerics::kMadToSigma * libNumerics::median(errors), kSmallestRobustCut);
    for (size_t q = 0; q < indices.size(); ++q)
      weights[q] = libNumerics::tukeyWeight(errors[q], cut);
    const std::optional<libNumerics::Homography> reweighted =
        fitWeighted(matches, indices, weights, model, fit.frameToReference);
    if (!reweighted) break;
    fit.frameToReference = *reweighted;
  }
  fit.supported.clear();
  for (size_t q = 0; q < indices.size(); ++q)
    if (weights[q] > 0.0) fit.supported.push_back(indices[q]);
  return fit;
}

TransferSelection selectTransferInliers(const std::vector<Match>& matches, int width, int height,
                                        TransferModel model, RandomDraws& draws, int iterations) {
  const int n = static_cast<int>(matches.size());
  const int s = sampleSizeOf(model);
  TransferSelection selection;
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

  // As in ORSA: from the first meaningful model on (or from the end of the first nine tenths),
  // one tenth of the budget more samples only the best inliers.
  int limit = iterations - iterations / 10;
  bool optimizing = false;
  for (int iteration = 1; iteration <= limit; ++iteration) {
    drawSortedSample(positions.data(), s, poolSize, draws);
    for (int q = 0; q < s; ++q) sample[q] = pool[static_cast<size_t>(positions[q])];
    bool improved = false;
    if (const std::optional<libNumerics::Homography> H =
            fitFrameToReference(matches, sample, model)) {
      transferResiduals(*H, matches, residuals);
      if (!lowerBound->cannotBeat(residuals, n, tables.nfa, bestModel.nfa)) {
        sortResiduals(residuals, scratch, static_cast<size_t>(n));
        improved = improvesOn(residuals, n, tables.nfa, bestModel);
        if (improved) {
          record(residuals, bestModel, best, selection);
          improveByRefitting(matches, model, tables.nfa, residuals, scratch, bestModel, best,
                             selection);
        }
      }
    }
    if ((improved && bestModel.nfa < 0.0f) || (iteration == limit && !optimizing)) {
      if (!optimizing) {
        limit = iteration + iterations / 10;
        optimizing = true;
      }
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
