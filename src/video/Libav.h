#pragma once

// The FFmpeg libraries' C interface, owned through unique_ptr, and their errors as messages.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct ScaleContextDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct InputContainerDeleter {
  void operator()(AVFormatContext* context) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using ScaleContextPtr = std::unique_ptr<SwsContext, ScaleContextDeleter>;
using InputContainerPtr = std::unique_ptr<AVFormatContext, InputContainerDeleter>;

// Allocations that throw std::bad_alloc instead of returning null.
FramePtr allocateFrame();
PacketPtr allocatePacket();
// A frame of the given format and size with its own buffers.
FramePtr allocateFrame(AVPixelFormat format, int width, int height);

// The library's own text for an error code, e.g. "No space left on device".
std::string libavReason(int error);

// Throws "ERROR : PATH: WHAT (REASON)" when result is negative; returns it otherwise.
int checked(int result, const std::string& path, const std::string& what);
// The same for avcodec_open2, whose EAGAIN means a codec thread could not be started: thrown as
// std::thread would throw it, which is reported as running out of memory.
int checkedCodecOpen(int result, const std::string& path, const std::string& what);
// The same for decoding, where a frame thread that could not allocate makes the decoder report
// invalid data: taken for running out of memory when the address space has little room left.
int checkedDecode(int result, const std::string& path, const std::string& what);

// Makes FFmpeg's own log silent (every failure is reported once, by our own message), but for
// what a WarningCollector gathers. Call once, before any other thread uses the libraries.
void silenceLibraryLog();

// Gathers the warnings and errors FFmpeg logs for one context while the collector lives (with
// the log silenced as above): what an encoder says while it opens, a misspelt x264-params key
// say, which it does not treat as a failure. One collector at a time.
class WarningCollector {
 public:
  explicit WarningCollector(const void* context);
  ~WarningCollector();
  WarningCollector(const WarningCollector&) = delete;
  WarningCollector& operator=(const WarningCollector&) = delete;
  std::vector<std::string> lines() const;

 private:
  std::vector<std::string> lines_;
};

// The path as a URL that FFmpeg opens with its file protocol only: a name holding ':' or
// starting with a protocol's name is never taken for another protocol.
std::string fileUrl(const std::string& path);

// Options that keep FFmpeg to plain files: no other protocol, no numbered-file pattern.
AVDictionary* fileOnlyOptions();

// An interrupt callback that turns true with *stop (never, for null).
AVIOInterruptCB interruptWhen(const std::atomic<bool>* stop);

// Opens a media file and reads its stream information. Only the file itself is read: a
// container that refers to others (an HLS playlist, a concat list), whatever its name, is
// refused. When `stop` turns true, blocking reads are abandoned with an error. `formatName`, when
// given, is the only container the file is read as (no other demuxer probes it).
InputContainerPtr openInputContainer(const std::string& path,
                                     const std::atomic<bool>* stop = nullptr,
                                     const char* formatName = nullptr);

// Reads the container's next packet; false at the end of the file.
bool readPacket(AVFormatContext* container, AVPacket& packet, const std::string& path);

// Gives `to` the rotation that players apply to `from` (its display matrix), if it has one.
void copyDisplayMatrix(const AVStream& from, AVStream& to);
