#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/smooth/MotionEstimation.h"
#include "registration/LogFile.h"
#include "registration/LogLines.h"

// The files of the smooth mode: the motion parts that ranges of frames leave in a work folder,
// and the camera log, which is also the plan every range is rendered by. Both name frames by
// number and record the frame size; files written before either are read too.

// The motion of a range of frames (entry i: frame first + i), onto their segments' anchors.
// `settings` says what the motion depends on (seed, model, refinement): parts of one video must
// agree on it. The frame size is 0 x 0 in a part that does not record it.
struct MotionPart {
  std::string settings;
  FrameSize frameSize;
  int first = 1;
  std::vector<FrameMotion> motion;
};
// Writes the whole part; the caller commits it.
void writeMotionPart(LogFile& file, const MotionPart& part);
// Throws a std::string naming the file and the line for anything but a complete part.
MotionPart readMotionPart(const std::string& path);

// What the smooth mode found and did: every frame's motion onto the first frame (entry i: frame
// i + 1), the warp that carries each frame onto its output frame, the zoom of the output, the
// size of the frames (0 x 0 when a log does not record it).
struct CameraPlan {
  std::uint64_t seed = 0;
  FrameSize frameSize;
  std::vector<FrameMotion> motion;
  std::vector<libNumerics::Homography> frameToOutput;
  double zoom = 1;
};
// Writes the whole log; the caller commits it.
void writeCameraLog(LogFile& file, const CameraPlan& plan);
// Throws a std::string naming the file and the line for anything but a complete camera log
// whose warps can be inverted.
CameraPlan readCameraLog(const std::string& path);
