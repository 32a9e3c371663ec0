/*
 * Handles a video processed in ranges of frames: names each range's segment and log in a work
 * folder, finds them again, checks them against the input and joins the segments into the output.
 * File names carry the range, so rangeFilesIn can rebuild the ordered list of parts from the
 * folder alone. That list feeds checkSegments, which compares frame times with the input's, and
 * joinSegments, which compares none itself, so the check belongs before the join. Frame numbers
 * start at 1 and ranges include both ends. Failures are thrown as std::string messages.
 */
#include "engine/stages/Stages.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/common/RunFiles.h"
#include "platform/AtomicFile.h"
#include "registration/LogFile.h"
#include "registration/TransformLogReader.h"
#include "video/SegmentJoin.h"
#include "video/VideoInput.h"

namespace {

// Ten digits hold any positive int, so names of one prefix have a fixed width and sort as text in
// frame order. rangeFilesIn also rebuilds names with this to recognise its own files.
std::string rangeName(const std::string& prefix, int first, int last) {
  char name[64];
  std::snprintf(name, sizeof name, "-%010d-%010d", first, last);
  return prefix + name;
}

std::string framesOf(const RangeFile& part) {
  return "frames " + std::to_string(part.first) + " to " + std::to_string(part.last);
}

// A frame's time in seconds, for messages.
std::string secondsAt(std::int64_t time, AVRational timeBase) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g s", static_cast<double>(time) * av_q2d(timeBase));
  return text;
}

// Where the frames of a range are shown in its segment: IN's times, kept as a range's run
// places them (a time no later than the one before moves just after it).
std::vector<std::int64_t> placedTimes(const std::vector<std::int64_t>& times, int first, int last) {
  // Turns 1-based inclusive frames into a half-open index range: frames 3 to 5 copy indices 2, 3
  // and 4. The caller must ensure that last does not exceed times.size().
  std::vector<std::int64_t> placed(times.begin() + (first - 1), times.begin() + last);
  // Each time is compared with the already moved one before it, so shifts carry on: 10, 10, 11
  // becomes 10, 11, 12. The range's first frame keeps its own time.
  for (size_t i = 1; i < placed.size(); ++i) placed[i] = std::max(placed[i], placed[i - 1] + 1);
  return placed;
}

}  // namespace

TransformLogContents readPartLog(const std::string& logPath, int first, int last) {
  TransformLogContents read = readTransformLog(logPath);
  const auto refuse = [&](const LoggedFrame& frame, const std::string& what) {
    throw std::string("ERROR : " + logPath + " line " + std::to_string(frame.line) + ": frame " +
                      std::to_string(frame.number) + what);
  };
  int expected = first;
  for (const LoggedFrame& frame : read.frames) {
    // Tested before the order, so a row past the range is reported as foreign to the part rather
    // than as out of place.
    if (frame.number > last)
      refuse(frame, " is not one of the part's " + framesOf({first, last, logPath}));
    // Catches gaps, repeated rows and frames before the range alike, since just one number is
    // acceptable at each row.
    if (frame.number != expected)
      refuse(frame, " where frame " + std::to_string(expected) + " belongs");
    ++expected;
  }
  // The loop sees a gap only when a later row follows it. A log of frames 1 to 250 that stops
  // after 200 leaves expected at 201, so 201 to 250 are reported; an empty log reports the whole
  // range.
  if (expected <= last)
    throw std::string("ERROR : " + logPath + ": frames " + std::to_string(expected) + " to " +
                      std::to_string(last) + " are missing");
  return read;
}

void checkSegmentFrames(const RangeFile& part, const std::string& inputPath,
                        const std::vector<std::int64_t>& times, AVRational timeBase,
                        const std::atomic<bool>* stop) {
  const std::string& path = part.path;
  checkSegmentDigest(path, segmentDigestPath(path));
  // One packet beyond the expected count is enough to tell an overlong segment from an exact one,
  // which is why the first message below says "more than" instead of giving a count.
  PacketTimes segment = videoPacketTimes(path, stop, times.size() + 1);
  std::vector<std::int64_t>& shown = segment.pts;
  if (shown.size() > times.size())
    throw std::string("ERROR : " + path + ": more than the " + std::to_string(times.size()) + " " +
                      framesOf(part));
  if (shown.size() != times.size())
    throw std::string("ERROR : " + path + " holds " + std::to_string(shown.size()) +
                      " frames, not the " + std::to_string(times.size()) + " of " + framesOf(part));
  // Packets are stored in decoding order, which differs from display order when frames are
  // reordered by the codec; the expected times are in display order.
  std::sort(shown.begin(), shown.end());
  for (size_t i = 0; i < shown.size(); ++i) {
    // Compared in the segment's time base, into which its muxer rounded IN's times.
    if (shown[i] == av_rescale_q(times[i], timeBase, segment.timeBase)) continue;
    // The two numbers count differently: for a part of frames 251 to 500, i = 0 is the segment's
    // frame 1 and the input's frame 251.
    std::string message = "ERROR : " + path + ": its frame " + std::to_string(i + 1);
    message += " is shown at " + secondsAt(shown[i], segment.timeBase);
    message += ", but frame " + std::to_string(part.first + static_cast<int>(i)) + " of ";
    message += inputPath + " at " + secondsAt(times[i], timeBase);
    throw message + ": the part does not hold " + framesOf(part);
  }
}

void checkSegments(const std::vector<RangeFile>& parts, const std::string& inputPath,
                   const std::atomic<bool>& stop) {
  const std::vector<std::int64_t> times = presentationTimes(inputPath);
  InputContainerPtr input = openInputContainer(inputPath, &stop);
  const AVRational timeBase = input->streams[bestVideoStream(input.get(), inputPath)]->time_base;
  // Only the time base, copied above, is needed from here on, so the input is closed before the
  // segments are read.
  input.reset();
  for (const RangeFile& part : parts) {
    // Keeps placedTimes from copying past the end of times.
    if (part.last > static_cast<int>(times.size()))
      throw std::string("ERROR : " + part.path + ": " + inputPath + " has " +
                        std::to_string(times.size()) + " frames");
    checkSegmentFrames(part, inputPath, placedTimes(times, part.first, part.last), timeBase, &stop);
  }
}

void joinSegments(const std::vector<RangeFile>& parts, const RunOptions& run, bool copyAudio,
                  const std::atomic<bool>& stop) {
  AtomicFile video(run.output, existingOutputs(run));
  std::vector<std::string> segments;
  segments.reserve(parts.size());
  // The join order is the order of parts, so they must already be in frame order, as rangeFilesIn
  // returns them.
  for (const RangeFile& part : parts) segments.push_back(part.path);
  joinVideoSegments(segments, {run.input, copyAudio, run.output, video.temporaryPath()}, stop);
  // Reached only when the join did not throw, so a failed or stopped join is never committed as
  // the output.
  video.commit();
}

std::string workFile(const std::string& workDirectory, const std::string& name) {
  // An empty folder leaves the bare name, relative to the current directory; "work" and "work/"
  // both give "work/name".
  return workDirectory.empty() || workDirectory.back() == '/' ? workDirectory + name
                                                              : workDirectory + "/" + name;
}

int rangeEnd(const FrameSpan& range, const std::string& inputPath, int frames) {
  // With 300 frames, 100:500 and an open-ended 100: both end at 300, while 400:500 also gives 300
  // and is refused below because its start lies beyond it.
  const int last = std::min(range.last.value_or(frames), frames);
  if (range.first > last)
    throw std::string("ERROR : " + inputPath + " has " + std::to_string(frames) +
                      " frames, fewer than " + std::to_string(range.first));
  return last;
}

StagePart stagePart(const std::string& workDirectory, int firstFrame, int lastFrame) {
  const std::string name = rangeName("part", firstFrame, lastFrame);
  return {workFile(workDirectory, name + ".nut"), workFile(workDirectory, name + ".log.csv")};
}

std::string rangeFilePath(const std::string& workDirectory, const std::string& prefix,
                          int firstFrame, int lastFrame, const std::string& extension) {
  return workFile(workDirectory, rangeName(prefix, firstFrame, lastFrame) + extension);
}

std::vector<RangeFile> rangeFilesIn(const std::string& workDirectory, const std::string& prefix,
                                    const std::string& extension, int frames) {
  DIR* directory = opendir(workDirectory.c_str());
  if (!directory) throw std::string("ERROR : " + workDirectory + ": no such folder");
  std::vector<RangeFile> parts;
  while (const dirent* entry = readdir(directory)) {
    RangeFile part;
    const std::string name = entry->d_name;
    // The prefix test comes first so that the offset into the name is valid. sscanf alone would
    // accept unpadded numbers and ignore whatever follows them, so the name is rebuilt and
    // compared whole: "part-1-250.nut" or a file with another extension is passed over.
    if (name.rfind(prefix + "-", 0) == 0 &&
        std::sscanf(name.c_str() + prefix.size(), "-%10d-%10d", &part.first, &part.last) == 2 &&
        part.first >= 1 && part.last >= part.first &&
        name == rangeName(prefix, part.first, part.last) + extension)
      parts.push_back(part);
  }
  closedir(directory);
  for (RangeFile& part : parts)
    part.path = rangeFilePath(workDirectory, prefix, part.first, part.last, extension);
  // readdir gives entries in no particular order, and the coverage check below needs them by first
  // frame.
  std::sort(parts.begin(), parts.end(),
            [](const RangeFile& a, const RangeFile& b) { return a.first < b.first; });
  if (parts.empty())
    throw std::string("ERROR : " + workDirectory + " holds no " + prefix + "-A-B" + extension +
                      " file");
  int next = 1;
  for (const RangeFile& part : parts) {
    // next is the lowest frame not yet covered. After a part 1-250 it is 251: a part starting at
    // 301 leaves 251 to 300 unheld, and one starting at 200 overlaps.
    if (part.first != next)
      throw std::string("ERROR : " + workDirectory + ": " +
                        (part.first > next
                             ? "no part holds frames " + std::to_string(next) + " to " +
                                   std::to_string(part.first - 1)
                             : "frame " + std::to_string(part.first) + " is in two parts"));
    next = part.last + 1;
  }
  // Finds a missing tail, which no later part would reveal: with 500 frames and a last part ending
  // at 400, next is 401.
  if (next != frames + 1)
    throw std::string("ERROR : " + workDirectory + ": no part holds frames " +
                      std::to_string(next) + " to " + std::to_string(frames));
  return parts;
}
