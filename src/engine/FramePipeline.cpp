/*
 * Runs a video's frames through decoding, processing and writing on separate threads joined by a
 * FrameFlow, with the helpers around that run: frame numbers, output timestamps, the mask and the
 * progress line. The calling thread decodes, workers finish frames in no fixed order, and the one
 * writer takes them back by number. RangeDecoder gets each number from FrameNumbering, so a range
 * that starts after frame 1 needs its presentation times loaded first. A failure on one thread is
 * kept in the flow and stops the others.
 */
#include "engine/FramePipeline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/FileIdentity.h"
#include "registration/RunFiles.h"
#include "video/VideoInput.h"

int processorCount() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count < 1 ? 1 : static_cast<int>(std::min<long>(count, 256));
}

ProgressLine::ProgressLine(int total) : total_(total), shown_(isatty(STDERR_FILENO)) {}

ProgressLine::~ProgressLine() {
  if (shown_ && printed_) std::fputc('\n', stderr);
}

void ProgressLine::frameDone() {
  ++done_;
  const auto now = std::chrono::steady_clock::now();
  // The clock of the last print starts at construction, so a run shorter than 250 ms prints
  // nothing and the destructor then adds no newline.
  if (!shown_ || now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  // 50 of 200 frames done in 10 s gives 5 frames/s and (200 - 50) / 5 = 30 s left.
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? done_ / seconds : 0;
  if (total_ > 0 && rate > 0)
    std::fprintf(stderr, "\r%d / %d frames, %.1f frames/s, %.0f s left  ", done_, total_, rate,
                 (total_ - done_) / rate);
  else
    std::fprintf(stderr, "\r%d frames, %.1f frames/s  ", done_, rate);
  printed_ = true;
}

// With a tick of 40, the times 0, missing, 80, 80 become 0, 40, 80, 81: a missing time moves on by
// a tick, a repeated or backward one by a single unit.
std::int64_t Timeline::place(std::int64_t decoded) {
  std::int64_t pts = decoded;
  if (pts == AV_NOPTS_VALUE) pts = started_ ? last_ + tick_ : 0;
  if (started_ && pts <= last_) pts = last_ + 1;
  started_ = true;
  last_ = pts;
  return pts;
}

FrameNumbering::FrameNumbering(int first, int last, std::vector<std::int64_t> times)
    : first_(first), last_(last), times_(std::move(times)) {}

FrameNumbering::FrameNumbering(const EngineOptions& options, std::vector<std::int64_t> times)
    : FrameNumbering(options.mode == EngineMode::FrameRange ? options.firstFrame : 1,
                     options.mode == EngineMode::FrameRange ? options.lastFrame : 0,
                     std::move(times)) {}

int FrameNumbering::numberOf(std::int64_t pts, int previous) const {
  if (!ranged()) return previous + 1;
  // The search needs the times in ascending order. With times 0, 40, 80, a pts of 40 is frame 2,
  // while 50 matches none and gives 0, which next() treats as an error.
  const auto at = std::lower_bound(times_.begin(), times_.end(), pts);
  return at != times_.end() && *at == pts ? static_cast<int>(at - times_.begin()) + 1 : 0;
}

RangeDecoder::RangeDecoder(VideoInput& input, const FrameNumbering& numbering,
                           const std::string& path, int taken)
    : input_(input), numbering_(numbering), path_(path), last_(taken) {
  if (numbering.first() > 1) {
    input.seekBefore(numbering.timeOf(numbering.first()));
    last_ = 0;
  }
}

FramePtr RangeDecoder::next(int& number) {
  while (FramePtr frame = input_.nextFrame()) {
    last_ = numbering_.numberOf(frame->best_effort_timestamp, last_);
    if (last_ == 0)
      throw std::string("ERROR : " + path_ + ": a decoded frame is at a time no packet announced");
    // The seek lands at or before the range: for 5:8 reached from frame 3, frames 3 and 4 are
    // decoded and dropped, and frame 9 ends the range.
    if (last_ < numbering_.first()) continue;
    if (numbering_.beyond(last_)) return nullptr;
    number = last_;
    return frame;
  }
  return nullptr;
}

std::vector<std::int64_t> timesIfKnown(const EngineOptions& options) {
  // A whole video needs the times only for the progress line's total: without a terminal to
  // show it, the extra pass over every packet of the file is skipped.
  if (options.mode != EngineMode::FrameRange && !isatty(STDERR_FILENO)) return {};
  try {
    return presentationTimes(options.input);
  } catch (const std::string&) {
    // A range cannot number its frames without the times; a whole video loses only its total.
    if (options.mode == EngineMode::FrameRange) throw;
    return {};
  }
}

CImageNdg maskFor(const EngineOptions& options, int height, int width) {
  return options.maskPath.empty() ? CImageNdg(height, width, 127)
                                  : readMask(options.maskPath, height, width);
}

void runPipeline(FrameFlow& flow, int threads,
                 const std::function<void(DecodedFrame&, StabilizedFrame&)>& process,
                 const std::function<void(int, StabilizedFrame&)>& write,
                 const std::function<int()>& decode) {
  std::vector<std::thread> started;  // the workers, then the writer
  started.reserve(static_cast<size_t>(threads) + 1);
  // A thread the system cannot start fails the flow; those already started then stop.
  guarded(flow, [&] {
    for (int t = 0; t < threads; ++t)
      started.emplace_back([&] {
        // An exception leaving a thread's function would end the process, so each thread guards
        // its own body.
        guarded(flow, [&] {
          DecodedFrame decoded;
          while (flow.take(decoded)) {
            StabilizedFrame stabilized;
            process(decoded, stabilized);
            flow.done(decoded.number, std::move(stabilized));
          }
        });
      });
    started.emplace_back([&] {
      guarded(flow, [&] {
        int number = 0;
        StabilizedFrame frame;
        while (flow.next(number, frame)) {
          write(number, frame);
          // The image is released before written() makes room in the window for another frame.
          frame = StabilizedFrame();
          flow.written();
        }
      });
    });
  });
  guarded(flow, [&] { flow.endInput(decode()); });
  // The threads hold references to the flow and the callbacks, so all are joined before a failure
  // may leave this function.
  for (std::thread& thread : started) thread.join();
  flow.rethrowFailure();
}
