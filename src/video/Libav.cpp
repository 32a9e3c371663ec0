#include "video/Libav.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cstring>
#include <new>

FramePtr allocateFrame() {
  FramePtr frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  return frame;
}

PacketPtr allocatePacket() {
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  return packet;
}

FramePtr allocateFrame(AVPixelFormat format, int width, int height) {
  FramePtr frame = allocateFrame();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::bad_alloc();
  return frame;
}

std::string libavReason(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

int checked(int result, const std::string& path, const std::string& what) {
  if (result < 0)
    throw std::string("ERROR : " + path + ": " + what + " (" + libavReason(result) + ")");
  return result;
}

std::string fileUrl(const std::string& path) { return "file:" + path; }

AVDictionary* fileOnlyOptions() {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "pattern_type", "none", 0);
  return options;
}

namespace {

int stopRequested(void* stop) {
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

}  // namespace

AVIOInterruptCB interruptWhen(const std::atomic<bool>* stop) {
  return {stop ? stopRequested : nullptr, const_cast<std::atomic<bool>*>(stop)};
}

InputContainerPtr openInputContainer(const std::string& path, const std::atomic<bool>* stop) {
  AVFormatContext* format = avformat_alloc_context();
  if (!format) throw std::bad_alloc();
  format->interrupt_callback = interruptWhen(stop);
  AVDictionary* options = fileOnlyOptions();
  const int opened = avformat_open_input(&format, fileUrl(path).c_str(), nullptr, &options);
  av_dict_free(&options);
  checked(opened, path, "cannot open the video");
  InputContainerPtr container(format);
  checked(avformat_find_stream_info(format, nullptr), path, "cannot read the streams");
  return container;
}

void copyDisplayMatrix(const AVStream& from, AVStream& to) {
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(&from, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!matrix) return;
  uint8_t* copy = av_stream_new_side_data(&to, AV_PKT_DATA_DISPLAYMATRIX, size);
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, matrix, size);
}

bool readPacket(AVFormatContext* container, AVPacket& packet, const std::string& path) {
  const int read = av_read_frame(container, &packet);
  if (read == AVERROR_EOF) return false;
  checked(read, path, "cannot read");
  return true;
}
