/*
 * Aligns frames with one prepared reference and resamples them into its geometry. A frame is
 * registered on the first level; if that level is coarser than the width calls for and gives too
 * few inliers, it is registered again on a second reference state, built on first need.
 * Refinement, when on, then adjusts the chosen transform. After construction only that late state
 * changes, behind a once_flag, so concurrent calls can share it.
 */
#include "registration/FrameAligner.h"

namespace {

// Refines a warped frame's transform in place; returns the log's word for it.
std::string refineRegistration(const RefinementReference& reference, const CImageNdg& frame,
                               FrameRegistration& registration) {
  if (!registration.warped()) return "none";
  const RefinementResult refined =
      refineFrameToReference(reference, frame, registration.frameToReference);
  if (!refined.accepted) return "rejected: " + refined.reason;
  registration.frameToReference = refined.frameToReference;
  // The inlier set stays as registered; the old error belonged to the replaced transform.
  registration.rmsError =
      rmsTransferError(registration.frameToReference, registration.inlierMatches);
  return "accepted";
}

}  // namespace

FrameAligner::FrameAligner(const CImageNdg& reference, const CImageNdg& mask,
                           const AlignmentOptions& options, std::uint64_t clockSeed)
    : options_(options),
      clockSeed_(clockSeed),
      reference_(prepareReference(reference, mask, options.parameters.countBand, options.tuning,
                                  options.coarserLevels)) {
  // registerOnLevels takes an empty referenceFrame_ to mean no second level. A 3000 x 2000
  // reference has level 1; with coarserLevels 1 it starts on level 2, so both copies are kept.
  if (reference_.level != workingLevel(reference.lireLargeur())) {
    referenceFrame_ = reference;
    mask_ = mask;
  }
  if (options.refine)
    refinement_ = std::make_unique<RefinementReference>(reference, mask, options.parameters.model,
                                                        options.refinement);
}

FrameDraws FrameAligner::drawsFor(int frameNumber) const {
  // From the run's seed when given, else ORSA's clock-seeded filter and a selection seeded from
  // the clock at the start of the run.
  return options_.seed ? FrameDraws(frameSeed(*options_.seed, frameNumber, 0),
                                    frameSeed(*options_.seed, frameNumber, 1))
                       : FrameDraws(frameSeed(clockSeed_, frameNumber, 1));
}

const ReferenceState& FrameAligner::widthLevelReference() const {
  // Threads arriving during the preparation wait for it; if it throws, the next caller tries
  // again.
  std::call_once(widthLevelPrepared_, [this] {
    widthLevelReference_ =
        prepareReference(referenceFrame_, mask_, options_.parameters.countBand, options_.tuning);
  });
  return widthLevelReference_;
}

FrameRegistration FrameAligner::registerOnLevels(const CImageNdg& frame, int frameNumber) const {
  const TransferModel model = options_.parameters.model;
  FrameDraws draws = drawsFor(frameNumber);
  FrameRegistration first = registerFrame(frame, reference_, model, draws, options_.epipolarFilter);
  if (referenceFrame_.lireNbPixels() == 0 || first.inliers >= options_.leastCoarseInliers)
    return first;
  // The first attempt advanced its generators, so the second starts from freshly made ones.
  FrameDraws again = drawsFor(frameNumber);
  FrameRegistration second =
      registerFrame(frame, widthLevelReference(), model, again, options_.epipolarFilter);
  // A warped second result wins even with fewer inliers; the first is kept only when it alone was
  // warped.
  return second.warped() || !first.warped() ? second : first;
}

FrameAlignment FrameAligner::align(const CImageNdg& frame, int frameNumber) const {
  FrameAlignment result;
  result.registration = registerOnLevels(frame, frameNumber);
  result.refine =
      refinement_ ? refineRegistration(*refinement_, frame, result.registration) : "off";
  return result;
}

CImageNdg stabilizedFrame(const CImageNdg& frame, const FrameRegistration& registration) {
  if (!registration.warped()) return frame;
  return warpFrame(frame, registration.frameToReference.inverse());
}
