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
