#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "engine/options/EngineOptions.h"
#include "platform/AtomicFile.h"
#include "video/VideoInput.h"
#include "video/VideoOutput.h"

// Where a run's video goes: OUT, or a range's segment in the work folder.
struct VideoDestination {
  std::string path;
  std::string outputPath;     // OUT, whose container the encoder is set up for
  std::string segmentFormat;  // empty for OUT (with the audio), else a segment's container
                              // (timestamps kept as they are, no audio)
  AtomicFile::Existing existing = AtomicFile::Existing::Refused;
};
// OUT itself, replaced only with --overwrite.
VideoDestination outputVideo(const RunOptions& run);
// A range's segment, replaced when there: a stage run again redoes its part.
VideoDestination segmentVideo(const RunOptions& run, const std::string& segmentPath);

// The video a run writes: a temporary beside it, its container and an encoder set up for the
// input's frames, the input's rotation, and its audio copied as it is read when wanted. Nothing
// is at the destination until commit().
class VideoTarget {
 public:
  VideoTarget(const EncodingOptions& encoding, const VideoDestination& destination,
              VideoInput& input, const std::atomic<bool>& stop);

  // The ticks of the input's time base between frames at its frame rate.
  std::int64_t frameInterval() const;
  // Writes the audio read so far, then encodes the frame (times in the input's time base).
  void encode(const AVFrame& frame);
  // Encodes what the encoder holds back, writes the rest of the audio and the trailer.
  void finish();
  // Puts the finished file in place; a segment first puts its digest beside it.
  void commit();

 private:
  void writeAudioSoFar();

  VideoInput& input_;
  bool segment_;
  AtomicFile file_;
  Muxer muxer_;
  EncoderSettings settings_;
  std::unique_ptr<VideoEncoder> encoder_;
  std::mutex audioMutex_;
  std::deque<PacketPtr> audio_;
};
