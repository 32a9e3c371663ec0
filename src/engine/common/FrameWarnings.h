#pragma once

#include <string>
#include <utility>
#include <vector>

// Warnings about single frames, to standard error: the first few as they come, the rest only
// counted, then summed up in one line, so that a long stack of unregistrable frames does not
// bury every other line.
class FrameWarnings {
 public:
  static constexpr int kShownLines = 10;

  // `summary` ends the line that counts the warnings left out: "WARNING : N more SUMMARY".
  explicit FrameWarnings(std::string summary) : summary_(std::move(summary)) {}
  FrameWarnings(const FrameWarnings&) = delete;
  FrameWarnings& operator=(const FrameWarnings&) = delete;

  void add(const std::string& line);
  // Prints the summary line when warnings were left out; once.
  void finish();

 private:
  std::string summary_;
  int count_ = 0;
};

// Frames first to last (1-based) as messages and reports name them: "12", or "3-7".
std::string frameRangeName(int first, int last);
// The frames set in `frames` (entry i is frame i + 1) as such ranges, "3-7, 12" ("" for none).
std::string frameList(const std::vector<bool>& frames);
// The frames numbered in `numbers` (ascending, from 1), the same way.
std::string frameList(const std::vector<int>& numbers);
