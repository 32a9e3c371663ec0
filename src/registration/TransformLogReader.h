#pragma once

#include <string>
#include <vector>

#include "libNumerics/homography.h"

// One row of a transform log.
struct LoggedFrame {
  int number = 0;       // from the frame name, image0007.pgm -> 7
  std::string status;   // e.g. "registered", "unchanged-few-matches"
  bool warped = false;  // "registered" or "refitted": the output was warped by frameToReference
  libNumerics::Homography frameToReference;  // the identity for frames written unchanged
  std::string text;                          // the row as written, without its line feed
};

// A complete transform log: the lines before its rows (format line, comments, column names) and
// its rows in file order.
struct TransformLogContents {
  std::string header;
  std::vector<LoggedFrame> frames;
};

// Reads a log that TransformLog wrote for a run that finished ("# complete" last). Throws a
// std::string naming the file and the line for anything else: another format, a malformed row,
// a matrix entry that is not a finite number, an unchanged frame whose transform is not the
// identity.
TransformLogContents readTransformLog(const std::string& path);
