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
  if (options.refine)
    refinement_ = std::make_unique<RefinementReference>(reference, mask, options.parameters.model,
                                                        options.refinement);
}

FrameAlignment FrameAligner::align(const CImageNdg& frame, int frameNumber) const {
  // From the run's seed when given, else ORSA's clock-seeded filter and a selection seeded from
  // the clock at the start of the run.
  FrameDraws draws = options_.seed ? FrameDraws(frameSeed(*options_.seed, frameNumber, 0),
                                                frameSeed(*options_.seed, frameNumber, 1))
                                   : FrameDraws(frameSeed(clockSeed_, frameNumber, 1));
  FrameAlignment result;
  result.registration =
      registerFrame(frame, reference_, options_.parameters.model, draws, options_.epipolarFilter);
  result.refine =
      refinement_ ? refineRegistration(*refinement_, frame, result.registration) : "off";
  return result;
}

CImageNdg stabilizedFrame(const CImageNdg& frame, const FrameRegistration& registration) {
  if (!registration.warped()) return frame;
  return warpFrame(frame, registration.frameToReference.inverse());
}
