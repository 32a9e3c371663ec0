/*
 * Limits how many per-frame warnings reach standard error, and writes sets of frames as compact
 * ranges.
 */
#include "engine/common/FrameWarnings.h"

#include <iostream>

void FrameWarnings::add(const std::string& line) {
  if (++count_ <= kShownLines) std::cerr << line << std::endl;
}

void FrameWarnings::finish() {
  if (count_ > kShownLines)
    std::cerr << "WARNING : " << count_ - kShownLines << " more " << summary_ << std::endl;
  // Starting again from 0 keeps a second finish() silent.
  count_ = 0;
}

std::string frameRangeName(int first, int last) {
  return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

std::string frameList(const std::vector<bool>& frames) {
  std::string list;
  const int n = static_cast<int>(frames.size());
  for (int t = 0; t < n; t++) {
    if (!frames[t]) continue;
    int last = t;
    while (last + 1 < n && frames[last + 1]) last++;
    list += (list.empty() ? "" : ", ") + frameRangeName(t + 1, last + 1);
    // The loop's own increment then steps past the run just written.
    t = last;
  }
  return list;
}

std::string frameList(const std::vector<int>& numbers) {
  // The last number sets the size, so it must be the largest: 3, 4, 5, 12 makes 12 entries and
  // gives "3-5, 12".
  std::vector<bool> frames(numbers.empty() ? 0 : static_cast<std::size_t>(numbers.back()), false);
  for (const int number : numbers) frames[static_cast<std::size_t>(number - 1)] = true;
  return frameList(frames);
}
