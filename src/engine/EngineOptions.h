#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "registration/FrameAligner.h"

// What stabilize-video is asked to do.
enum class EngineMode {
  WholeVideo,  // IN to OUT in one process
  FrameRange,  // --frames A:B: one range's log part and encoded segment, into --work DIR
  Finish,      // --finish: the parts in --work DIR joined into OUT and its log
  Count,       // --count: print the number of frames of IN
};

// Lock: every frame onto one reference (a fixed camera or microscope); smooth: a moving camera's
// path smoothed.
enum class CameraMode { Lock, Smooth };

// The image every frame of a stack is registered against: the first frame, the mean or median
// of the first `frames` frames aligned to the first, or an image read from `file`.
enum class ReferenceKind { First, Mean, Median, File };
struct ReferenceChoice {
  ReferenceKind kind = ReferenceKind::First;
  int frames = 1;
  std::string file;
};

// What a stack's output holds where a frame does not reach: 0, NaN (float stacks), or nothing:
// every frame cropped to the largest rectangle all of them cover.
enum class BorderMode { Black, Nan, Crop };

struct EngineOptions {
  EngineMode mode = EngineMode::WholeVideo;
  bool help = false;
  std::string input;
  std::string output;
  std::string logPath;   // default: OUT without its extension, plus ".log.csv"
  std::string maskPath;  // "row column" pairs of pixels where no keypoint is taken
  std::string codec;     // empty: the container's default video encoder
  std::string workDirectory;
  AlignmentOptions alignment;
  int threads = 0;  // 0: every processor
  bool copyAudio = true;
  bool overwrite = false;
  int firstFrame = 1;                // with --frames, 1-based and inclusive
  int lastFrame = 0;                 // 0: to the end
  std::vector<std::string> notices;  // one line each, said before the run
  // Default, once IN and OUT are known: lock when either is a stack or frame sequence.
  CameraMode cameraMode = CameraMode::Smooth;
  ReferenceChoice reference;
  BorderMode border = BorderMode::Black;
  std::string applyLogPath;  // --apply LOG: IN warped by LOG's transforms, nothing registered
  std::string reportPath;    // empty: no report
};

// Throws a std::string message for an unknown option, a missing or malformed value, or a
// combination that cannot work.
EngineOptions parseEngineOptions(int argc, const char* const* argv);

extern const char kEngineUsage[];
