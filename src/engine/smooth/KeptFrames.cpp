/*
 * Holds consecutively numbered frames in a queue whose byte total grows at the back and shrinks at
 * the front, by eviction or by takeFirst.
 */
#include "engine/smooth/KeptFrames.h"

#include <stdexcept>
#include <utility>

std::size_t frameBytes(const AVFrame& frame) {
  std::size_t bytes = 0;
  for (const AVBufferRef* buffer : frame.buf)
    if (buffer) bytes += buffer->size;
  return bytes;
}

void KeptFrames::keep(int number, FramePtr frame) {
  if (!frames_.empty() && number != frames_.back().number + 1)
    throw std::logic_error("kept frames must follow one another");
  bytes_ += frameBytes(*frame);
  frames_.push_back(DecodedFrame{number, std::move(frame)});
  // A frame larger than the bound evicts everything, itself last, which brings bytes_ to 0 and
  // ends the loop.
  while (bytes_ > byteBound_) {
    bytes_ -= frameBytes(*frames_.front().frame);
    frames_.pop_front();
  }
}

DecodedFrame KeptFrames::takeFirst() {
  if (frames_.empty()) throw std::logic_error("no frame is kept");
  DecodedFrame first = std::move(frames_.front());
  frames_.pop_front();
  bytes_ -= frameBytes(*first.frame);
  return first;
}
