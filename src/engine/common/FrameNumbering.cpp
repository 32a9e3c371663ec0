/*
 * Turns a decoder's output into the numbered frames of a span, with times that strictly increase.
 * nextPlaced() asks RangeDecoder for a frame; RangeDecoder has FrameNumbering number it, drops
 * frames before the span and stops past its end, and the Timeline then settles its time.
 * RangeDecoder and Timeline both remember the previous frame, so a stream has to be pulled in
 * order. A ranged numbering depends on the list from timesIfKnown().
 */
#include "engine/common/FrameNumbering.h"

#include <unistd.h>

#include <algorithm>

std::int64_t Timeline::place(std::int64_t decoded) {
  std::int64_t pts = decoded;
  if (pts == AV_NOPTS_VALUE) pts = started_ ? last_ + tick_ : 0;
  // One unit, not a whole tick: after 100, a frame at 100 or 90 goes to 101.
  if (started_ && pts <= last_) pts = last_ + 1;
  started_ = true;
  last_ = pts;
  return pts;
}

FrameNumbering::FrameNumbering(FrameSpan span, std::vector<std::int64_t> times)
    : span_(span), times_(std::move(times)) {}

int FrameNumbering::numberOf(std::int64_t pts, int previous) const {
  if (!ranged()) return previous + 1;
  const auto at = std::lower_bound(times_.begin(), times_.end(), pts);
  // With times 0, 40, 80, a pts of 40 gives frame 2, while 41 matches nothing and gives 0, which
  // next() reports as an error.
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
    if (last_ < numbering_.first()) continue;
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
    // A range cannot be numbered without times, so its failure is passed on; a whole video only
    // loses its total.
    if (ranged) throw;
    return {};
  }
}
