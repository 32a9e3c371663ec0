/*
 * Supports the frame loop: it reports progress, numbers and times decoded frames, and supplies the
 * mask. Frames come through nextPlaced(), which chains RangeDecoder, FrameNumbering and Timeline,
 * each relying on what the previous frame left behind. The progress observer is shared by the
 * whole process, whereas the counts and the clock belong to one ProgressLine.
 */
#include "engine/common/FramePipeline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/FileIdentity.h"
#include "registration/RunFiles.h"
#include "video/VideoInput.h"

namespace {
// Atomic, so that it can be set on one thread while frames are counted on another.
std::atomic<ProgressObserver> progressObserver{nullptr};
}  // namespace

void setProgressObserver(ProgressObserver observer) { progressObserver.store(observer); }

ProgressLine::ProgressLine(int total) : total_(total), shown_(isatty(STDERR_FILENO)) {}

ProgressLine::~ProgressLine() {
  if (shown_ && printed_) std::fputc('\n', stderr);
}

void ProgressLine::frameDone() {
  ++done_;
  // The observer hears of every frame, since it is called before the terminal test and the 250 ms
  // limit.
  if (const ProgressObserver observer = progressObserver.load()) observer(done_, total_);
  const auto now = std::chrono::steady_clock::now();
  if (!shown_ || now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? done_ / seconds : 0;
  if (total_ > 0 && rate > 0)
    std::fprintf(stderr, "\r%d / %d frames, %.1f frames/s, %.0f s left  ", done_, total_, rate,
                 (total_ - done_) / rate);
  else
    std::fprintf(stderr, "\r%d frames, %.1f frames/s  ", done_, rate);
  printed_ = true;
}

std::int64_t Timeline::place(std::int64_t decoded) {
  std::int64_t pts = decoded;
  // A first frame without a time starts at 0; a later one follows by a tick, so 80 with a tick of
  // 40 leads to 120.
  if (pts == AV_NOPTS_VALUE) pts = started_ ? last_ + tick_ : 0;
  if (started_ && pts <= last_) pts = last_ + 1;
  started_ = true;
  last_ = pts;
  return pts;
}

FrameNumbering::FrameNumbering(FrameSpan span, std::vector<std::int64_t> times)
    : span_(span), times_(std::move(times)) {}

int FrameNumbering::numberOf(std::int64_t pts, int previous) const {
  if (!ranged()) return previous + 1;
  // The binary search needs times_ in ascending order.
  const auto at = std::lower_bound(times_.begin(), times_.end(), pts);
  return at != times_.end() && *at == pts ? static_cast<int>(at - times_.begin()) + 1 : 0;
}

RangeDecoder::RangeDecoder(VideoInput& input, const FrameNumbering& numbering,
                           const std::string& path, int taken)
    : input_(input), numbering_(numbering), path_(path), last_(taken) {
  if (numbering.first() > 1) {
    // timeOf() does not check its index, so the times must reach at least the first frame of the
    // range.
    input.seekBefore(numbering.timeOf(numbering.first()));
    last_ = 0;
  }
}

FramePtr RangeDecoder::next(int& number) {
  while (FramePtr frame = input_.nextFrame()) {
    last_ = numbering_.numberOf(frame->best_effort_timestamp, last_);
    if (last_ == 0)
      throw std::string("ERROR : " + path_ + ": a decoded frame is at a time no packet announced");
    // The seek lands on an earlier keyframe, and the frames from there up to the range must be
    // decoded but are not handed out.
    if (last_ < numbering_.first()) continue;
    // The frame past the end has already been taken from the input when the range stops here.
    if (numbering_.beyond(last_)) return nullptr;
    number = last_;
    return frame;
  }
  return nullptr;
}

std::optional<DecodedFrame> nextPlaced(RangeDecoder& decoder, Timeline& timeline) {
  DecodedFrame decoded;
  decoded.frame = decoder.next(decoded.number);
  if (!decoded.frame) return std::nullopt;
  decoded.frame->pts = timeline.place(decoded.frame->best_effort_timestamp);
  return decoded;
}

std::vector<std::int64_t> timesIfKnown(const std::string& inputPath, const FrameSpan& span) {
  // A whole video needs the times only for the progress line's total: without a terminal to
  // show it, the extra pass over every packet of the file is skipped.
  const bool ranged = span.first > 1 || span.last;
  if (!ranged && !isatty(STDERR_FILENO)) return {};
  try {
    return presentationTimes(inputPath);
  } catch (const std::string&) {
    // The bare throw keeps the original message for a range; an empty list makes total() 0, which
    // the progress line takes as unknown.
    if (ranged) throw;
    return {};
  }
}

CImageNdg maskFor(const std::string& maskPath, int height, int width) {
  return maskPath.empty() ? CImageNdg(height, width, 127) : readMask(maskPath, height, width);
}
