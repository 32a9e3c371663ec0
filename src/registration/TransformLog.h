#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "registration/Registration.h"

// The per-frame transform log: a CSV table, one row per written frame in frame order, made
// atomically (written to a hidden temporary file beside it and renamed) when the run ends.
//
//   # stabilize transform log, format 1
//   # ... (how to read the transform)
//   frame,status,keypoints,matches,kept,inliers,h00,...,h22,rms_px,refine
//   image0001.pgm,reference,412,,,,1,0,0,0,1,0,0,0,1,,off
//   ...
//   # complete            (or "# error: " and the run's message)
//
// Format 2, for stacks of measurements, adds a "# frame size: W x H" line (the size of the frames
// the matrices apply to, which --apply checks) and a correlation column before refine, the last
// column, whose text may hold commas.
class TransformLog {
 public:
  // The frames a format-2 log describes.
  struct StackFrames {
    int width = 0;
    int height = 0;
  };

  // Creates the temporary file at once, so a log that cannot be written stops the run before it
  // reads any frame. Frames first .. last may be recorded. A format-2 log when `stack` is given.
  TransformLog(const std::string& path, int first, int last, std::optional<std::uint64_t> seed,
               std::optional<StackFrames> stack = std::nullopt);
  ~TransformLog();
  TransformLog(const TransformLog&) = delete;
  TransformLog& operator=(const TransformLog&) = delete;

  // Frames are recorded once each, from any thread, after their output has been written.
  // `correlation` fills a format-2 log's column (left empty when not given).
  void recordReference(int index, const std::string& fileName, int keypoints,
                       const std::string& refine, std::optional<double> correlation = std::nullopt);
  void record(int index, const std::string& fileName, const FrameRegistration& registration,
              const std::string& refine, std::optional<double> correlation = std::nullopt);
  // A comment line ("# " and the text) written after the rows.
  void note(const std::string& text);

  // Writes the rows and the closing line (the error, when not empty) and renames the file into
  // place. Throws when the log cannot be completed.
  void finish(const std::string& error);

 private:
  std::string path_;
  std::string temporaryPath_;
  std::ofstream out_;
  int first_;
  bool stack_;
  std::vector<std::optional<std::string>> rows_;
  std::vector<std::string> notes_;
  bool finished_ = false;
};

// The log's first line (without its line feed) and its column names (with it), in format 1 and
// in format 2.
extern const char kTransformLogFirstLine[];
extern const char kTransformLogColumns[];
extern const char kStackLogFirstLine[];
extern const char kStackLogColumns[];

// "image0042.pgm" for index 42: the name of frame 42 of a sequence, and of a video's frame 42 in
// its log.
std::string frameFileName(int index);

// The status column of a frame's treatment, e.g. "registered", "unchanged-few-matches".
const char* treatmentName(FrameTreatment treatment);
