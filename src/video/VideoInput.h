#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "video/Libav.h"

// A video file's best video stream (never an attached picture such as cover art), decoded frame by
// frame in presentation order into an 8-bit planar working format (its own format when it is one,
// else one conversion), while the packets of the other streams are handed on untouched.
class VideoInput {
 public:
  // Opens the file and the video stream's decoder (with `threads` threads). When `stop` turns
  // true, blocking reads are abandoned with an error.
  VideoInput(const std::string& path, int threads, const std::atomic<bool>* stop = nullptr);
  VideoInput(const VideoInput&) = delete;
  VideoInput& operator=(const VideoInput&) = delete;

  const std::string& path() const { return path_; }
  const AVFormatContext* container() const { return format_; }
  const AVStream* videoStream() const { return format_->streams[streamIndex_]; }
  const AVCodecContext* decoder() const { return decoder_.get(); }
  int width() const { return decoder_->width; }
  int height() const { return decoder_->height; }
  // The 8-bit planar format (grey, or YUV with the source's chroma subsampling) of every frame
  // nextFrame() returns; plane 0 is the luma.
  AVPixelFormat workingFormat() const { return workingFormat_; }
  // True when frames of more than 8 bits a sample are reduced to the working format.
  bool reducesDepth() const { return reducesDepth_; }
  // "NOTICE : ..." lines for the user: the depth is reduced, the video is interlaced.
  std::vector<std::string> notices() const;

  // Receives every packet of another stream, in file order, as frames are read.
  void setOtherPacketSink(std::function<void(AVPacket&)> sink) { otherPackets_ = std::move(sink); }

  // The next frame, in the working format, with best_effort_timestamp in the video stream's
  // time base; null after the last. A packet the decoder refuses is named by its time and the
  // frames decoded before it.
  FramePtr nextFrame();
  // Reads the rest of the file without decoding another frame, for the other streams' packets:
  // a pass that has the last frames from elsewhere still copies the audio to the end.
  void readOtherPacketsToEnd();

  // Goes back to the keyframe at or before `pts` (the video stream's time base), so that the
  // frame shown at `pts` is among the next frames.
  void seekBefore(std::int64_t pts);

 private:
  bool readPacket();
  // "cannot decode the video at 12.480 s, after frame 311": where the last packet sent lies, as
  // far as that is known.
  std::string decodeFailure() const;
  FramePtr toWorkingFormat(FramePtr decoded);

  std::string path_;
  InputContainerPtr container_;
  AVFormatContext* format_ = nullptr;  // container_'s
  int streamIndex_ = -1;
  CodecContextPtr decoder_;
  AVPixelFormat workingFormat_ = AV_PIX_FMT_NONE;
  bool reducesDepth_ = false;
  ScaleContextPtr converter_;
  PacketPtr packet_;
  bool draining_ = false;
  long long framesDecoded_ = 0;  // -1 once a seek has lost the count
  // Where the packet last sent to the decoder is, for messages.
  std::int64_t lastPacketTime_ = AV_NOPTS_VALUE;
  long long framesBeforePacket_ = 0;
  std::function<void(AVPacket&)> otherPackets_;
};

// The presentation times of the frames of a file's video stream, in order: frame n (from 1) is
// shown at times[n - 1]. Reads the packets and decodes nothing. Throws when a frame has no time.
std::vector<std::int64_t> presentationTimes(const std::string& path);

// The index of the container's video stream: the library's best one, unless that is an attached
// picture (an audio file's cover art), which is one still image, not a video. Throws "ERROR :
// PATH: no video stream ..." when there is none.
int bestVideoStream(AVFormatContext* format, const std::string& path);

// The 8-bit planar format frames of `source` are worked on in: the source itself when it is one
// (planar 8-bit YUV or grey), else grey or YUV with the same chroma subsampling.
AVPixelFormat workingFormatFor(AVPixelFormat source);
