/*
 * Demuxes a file, picks one real video stream and turns its packets into frames of one working
 * pixel format. The constructor opens the container and decoder; nextFrame() then pulls frames,
 * drawing packets through the member readPacket(), which passes other streams' packets to the sink
 * on the way, and converts each frame where its format differs. A sink must therefore be set
 * before the first read, or earlier packets are dropped. seekBefore() resets the decoder and gives
 * up the frame count that error messages use. presentationTimes() works apart, on a container of
 * its own, and only reads packets.
 */
#include "video/VideoInput.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdio>

namespace {

// Accepts only one full byte per sample with each component alone in its own plane, so that code
// can walk a plane as plain bytes. NV12 fails, for example: its two chroma components share plane
// 1 with a step of 2.
bool isPlanarEightBit(const AVPixFmtDescriptor& d) {
  const uint64_t unusable = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                            AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA |
                            AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT;
  if ((d.flags & unusable) || (d.nb_components != 1 && d.nb_components != 3)) return false;
  if (d.nb_components == 3 && !(d.flags & AV_PIX_FMT_FLAG_PLANAR)) return false;
  for (int c = 0; c < d.nb_components; ++c) {
    const AVComponentDescriptor& component = d.comp[c];
    if (component.depth != 8 || component.step != 1 || component.shift != 0 ||
        component.offset != 0 || component.plane != c)
      return false;
  }
  return true;
}

bool isRealVideo(const AVStream& stream) {
  return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
         !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC);
}

}  // namespace

int bestVideoStream(AVFormatContext* format, const std::string& path) {
  const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // The library's choice can still be an attached picture, so it is tested before use; the loop
  // below then takes the first real video stream in file order.
  if (best >= 0 && isRealVideo(*format->streams[best])) return best;
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (isRealVideo(*format->streams[i])) return static_cast<int>(i);
  throw std::string("ERROR : " + path + ": no video stream" +
                    (best >= 0 ? " (only an attached picture, such as cover art)" : ""));
}

namespace {

const char* fieldOrderName(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_TT:
      return "tt: top field first";
    case AV_FIELD_BB:
      return "bb: bottom field first";
    case AV_FIELD_TB:
      return "tb: top field coded first, bottom field shown first";
    case AV_FIELD_BT:
      return "bt: bottom field coded first, top field shown first";
    // Progressive and unknown orders give null, which notices() takes as nothing to report.
    default:
      return nullptr;
  }
}

}  // namespace

AVPixelFormat workingFormatFor(AVPixelFormat source) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(source);
  // A decoder may not know its pixel format before the first frame. 4:2:0 is then assumed, and
  // toWorkingFormat() converts from the format each frame really has.
  if (!d) return AV_PIX_FMT_YUV420P;
  if (isPlanarEightBit(*d)) return source;
  if (d->nb_components <= 2 && !(d->flags & AV_PIX_FMT_FLAG_RGB)) return AV_PIX_FMT_GRAY8;
  // RGB has no subsampling to keep, so it becomes 4:4:4. For the rest the chroma shifts decide:
  // 10-bit 4:2:0 (shifts 1 and 1) gives YUV420P, 10-bit 4:2:2 (1 and 0) YUV422P, and a horizontal
  // shift of 2 ends at 4:4:4, which loses no chroma resolution.
  if ((d->flags & AV_PIX_FMT_FLAG_RGB) || d->log2_chroma_w == 0) {
    return d->log2_chroma_h == 1 && !(d->flags & AV_PIX_FMT_FLAG_RGB) ? AV_PIX_FMT_YUV440P
                                                                      : AV_PIX_FMT_YUV444P;
  }
  if (d->log2_chroma_w == 1) return d->log2_chroma_h == 1 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P;
  return AV_PIX_FMT_YUV444P;
}

VideoInput::VideoInput(const std::string& path, int threads, const std::atomic<bool>* stop)
    : path_(path), container_(openInputContainer(path, stop)), packet_(allocatePacket()) {
  format_ = container_.get();
  streamIndex_ = bestVideoStream(format_, path);
  const AVCodecParameters* parameters = format_->streams[streamIndex_]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (!codec) throw std::string("ERROR : " + path + ": no decoder for its video codec");
  decoder_.reset(avcodec_alloc_context3(codec));
  if (!decoder_) throw std::bad_alloc();
  checked(avcodec_parameters_to_context(decoder_.get(), parameters), path, "cannot decode");
  // The thread count and packet time base must be set before avcodec_open2, which sets up the
  // decoder's threads.
  decoder_->thread_count = threads;
  decoder_->pkt_timebase = format_->streams[streamIndex_]->time_base;
  checkedCodecOpen(avcodec_open2(decoder_.get(), codec, nullptr), path, "cannot open the decoder");
  if (decoder_->width <= 0 || decoder_->height <= 0)
    throw std::string("ERROR : " + path + ": the video stream has no frame size");
  workingFormat_ = workingFormatFor(decoder_->pix_fmt);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(decoder_->pix_fmt);
  reducesDepth_ = d && d->comp[0].depth > 8;
}

std::vector<std::string> VideoInput::notices() const {
  std::vector<std::string> lines;
  if (reducesDepth_)
    lines.push_back("NOTICE : " + path_ + ": frames are worked on with 8 bits a sample");
  if (const char* order = fieldOrderName(videoStream()->codecpar->field_order))
    lines.push_back("NOTICE : " + path_ + ": the video is interlaced (field order " + order +
                    "); each frame is registered and warped whole, its two fields together");
  return lines;
}

void VideoInput::readOtherPacketsToEnd() {
  while (readPacket()) av_packet_unref(packet_.get());
}

// On true, packet_ holds a video packet that the caller must unreference; on false the file has
// ended. The sink may change or take over its packet, as the unreference after it works on an
// emptied packet too.
bool VideoInput::readPacket() {
  while (::readPacket(format_, *packet_, path_)) {
    if (packet_->stream_index == streamIndex_) return true;
    if (otherPackets_) otherPackets_(*packet_);
    av_packet_unref(packet_.get());
  }
  return false;
}

// Asks the decoder for a frame first and feeds it a packet only when it answers EAGAIN, so a send
// never meets a decoder with output still waiting. One packet may yield no frame or several, hence
// the loop.
FramePtr VideoInput::nextFrame() {
  FramePtr frame = allocateFrame();
  for (;;) {
    const int received = avcodec_receive_frame(decoder_.get(), frame.get());
    if (received == 0) {
      if (framesDecoded_ >= 0) ++framesDecoded_;
      return toWorkingFormat(std::move(frame));
    }
    if (received == AVERROR_EOF) return nullptr;
    if (received != AVERROR(EAGAIN)) checkedDecode(received, path_, decodeFailure());
    if (!draining_ && readPacket()) {
      lastPacketTime_ = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
      // Taken before the send, so that a failure in this packet is reported with the frames
      // already returned.
      framesBeforePacket_ = framesDecoded_;
      const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
      av_packet_unref(packet_.get());
      checkedDecode(sent, path_, decodeFailure());
    } else {
      // At the end of the file a null packet makes the decoder release the frames it holds back
      // for reordering; AVERROR_EOF then ends the loop above.
      draining_ = true;
      avcodec_send_packet(decoder_.get(), nullptr);
    }
  }
}

// With a time base of 1/90000, packet time 1123200 and 311 frames, the text ends "at 12.480 s,
// after frame 311". The comma is added only when a frame clause follows; after a seek the count is
// -1 and the clause is left out.
std::string VideoInput::decodeFailure() const {
  std::string what = "cannot decode the video";
  if (lastPacketTime_ != AV_NOPTS_VALUE) {
    char seconds[40];
    std::snprintf(seconds, sizeof seconds, " at %.3f s",
                  static_cast<double>(lastPacketTime_) * av_q2d(videoStream()->time_base));
    what += seconds;
    if (framesBeforePacket_ >= 0) what += ",";
  }
  if (framesBeforePacket_ == 0) what += " before the first frame";
  if (framesBeforePacket_ > 0) what += " after frame " + std::to_string(framesBeforePacket_);
  return what;
}

FramePtr VideoInput::toWorkingFormat(FramePtr decoded) {
  if (decoded->width != width() || decoded->height != height())
    throw std::string("ERROR : " + path_ + ": the frame size changes from " +
                      std::to_string(width()) + " x " + std::to_string(height()) + " to " +
                      std::to_string(decoded->width) + " x " + std::to_string(decoded->height));
  if (decoded->format == workingFormat_) return decoded;
  // sws_getCachedContext returns the old context when the parameters match and otherwise frees it
  // and makes another. Ownership is therefore released before the call and taken back from its
  // result, which avoids a double free.
  converter_.reset(sws_getCachedContext(
      converter_.release(), width(), height(), static_cast<AVPixelFormat>(decoded->format), width(),
      height(), workingFormat_, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!converter_) throw std::string("ERROR : " + path_ + ": cannot convert its pixel format");
  FramePtr working = allocateFrame(workingFormat_, width(), height());
  // sws_scale writes pixels only; the timestamps and colour properties have to be copied
  // separately.
  checked(av_frame_copy_props(working.get(), decoded.get()), path_, "cannot convert a frame");
  checked(sws_scale(converter_.get(), decoded->data, decoded->linesize, 0, height(), working->data,
                    working->linesize),
          path_, "cannot convert a frame");
  return working;
}

void VideoInput::seekBefore(std::int64_t pts) {
  checked(av_seek_frame(format_, streamIndex_, pts, AVSEEK_FLAG_BACKWARD), path_, "cannot seek");
  // Frames and references from the old position would otherwise mix with the new ones. The flush
  // also ends draining in the decoder, as the next line does here, so reading can resume even
  // after the last frame.
  avcodec_flush_buffers(decoder_.get());
  draining_ = false;
  framesDecoded_ = -1;  // frames are no longer counted from the first
}

std::vector<std::int64_t> presentationTimes(const std::string& path) {
  InputContainerPtr container = openInputContainer(path);
  AVFormatContext* format = container.get();
  std::vector<std::int64_t> times;
  {
    const int stream = bestVideoStream(format, path);
    PacketPtr packet = allocatePacket();
    while (readPacket(format, *packet, path)) {
      // Packets marked for discard, such as those an edit list cuts away, are decoded but not
      // shown, and counting them would shift every later frame number.
      const bool shown = packet->stream_index == stream && !(packet->flags & AV_PKT_FLAG_DISCARD);
      const std::int64_t pts = packet->pts;
      av_packet_unref(packet.get());
      if (!shown) continue;
      if (pts == AV_NOPTS_VALUE)
        throw std::string("ERROR : " + path +
                          ": a video frame has no presentation time; frame ranges need one");
      times.push_back(pts);
    }
  }
  // Packets come in decode order: times 0, 3, 1, 2 become 0, 1, 2, 3, so that the index follows
  // the order of display.
  std::sort(times.begin(), times.end());
  return times;
}
