#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

// Encoded segments of one video (each a file with one video stream, encoded alike) joined into
// one file without re-encoding.

// Segments are NUT files, which hold any encoder's packets and keep the stream's time base; they
// are read as nothing else, so that no other demuxer probes a damaged one.
extern const char kSegmentFormat[];

// A segment's digest (SHA-256 of its bytes) sits beside it in a file of this name, written by
// the run that wrote the segment. The demuxers are not made for damaged files: one of them loops
// for ever on some, and no interrupt check reaches it. A segment is demuxed only once its bytes
// are known to be those its run wrote.
std::string segmentDigestPath(const std::string& segmentPath);
// The SHA-256 of the file's bytes, in lowercase hexadecimal. Throws naming the file when it
// cannot be read.
std::string fileDigest(const std::string& path);
// Throws naming the segment when the digest file is missing, or does not hold its digest.
void checkSegmentDigest(const std::string& segmentPath, const std::string& digestPath);

// The presentation times of the video packets of the segment at `path`, in decode order, in its
// video stream's time base; the first `most` of them, since a damaged file can yield packets
// without end. Throws naming the file for a packet without a time.
struct PacketTimes {
  AVRational timeBase = {1, 1};
  std::vector<std::int64_t> pts;
};
PacketTimes videoPacketTimes(const std::string& path, const std::atomic<bool>* stop,
                             std::size_t most);

// Decode times for packets whose presentation times are `pts`, in decode order (distinct
// values): the sorted times delayed by the fewest packets that keeps every decode time at or
// before its presentation time, the first ones a frame interval apart before the first frame.
// Segment containers do not keep them all, and a joined stream needs one increasing sequence.
std::vector<std::int64_t> decodeTimes(const std::vector<std::int64_t>& pts);

// What a join takes beside the segments: the video whose rotation the joined stream keeps and
// whose audio it gets (when `copyAudio`), and where the joined file goes (`outputPath` names its
// container, `temporaryPath` is written).
struct JoinTarget {
  std::string sourcePath;
  bool copyAudio = true;
  std::string outputPath;
  std::string temporaryPath;
};

// Writes the segments' video packets, in order, with decode times made anew (decodeTimes) and
// the source's audio interleaved. Throws naming a segment encoded differently from the first.
void joinVideoSegments(const std::vector<std::string>& segments, const JoinTarget& target,
                       const std::atomic<bool>& stop);
