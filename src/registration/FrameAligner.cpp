#include "registration/FrameAligner.h"

#include <cmath>

namespace {

// A phase correlation peak this many standard deviations above the rest of its surface is a
// shift; noise alone rarely passes 5 on a 256 x 256 surface.
constexpr double kLeastPeakStrength = 8;
// A direct registration is plausible when it keeps the frame's centre within this many pixels
// of the correlation's shift, on the level correlated...
constexpr double kMostCentreMove = 2;
// ... and its corners within this share of the half diagonal of the shift's: turns of up to
// about 3 degrees, or zooms of up to 5 %. Larger motions are the keypoints' to find.
constexpr double kMostTurn = 0.05;
constexpr int kPlainDirectFineSamples = 5000;
// A correlation's shift can be as good as the refinement gets (a frame that barely turned):
// the refinement is then taken when it is within noise of the shift's error.
constexpr double kDirectErrorTolerance = 0.01;
// Of the cells the two registrations of a frame are weighed on, one holds over clearly more of
// the view than the other where it matches at least this many cells better, and this many times
// as many as the other does.
constexpr int kLeastWinningCells = 3;
constexpr int kWinningCellsRatio = 4;

// The refinement of a direct registration starts from a shift alone, so it starts on a level
// where a turn of a degree or two moves no corner by more than a pixel, and is not held to the
// distance a refinement of keypoints' estimate may move (plausibleDirect judges it instead).
RefinementSettings directSettings(const AlignmentOptions& options, const CImageNdg& reference) {
  RefinementSettings settings = options.refinement;
  settings.coarsestWidth = 64;
  settings.maxShift = reference.lireLargeur() + reference.lireHauteur();
  settings.errorTolerance = kDirectErrorTolerance;
  // Without --refine it need only be as precise as keypoints (a few hundredths of a pixel),
  // which fewer full-resolution samples give.
  if (!options.refine) settings.fineSamples = kPlainDirectFineSamples;
  return settings;
}

libNumerics::Homography translation(const CorrelationShift& shift) {
  libNumerics::Homography h;
  h.mat()(0, 2) = shift.dx;
  h.mat()(1, 2) = shift.dy;
  return h;
}

bool plausibleDirect(const libNumerics::Homography& found, const libNumerics::Homography& shift,
                     int reductions, int width, int height) {
  double fx = 0.5 * (width - 1), fy = 0.5 * (height - 1);
  double sx = fx, sy = fy;
  found(fx, fy);
  shift(sx, sy);
  const double centreMove = std::hypot(fx - sx, fy - sy);
  const double centreLimit = std::ldexp(kMostCentreMove, reductions);
  return centreMove <= centreLimit && cornerDistance(found, shift, width, height) <=
                                          centreLimit + kMostTurn * 0.5 * std::hypot(width, height);
}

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
  if (reference_.level != workingLevel(reference.lireLargeur())) {
    referenceFrame_ = reference;
    mask_ = mask;
  }
  if (options.refine)
    refinement_ = std::make_unique<RefinementReference>(reference, mask, options.parameters.model,
                                                        options.refinement);
  if (options.direct) {
    correlation_ = std::make_unique<PhaseCorrelation>(reference, mask);
    directRefinement_ = std::make_unique<RefinementReference>(
        reference, mask, options.parameters.model, directSettings(options, reference));
  }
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

std::optional<FrameAligner::DirectAttempt> FrameAligner::alignDirectly(
    const CImageNdg& frame) const {
  const std::optional<CorrelationShift> shift = correlation_->shiftOf(frame, kLeastPeakStrength);
  if (!shift) return std::nullopt;
  const libNumerics::Homography guess = translation(*shift);
  const RefinementResult refined = refineFrameToReference(*directRefinement_, frame, guess);
  if (!refined.accepted) return std::nullopt;
  DirectAttempt attempt;
  FrameRegistration& registration = attempt.alignment.registration;
  registration.treatment = FrameTreatment::Registered;
  registration.frameToReference = refined.frameToReference;
  attempt.alignment.refine = kDirect;
  // The local shifts sample the frame once more: they are looked at last.
  if (!plausibleDirect(refined.frameToReference, guess, correlation_->reductions(),
                       frame.lireLargeur(), frame.lireHauteur()))
    attempt.doubt = DirectAttempt::Doubt::FarFromTheShift;
  else if (options_.mostLocalShift &&
           largestLocalShift(*directRefinement_, frame, refined.frameToReference) >
               *options_.mostLocalShift)
    attempt.doubt = DirectAttempt::Doubt::PartMovesOnItsOwn;
  return attempt;
}

std::optional<FrameAlignment> FrameAligner::alignOnPixels(const CImageNdg& frame) const {
  if (!correlation_) return std::nullopt;
  std::optional<DirectAttempt> direct = alignDirectly(frame);
  if (!direct || direct->doubt != DirectAttempt::Doubt::None) return std::nullopt;
  return std::move(direct->alignment);
}

FrameAlignment FrameAligner::align(const CImageNdg& frame, int frameNumber) const {
  if (std::optional<FrameAlignment> direct = alignOnPixels(frame)) return std::move(*direct);
  return alignByKeypoints(frame, frameNumber);
}

FrameAlignment FrameAligner::alignWeighed(const CImageNdg& frame, int frameNumber,
                                          Surface preferred) const {
  using Doubt = DirectAttempt::Doubt;
  std::optional<DirectAttempt> direct = correlation_ ? alignDirectly(frame) : std::nullopt;
  if (direct && direct->doubt == Doubt::None) return std::move(direct->alignment);
  FrameAlignment byKeypoints = alignByKeypoints(frame, frameNumber);
  if (!direct || !byKeypoints.registration.warped()) return byKeypoints;
  const CellVotes votes =
      cellsMatchedBetter(*directRefinement_, frame, direct->alignment.registration.frameToReference,
                         byKeypoints.registration.frameToReference);
  const auto clearly = [](int more, int fewer) {
    return more >= kLeastWinningCells && more >= kWinningCellsRatio * fewer;
  };
  using Weighing = FrameAlignment::Weighing;
  Weighing weighing = Weighing::Draw;
  // A refinement that left the correlation's surface is kept only where it clearly holds.
  Surface kept = direct->doubt == Doubt::FarFromTheShift ? Surface::Keypoints : preferred;
  if (clearly(votes.first, votes.second)) {
    weighing = Weighing::PixelsWider;
    kept = Surface::Pixels;
  } else if (clearly(votes.second, votes.first)) {
    weighing = Weighing::KeypointsWider;
    kept = Surface::Keypoints;
  }
  FrameAlignment& alignment = kept == Surface::Pixels ? direct->alignment : byKeypoints;
  alignment.weighing = weighing;
  return std::move(alignment);
}

FrameAlignment FrameAligner::alignByKeypoints(const CImageNdg& frame, int frameNumber) const {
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
