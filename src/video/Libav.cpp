#include "video/Libav.h"

extern "C" {
#include <libavutil/error.h>
}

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
