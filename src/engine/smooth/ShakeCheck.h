#pragma once

#include <string>
#include <vector>

#include "engine/smooth/MotionEstimation.h"
#include "libNumerics/homography.h"
#include "platform/JsonObject.h"

// What the smooth mode knows of its own success: which frames' motion is too weakly supported to
// be undone, and the input's and the output's shake measured on the motion range by range.

// Frames are judged in ranges of this many (about a second), from the first frame on.
constexpr int kShakeRangeFrames = 30;
// A registration whose inliers are fewer than this share of the frame's keypoints is not trusted
// to tell the camera's motion from that of something moving in front of it: a rigid scene gives
// a quarter to a half (small frames too), a subject filling the view and turning a tenth.
constexpr double kLeastTrustedInlierShare = 0.15;

// A range's motion is taken for the errors of its registrations, not the camera's shake, where it
// jitters like errors made anew in every frame (successive second differences at the corners
// correlated by at most this, halfway from a camera's 0 to independent errors' -2/3, over the
// range and over the range widened by half a range on each side: over 30 frames the measure
// strays by about 0.2, and a shaking camera must not be taken for errors by chance) by no more
// than the registrations can err: kJitterPerResidual times the median RMS distance by which their
// inliers miss them. Fits that miss their inliers by pixels (a similarity on a plane seen in
// perspective, a scene that is not rigid) move from one frame to the next by as much as the
// inliers they happen to weigh differ.
constexpr double kErrorLikeCorrelation = -1.0 / 3;
constexpr double kJitterPerResidual = 8;

// Per frame (entry i is frame i + 1) of width x height frames: whether its range follows the
// camera, because most of the range's frames were not registered or have inliers below
// kLeastTrustedInlierShare of their keypoints, or because its motion is registration error
// (above). A smooth path through such motion would carry its errors (a switch between the
// background and a near object, a subject filling the view, a fit that flips between inlier
// sets) into the output as shake the input does not have.
std::vector<bool> framesToFollow(const std::vector<FrameMotion>& motion, int width, int height);
// The frames of ranges that follow because their motion looks like registration error (a subset
// of framesToFollow's).
std::vector<bool> framesWithErrorLikeMotion(const std::vector<FrameMotion>& motion, int width,
                                            int height);

// The input's and the output's shake by the motion (see measureRangeShake): the whole input's
// roughness (the output's is the report's roughness_px, measured the same way), every range's, and
// the frames that follow the camera or whose output is no steadier than their input.
// outputToFrame[t] maps output frame t + 1 onto input frame t + 1.
struct ShakeSummary {
  double inputRoughness = 0;
  // "A-B": {"input_px": ..., "output_px": ..., "jitter_correlation": ..., "corner_shake_px": ...,
  // "fit_residual_px": ...}: the shakes, the motion's jitter (see MotionJitter) and the median
  // RMS residual of the range's fits, what the follow rules judge.
  JsonObject ranges;
  std::vector<bool> followed;
  std::vector<bool> untrusted;  // followed because most of their range's motion is not trusted
  std::vector<bool> errorLike;  // followed because their motion looks like registration error
  std::vector<bool> notSteadier;
};
ShakeSummary summarizeShake(const std::vector<FrameMotion>& motion,
                            const std::vector<libNumerics::Homography>& outputToFrame, int width,
                            int height);
