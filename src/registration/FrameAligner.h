#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "image/CImageNdg.h"
#include "refine/PhotometricRefinement.h"
#include "registration/Reference.h"
#include "registration/Registration.h"
#include "registration/RunParameters.h"

// How every frame of a run is registered.
struct AlignmentOptions {
  RunParameters parameters;
  // Seeds every random draw from the seed and the frame's number instead of the clock, so that
  // results repeat from run to run whatever the number of threads.
  std::optional<std::uint64_t> seed;
  // Refines each registered frame's transform on the pixels; a refinement that does not lower
  // the error, or moves far, is not used.
  bool refine = false;
  RefinementSettings refinement{};
  // Runs the epipolar filter (ORSA) before the selection under the model. Without it the
  // selection alone decides, on every ratio-test match: enough where only the camera's motion is
  // wanted, and it saves ORSA's draws, a third of a frame's registration time.
  bool epipolarFilter = true;
  ThresholdTuning tuning = ThresholdTuning::Retune;
  // Features on a pyramid level this much coarser than the frame's width calls for.
  int coarserLevels = 0;
};

// A frame registered against the reference, with the transform its output is warped by.
struct FrameAlignment {
  FrameRegistration registration;
  // What the log says of the refinement: "off", "none" (frame written unchanged), "accepted" or
  // "rejected: " and the reason.
  std::string refine;
};

// The reference frame prepared once (threshold tuned, descriptors kept, refinement samples
// chosen) and the registration of later frames against it. Immutable after construction: any
// number of threads may align frames at once.
class FrameAligner {
 public:
  // clockSeed seeds the transfer selection's draws of an unseeded run (the epipolar filter then
  // draws from the process-wide generator, reseeded from the clock).
  FrameAligner(const CImageNdg& reference, const CImageNdg& mask, const AlignmentOptions& options,
               std::uint64_t clockSeed);

  const ReferenceState& reference() const { return reference_; }
  // The refine column of the reference frame's log row: "none" with refinement, else "off".
  const char* referenceRefine() const { return refinement_ ? "none" : "off"; }

  // Registers `frame` (the reference's size); frameNumber selects the seeded draws.
  FrameAlignment align(const CImageNdg& frame, int frameNumber) const;

 private:
  AlignmentOptions options_;
  std::uint64_t clockSeed_;
  ReferenceState reference_;
  std::unique_ptr<RefinementReference> refinement_;
};

// The frame aligned with the reference, or an exact copy when it was not registered.
CImageNdg stabilizedFrame(const CImageNdg& frame, const FrameRegistration& registration);
