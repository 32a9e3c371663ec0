#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/OrderedPipeline.h"
#include "video/Libav.h"

// What every mode of the engine streams frames with: the calling thread decodes, worker threads
// process frames, one thread writes them in frame order (platform/OrderedPipeline.h).

struct DecodedFrame {
  int number = 0;
  FramePtr frame;
};

// Streams frames through the ordered pipeline on `threads` workers, with room for a frame on each
// worker, one waiting for each, and one each being decoded and written. Throws "stopped" when
// `stop` ended the stream.
template <class Produce, class Work, class Consume>
void runFramePipeline(int threads, const std::atomic<bool>& stop, Produce&& produce, Work&& work,
                      Consume&& consume) {
  runOrderedPipeline({threads, 2 * threads + 2}, &stop, std::forward<Produce>(produce),
                     std::forward<Work>(work), std::forward<Consume>(consume));
  if (stop.load()) throw std::string("stopped");
}
