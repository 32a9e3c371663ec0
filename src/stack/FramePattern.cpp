/*
 * Splits a pattern once, in the constructor, into the text before the number, the text after it
 * and a padding width, which path() then joins around an index without parsing again.
 */
#include "stack/FramePattern.h"

#include "stack/Frame.h"

FramePattern::FramePattern(const std::string& pattern) : pattern_(pattern) {
  const auto fail = [&](const std::string& what) {
    failOn(pattern_, what + "; a frame pattern holds one %d or %0Nd (N from 1 to 9) and %% for %");
  };
  bool converted = false;
  for (size_t k = 0; k < pattern.size(); ++k) {
    std::string& out = converted ? suffix_ : prefix_;
    if (pattern[k] != '%') {
      out.push_back(pattern[k]);
      continue;
    }
    if (k + 1 < pattern.size() && pattern[k + 1] == '%') {
      out.push_back('%');
      ++k;
      continue;
    }
    size_t end = k + 1;
    int width = 0;
    // For "%04d" this takes the '0' and the '4', sets width 4 and leaves `end` on the 'd'; "%0d"
    // and "%4d" do not match and fail below.
    if (end + 1 < pattern.size() && pattern[end] == '0' && pattern[end + 1] >= '1' &&
        pattern[end + 1] <= '9') {
      width = pattern[end + 1] - '0';
      end += 2;
    }
    if (end >= pattern.size() || pattern[end] != 'd')
      fail("the conversion at character " + std::to_string(k + 1) + " is not %d or %0Nd");
    if (converted) fail("more than one frame number");
    converted = true;
    width_ = width;
    k = end;
  }
  if (!converted) fail("no frame number");
}

std::string FramePattern::path(int index) const {
  std::string number = std::to_string(index);
  // Pads but never cuts: with width 2, index 7 gives "07" and index 123 stays "123".
  if (number.size() < static_cast<size_t>(width_))
    number.insert(0, static_cast<size_t>(width_) - number.size(), '0');
  return prefix_ + number + suffix_;
}

bool isFramePattern(const std::string& path) { return path.find('%') != std::string::npos; }
