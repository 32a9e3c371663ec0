#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "registration/FrameAligner.h"

// What stabilize-video is asked to do.
enum class EngineMode {
  WholeVideo,   // IN to OUT in one process
  FrameRange,   // --frames A:B: one range's encoded segment (and log part), into --work DIR
  MotionRange,  // --motion A:B (smooth): one range's camera motion, into --work DIR
  Plan,         // --plan (smooth): the motion in --work DIR merged, the smooth path planned
  Finish,       // --finish: the parts in --work DIR joined into OUT and its log
  Count,        // --count: print the number of frames of IN
};

// How frames are stabilized.
enum class CameraMode {
  Lock,    // every frame warped onto the first frame's view
  Smooth,  // the camera's own motion smoothed into an L1-optimal path, its shake removed
};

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

// Frames first to last of the video, 1-based and inclusive; without a last, to the video's end.
struct FrameSpan {
  int first = 1;
  std::optional<int> last;
};

// The files a run reads and writes, and how it runs.
struct RunOptions {
  std::string input;
  std::string output;
  std::string logPath;      // --log, or OUT without its extension plus ".log.csv"
  std::string maskPath;     // "row column" pairs of pixels where no keypoint is taken
  std::string reportPath;   // the quality report (JSON), none when empty
  std::string comparePath;  // --compare FILE: IN and OUT side by side in one video
  int threads = 1;          // --threads, or every processor
  bool overwrite = false;
  std::vector<std::string> notices;  // one line each, said before the run
};

// How a video OUT (or a segment of it) is encoded.
struct EncodingOptions {
  std::string codec;  // empty: the container's default video encoder
  std::vector<std::pair<std::string, std::string>> encoderOptions;  // --encoder-option KEY=VALUE
  bool copyAudio = true;
};

// The smooth mode's camera path.
struct CameraPathOptions {
  double smoothness = 1;       // how far the smooth path may leave the camera's own, relative
  std::optional<double> zoom;  // none: the least zoom that keeps uncovered pixels out
  double maxZoom = 1.25;       // the largest automatic zoom
};

// What a stack run registers against and writes where frames do not reach.
struct StackOptions {
  ReferenceChoice reference;
  BorderMode border = BorderMode::Black;
  std::string applyLogPath;  // --apply LOG: IN warped by LOG's transforms, nothing registered
};

// Which stage of a run split over many processes this one is.
struct StageOptions {
  EngineMode mode = EngineMode::WholeVideo;
  std::string workDirectory;
  FrameSpan frames;  // --frames or --motion A:B
};

// Every option, by concern; each concern is checked once, by the parser, before any file is
// opened.
struct EngineOptions {
  bool help = false;
  // Smooth for videos, lock when IN or OUT is a stack or frame sequence, unless --mode says.
  CameraMode cameraMode = CameraMode::Smooth;
  AlignmentOptions alignment;
  RunOptions run;
  EncodingOptions encoding;
  CameraPathOptions path;
  StackOptions stack;
  StageOptions stage;
};

// Throws a std::string message for an unknown option, a missing or malformed value, or a
// combination that cannot work.
EngineOptions parseEngineOptions(int argc, const char* const* argv);

extern const char kEngineUsage[];
