#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/options/EngineOptions.h"
#include "registration/TransformLogReader.h"
#include "video/Libav.h"

// Where a range of frames (--frames A:B) leaves its encoded segment and its log part: in the work
// folder, named after the range, e.g. "part-0000000001-0000000250.nut" and its ".log.csv".
struct StagePart {
  std::string segmentPath;
  std::string logPath;
};
StagePart stagePart(const std::string& workDirectory, int firstFrame, int lastFrame);

// The file `name` in the work folder.
std::string workFile(const std::string& workDirectory, const std::string& name);

// The last frame a range (--frames or --motion A:B) covers in the video at `inputPath`, of
// `frames` frames: B, or the video's last when B is left out or beyond it. Throws when A is
// beyond the video.
int rangeEnd(const FrameSpan& range, const std::string& inputPath, int frames);

// A file of a range of frames in the work folder, named PREFIX-AAAAAAAAAA-BBBBBBBBBB.EXT.
struct RangeFile {
  int first = 0;
  int last = 0;
  std::string path;
};
std::string rangeFilePath(const std::string& workDirectory, const std::string& prefix,
                          int firstFrame, int lastFrame, const std::string& extension);
// The work folder's files of one kind in frame order; they must hold frames 1 to `frames`, each
// once.
std::vector<RangeFile> rangeFilesIn(const std::string& workDirectory, const std::string& prefix,
                                    const std::string& extension, int frames);

// A range's log part, read: its rows are frames first to last, each once, in order. Throws
// naming the file otherwise.
TransformLogContents readPartLog(const std::string& logPath, int first, int last);

// Throws naming the segment unless its video holds exactly the frames of its range of the video
// at `inputPath`: one frame for each of `times` (where they are shown, in `timeBase`), at those
// times.
void checkSegmentFrames(const RangeFile& part, const std::string& inputPath,
                        const std::vector<std::int64_t>& times, AVRational timeBase,
                        const std::atomic<bool>* stop);

// Throws naming the first segment that does not hold exactly its range's frames of IN, so that
// a part cut short or holding another range is named, not found out by the muxer of OUT.
void checkSegments(const std::vector<RangeFile>& segments, const std::string& inputPath,
                   const std::atomic<bool>& stop);

// Joins the encoded segments into OUT without re-encoding, with IN's audio when `copyAudio`,
// and puts OUT in place.
void joinSegments(const std::vector<RangeFile>& segments, const RunOptions& run, bool copyAudio,
                  const std::atomic<bool>& stop);
