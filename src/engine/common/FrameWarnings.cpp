#include "engine/common/FrameWarnings.h"

#include <iostream>

void FrameWarnings::add(const std::string& line) {
  if (++count_ <= kShownLines) std::cerr << line << std::endl;
}

void FrameWarnings::finish() {
  if (count_ > kShownLines)
    std::cerr << "WARNING : " << count_ - kShownLines << " more " << summary_ << std::endl;
  count_ = 0;
}
