#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "image/CImageNdg.h"
#include "refine/PhaseCorrelation.h"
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
  // Features first on a pyramid level this much coarser than the frame's width calls for; a frame
  // registered there with fewer than leastCoarseInliers inliers is registered again on the level
  // of the frame's width.
  int coarserLevels = 0;
  int leastCoarseInliers = 0;
  // Registers each frame on the pixels first (alignDirectly): keypoints only for a frame that
  // this cannot register plausibly.
  bool direct = false;
  // With `direct`: how far (px) a part of the view may move on its own from a direct
  // registration (largestLocalShift); a frame beyond it goes to keypoints. None: any.
  std::optional<double> mostLocalShift{};
};

// The two registrations of a frame: on the pixels (a phase correlation refined photometrically,
// every part of the view weighed by its share of the view) and by keypoints (weighed by the
// keypoints each part holds).
enum class Surface { Pixels, Keypoints };

// A frame registered against the reference, with the transform its output is warped by.
struct FrameAlignment {
  FrameRegistration registration;
  // What the log says of the refinement: "off", "none" (frame written unchanged), "accepted" or
  // "rejected: " and the reason.
  std::string refine;
  // Where both registrations were weighed (FrameAligner::alignWeighed), whether one held over
  // clearly more of the view than the other.
  enum class Weighing { None, Draw, PixelsWider, KeypointsWider };
  Weighing weighing = Weighing::None;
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

  // The reference's state on the first level frames are registered on.
  const ReferenceState& reference() const { return reference_; }
  // The refine column of the reference frame's log row: "none" with refinement, else "off".
  const char* referenceRefine() const { return refinement_ ? "none" : "off"; }

  // Registers `frame` (the reference's size); frameNumber selects the seeded draws.
  FrameAlignment align(const CImageNdg& frame, int frameNumber) const;
  // The same, except where the pixels' registration is set aside because a part of the view
  // moves on its own from it, or because its refinement settled far from the correlation's shift:
  // the frame is then registered by keypoints too, the two weighed on the view
  // (cellsMatchedBetter), and the one that holds over clearly more of it kept, else the
  // `preferred` one (the keypoints' after a refinement that settled far). Where a near object
  // holds most keypoints and the background most of the view, the keypoints' fit follows the
  // object, or settles between the two.
  FrameAlignment alignWeighed(const CImageNdg& frame, int frameNumber, Surface preferred) const;
  // The same without trying the pixels first: for frames the pixels are known to fail on.
  FrameAlignment alignByKeypoints(const CImageNdg& frame, int frameNumber) const;
  // The pixels' attempt alone: none where they cannot register the frame, or with `direct` off.
  std::optional<FrameAlignment> alignOnPixels(const CImageNdg& frame) const;

  // The log's refine column for a frame registered directly on the pixels.
  static constexpr const char* kDirect = "direct";

 private:
  // A registration on the pixels, and what keeps it from being taken as it is: a part of the view
  // moving on its own from it by more than mostLocalShift, or a refinement that settled far from
  // the correlation's shift (another surface than the one the correlation found, or none).
  struct DirectAttempt {
    FrameAlignment alignment;
    enum class Doubt { None, PartMovesOnItsOwn, FarFromTheShift };
    Doubt doubt = Doubt::None;
  };
  std::optional<DirectAttempt> alignDirectly(const CImageNdg& frame) const;
  FrameRegistration registerOnLevels(const CImageNdg& frame, int frameNumber) const;
  FrameDraws drawsFor(int frameNumber) const;
  const ReferenceState& widthLevelReference() const;

  AlignmentOptions options_;
  std::uint64_t clockSeed_;
  ReferenceState reference_;
  // The reference on the level of its width, prepared when a frame first needs it, from copies of
  // the reference frame and mask (empty unless the first level is a coarser one).
  CImageNdg referenceFrame_;
  CImageNdg mask_;
  mutable std::once_flag widthLevelPrepared_;
  mutable ReferenceState widthLevelReference_;
  std::unique_ptr<RefinementReference> refinement_;
  // With `direct`: the reference's spectrum and its refinement levels, from a coarser level than
  // refinement_'s and free to move as far as the plausibility checks allow.
  std::unique_ptr<PhaseCorrelation> correlation_;
  std::unique_ptr<RefinementReference> directRefinement_;
};

// The frame aligned with the reference, or an exact copy when it was not registered.
CImageNdg stabilizedFrame(const CImageNdg& frame, const FrameRegistration& registration);
