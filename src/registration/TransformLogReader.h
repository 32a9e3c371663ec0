#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libNumerics/homography.h"

// One row of a transform log.
struct LoggedFrame {
  int number = 0;       // from the frame column, "7" or "image0007.pgm" -> 7
  std::string status;   // e.g. "registered", "unchanged-few-matches"
  bool warped = false;  // "registered" or "refitted": the output was warped by frameToReference
  libNumerics::Homography frameToReference;  // the identity for frames written unchanged
  std::string text;                          // the row as written, without its line feed
  int line = 0;                              // its line number in the file, from 1
  std::optional<double> correlation;         // format 2, when the row has one
};

// A complete transform log: the lines before its rows (format line, comments, column names) and
// its rows in file order.
struct TransformLogContents {
  int format = 1;
  std::string header;
  std::vector<LoggedFrame> frames;
  // The "# frame size: W x H" line: the size of the frames the matrices apply to. Format 2 has
  // one always, format 1 when stabilize-video wrote it (0 and line 0 without).
  int frameWidth = 0;
  int frameHeight = 0;
  int frameSizeLine = 0;
};

// Reads a log (format 1 or 2) that TransformLog wrote for a run that finished ("# complete"
// last). Throws a std::string naming the file and the line for anything else: another format, a
// malformed row, a matrix entry that is not a finite number, an unchanged frame whose transform
// is not the identity, a correlation that is not a number from -1 to 1, a format-2 log without
// its frame size, a log without its line of column names. Logs written before the frame size
// and the frame numbers (names like image0001.pgm) are read as they always were.
TransformLogContents readTransformLog(const std::string& path);
