#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "registration/LogFile.h"
#include "registration/LogLines.h"
#include "registration/Registration.h"

// The per-frame transform log: a CSV table, one row per written frame in frame order.
//
//   # stabilize transform log, format 1
//   # ... (how to read the transform)
//   frame,status,keypoints,matches,kept,inliers,h00,...,h22,rms_px,refine
//   image0001.pgm,reference,412,,,,1,0,0,0,1,0,0,0,1,,off
//   ...
//   # complete            (or "# error: " and the run's message)
//
// A row is written as soon as the rows of all earlier frames are; a row that comes early waits
// in memory until then. The log goes to its path as every run log does (see LogFile): standard
// output, a named pipe and a character device straight through, a regular file whole or not at
// all.
//
// A "# frame size: W x H" line records the size of the frames the matrices apply to (which
// --apply checks); stabilize's own logs leave it out. Format 2, for stacks of measurements,
// always has it, and adds a correlation column before refine, the last column, whose text may
// hold commas.
class TransformLog {
 public:
  // Opens the log and writes its header lines at once, so that a log that cannot be written
  // stops the run before it reads anything: throws "ERROR : log PATH ..." for a directory, a
  // block device, a socket, or a folder where no file can be made. Temporary files that killed
  // runs left for the same path are removed. Frames first .. last may be recorded. The frame
  // size line when `frameSize` is given; a format-2 log (which needs the size) for `stack`.
  TransformLog(const std::string& path, int first, int last, std::optional<std::uint64_t> seed,
               std::optional<FrameSize> frameSize = std::nullopt, bool stack = false);

  TransformLog(const TransformLog&) = delete;
  TransformLog& operator=(const TransformLog&) = delete;

  // Whether the rows go to this process's standard output, which then holds nothing else.
  bool writesToStandardOutput() const { return file_.writesToStandardOutput(); }

  // Frames are recorded once each, from any thread, after their output has been written. The
  // reference's row is the table's first, so rows wait until it is recorded. An index outside
  // first .. last or before the reference throws std::out_of_range, a frame recorded twice
  // std::logic_error, a row that cannot be written the log's message. `correlation` fills a
  // format-2 log's column (left empty when not given).
  void recordReference(int index, const std::string& fileName, int keypoints,
                       const std::string& refine, std::optional<double> correlation = std::nullopt);
  void record(int index, const std::string& fileName, const FrameRegistration& registration,
              const std::string& refine, std::optional<double> correlation = std::nullopt);
  // A comment line ("# " and the text) written after the rows.
  void note(const std::string& text);

  // Writes the rows still waiting and the closing line (the error, when not empty), and puts a
  // regular file in place. Throws when the log cannot be completed.
  void finish(const std::string& error);

 private:
  void addRow(int index, std::string row, bool isReference);
  void writeReadyRows();

  LogFile file_;
  int first_;
  int last_;
  int next_;  // the frame whose row is written next
  std::optional<int> reference_;
  std::map<int, std::string> waiting_;  // rows of frames after next_, by frame
  bool stack_ = false;                  // format 2
  std::vector<std::string> notes_;
  std::mutex mutex_;
};

// The log's first line (without its line feed) and its column names (with it), in format 1 and
// in format 2.
extern const char kTransformLogFirstLine[];
extern const char kTransformLogColumns[];
extern const char kStackLogFirstLine[];
extern const char kStackLogColumns[];

// "image0042.pgm" for index 42: the name of frame 42 of a sequence, in its log too.
std::string frameFileName(int index);

// The status column of a frame's treatment, e.g. "registered", "unchanged-few-matches".
const char* treatmentName(FrameTreatment treatment);
