#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "engine/EngineOptions.h"
#include "libNumerics/homography.h"

// How the camera moved, frame by frame: each frame registered against a keyframe, the keyframes
// chained back to the first frame.
struct FrameMotion {
  enum class Status { First, Keyframe, Registered, Interpolated };
  Status status = Status::First;
  int keyframe = 1;  // the frame it was registered against
  int keypoints = 0;
  int matches = 0;
  int inliers = 0;
  libNumerics::Homography frameToFirst;  // pixels of the frame onto the first frame
};

// A frame becomes a keyframe where it shares less than this part of its area with its keyframe,
// or where its registration explains fewer matches: frame to keyframe rather than frame to
// frame keeps the drift of the chain small, and a fresh keyframe keeps the matches plentiful.
constexpr double kLeastKeyframeOverlap = 0.8;
constexpr int kLeastKeyframeInliers = 40;
// Below these a registration is not built on: the frame is registered again, or interpolated.
constexpr double kLeastOverlap = 0.5;
constexpr int kLeastInliers = 15;
// Frames registered at once against one keyframe.
constexpr size_t kMotionBlock = 8;

// Frames that could not be registered get the motion interpolated between their nearest
// registered neighbours (entry by entry of the normalised matrices), or the nearest one's at the
// ends. Returns how many there were.
int interpolateUnregistered(std::vector<FrameMotion>& motion);

// The part of a width x height frame that `frameToKey` carries inside the keyframe, estimated on
// a grid of points.
double overlapWithKeyframe(const libNumerics::Homography& frameToKey, int width, int height);

// The smooth mode: the camera's motion estimated on every frame, an L1-optimal smooth path
// through it, and every frame warped once onto that path (with the zoom that keeps uncovered
// pixels out) into OUT, with the camera log and, when asked, the quality report.
void stabilizeSmoothly(const EngineOptions& options, const std::atomic<bool>& stop);
