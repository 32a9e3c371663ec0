#pragma once

#include <string>

// A file name pattern with one frame number in it, as in "frame_%04d.png": exactly one "%d" or
// "%0Nd" (N from 1 to 9, zero-padded to N digits), and "%%" for a literal percent sign. The
// pattern is expanded here, never handed to printf, so no other conversion can run.
class FramePattern {
 public:
  // Throws "ERROR : PATTERN: ..." saying what is wrong.
  explicit FramePattern(const std::string& pattern);

  // The file name of frame `index` (index >= 0).
  std::string path(int index) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
  std::string prefix_;  // with "%%" already made "%"
  std::string suffix_;
  int width_ = 0;
};

// Whether a path is meant as a pattern: it holds a '%'.
bool isFramePattern(const std::string& path);
