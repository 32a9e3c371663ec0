#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "engine/EngineOptions.h"
#include "platform/AtomicFile.h"
#include "video/VideoInput.h"
#include "video/VideoOutput.h"

// The video a run writes (OUT, or a range's segment): a temporary beside it, its container and
// an encoder set up for the input's frames, the input's rotation, and its audio copied as it is
// read when wanted. Nothing is at the target until commit().
class VideoTarget {
 public:
  // segmentFormat: empty for OUT (the container its name says, with the audio), else the
  // container of a range's segment (timestamps kept as they are, no audio).
  VideoTarget(const EngineOptions& options, VideoInput& input, const std::string& target,
              const std::string& segmentFormat, const std::atomic<bool>& stop);

  // The ticks of the input's time base between frames at its frame rate.
  std::int64_t frameInterval() const;
  // Writes the audio read so far, then encodes the frame (times in the input's time base).
  void encode(const AVFrame& frame);
  // Encodes what the encoder holds back, writes the rest of the audio and the trailer.
  void finish();
  // Puts the finished file in place.
  void commit() { file_.commit(); }

 private:
  void writeAudioSoFar();

  VideoInput& input_;
  AtomicFile file_;
  Muxer muxer_;
  EncoderSettings settings_;
  std::unique_ptr<VideoEncoder> encoder_;
  std::mutex audioMutex_;
  std::deque<PacketPtr> audio_;
};
