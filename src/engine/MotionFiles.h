#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/MotionEstimation.h"
#include "platform/AtomicFile.h"

// The files of the smooth mode: the motion parts that ranges of frames leave in a work folder,
// and the camera log, which is also the plan every range is rendered by.

// The motion of a range of frames (entry i: frame first + i), onto their segments' anchors.
// `settings` says what the motion depends on (seed, model, refinement): parts of one video must
// agree on it.
struct MotionPart {
  std::string settings;
  int first = 1;
  std::vector<FrameMotion> motion;
};
// Writes the part to the file's temporary; the caller commits it.
void writeMotionPart(const AtomicFile& file, const MotionPart& part);
// Throws a std::string naming the file and the line for anything but a complete part.
MotionPart readMotionPart(const std::string& path);

// What the smooth mode found and did: every frame's motion onto the first frame (entry i: frame
// i + 1), the warp that carries each frame onto its output frame, the zoom of the output.
struct CameraPlan {
  std::uint64_t seed = 0;
  std::vector<FrameMotion> motion;
  std::vector<libNumerics::Homography> frameToOutput;
  double zoom = 1;
};
// Writes the log to the file's temporary; the caller commits it.
void writeCameraLog(const AtomicFile& file, const CameraPlan& plan);
// Throws a std::string naming the file and the line for anything but a complete camera log
// whose warps can be inverted.
CameraPlan readCameraLog(const std::string& path);
