#pragma once

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "video/Libav.h"

// A container written to a temporary file: streams added, packets interleaved, the trailer
// written and the file closed by finish(). Every library call is checked; nothing renames or
// removes the file, which is the caller's.
class Muxer {
 public:
  // The container format a file name's extension names (or `formatName`); throws for a name
  // FFmpeg cannot write a video into.
  static const AVOutputFormat* containerFor(const std::string& outputPath,
                                            const std::string& formatName = "");

  // The container the output name's extension names (or `formatName`, when not empty), written
  // to `temporaryPath`. Refuses image formats that write one file a frame.
  Muxer(const std::string& outputPath, const std::string& temporaryPath,
        const std::string& formatName = "", const std::atomic<bool>* stop = nullptr);
  ~Muxer();
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  const std::string& outputPath() const { return outputPath_; }
  AVFormatContext* context() { return format_; }
  AVStream* addStream();
  // Keeps every timestamp as given, negative ones included, instead of shifting the file's
  // times to start at zero: for parts of a video that are joined later.
  void keepTimestamps() { format_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED; }

  // Adds a copy of every audio stream of `input` whose codec the container takes; returns one
  // warning line for each it cannot take.
  std::vector<std::string> addAudioStreamsOf(const AVFormatContext* input);
  // Writes a packet of one of those input streams (ignored for any other).
  void writeInputPacket(const AVFormatContext* input, AVPacket& packet);

  void writeHeader();
  // Writes a packet of `stream` whose times are in `timeBase`.
  void writePacket(AVPacket& packet, const AVStream* stream, AVRational timeBase);
  // Writes the trailer and closes the file.
  void finish();

 private:
  std::string outputPath_;
  AVFormatContext* format_ = nullptr;
  std::map<int, AVStream*> copiedStreams_;  // input stream index -> output stream
  bool headerWritten_ = false;
};

// Encoder options by FFmpeg's names, as KEY, VALUE pairs in the order given.
using EncoderOptions = std::vector<std::pair<std::string, std::string>>;

// What the encoder is given: frames of one 8-bit planar format and size, timed in timeBase.
struct EncoderSettings {
  std::string codecName;  // empty: the container's default video encoder
  // The encoder's own options (FFmpeg's names), over the defaults chosen here.
  EncoderOptions options;
  // The container the stream is meant for (its default encoder, whether it needs global
  // headers); the muxer's own when null. A segment later joined into OUT is encoded for OUT's.
  const AVOutputFormat* container = nullptr;
  int threads = 1;
  AVPixelFormat sourceFormat = AV_PIX_FMT_NONE;
  int width = 0;
  int height = 0;
  AVRational timeBase{0, 1};
  AVRational frameRate{0, 1};
  const AVCodecContext* colourOf = nullptr;  // colour properties and aspect ratio to carry over
};

// A video encoder feeding one stream of a Muxer. Frames are converted to a pixel format the
// encoder takes (the source's own when it can) and, where the encoder refuses their size in a
// subsampled format, padded by one row or column that repeats the last.
class VideoEncoder {
 public:
  VideoEncoder(const EncoderSettings& settings, Muxer& muxer);
  // Lines for the user: the frames are padded, the encoder warned while it opened.
  const std::vector<std::string>& notices() const { return notices_; }
  const AVStream* stream() const { return stream_; }
  const AVCodecContext* context() const { return encoder_.get(); }
  void encode(const AVFrame& frame);
  void flush();

 private:
  // Opens encoder_ for frames of this format and size, with the user's options or without them;
  // the library's result.
  int openEncoder(const AVCodec& codec, const AVOutputFormat& container, AVPixelFormat format,
                  int width, int height, bool withUserOptions);
  FramePtr prepared(const AVFrame& frame);
  void drain();

  Muxer& muxer_;
  EncoderSettings settings_;
  CodecContextPtr encoder_;
  AVStream* stream_ = nullptr;
  ScaleContextPtr converter_;
  PacketPtr packet_;
  std::vector<std::string> notices_;
};
