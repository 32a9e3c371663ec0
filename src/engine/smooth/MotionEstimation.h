#pragma once

#include <atomic>
#include <vector>

#include "engine/common/FrameNumbering.h"
#include "engine/options/EngineOptions.h"
#include "engine/smooth/KeptFrames.h"
#include "libNumerics/homography.h"

// How the camera moved, frame by frame: each frame registered against a keyframe, the keyframes
// chained back to the first frame.
struct FrameMotion {
  // Held: not registered, where the keyframe had lost the scene: a new keyframe whose motion is
  // held at the last registered frame's, as if the camera had not moved across the break.
  enum class Status { First, Keyframe, Registered, Interpolated, Held };
  Status status = Status::First;
  int keyframe = 1;  // the frame it was registered against
  int keypoints = 0;
  int matches = 0;
  int inliers = 0;
  // RMS distance (pixels) by which its inliers miss the registration; 0 when not known.
  double rmsError = 0;
  // The same for the homography of least error over those inliers, where the registration is a
  // similarity's (0 otherwise, and in motion files, which do not keep it).
  double homographyRmsError = 0;
  // Pixels of the frame onto the first frame; as estimated, onto its segment's anchor.
  libNumerics::Homography frameToFirst;
};

// A frame becomes a keyframe where it shares less than this part of its area with its keyframe,
// or where its registration explains fewer matches, or fewer than this share of the most that a
// frame of the keyframe's first block had: frame to keyframe rather than frame to frame keeps the
// drift of the chain small, and a fresh keyframe keeps the matches plentiful. The share is what
// tells a scene that is being lost (a zoom in, a near object turning, a character moving across
// the view) from one that never had many matches: a fit on a shrinking remnant of its first
// matches flips between the surfaces left in view from one frame to the next.
constexpr double kLeastKeyframeOverlap = 0.8;
constexpr int kLeastKeyframeInliers = 40;
constexpr double kLeastKeyframeInlierShare = 1.0 / 3;
// Below these a registration is not built on: the frame is registered again, or interpolated.
constexpr double kLeastOverlap = 0.5;
constexpr int kLeastInliers = 15;
// Frames registered at once against one keyframe.
constexpr int kMotionBlock = 8;
// The motion is estimated in segments of this many frames after an anchor (frame 1, then the
// last frame of the segment before), each from the anchor as a fresh keyframe: a range of frames
// on another machine then computes exactly what one whole run computes. A whole number of blocks.
constexpr int kMotionSegment = 30 * kMotionBlock;

// The anchor of the segment that frame `number` is estimated in (frame 1 is its own).
int anchorOf(int number);

// The frames whose decoding gives the motion of frames first..last (0: to the end): whole
// segments, from an anchor.
struct MotionSpan {
  int first = 1;
  int last = 0;
};
MotionSpan motionSpan(int first, int last);

// The motion of every frame of the numbering's range, which starts at an anchor, onto its
// segment's anchor (entry i is frame numbering.first() + i). The same frames and options give
// the same motion for any number of threads. With `kept`, the decoded frames are kept there as
// far as its bound allows.
std::vector<FrameMotion> estimateMotion(const EngineOptions& options, VideoInput& input,
                                        const FrameNumbering& numbering, int threads,
                                        const std::atomic<bool>& stop, KeptFrames* kept);

// Every frame's frameToFirst, in order: the camera's path.
std::vector<libNumerics::Homography> cameraPathOf(const std::vector<FrameMotion>& motion);

// Frames that could not be registered get the motion interpolated between their nearest
// registered neighbours (entry by entry of the normalised matrices), or the nearest one's at the
// ends. Returns how many there were.
int interpolateUnregistered(std::vector<FrameMotion>& motion);

// Every frame's motion (entry i is frame i + 1) from onto its segment's anchor to onto the first
// frame; unregistered frames are interpolated within their segment first. Returns how many were.
int chainSegments(std::vector<FrameMotion>& motion);

// The part of a width x height frame that `frameToKey` carries inside the keyframe, estimated on
// a grid of points.
double overlapWithKeyframe(const libNumerics::Homography& frameToKey, int width, int height);
