#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/FramePipeline.h"
#include "engine/options/EngineOptions.h"
#include "video/Libav.h"
#include "video/VideoInput.h"

// Which frames of a video a run decodes, how they are numbered, and the times they are encoded at.

// Timestamps as decoded, with a missing or repeated one replaced by the next tick after its
// predecessor, so the encoder sees strictly increasing times.
class Timeline {
 public:
  explicit Timeline(std::int64_t tick) : tick_(tick < 1 ? 1 : tick) {}
  std::int64_t place(std::int64_t decoded);

 private:
  std::int64_t tick_;
  std::int64_t last_ = 0;
  bool started_ = false;
};

// Which frames of the video a run writes and how decoded frames are numbered.
class FrameNumbering {
 public:
  // The frames of `span`; the presentation times of every frame when known (always for a span
  // that does not start at frame 1).
  FrameNumbering(FrameSpan span, std::vector<std::int64_t> times);
  int first() const { return span_.first; }
  bool ranged() const { return span_.first > 1 || span_.last; }
  int total() const { return static_cast<int>(times_.size()); }
  std::int64_t timeOf(int number) const { return times_[static_cast<size_t>(number - 1)]; }
  // The number of the frame shown at pts (decoded after `previous`): its place among the
  // presentation times when known, else the next number.
  int numberOf(std::int64_t pts, int previous) const;
  bool beyond(int number) const { return span_.last && number > *span_.last; }

 private:
  FrameSpan span_;
  std::vector<std::int64_t> times_;
};

// The frames of a numbered range, in order: a range that starts after frame 1 is reached by a
// seek to the keyframe before it. `taken`: frames from the start the caller has decoded already
// (0 or 1).
class RangeDecoder {
 public:
  RangeDecoder(VideoInput& input, const FrameNumbering& numbering, const std::string& path,
               int taken = 0);
  // The next frame of the range, or null after its last.
  FramePtr next(int& number);

 private:
  VideoInput& input_;
  const FrameNumbering& numbering_;
  std::string path_;
  int last_ = 0;
};

// The decoder's next frame with its presentation time placed on the timeline; none after the
// range's last.
std::optional<DecodedFrame> nextPlaced(RangeDecoder& decoder, Timeline& timeline);

// The presentation times of the video's frames: always for a span that does not start at frame
// 1 or stops before the end; for the whole video only when a progress line shows their count,
// else none (the video is numbered as decoded).
std::vector<std::int64_t> timesIfKnown(const std::string& inputPath, const FrameSpan& span);
