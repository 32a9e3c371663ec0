/*
 * Writes a run's video through an encoder and a muxer into a temporary file that takes its final
 * name on commit. The constructor sets up the streams and writes the header; encode() for each
 * frame, finish() and commit() must follow in that order. Audio packets met while the input is
 * read are queued under a mutex, and encode() and finish() drain that queue into the muxer.
 */
#include "engine/common/VideoTarget.h"

#include <iostream>

#include "engine/common/RunFiles.h"
#include "registration/LogFile.h"
#include "video/SegmentJoin.h"

VideoDestination outputVideo(const RunOptions& run) {
  return {run.output, run.output, "", existingOutputs(run)};
}

VideoDestination segmentVideo(const RunOptions& run, const std::string& segmentPath) {
  return {segmentPath, run.output, kSegmentFormat, AtomicFile::Existing::Replaced};
}

VideoTarget::VideoTarget(const EncodingOptions& encoding, const VideoDestination& destination,
                         VideoInput& input, const std::atomic<bool>& stop)
    : input_(input),
      segment_(!destination.segmentFormat.empty()),
      file_(destination.path, destination.existing),
      muxer_(destination.path, file_.temporaryPath(), destination.segmentFormat, &stop) {
  if (segment_) muxer_.keepTimestamps();
  const AVStream* stream = input.videoStream();
  settings_.codecName = encoding.codec;
  settings_.options = encoding.encoderOptions;
  settings_.container = Muxer::containerFor(destination.outputPath);
  settings_.threads = 0;  // the encoder's own choice: its bytes then do not depend on --threads
  settings_.sourceFormat = input.workingFormat();
  settings_.width = input.width();
  settings_.height = input.height();
  settings_.timeBase = stream->time_base;
  settings_.frameRate = av_guess_frame_rate(const_cast<AVFormatContext*>(input.container()),
                                            const_cast<AVStream*>(stream), nullptr);
  settings_.colourOf = input.decoder();
  encoder_ = std::make_unique<VideoEncoder>(settings_, muxer_);
  for (const std::string& notice : encoder_->notices()) std::cerr << notice << std::endl;
  copyDisplayMatrix(*stream, *muxer_.context()->streams[encoder_->stream()->index]);
  if (encoding.copyAudio && !segment_) {
    for (const std::string& warning : muxer_.addAudioStreamsOf(input.container()))
      std::cerr << warning << std::endl;
    // The sink keeps this pointer, so the target has to outlive further reading of the input.
    input.setOtherPacketSink([this](AVPacket& packet) {
      PacketPtr copy(av_packet_clone(&packet));
      if (!copy) throw std::bad_alloc();
      std::lock_guard<std::mutex> lock(audioMutex_);
      audio_.push_back(std::move(copy));
    });
  }
  // Streams and their side data must be complete before the header, so the rotation and audio
  // streams are added above.
  muxer_.writeHeader();
}

std::int64_t VideoTarget::frameInterval() const {
  // At 25 frames a second and a time base of 1/12800 this is 512 ticks.
  return av_rescale_q(1, av_inv_q(settings_.frameRate), settings_.timeBase);
}

void VideoTarget::writeAudioSoFar() {
  std::lock_guard<std::mutex> lock(audioMutex_);
  for (PacketPtr& packet : audio_) muxer_.writeInputPacket(input_.container(), *packet);
  audio_.clear();
}

void VideoTarget::encode(const AVFrame& frame) {
  writeAudioSoFar();
  encoder_->encode(frame);
}

void VideoTarget::finish() {
  writeAudioSoFar();
  // The flush sends the encoder's delayed packets to the muxer, so it precedes the trailer.
  encoder_->flush();
  muxer_.finish();
}

void VideoTarget::commit() {
  if (segment_) {
    LogFile digest(segmentDigestPath(file_.target()));
    // Hashed from the temporary, because the target does not hold this video until file_.commit().
    digest.write(fileDigest(file_.temporaryPath()) + "\n");
    digest.commit();
  }
  file_.commit();
}
