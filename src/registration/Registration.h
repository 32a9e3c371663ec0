#pragma once

#include <string>
#include <vector>

#include "image/CImageNdg.h"
#include "libNumerics/homography.h"
#include "matching/match.h"
#include "matching/randomDraws.h"
#include "matching/transferSelection.h"
#include "registration/Reference.h"

// How a frame was treated.
enum class FrameTreatment {
  Reference,         // the reference frame itself, written unchanged
  Registered,        // warped by the fit to the matches the epipolar filter kept
  Refitted,          // that fit leaned on matches the applied transform rejects: refitted
  TooFewMatches,     // 10 matches or fewer: written unchanged
  NoSoundTransform,  // no transform that its own inliers support: written unchanged
  FitFailed,         // the least-squares fit could not be solved: written unchanged
  // Not registered, and warped by the transform of the last frame before it that was: the
  // stabilize-video lock mode's choice, so that the view does not flash back to the frame.
  Held,
};

// What registering one frame found and decided; the transform is the one the output is warped by.
struct FrameRegistration {
  FrameTreatment treatment = FrameTreatment::TooFewMatches;
  libNumerics::Homography frameToReference;  // full-resolution pixels; identity when unchanged
  int keypoints = 0;                         // detected on the frame
  int matches = 0;                           // ratio-test matches with the reference
  int keptMatches = 0;  // kept by the epipolar filter (0 when too few matches, all when it is off)
  int inliers = 0;      // matches the applied transform explains (0 when unchanged)
  double rmsError = 0;  // RMS transfer error of those inliers under it, in pixels
  std::vector<Match> inlierMatches;  // those inliers, in full-resolution pixels

  bool warped() const {
    return treatment == FrameTreatment::Registered || treatment == FrameTreatment::Refitted ||
           treatment == FrameTreatment::Held;
  }
};

// The random sources of one frame: the epipolar filter's (the process-wide generator, reseeded
// from the clock, unless seeded) and the transfer selection's.
struct FrameDraws {
  RandomDraws orsa;
  RandomDraws selection;
  explicit FrameDraws(unsigned selectionSeed) : selection(selectionSeed) {}
  FrameDraws(unsigned orsaSeed, unsigned selectionSeed)
      : orsa(orsaSeed), selection(selectionSeed) {}
};

// Registers a frame against the reference: features on the working level, ratio-test matches
// with the reference descriptors, the epipolar filter (ORSA) and a least-squares transform of the
// model carrying full-resolution frame coordinates onto reference coordinates. That transform is
// applied only when every match it was fitted to is an inlier of the a contrario selection under
// the model itself; otherwise it is refitted on the selection's inliers and checked the same way.
// 10 matches or fewer, or no sound transform, leave the frame unchanged. Without the epipolar
// filter every match counts as kept.
FrameRegistration registerFrame(const CImageNdg& frame, const ReferenceState& reference,
                                TransferModel model, FrameDraws& draws, bool epipolarFilter = true);

// The decision on a frame's ratio-test matches (in full-resolution pixels) and the indices the
// epipolar filter kept, in its order: the least-squares fit to the kept matches when the transfer
// selection's inliers include them all, else a refit on those inliers that explains every match
// it was fitted to, else no transform. Keypoints are left 0.
FrameRegistration chooseTransform(const std::vector<Match>& matches, const std::vector<int>& kept,
                                  int width, int height, TransferModel model,
                                  RandomDraws& selectionDraws);

// The RMS of the transfer errors of the matches under frameToReference, in pixels (0 for none).
double rmsTransferError(const libNumerics::Homography& frameToReference,
                        const std::vector<Match>& matches);

// The RMS (pixels) by which the homography of least transfer error over the matches misses them:
// well below a similarity's where that similarity misses a plane seen in perspective (it fits any
// four exactly: it tells only over many more). 0 for fewer than four, or where no fit is solved.
double homographyRmsError(const std::vector<Match>& matches);

// Why a frame was not registered: "8 matches", "no transform fits enough of its 40 matches", ...;
// empty for a frame that was.
std::string unregisteredReason(const FrameRegistration& result);
// "WARNING : image0007.pgm not registered (8 matches); written unchanged" for a frame that was not
// warped.
std::string unregisteredWarning(const std::string& fileName, const FrameRegistration& result);
// The same for a reason given; empty when it is.
std::string unregisteredWarning(const std::string& fileName, const std::string& why);

// What a warp writes where a position falls between the band its interpolation needs and the
// frame's edge: `uncovered`, or a sample with the frame's edge repeated
// (InterpolateBicubicRowEdges).
enum class FrameEdge { Uncovered, Repeated };

// The frame resampled into the reference geometry: output pixel (row k, column l) samples the
// frame bicubically at referenceToFrame(l, k). Positions outside the open band 1 .. size - 2,
// and positions that are not numbers, take the value `uncovered`, except those on the frame when
// `edge` is Repeated.
CImageNdg warpFrame(const CImageNdg& frame, const libNumerics::Homography& referenceToFrame,
                    unsigned char uncovered = 0, FrameEdge edge = FrameEdge::Uncovered);
