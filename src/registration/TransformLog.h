#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
// in memory until then. A regular file is written under a hidden temporary name beside it, which
// is renamed into place by finish, so the file at the path is always a whole log. A named pipe, a
// character device and standard output ("-", or the file standard output is) are written
// straight through. Through a symbolic link, the file at the end of the link is replaced and the
// link stays.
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

  // Opens the log and writes its header lines at once, so that a log that cannot be written
  // stops the run before it reads anything: throws "ERROR : log PATH ..." for a directory, a
  // block device, a socket, or a folder where no file can be made. Temporary files that killed
  // runs left for the same path are removed. Frames first .. last may be recorded. A format-2
  // log when `stack` is given.
  TransformLog(const std::string& path, int first, int last, std::optional<std::uint64_t> seed,
               std::optional<StackFrames> stack = std::nullopt);
  ~TransformLog();
  TransformLog(const TransformLog&) = delete;
  TransformLog& operator=(const TransformLog&) = delete;

  // Whether the rows go to this process's standard output, which then holds nothing else.
  bool writesToStandardOutput() const { return !ownsDescriptor_ && fd_ == 1; }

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

  // Writes the rows still waiting and the closing line (the error, when not empty), and renames
  // a regular file into place. Throws when the log cannot be completed.
  void finish(const std::string& error);

 private:
  void open();
  void abandon();
  void addRow(int index, std::string row, bool isReference);
  void writeReadyRows();
  void write(const std::string& text);

  std::string path_;       // as given, for messages
  std::string target_;     // the file the log ends up in: the path with its links followed
  std::string temporary_;  // empty when the log is written straight through
  int fd_ = -1;
  bool ownsDescriptor_ = true;  // false for standard output and error, which stay open
  int first_;
  int last_;
  int next_;  // the frame whose row is written next
  std::optional<int> reference_;
  std::map<int, std::string> waiting_;  // rows of frames after next_, by frame
  bool stack_ = false;                  // format 2
  std::vector<std::string> notes_;
  std::mutex mutex_;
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
