/*
 * Encodes frames and writes them, with copied audio, into a container file. A VideoEncoder opens
 * its codec and adds its stream to the Muxer while being constructed, so it and
 * addAudioStreamsOf() must come before writeHeader(), and the header before the first packet.
 * encode() pads and converts a frame, sends it and drains finished packets into
 * Muxer::writePacket(), which moves their times to the output stream's time base and interleaves
 * them. At the end flush() must empty the encoder before Muxer::finish() writes the trailer and
 * closes the file. The encoder keeps a reference to the Muxer, which must outlive it.
 */
#include "video/VideoOutput.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

const AVOutputFormat* Muxer::containerFor(const std::string& outputPath,
                                          const std::string& formatName) {
  const AVOutputFormat* format = formatName.empty()
                                     ? av_guess_format(nullptr, outputPath.c_str(), nullptr)
                                     : av_guess_format(formatName.c_str(), nullptr, nullptr);
  if (!format)
    throw std::string("ERROR : " + outputPath +
                      ": its extension names no video container (try .mp4, .mkv or .mov)");
  // AVFMT_NOFILE marks formats that do their own file handling, such as numbered image sequences,
  // which could not write through the one file opened by the constructor. A format without a
  // default video codec, such as WAV, holds sound only.
  if ((format->flags & AVFMT_NOFILE) || format->video_codec == AV_CODEC_ID_NONE)
    throw std::string("ERROR : " + outputPath + ": " + format->name +
                      " is not a video container (try .mp4, .mkv or .mov)");
  return format;
}

namespace {

// Plane p's size in a frame of `format` of the given size.
int planeWidth(const AVPixFmtDescriptor& d, int plane, int width) {
  // Planes 1 and 2 are chroma and round up, so an odd last column still has a sample: 1919 pixels
  // in 4:2:0 give 960.
  return plane == 1 || plane == 2 ? AV_CEIL_RSHIFT(width, d.log2_chroma_w) : width;
}
int planeHeight(const AVPixFmtDescriptor& d, int plane, int height) {
  return plane == 1 || plane == 2 ? AV_CEIL_RSHIFT(height, d.log2_chroma_h) : height;
}

// A copy of an 8-bit planar frame enlarged to width x height, repeating its last column and row.
FramePtr paddedCopy(const AVFrame& frame, int width, int height) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const AVPixFmtDescriptor& d = *av_pix_fmt_desc_get(format);
  FramePtr padded = allocateFrame(format, width, height);
  av_frame_copy_props(padded.get(), &frame);
  for (int p = 0; p < av_pix_fmt_count_planes(format); ++p) {
    // The target must be at least as large as the source, or the fill length below would turn
    // negative. Sizes are worked out for each plane: from 1919 x 1079 to 1920 x 1080 in 4:2:0 the
    // luma gains a column and a row, while the chroma is 960 x 540 both times and is merely
    // copied.
    const int fromWidth = planeWidth(d, p, frame.width);
    const int fromHeight = planeHeight(d, p, frame.height);
    const int toWidth = planeWidth(d, p, width);
    for (int row = 0; row < planeHeight(d, p, height); ++row) {
      const uint8_t* from =
          frame.data[p] +
          static_cast<std::ptrdiff_t>(std::min(row, fromHeight - 1)) * frame.linesize[p];
      // The two frames can have different line sizes, so each row is addressed by its own frame's
      // stride.
      uint8_t* to = padded->data[p] + static_cast<std::ptrdiff_t>(row) * padded->linesize[p];
      std::memcpy(to, from, static_cast<size_t>(fromWidth));
      std::memset(to + fromWidth, from[fromWidth - 1], static_cast<size_t>(toWidth - fromWidth));
    }
  }
  return padded;
}

// libx264 keeps every frame of its look-ahead in memory, about 3.2 bytes a pixel (the frame,
// its half-size planes and motion tables): its default of 40 frames takes 260 MB at 1920 x 1080
// and a gigabyte at 3840 x 2160. The look-ahead is shortened to fit 128 MB, never below 10
// frames. The 19 frames this leaves at 1080p cost about 2% of the bit rate at equal PSNR.
std::string x264Lookahead(int width, int height) {
  constexpr double kBudget = 128e6, kBytesPerPixel = 3.2;
  // 1280 x 720 allows 43 frames and is held to 40; 3840 x 2160 allows only 4 and is raised to 10,
  // which then takes about 265 MB, more than the budget.
  const double frames = kBudget / (kBytesPerPixel * width * height);
  return std::to_string(static_cast<int>(std::clamp(frames, 10.0, 40.0)));
}

bool given(const EncoderOptions& options, const char* key) {
  return std::any_of(options.begin(), options.end(),
                     [&](const auto& option) { return option.first == key; });
}

// The defaults chosen here, for what the user did not set.
AVDictionary* defaultOptions(const AVCodec& codec, int width, int height,
                             const EncoderOptions& user) {
  // Stays null when there is nothing to set, which avcodec_open2 accepts. The caller frees the
  // dictionary.
  AVDictionary* options = nullptr;
  if (std::strcmp(codec.name, "libx264") == 0 && !given(user, "rc-lookahead"))
    av_dict_set(&options, "rc-lookahead", x264Lookahead(width, height).c_str(), 0);
  return options;
}

// Sets one of the user's options, so that an unknown name or a value out of its type or range is
// refused by name rather than as a failure to open the encoder.
void setUserOption(AVCodecContext& encoder, const std::string& key, const std::string& value,
                   const std::string& out) {
  // Searching the children reaches the encoder's private options as well as the general ones of
  // the codec context.
  const int set = av_opt_set(&encoder, key.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
  const std::string encoderName = std::string("the encoder ") + encoder.codec->name;
  if (set == AVERROR_OPTION_NOT_FOUND)
    throw std::string("ERROR : " + out + ": " + encoderName + " has no option " + key);
  checked(set, out, encoderName + " cannot take " + key + "=" + value);
}

// An encoder without a format list gets the source format, and a listed source format is kept,
// which saves a conversion. Otherwise the library picks the listed format that loses least; an
// empty list gives AV_PIX_FMT_NONE, which the constructor of VideoEncoder refuses.
AVPixelFormat encoderFormat(const AVCodec& codec, AVPixelFormat source) {
  if (!codec.pix_fmts) return source;
  for (const AVPixelFormat* f = codec.pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == source) return source;
  return avcodec_find_best_pix_fmt_of_list(codec.pix_fmts, source, 0, nullptr);
}

// The multiple is a power of two given by its exponent: 1079 with 1 gives 1080, and any size with
// 0 stays as it is.
int roundedUp(int size, int log2Multiple) {
  const int multiple = 1 << log2Multiple;
  return (size + multiple - 1) / multiple * multiple;
}

}  // namespace

Muxer::Muxer(const std::string& outputPath, const std::string& temporaryPath,
             const std::string& formatName, const std::atomic<bool>* stop)
    : outputPath_(outputPath) {
  const AVOutputFormat* container = containerFor(outputPath, formatName);
  checked(avformat_alloc_output_context2(&format_, container, nullptr, nullptr), outputPath,
          "cannot create the container");
  // Set before the file is opened, so that the stop flag can also interrupt the opening.
  format_->interrupt_callback = interruptWhen(stop);
  AVDictionary* options = fileOnlyOptions();
  const int opened = avio_open2(&format_->pb, fileUrl(temporaryPath).c_str(), AVIO_FLAG_WRITE,
                                &format_->interrupt_callback, &options);
  av_dict_free(&options);
  // The destructor does not run when a constructor throws, so the context is freed here before the
  // error is raised.
  if (opened < 0) avformat_free_context(format_);
  checked(opened, outputPath, "cannot be written");
}

Muxer::~Muxer() {
  // Still open only when finish() did not get as far as closing it. Freeing the context does not
  // close the file, so that comes first; the streams handed out by addStream() go with the
  // context.
  if (format_->pb) avio_closep(&format_->pb);
  avformat_free_context(format_);
}

AVStream* Muxer::addStream() {
  AVStream* stream = avformat_new_stream(format_, nullptr);
  if (!stream) throw std::bad_alloc();
  return stream;
}

std::vector<std::string> Muxer::addAudioStreamsOf(const AVFormatContext* input) {
  std::vector<std::string> warnings;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* from = input->streams[i];
    if (from->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    // Only 0 means that the container cannot hold the codec. A negative result means that the
    // muxer cannot tell, and the stream is then tried.
    if (avformat_query_codec(format_->oformat, from->codecpar->codec_id, FF_COMPLIANCE_NORMAL) ==
        0) {
      warnings.push_back("WARNING : " + outputPath_ + ": its container cannot hold audio stream " +
                         std::to_string(i) + " (" + avcodec_get_name(from->codecpar->codec_id) +
                         "); left out");
      continue;
    }
    AVStream* to = addStream();
    checked(avcodec_parameters_copy(to->codecpar, from->codecpar), outputPath_,
            "cannot copy an audio stream");
    // A codec tag belongs to the container it was read from; 0 lets the output's muxer choose its
    // own.
    to->codecpar->codec_tag = 0;
    // Only a wish: the muxer may choose another time base when the header is written, which is why
    // writePacket() rescales.
    to->time_base = from->time_base;
    av_dict_copy(&to->metadata, from->metadata, 0);
    copiedStreams_[static_cast<int>(i)] = to;
  }
  return warnings;
}

void Muxer::writeInputPacket(const AVFormatContext* input, AVPacket& packet) {
  const auto copied = copiedStreams_.find(packet.stream_index);
  if (copied == copiedStreams_.end()) return;
  // The byte position refers to the input file and means nothing in the output.
  packet.pos = -1;
  // The input time base is looked up here because writePacket() overwrites the packet's stream
  // index.
  writePacket(packet, copied->second, input->streams[packet.stream_index]->time_base);
}

void Muxer::writeHeader() {
  checked(avformat_write_header(format_, nullptr), outputPath_, "cannot write the container");
  headerWritten_ = true;
}

void Muxer::writePacket(AVPacket& packet, const AVStream* stream, AVRational timeBase) {
  // Reads the stream's time base as it stands after the header: 40 in units of 1/1000 becomes 3600
  // in units of 1/90000.
  av_packet_rescale_ts(&packet, timeBase, stream->time_base);
  packet.stream_index = stream->index;
  // Takes over the packet's data and leaves the packet blank, ready for reuse. The muxer may hold
  // it back until the other streams catch up in decode time.
  checked(av_interleaved_write_frame(format_, &packet), outputPath_, "cannot be written");
  // Output is buffered, so a failed write, on a full disk for instance, may show only in the I/O
  // context's error and not in the result above.
  checked(format_->pb->error, outputPath_, "cannot be written");
}

void Muxer::finish() {
  // Also writes out the packets still held for interleaving, so errors can first appear here.
  checked(av_write_trailer(format_), outputPath_, "cannot be completed");
  checked(format_->pb->error, outputPath_, "cannot be written");
  // Closing flushes the last buffer and can fail as well. It sets pb to null, so the destructor
  // does not close the file again, and no packet may be written afterwards.
  checked(avio_closep(&format_->pb), outputPath_, "cannot be written");
}

VideoEncoder::VideoEncoder(const EncoderSettings& settings, Muxer& muxer)
    : muxer_(muxer), settings_(settings), packet_(allocatePacket()) {
  const std::string& out = muxer.outputPath();
  // The container the stream is meant for decides the default codec and the header style, even
  // when the muxer writes another format for the time being.
  const AVOutputFormat* container =
      settings.container ? settings.container : muxer.context()->oformat;
  const AVCodec* codec = settings.codecName.empty()
                             ? avcodec_find_encoder(container->video_codec)
                             : avcodec_find_encoder_by_name(settings.codecName.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
    throw std::string("ERROR : " + out + ": no video encoder " +
                      (settings.codecName.empty() ? "for its container" : settings.codecName));
  // Muxers otherwise find out when the header is written, after all the work. Asked at their
  // loosest: Matroska takes codecs it has no name for (as VFW), which it says only there.
  if (avformat_query_codec(container, codec->id, FF_COMPLIANCE_EXPERIMENTAL) == 0)
    throw std::string("ERROR : " + out + ": its container (" + container->name + ") cannot hold " +
                      codec->name + " video");
  const AVPixelFormat format = encoderFormat(*codec, settings.sourceFormat);
  if (format == AV_PIX_FMT_NONE)
    throw std::string("ERROR : " + out + ": the encoder " + codec->name +
                      " takes no pixel format the frames can be converted to");
  // Some encoders take any size in a subsampled format, others only multiples of the
  // subsampling: the frame's own size is tried first.
  const AVPixFmtDescriptor& d = *av_pix_fmt_desc_get(format);
  const int paddedWidth = roundedUp(settings.width, d.log2_chroma_w);
  const int paddedHeight = roundedUp(settings.height, d.log2_chroma_h);
  // Tries the frame's own size, then the padded one if it differs. For 1919 x 1079 in 4:2:0 the
  // second try is 1920 x 1080; for even sizes there is no second try.
  const auto open = [&](bool withUserOptions) {
    const int opened =
        openEncoder(*codec, *container, format, settings.width, settings.height, withUserOptions);
    if (opened >= 0 || (paddedWidth == settings.width && paddedHeight == settings.height))
      return opened;
    return openEncoder(*codec, *container, format, paddedWidth, paddedHeight, withUserOptions);
  };
  // The first result is kept through the trial without options below. If that trial succeeds, the
  // options are to blame for the failure; if it fails too, the size and format are reported.
  const int opened = open(true);
  // Some values (a preset's name, say) are only checked when the encoder opens.
  if (opened < 0 && !settings.options.empty() && open(false) >= 0)
    checkedCodecOpen(opened, out,
                     std::string("the encoder ") + codec->name + " refused the options given");
  checkedCodecOpen(opened, out,
                   std::string("the encoder ") + codec->name + " cannot take " +
                       std::to_string(settings.width) + " x " + std::to_string(settings.height) +
                       " frames in " + av_get_pix_fmt_name(format));
  stream_ = muxer.addStream();
  // Has to follow the opening, since the encoder fills in its codec headers (extradata) only then,
  // and the container's header may need them.
  checked(avcodec_parameters_from_context(stream_->codecpar, encoder_.get()), out,
          "cannot set up the video stream");
  stream_->time_base = encoder_->time_base;
  stream_->avg_frame_rate = settings.frameRate;
  // encoder_ has the size that was accepted, so a difference from the settings means that
  // prepared() will pad every frame.
  if (encoder_->width != settings.width || encoder_->height != settings.height)
    notices_.push_back("NOTICE : " + out + ": frames padded from " +
                       std::to_string(settings.width) + " x " + std::to_string(settings.height) +
                       " to " + std::to_string(encoder_->width) + " x " +
                       std::to_string(encoder_->height) + " (repeating the last column or row): " +
                       av_get_pix_fmt_name(format) + " needs even sizes");
}

int VideoEncoder::openEncoder(const AVCodec& codec, const AVOutputFormat& container,
                              AVPixelFormat format, int width, int height, bool withUserOptions) {
  // Each try starts from a fresh context, so nothing of a refused size or option carries over to
  // the next.
  encoder_.reset(avcodec_alloc_context3(&codec));
  if (!encoder_) throw std::bad_alloc();
  encoder_->pix_fmt = format;
  encoder_->width = width;
  encoder_->height = height;
  encoder_->time_base = settings_.timeBase;
  encoder_->framerate = settings_.frameRate;
  encoder_->thread_count = settings_.threads;
  // The source context is read only here, during construction. Without one the colour properties
  // stay unspecified.
  if (const AVCodecContext* c = settings_.colourOf) {
    encoder_->sample_aspect_ratio = c->sample_aspect_ratio;
    encoder_->color_range = c->color_range;
    encoder_->color_primaries = c->color_primaries;
    encoder_->color_trc = c->color_trc;
    encoder_->colorspace = c->colorspace;
    encoder_->chroma_sample_location = c->chroma_sample_location;
  }
  // Such containers store the codec headers once for the whole file, so the encoder must put them
  // in its extradata and not in the packets.
  if (container.flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (withUserOptions)
    for (const auto& [key, value] : settings_.options)
      setUserOption(*encoder_, key, value, muxer_.outputPath());
  // These are applied while the encoder opens, after the user's options were set, and would
  // override them; defaultOptions() therefore leaves out a key the user gave.
  AVDictionary* options = defaultOptions(codec, width, height, settings_.options);
  const WarningCollector warnings(encoder_.get());
  const int opened = avcodec_open2(encoder_.get(), &codec, &options);
  av_dict_free(&options);
  const std::string warning = "WARNING : " + muxer_.outputPath() + ": " + codec.name + ": ";
  // Warnings of a failed try are dropped, as they would describe a size or options that are not
  // used.
  if (opened >= 0)
    for (const std::string& line : warnings.lines()) notices_.push_back(warning + line);
  return opened;
}

FramePtr VideoEncoder::prepared(const AVFrame& frame) {
  // The clone is a new reference to the same pixels, so encode() can change its fields without
  // touching the caller's frame. Padding comes before conversion because paddedCopy() handles
  // 8-bit planar frames, and the converter then works at one size.
  FramePtr sized = frame.width == encoder_->width && frame.height == encoder_->height
                       ? FramePtr(av_frame_clone(&frame))
                       : paddedCopy(frame, encoder_->width, encoder_->height);
  if (!sized) throw std::bad_alloc();
  if (sized->format == encoder_->pix_fmt) return sized;
  converter_.reset(sws_getCachedContext(converter_.release(), sized->width, sized->height,
                                        static_cast<AVPixelFormat>(sized->format), encoder_->width,
                                        encoder_->height, encoder_->pix_fmt, SWS_BICUBIC, nullptr,
                                        nullptr, nullptr));
  if (!converter_)
    throw std::string("ERROR : " + muxer_.outputPath() + ": cannot convert the frames");
  FramePtr converted = allocateFrame(encoder_->pix_fmt, encoder_->width, encoder_->height);
  // Carries over the presentation time among other properties; without it the encoder could not
  // time the frame.
  av_frame_copy_props(converted.get(), sized.get());
  checked(sws_scale(converter_.get(), sized->data, sized->linesize, 0, sized->height,
                    converted->data, converted->linesize),
          muxer_.outputPath(), "cannot convert a frame");
  return converted;
}

void VideoEncoder::encode(const AVFrame& frame) {
  FramePtr input = prepared(frame);
  // A decoded frame still carries the picture type it had in its source, which an encoder may take
  // as an order, such as to force a keyframe. Clearing it leaves the choice to the encoder.
  input->pict_type = AV_PICTURE_TYPE_NONE;
  checked(avcodec_send_frame(encoder_.get(), input.get()), muxer_.outputPath(),
          "cannot encode a frame");
  // Emptying the encoder after each frame keeps the next send from being refused with EAGAIN.
  drain();
}

void VideoEncoder::flush() {
  // A null frame marks the end of the input: the encoder gives out the packets it delayed and
  // accepts no more frames.
  checked(avcodec_send_frame(encoder_.get(), nullptr), muxer_.outputPath(),
          "cannot finish encoding");
  drain();
}

void VideoEncoder::drain() {
  for (;;) {
    const int received = avcodec_receive_packet(encoder_.get(), packet_.get());
    // EAGAIN means that the encoder needs more frames first, AVERROR_EOF that it is empty after a
    // flush. A single frame can lead to no packet or to several.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
    checked(received, muxer_.outputPath(), "cannot encode a frame");
    muxer_.writePacket(*packet_, stream_, encoder_->time_base);
  }
}
