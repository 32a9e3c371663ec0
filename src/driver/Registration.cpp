/*
 * Finds the transform that carries a frame onto the reference and resamples frames through such
 * transforms. The estimate runs in stages: features on the reference's working level, descriptor
 * matches, ORSA filtering, then a least-squares fit on coordinates scaled back to full resolution.
 * The two public functions take opposite directions: the estimate maps frame to reference, while
 * warping needs reference to frame.
 */
#include "driver/Registration.h"

#include <memory>
#include <vector>

#include "driver/Bicubic.h"
#include "libNumerics/computeH.h"
#include "matching/match.h"
#include "matching/orsa.h"

namespace {

constexpr size_t kMinimumMatches = 11;

std::vector<Match> matchWithReference(const CImageNdg& frame, const ReferenceState& reference) {
  const CImageNdg levelImage = pyramidLevel(frame, reference.level);
  const std::unique_ptr<image> working = workingImage(levelImage);
  const FeatureSet features =
      FeatureSet::detect(*working, reference.threshold, reference.levelMask);
  std::unique_ptr<std::vector<Match>> matches(
      matchDescriptorP(reference.features.descriptors(), features.descriptors()));
  return std::move(*matches);
}

}  // namespace

bool estimateFrameToReference(const CImageNdg& frame, const ReferenceState& reference,
                              int transformChoice, libNumerics::Homography& frameToReference) {
  std::vector<Match> matches = matchWithReference(frame, reference);
  // The count is tested again after ORSA because filtering can drop it under the minimum: 10
  // matches fail at once, while 11 reach ORSA and fail if only 9 survive.
  if (matches.size() >= kMinimumMatches) matches = cleanMatchORSA(matches);
  if (matches.size() < kMinimumMatches) return false;

  libNumerics::ComputeH estimator(transformChoice == 1 ? libNumerics::ComputeH::Similarity
                                                       : libNumerics::ComputeH::Projective);
  // Matches are in working-level pixels; the estimator works at full resolution.
  const float scale = static_cast<float>(2 * reference.level);
  for (Match m : matches) {
    // Level 0 is already full resolution and its scale would be 0, which would collapse every
    // point onto the origin. Level 1 doubles the coordinates.
    if (reference.level != 0) {
      m.x1 *= scale;
      m.y1 *= scale;
      m.x2 *= scale;
      m.y2 *= scale;
    }
    // Point 2 comes from the frame and point 1 from the reference, following the argument order in
    // matchWithReference, so this order makes the fit run from frame to reference.
    estimator.add(m.x2, m.y2, m.x1, m.y1, 1.0f);
  }
  // A failed fit leaves the identity: the frame is then resampled without motion.
  estimator.compute(frameToReference);
  return true;
}

CImageNdg warpFrame(const CImageNdg& frame, const libNumerics::Homography& referenceToFrame) {
  const int height = frame.lireHauteur();
  const int width = frame.lireLargeur();
  CImageNdg output(height, width, 0);
  // Positions in the current frame of one output row; pixels mapped outside the margin stay 0.
  std::vector<double> xs(static_cast<size_t>(width));
  std::vector<double> ys(static_cast<size_t>(width));
  for (int k = 0; k < height; ++k) {
    referenceToFrame.mapRow(k, width, xs.data(), ys.data());
    InterpolateBicubicRow(frame, ys.data(), xs.data(), width,
                          output.lireData() + static_cast<std::ptrdiff_t>(k) * width);
  }
  return output;
}
