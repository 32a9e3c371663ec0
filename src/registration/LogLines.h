#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// What every run log (the transform log, the camera log, a motion part) is made of: a first line
// naming the format, comment lines starting with "#", a line of column names, one row of
// comma-separated fields per frame, and "# complete" last.

// The size of the frames a log's matrices apply to, in its "# frame size: W x H" line.
struct FrameSize {
  int width = 0;
  int height = 0;
};

// "# frame size: W x H" (without its line feed).
std::string frameSizeLine(FrameSize size);

// A frame's name in a log: its number ("7"), or its file name ("image0007.pgm") where the
// frames are files of that name.
std::string frameNumberName(int number);
// The frame a log's frame column names, either way; 0 for anything else.
int loggedFrameNumber(const std::string& name);

// Every digit a double needs to be read back as the same double.
std::string exactNumber(double value);

// A log read line by line, every fault naming the file and the line. A line is at most
// kMostLogLine bytes, so that no file makes the reader hold more, and holds no NUL byte.
class LogLines {
 public:
  // Throws "ERROR : PATH cannot be opened (reason)".
  explicit LogLines(const std::string& path);
  ~LogLines();
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // The next line, without its line feed; false at the end of the file. Throws at a read error
  // and at a line longer than the limit.
  bool next();
  const std::string& line() const { return line_; }
  int number() const { return number_; }
  const std::string& path() const { return path_; }

  // Throws "ERROR : PATH line N: what".
  [[noreturn]] void fail(const std::string& what) const;

  // A field as a message quotes it: printable ASCII, any other byte as \xNN, cut short, so that
  // no file can drive the terminal or flood the message.
  static std::string quoted(const std::string& text);
  // The row split at its first `columns` - 1 commas (the last field keeps any later comma);
  // fails unless it has `columns` fields.
  std::vector<std::string> fields(size_t columns) const;
  // The current line's "# frame size: W x H", whole numbers within the frame limit.
  FrameSize frameSize() const;
  // A field that must be a finite number (`name` says which), or a count of at most nine
  // digits.
  double finiteNumber(const std::string& name, const std::string& text) const;
  int count(const std::string& text) const;

 private:
  std::string path_;
  std::FILE* file_;
  std::string line_;
  int number_ = 0;
};

constexpr size_t kMostLogLine = 1 << 16;

// The number a field holds, or nothing when it is not a finite number in full.
std::optional<double> finiteNumberIn(const std::string& text);
