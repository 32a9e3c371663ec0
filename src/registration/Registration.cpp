/*
 * Registers a frame against a prepared reference by matching keypoints, and warps frames by a
 * given transform. registerFrame() matches on the reference's working level, optionally filters
 * the matches, scales them to full resolution and hands them to chooseTransform(). There a fit on
 * the filtered matches is checked against a separate selection of inliers under the model, and
 * replaced by a repeated robust fit when the two disagree. The outcome travels in one
 * FrameRegistration, whose treatment says how the frame ended and which reason the warning gives.
 */
#include "registration/Registration.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "matching/match.h"
#include "matching/orsa.h"
#include "registration/Bicubic.h"

namespace {

// Applied again after each step that can drop matches: to the raw matches, the kept ones, the
// selection's inliers and those that support a refit.
constexpr size_t kMinimumMatches = 11;
// A refit changes the errors and so the inliers; a sound one reproduces its own inliers within a
// few rounds.
constexpr int kRefitRounds = 5;

struct FrameMatches {
  int keypoints = 0;
  std::vector<Match> matches;
};

// The frame is reduced to the reference's level and detected with the reference's threshold and
// mask, so that both feature sets come from like conditions. The coordinates of the matches stay
// in that level's pixels until scaleToFullResolution() is called.
FrameMatches matchWithReference(const CImageNdg& frame, const ReferenceState& reference) {
  const CImageNdg levelImage = pyramidLevel(frame, reference.level);
  const std::unique_ptr<image> working = workingImage(levelImage);
  const FeatureSet features =
      FeatureSet::detect(*working, reference.threshold, reference.levelMask);
  std::unique_ptr<std::vector<Match>> matches(
      matchDescriptorP(reference.features.descriptors(), features.descriptors()));
  return {features.size(), std::move(*matches)};
}

// Matches are in working-level pixels; the estimator works at full resolution (a factor of
// 2 x level: 2 at level 1, 4 at level 2). For the only levels used, 1 and 2, 2 x level equals
// the true factor 2^level; a third level would need 8, not 6.
void scaleToFullResolution(std::vector<Match>& matches, int level) {
  // Without this return the factor would be 2 x 0 and every point would collapse onto the origin.
  if (level == 0) return;
  const float scale = static_cast<float>(2 * level);
  for (Match& m : matches) {
    m.x1 *= scale;
    m.y1 *= scale;
    m.x2 *= scale;
    m.y2 *= scale;
  }
}

std::vector<int> everyIndex(size_t count) {
  std::vector<int> indices(count);
  std::iota(indices.begin(), indices.end(), 0);
  return indices;
}

// The matches within the selection's error under frameToReference, in index order.
std::vector<int> inliersUnder(const libNumerics::Homography& frameToReference,
                              const std::vector<Match>& matches, double threshold) {
  // transferError is a squared distance, as the root taken in rmsTransferError shows, so the
  // threshold compared with it here is on the squared scale too.
  std::vector<int> inliers;
  const libNumerics::PointMapper map(frameToReference);
  for (size_t j = 0; j < matches.size(); ++j)
    if (transferError(map, matches[j]) <= threshold) inliers.push_back(static_cast<int>(j));
  return inliers;
}

// Both sets are taken by value because std::includes needs sorted ranges and the callers' index
// order must stay as it is. An empty subset counts as contained.
bool contains(std::vector<int> set, std::vector<int> subset) {
  std::sort(set.begin(), set.end());
  std::sort(subset.begin(), subset.end());
  return std::includes(set.begin(), set.end(), subset.begin(), subset.end());
}

void apply(FrameRegistration& result, FrameTreatment treatment,
           const libNumerics::Homography& frameToReference, const std::vector<Match>& matches,
           const std::vector<int>& inliers) {
  result.treatment = treatment;
  result.frameToReference = frameToReference;
  result.inliers = static_cast<int>(inliers.size());
  result.inlierMatches.clear();
  for (int i : inliers) result.inlierMatches.push_back(matches[static_cast<size_t>(i)]);
  // Computed from the inlier matches just copied, so it must come after the loop. The error covers
  // the inliers alone, not every match.
  result.rmsError = rmsTransferError(frameToReference, result.inlierMatches);
}

// A robust least-squares fit on the selection's inliers, repeated on the matches it explains
// until every match it leans on is among them.
void refit(FrameRegistration& result, const std::vector<Match>& matches,
           const TransferSelection& selection, TransferModel model) {
  // The first round starts from the selection's inliers; later rounds may bring in matches outside
  // them, since inliersUnder() tests every match.
  std::vector<int> used = selection.inliers;
  for (int round = 0; round < kRefitRounds && used.size() >= kMinimumMatches; ++round) {
    const RobustFit fit = fitRobustly(matches, used, model);
    if (!fit.solved) {
      result.treatment = FrameTreatment::FitFailed;
      return;
    }
    // Too little support ends the rounds, and the frame is then reported as having no sound
    // transform.
    if (fit.supported.size() < kMinimumMatches) break;
    std::vector<int> explained = inliersUnder(fit.frameToReference, matches, selection.threshold);
    // Say 30 matches support the fit. If the 35 within the threshold include all 30, the fit is
    // accepted with those 30 as its inliers. If one of the 30 lies outside, the next round fits on
    // the 35 instead.
    if (contains(explained, fit.supported)) {
      apply(result, FrameTreatment::Refitted, fit.frameToReference, matches, fit.supported);
      return;
    }
    used = std::move(explained);
  }
  // Reached when a set falls below the minimum or the rounds run out. The transform in the result
  // was never set, as only apply() writes it.
  result.treatment = FrameTreatment::NoSoundTransform;
}

}  // namespace

double rmsTransferError(const libNumerics::Homography& frameToReference,
                        const std::vector<Match>& matches) {
  double sum = 0;
  const libNumerics::PointMapper map(frameToReference);
  for (const Match& m : matches) sum += transferError(map, m);
  // No matches give 0 rather than a division by zero.
  return matches.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(matches.size()));
}

double homographyRmsError(const std::vector<Match>& matches) {
  // A homography has eight degrees of freedom and each match fixes two, so fewer than four matches
  // cannot determine one. A failed fit also returns 0, so 0 does not by itself mean a perfect fit.
  if (matches.size() < 4) return 0;
  std::vector<int> all(matches.size());
  std::iota(all.begin(), all.end(), 0);
  const std::optional<libNumerics::Homography> fit =
      fitByTransferError(matches, all, TransferModel::Projective);
  return fit ? rmsTransferError(*fit, matches) : 0.0;
}

FrameRegistration chooseTransform(const std::vector<Match>& matches, const std::vector<int>& kept,
                                  int width, int height, TransferModel model,
                                  RandomDraws& selectionDraws) {
  FrameRegistration result;
  result.matches = static_cast<int>(matches.size());
  result.keptMatches = static_cast<int>(kept.size());
  // The counts are already filled in here, since unregisteredReason() builds its text from them.
  if (kept.size() < kMinimumMatches) return result;

  // This fit uses only the kept matches, while the selection below draws on all of them. That
  // makes the selection an independent check on the filter.
  const std::optional<libNumerics::Homography> fitted = fitFrameToReference(matches, kept, model);
  const TransferSelection selection =
      selectTransferInliers(matches, width, height, model, selectionDraws);
  if (!selection.meaningful() || selection.inliers.size() < kMinimumMatches) {
    result.treatment = FrameTreatment::NoSoundTransform;
  } else if (fitted && contains(selection.inliers, kept)) {
    // With 60 kept matches and 72 inliers that include all 60, the fit on the 60 stands and all 72
    // are recorded. One kept match missing from the inliers sends the frame to refit(). Where no
    // filter ran, every match is kept, so this branch needs every match to be an inlier.
    apply(result, FrameTreatment::Registered, *fitted, matches, selection.inliers);
  } else {
    refit(result, matches, selection, model);
  }
  return result;
}

FrameRegistration registerFrame(const CImageNdg& frame, const ReferenceState& reference,
                                TransferModel model, FrameDraws& draws, bool epipolarFilter) {
  FrameMatches found = matchWithReference(frame, reference);
  FrameRegistration result;
  if (found.matches.size() >= kMinimumMatches) {
    const std::vector<int> kept = epipolarFilter ? orsaKeptIndices(found.matches, draws.orsa)
                                                 : everyIndex(found.matches.size());
    // Scaled after the filter, which works on the level's coordinates, and before the transform is
    // chosen, because the width and height passed there are the full frame's. Scaling keeps the
    // order, so the indices in kept still point at the same matches.
    scaleToFullResolution(found.matches, reference.level);
    result = chooseTransform(found.matches, kept, frame.lireLargeur(), frame.lireHauteur(), model,
                             draws.selection);
  }
  // Set last because chooseTransform() returns a whole new result that would overwrite them. They
  // also serve a frame with too few matches, for which it was not called.
  result.keypoints = found.keypoints;
  result.matches = static_cast<int>(found.matches.size());
  return result;
}

std::string unregisteredReason(const FrameRegistration& result) {
  switch (result.treatment) {
    case FrameTreatment::TooFewMatches:
      // A kept count above 0 means the matches passed the first minimum but too few were left
      // after the filter, as in "8 of 40 matches kept by the outlier filter".
      return result.keptMatches > 0
                 ? std::to_string(result.keptMatches) + " of " + std::to_string(result.matches) +
                       " matches kept by the outlier filter"
                 : std::to_string(result.matches) + " matches";
    case FrameTreatment::NoSoundTransform:
      return "no transform fits enough of its " + std::to_string(result.matches) + " matches";
    case FrameTreatment::FitFailed:
      return "the transform fit failed";
    default:
      return "";
  }
}

std::string unregisteredWarning(const std::string& fileName, const FrameRegistration& result) {
  return unregisteredWarning(fileName, unregisteredReason(result));
}

std::string unregisteredWarning(const std::string& fileName, const std::string& why) {
  // A frame that was registered has no reason, and so gets no warning.
  if (why.empty()) return "";
  return "WARNING : " + fileName + " not registered (" + why + "); written unchanged";
}

// Goes through the output pixels and looks up where each comes from, so no output pixel is left as
// a hole between mapped ones. This needs the transform from reference to frame, the inverse of the
// one a FrameRegistration holds.
CImageNdg warpFrame(const CImageNdg& frame, const libNumerics::Homography& referenceToFrame,
                    unsigned char uncovered, FrameEdge edge) {
  const int height = frame.lireHauteur();
  const int width = frame.lireLargeur();
  CImageNdg output(height, width, uncovered);
  // Positions in the current frame of one output row; pixels mapped outside the margin stay
  // `uncovered` (but for the band up to the edge, with the edge repeated).
  std::vector<double> xs(static_cast<size_t>(width));
  std::vector<double> ys(static_cast<size_t>(width));
  for (int k = 0; k < height; ++k) {
    referenceToFrame.mapRow(k, width, xs.data(), ys.data());
    // Widened before the multiplication, so that the offset of a row in a very large image does
    // not overflow an int.
    unsigned char* row = output.lireData() + static_cast<std::ptrdiff_t>(k) * width;
    // The interpolation takes the ys before the xs, the reverse of mapRow() above. The edge pass
    // comes second, on the same row.
    InterpolateBicubicRow(frame, ys.data(), xs.data(), width, row);
    if (edge == FrameEdge::Repeated)
      InterpolateBicubicRowEdges(frame, ys.data(), xs.data(), width, row);
  }
  return output;
}
