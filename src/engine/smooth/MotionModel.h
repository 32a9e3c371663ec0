#pragma once

#include <atomic>
#include <vector>

#include "engine/common/FrameNumbering.h"
#include "engine/options/EngineOptions.h"
#include "engine/smooth/KeptFrames.h"
#include "engine/smooth/MotionEstimation.h"

// Which transform family describes the camera's motion, segment by segment. A similarity fits a
// scene far from the camera; a camera moving fast near a plane (a poster, a wall, a table) sees
// it in changing perspective, where the similarity misses its inliers by pixels and its motion
// jitters with the inliers each frame happens to weigh. There a projective motion is the truer
// one: the camera is the same, so of two estimates of its path the rougher carries more error.

// A segment is estimated again with a projective model where a homography fitted to each frame's
// inliers misses them by at most this share of the similarity's distance (the median over its
// registered frames): a plane in perspective gives 0.45 to 0.65, parallax, a scene that is not
// rigid or a subject filling the view 0.85 to 1, where a projective motion fits the errors too.
constexpr double kPlaneResidualShare = 0.75;
// Its motion replaces the similarity's where its camera path is at most this share as rough
// (corner shake, see measureJitter): a clear gain, not the measure's spread.
constexpr double kSteadierShare = 0.5;

// Entries first..last (0-based, inclusive) of a run's motion: one segment, its anchor first.
struct SegmentEntries {
  int first = 0;
  int last = 0;
};

// The segments of `motion` (entry 0 an anchor, as estimateMotion returns it) whose similarity
// motion looks like registration error in some range (framesWithErrorLikeMotion, on the segment
// alone) and like a plane seen in perspective (kPlaneResidualShare).
std::vector<SegmentEntries> segmentsSeenInPerspective(const std::vector<FrameMotion>& motion,
                                                      int width, int height);

// A segment whose projective motion was taken, with the corner shakes (see measureJitter) of
// both camera paths over it.
struct SteadierSegment {
  SegmentEntries entries;
  double similarityShake = 0;
  double projectiveShake = 0;
};

// Of the candidates, the segments whose camera path `projective` (the same frames estimated with
// a projective model) makes at most kSteadierShare as rough as `motion`'s, their frames' motion
// replaced in `motion` by projective's (the anchors stay: each belongs to the segment before).
std::vector<SteadierSegment> takeSteadierSegments(std::vector<FrameMotion>& motion,
                                                  const std::vector<FrameMotion>& projective,
                                                  const std::vector<SegmentEntries>& candidates,
                                                  int width, int height);

// Whether any frame's motion has a perspective part: a camera path made of such motion is
// smoothed by an affine path, as a projective run's is.
bool hasPerspective(const std::vector<FrameMotion>& motion);

// estimateMotion, and where the run fits a similarity and some segment seems to see a plane in
// perspective, the frames estimated again with a projective model (decoded again): its motion
// replaces the similarity's in each such segment whose camera path it makes at most
// kSteadierShare as rough. The choice is made segment by segment, so a range run makes the one a
// whole run makes. Prints a notice naming the frames it changed.
std::vector<FrameMotion> estimateSteadiestMotion(const EngineOptions& options, VideoInput& input,
                                                 const FrameNumbering& numbering, int threads,
                                                 const std::atomic<bool>& stop, KeptFrames* kept);
