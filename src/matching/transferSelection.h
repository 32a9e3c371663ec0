#pragma once

#include <optional>
#include <vector>

#include "libNumerics/homography.h"
#include "libNumerics/transformModel.h"
#include "matching/match.h"
#include "matching/randomDraws.h"

// An a contrario selection of the matches that one planar transform explains. Where the frames
// are related by a homography (a flat or distant scene, a camera that only turns or zooms), an
// epipolar test cannot tell a match that fits the homography from one anywhere along its epipolar
// line; this selection tests the transform that will be applied instead. Samples are minimal (2
// matches for a similarity, 4 for a homography), the residual is the squared transfer error
// |H(x2, y2) - (x1, y1)|^2 in the reference frame, and a count k of best-fitting matches is
// scored by log10 NFA = log10 (n - s) + log10 C(n, k) + log10 C(k, s) + (k - s) log10 alpha,
// alpha = pi e / (width height) being the share of the frame within the k-th error.

using TransferModel = libNumerics::TransformModel;

// The sample budget of one selection. Samples are drawn from every match until the first
// meaningful model (log10 NFA < 0), or through nine tenths of the budget when none is found; then
// one tenth of the budget more is drawn only among the best model's inliers, a pool that narrows
// again whenever a meaningful model improves on it. A selection that soon finds a meaningful
// model therefore draws fewer samples than the budget.
constexpr int kTransferIterations = 1000;

// Squared errors below (0.01 px)^2 count as that: keypoint positions are not that precise, and
// an exact fit of a few matches must not outscore a slightly less exact fit of many.
constexpr double kSmallestTransferError = 1e-4;

struct TransferSelection {
  std::vector<int> inliers;  // indices into the matches, by increasing error under the best model
  float logNfa = 10000.0f;   // below 0 when the selection is meaningful
  double threshold = 0.0;    // the largest squared transfer error among the inliers, in px^2
                             // (at least kSmallestTransferError)
  bool meaningful() const { return logNfa < 0.0f; }
};

// Selects among matches whose (x1, y1) lie in the reference frame and (x2, y2) in the current
// frame, both in pixels of a width x height frame; the model carries frame points onto reference
// points. Needs more matches than a sample; returns an empty selection otherwise.
TransferSelection selectTransferInliers(const std::vector<Match>& matches, int width, int height,
                                        TransferModel model, RandomDraws& draws,
                                        int iterations = kTransferIterations);

// The least-squares transform of the model (libNumerics::ComputeH, weight 1) carrying (x2, y2)
// onto (x1, y1) for the listed matches, added in list order; none when the fit fails.
std::optional<libNumerics::Homography> fitFrameToReference(const std::vector<Match>& matches,
                                                           const std::vector<int>& indices,
                                                           TransferModel model);

// The transform of the model that minimises the squared transfer errors of the listed matches.
// For a similarity that is fitFrameToReference; for a homography its algebraic error is the
// transfer error times the point's projective depth w = h20 x + h21 y + 1, so the fit is repeated
// with weights 1 / w^2 from the one before. None when the first fit fails.
std::optional<libNumerics::Homography> fitByTransferError(const std::vector<Match>& matches,
                                                          const std::vector<int>& indices,
                                                          TransferModel model);

// A fit that matches far from the others do not pull: least squares of the transfer error,
// reweighted a few times with Tukey's biweight at three robust standard deviations of the errors.
struct RobustFit {
  bool solved = false;
  libNumerics::Homography frameToReference;
  std::vector<int> supported;  // the listed matches that kept a weight, in list order
};
RobustFit fitRobustly(const std::vector<Match>& matches, const std::vector<int>& indices,
                      TransferModel model);

// The squared transfer error of one match; infinity when the point maps to infinity.
double transferError(const libNumerics::Homography& frameToReference, const Match& m);
double transferError(const libNumerics::PointMapper& frameToReference, const Match& m);
