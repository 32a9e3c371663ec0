/*
 * Joins separately encoded video segments into one file by copying their packets without encoding
 * again, and weaves in the source's audio. The segments are read twice: the first pass collects
 * the presentation times of them all, from which decode times for the whole stream are worked out,
 * and the second stamps both onto the packets by a running index. Both passes must therefore meet
 * the packets in the same order. The digest functions stand apart: they compare a segment's bytes
 * with a recorded SHA-256, and the join does not call them.
 */
#include "video/SegmentJoin.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/hash.h>
}

#include "video/Libav.h"
#include "video/VideoInput.h"
#include "video/VideoOutput.h"

const char kSegmentFormat[] = "nut";

namespace {

struct HashDeleter {
  void operator()(AVHashContext* context) const { av_hash_freep(&context); }
};

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

constexpr char kDigestExtension[] = ".sha256";
// A digest file holds 64 hexadecimal digits and a newline; a longer one is not one.
constexpr std::size_t kDigestFileLimit = 256;

std::string errnoText() { return std::strerror(errno); }

}  // namespace

std::string segmentDigestPath(const std::string& segmentPath) {
  return segmentPath + kDigestExtension;
}

std::string fileDigest(const std::string& path) {
  AVHashContext* raw = nullptr;
  if (av_hash_alloc(&raw, "SHA256") < 0) throw std::bad_alloc();
  const std::unique_ptr<AVHashContext, HashDeleter> hash(raw);
  av_hash_init(hash.get());
  const FilePtr file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw std::string("ERROR : " + path + ": cannot be read (" + errnoText() + ")");
  std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
  while (const std::size_t read = std::fread(chunk.data(), 1, chunk.size(), file.get()))
    av_hash_update(hash.get(), chunk.data(), read);
  // fread returns 0 at the end of the file and on an error alike. Without this test, a file read
  // only in part would give the digest of its beginning.
  if (std::ferror(file.get()))
    throw std::string("ERROR : " + path + ": cannot be read (" + errnoText() + ")");
  char hex[2 * AV_HASH_MAX_SIZE + 1];
  av_hash_final_hex(hash.get(), reinterpret_cast<std::uint8_t*>(hex), sizeof hex);
  return hex;
}

void checkSegmentDigest(const std::string& segmentPath, const std::string& digestPath) {
  const FilePtr file(std::fopen(digestPath.c_str(), "rb"), &std::fclose);
  if (!file)
    throw std::string("ERROR : " + segmentPath + ": no digest beside it (" + digestPath +
                      "): its range's run did not finish; run the range again");
  char text[kDigestFileLimit + 1];
  const std::size_t read = std::fread(text, 1, sizeof text, file.get());
  const std::string recorded(text, read);
  // The whole text must match, newline included, so a digest file cut short or holding anything
  // more fails just as a changed segment does.
  if (recorded != fileDigest(segmentPath) + "\n")
    throw std::string("ERROR : " + segmentPath + ": its bytes are not those its range's run " +
                      "wrote (" + digestPath + "): run the range again");
}

namespace {

// The source's audio packets, read as the joined video needs them so that the two stay
// interleaved.
class AudioSource {
 public:
  // The container's interrupt callback keeps the address of `stop`, so the flag must outlive this
  // object.
  AudioSource(const std::string& path, const std::atomic<bool>& stop)
      : path_(path), container_(openInputContainer(path, &stop)), packet_(allocatePacket()) {}
  AVFormatContext* container() { return container_.get(); }
  // Writes every packet that comes no later than `time` in `timeBase` (all of them for null).
  void writeUpTo(Muxer& muxer, const std::int64_t* time, AVRational timeBase) {
    for (;;) {
      // A packet too late for one call stays in packet_ with pending_ set, and the next call
      // starts from it; reading again first would lose it.
      if (!pending_ && !(pending_ = readPacket())) return;
      const AVStream* stream = container_->streams[packet_->stream_index];
      if (time && av_compare_ts(packet_->dts, stream->time_base, *time, timeBase) > 0) return;
      muxer.writeInputPacket(container_.get(), *packet_);
      av_packet_unref(packet_.get());
      pending_ = false;
    }
  }

 private:
  bool readPacket() {
    while (::readPacket(container_.get(), *packet_, path_)) {
      const AVStream* stream = container_->streams[packet_->stream_index];
      // Packets without a decode time are passed over, since writeUpTo() places audio by comparing
      // decode times.
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && packet_->dts != AV_NOPTS_VALUE)
        return true;
      av_packet_unref(packet_.get());
    }
    return false;
  }

  std::string path_;
  InputContainerPtr container_;
  PacketPtr packet_;
  bool pending_ = false;
};

// The presentation times of every video packet of the segments, in decode order, in `timeBase`.
std::vector<std::int64_t> joinedPacketTimes(const std::vector<std::string>& segments,
                                            AVRational timeBase, const std::atomic<bool>& stop) {
  std::vector<std::int64_t> times;
  for (const std::string& segment : segments) {
    // The segments were checked to hold their frames, each a packet.
    const PacketTimes own = videoPacketTimes(segment, &stop, SIZE_MAX);
    // Only the unit changes here and no offset is added, so the segments' times must already lie
    // on one common timeline.
    for (const std::int64_t pts : own.pts)
      times.push_back(av_rescale_q(pts, own.timeBase, timeBase));
  }
  return times;
}

}  // namespace

PacketTimes videoPacketTimes(const std::string& path, const std::atomic<bool>* stop,
                             std::size_t most) {
  InputContainerPtr container = openInputContainer(path, stop, kSegmentFormat);
  const int index = bestVideoStream(container.get(), path);
  PacketTimes times;
  times.timeBase = container->streams[index]->time_base;
  PacketPtr packet = allocatePacket();
  while (times.pts.size() < most && readPacket(container.get(), *packet, path)) {
    const bool video = packet->stream_index == index;
    // Taken before the unref, which resets the packet's fields.
    const std::int64_t pts = packet->pts;
    av_packet_unref(packet.get());
    if (!video) continue;
    if (pts == AV_NOPTS_VALUE) throw std::string("ERROR : " + path + ": a frame has no time");
    times.pts.push_back(pts);
  }
  return times;
}

// Decode times are the sorted presentation times, handed out `delay` places late. The delay is the
// furthest any packet stands behind its rank in presentation order, so no packet gets a decode
// time after its presentation time. An empty list gives an empty list.
std::vector<std::int64_t> decodeTimes(const std::vector<std::int64_t>& pts) {
  std::vector<std::int64_t> sorted = pts;
  std::sort(sorted.begin(), sorted.end());
  std::int64_t delay = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    const auto rank = std::lower_bound(sorted.begin(), sorted.end(), pts[i]) - sorted.begin();
    delay = std::max<std::int64_t>(delay, static_cast<std::int64_t>(i) - rank);
  }
  // A frame interval apart, the first decode times stay apart in the output's time base too.
  std::int64_t interval = sorted.size() > 1 ? sorted[1] - sorted[0] : 1;
  for (size_t i = 2; i < sorted.size(); ++i)
    interval = std::min(interval, sorted[i] - sorted[i - 1]);
  std::vector<std::int64_t> dts(pts.size());
  // For pts 0, 3, 1, 2 the delay is 1 and the interval 1. The first packet has no earlier time to
  // take, so it gets 0 - 1 = -1, and the others get 0, 1 and 2.
  for (size_t i = 0; i < pts.size(); ++i) {
    const auto shifted = static_cast<std::int64_t>(i) - delay;
    dts[i] = shifted >= 0 ? sorted[static_cast<size_t>(shifted)]
                          : sorted[0] + shifted * std::max<std::int64_t>(interval, 1);
  }
  return dts;
}

void joinVideoSegments(const std::vector<std::string>& segments, const JoinTarget& target,
                       const std::atomic<bool>& stop) {
  Muxer muxer(target.outputPath, target.temporaryPath, "", &stop);
  AudioSource audio(target.sourcePath, stop);
  InputContainerPtr first = openInputContainer(segments.front(), &stop, kSegmentFormat);
  const AVStream* firstStream = first->streams[bestVideoStream(first.get(), segments.front())];
  AVStream* joined = muxer.addStream();
  checked(avcodec_parameters_copy(joined->codecpar, firstStream->codecpar), target.outputPath,
          "cannot set up the video stream");
  // The tag belongs to the segment's container; zero lets the output format choose its own.
  joined->codecpar->codec_tag = 0;
  const AVRational timeBase = firstStream->time_base;
  // For libavformat this is a hint that writing the header may change, so packets are stamped in
  // `timeBase` and handed over together with it.
  joined->time_base = timeBase;
  AVFormatContext* source = audio.container();
  copyDisplayMatrix(*source->streams[bestVideoStream(source, target.sourcePath)], *joined);
  if (target.copyAudio)
    for (const std::string& warning : muxer.addAudioStreamsOf(source))
      std::fprintf(stderr, "%s\n", warning.c_str());
  // firstStream points into this container and must not be used from here on; `timeBase` and the
  // codec parameters are copies.
  first.reset();
  muxer.writeHeader();

  const std::vector<std::int64_t> pts = joinedPacketTimes(segments, timeBase, stop);
  const std::vector<std::int64_t> dts = decodeTimes(pts);
  size_t written = 0;
  PacketPtr packet = allocatePacket();
  for (const std::string& path : segments) {
    InputContainerPtr segment = openInputContainer(path, &stop, kSegmentFormat);
    const int index = bestVideoStream(segment.get(), path);
    const AVCodecParameters& codec = *segment->streams[index]->codecpar;
    // The output stream has a single set of parameters, taken from the first segment, so another
    // codec or picture size cannot follow in it.
    if (codec.codec_id != joined->codecpar->codec_id || codec.width != joined->codecpar->width ||
        codec.height != joined->codecpar->height)
      throw std::string("ERROR : " + path + ": encoded differently from the first part");
    while (readPacket(segment.get(), *packet, path)) {
      // The second condition keeps the index within the times collected by the first pass, should
      // a segment now yield more packets.
      if (packet->stream_index != index || written == pts.size()) {
        av_packet_unref(packet.get());
        continue;
      }
      packet->pts = pts[written];
      packet->dts = dts[written++];
      packet->duration =
          av_rescale_q(packet->duration, segment->streams[index]->time_base, timeBase);
      // The byte position was one in the segment file; -1 means unknown.
      packet->pos = -1;
      // Audio due by this packet's decode time goes first, which keeps the two interleaved.
      if (target.copyAudio) audio.writeUpTo(muxer, &packet->dts, timeBase);
      muxer.writePacket(*packet, joined, timeBase);
    }
  }
  // Audio later than the last video packet is still held back; null lifts the limit, and the time
  // base is then unused.
  if (target.copyAudio) audio.writeUpTo(muxer, nullptr, AVRational{1, 1});
  muxer.finish();
}
