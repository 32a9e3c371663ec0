#include "engine/stages/Stages.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/common/FramePipeline.h"
#include "engine/common/RunFiles.h"
#include "platform/AtomicFile.h"
#include "registration/LogFile.h"
#include "registration/TransformLogReader.h"
#include "video/VideoInput.h"
#include "video/VideoOutput.h"

namespace {

std::string rangeName(const std::string& prefix, int first, int last) {
  char name[64];
  std::snprintf(name, sizeof name, "-%010d-%010d", first, last);
  return prefix + name;
}

// Checks that each part's rows are its own frames, in order, and its header the first part's
// (the same options, seed and frame size); writes the parts' logs as one into `merged` when
// given. One part is held at a time, whatever the video's length.
void mergeLogs(const std::vector<RangeFile>& parts, const std::string& workDirectory,
               LogFile* merged) {
  std::string header;
  for (const RangeFile& part : parts) {
    const std::string logPath = stagePart(workDirectory, part.first, part.last).logPath;
    const TransformLogContents read = readPartLog(logPath, part.first, part.last);
    if (header.empty()) header = read.header;
    if (read.header != header)
      throw std::string("ERROR : " + logPath +
                        ": made with other options or another seed than the first part");
    if (!merged) continue;
    std::string rows = part.first == 1 ? header : "";
    for (const LoggedFrame& frame : read.frames) rows += frame.text + "\n";
    merged->write(rows);
  }
  if (merged) merged->write("# complete\n");
}

// IN's audio packets, read as the joined video needs them so that the two stay interleaved.
class AudioSource {
 public:
  AudioSource(const std::string& path, const std::atomic<bool>& stop)
      : path_(path), container_(openInputContainer(path, &stop)), packet_(allocatePacket()) {}
  AVFormatContext* container() { return container_.get(); }
  // Writes every packet that comes no later than `time` in `timeBase` (all of them for null).
  void writeUpTo(Muxer& muxer, const std::int64_t* time, AVRational timeBase) {
    for (;;) {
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
std::vector<std::int64_t> packetTimes(const std::vector<RangeFile>& parts, AVRational timeBase,
                                      const std::atomic<bool>& stop) {
  std::vector<std::int64_t> times;
  PacketPtr packet = allocatePacket();
  for (const RangeFile& part : parts) {
    InputContainerPtr segment = openInputContainer(part.path, &stop);
    const int index = bestVideoStream(segment.get(), part.path);
    while (readPacket(segment.get(), *packet, part.path)) {
      if (packet->stream_index == index)
        times.push_back(av_rescale_q(packet->pts, segment->streams[index]->time_base, timeBase));
      av_packet_unref(packet.get());
    }
  }
  return times;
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
  std::vector<std::int64_t> placed(times.begin() + (first - 1), times.begin() + last);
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
    if (frame.number > last)
      refuse(frame, " is not one of the part's " + framesOf({first, last, logPath}));
    if (frame.number != expected)
      refuse(frame, " where frame " + std::to_string(expected) + " belongs");
    ++expected;
  }
  if (expected <= last)
    throw std::string("ERROR : " + logPath + ": frames " + std::to_string(expected) + " to " +
                      std::to_string(last) + " are missing");
  return read;
}

void checkSegmentFrames(const RangeFile& part, const std::string& inputPath,
                        const std::vector<std::int64_t>& times, AVRational timeBase,
                        const std::atomic<bool>* stop) {
  const std::string& path = part.path;
  InputContainerPtr segment = openInputContainer(path, stop);
  const int index = bestVideoStream(segment.get(), path);
  const AVRational segmentTimeBase = segment->streams[index]->time_base;
  std::vector<std::int64_t> shown;
  PacketPtr packet = allocatePacket();
  while (readPacket(segment.get(), *packet, path)) {
    const bool video = packet->stream_index == index;
    const std::int64_t pts = packet->pts;
    av_packet_unref(packet.get());
    if (!video) continue;
    if (pts == AV_NOPTS_VALUE) throw std::string("ERROR : " + path + ": a frame has no time");
    if (shown.size() == times.size())
      throw std::string("ERROR : " + path + ": more than the " + std::to_string(times.size()) +
                        " " + framesOf(part));
    shown.push_back(pts);
  }
  if (shown.size() != times.size())
    throw std::string("ERROR : " + path + " holds " + std::to_string(shown.size()) +
                      " frames, not the " + std::to_string(times.size()) + " of " + framesOf(part));
  std::sort(shown.begin(), shown.end());
  for (size_t i = 0; i < shown.size(); ++i) {
    // Compared in the segment's time base, into which its muxer rounded IN's times.
    if (shown[i] == av_rescale_q(times[i], timeBase, segmentTimeBase)) continue;
    std::string message = "ERROR : " + path + ": its frame " + std::to_string(i + 1);
    message += " is shown at " + secondsAt(shown[i], segmentTimeBase);
    message += ", but frame " + std::to_string(part.first + static_cast<int>(i)) + " of ";
    message += inputPath + " at " + secondsAt(times[i], timeBase);
    throw message + ": the part does not hold " + framesOf(part);
  }
}

void checkSegments(const std::vector<RangeFile>& parts, const EngineOptions& options,
                   const std::atomic<bool>& stop) {
  const std::vector<std::int64_t> times = presentationTimes(options.run.input);
  InputContainerPtr input = openInputContainer(options.run.input, &stop);
  const AVRational timeBase =
      input->streams[bestVideoStream(input.get(), options.run.input)]->time_base;
  input.reset();
  for (const RangeFile& part : parts) {
    if (part.last > static_cast<int>(times.size()))
      throw std::string("ERROR : " + part.path + ": " + options.run.input + " has " +
                        std::to_string(times.size()) + " frames");
    checkSegmentFrames(part, options.run.input, placedTimes(times, part.first, part.last), timeBase,
                       &stop);
  }
}

void joinSegments(const std::vector<RangeFile>& parts, const EngineOptions& options,
                  const std::atomic<bool>& stop) {
  AtomicFile video(options.run.output, existingOutputs(options.run));
  Muxer muxer(options.run.output, video.temporaryPath(), "", &stop);
  AudioSource audio(options.run.input, stop);
  InputContainerPtr first = openInputContainer(parts.front().path, &stop);
  const AVStream* firstStream = first->streams[bestVideoStream(first.get(), parts.front().path)];
  AVStream* joined = muxer.addStream();
  checked(avcodec_parameters_copy(joined->codecpar, firstStream->codecpar), options.run.output,
          "cannot set up the video stream");
  joined->codecpar->codec_tag = 0;
  const AVRational timeBase = firstStream->time_base;
  joined->time_base = timeBase;
  AVFormatContext* input = audio.container();
  copyDisplayMatrix(*input->streams[bestVideoStream(input, options.run.input)], *joined);
  if (options.encoding.copyAudio)
    for (const std::string& warning : muxer.addAudioStreamsOf(input))
      std::fprintf(stderr, "%s\n", warning.c_str());
  first.reset();
  muxer.writeHeader();

  const std::vector<std::int64_t> pts = packetTimes(parts, timeBase, stop);
  const std::vector<std::int64_t> dts = decodeTimes(pts);
  size_t written = 0;
  PacketPtr packet = allocatePacket();
  for (const RangeFile& part : parts) {
    const std::string& path = part.path;
    InputContainerPtr segment = openInputContainer(path, &stop);
    const int index = bestVideoStream(segment.get(), path);
    const AVCodecParameters& codec = *segment->streams[index]->codecpar;
    if (codec.codec_id != joined->codecpar->codec_id || codec.width != joined->codecpar->width ||
        codec.height != joined->codecpar->height)
      throw std::string("ERROR : " + path + ": encoded differently from the first part");
    while (readPacket(segment.get(), *packet, path)) {
      if (packet->stream_index != index || written == pts.size()) {
        av_packet_unref(packet.get());
        continue;
      }
      packet->pts = pts[written];
      packet->dts = dts[written++];
      packet->duration =
          av_rescale_q(packet->duration, segment->streams[index]->time_base, timeBase);
      packet->pos = -1;
      if (options.encoding.copyAudio) audio.writeUpTo(muxer, &packet->dts, timeBase);
      muxer.writePacket(*packet, joined, timeBase);
    }
  }
  if (options.encoding.copyAudio) audio.writeUpTo(muxer, nullptr, AVRational{1, 1});
  muxer.finish();
  video.commit();
}

std::string workFile(const std::string& workDirectory, const std::string& name) {
  return workDirectory.empty() || workDirectory.back() == '/' ? workDirectory + name
                                                              : workDirectory + "/" + name;
}

int rangeEnd(const FrameSpan& range, const std::string& inputPath, int frames) {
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
    if (name.rfind(prefix + "-", 0) == 0 &&
        std::sscanf(name.c_str() + prefix.size(), "-%10d-%10d", &part.first, &part.last) == 2 &&
        part.first >= 1 && part.last >= part.first &&
        name == rangeName(prefix, part.first, part.last) + extension)
      parts.push_back(part);
  }
  closedir(directory);
  for (RangeFile& part : parts)
    part.path = rangeFilePath(workDirectory, prefix, part.first, part.last, extension);
  std::sort(parts.begin(), parts.end(),
            [](const RangeFile& a, const RangeFile& b) { return a.first < b.first; });
  if (parts.empty())
    throw std::string("ERROR : " + workDirectory + " holds no " + prefix + "-A-B" + extension +
                      " file");
  int next = 1;
  for (const RangeFile& part : parts) {
    if (part.first != next)
      throw std::string("ERROR : " + workDirectory + ": " +
                        (part.first > next
                             ? "no part holds frames " + std::to_string(next) + " to " +
                                   std::to_string(part.first - 1)
                             : "frame " + std::to_string(part.first) + " is in two parts"));
    next = part.last + 1;
  }
  if (next != frames + 1)
    throw std::string("ERROR : " + workDirectory + ": no part holds frames " +
                      std::to_string(next) + " to " + std::to_string(frames));
  return parts;
}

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
  for (size_t i = 0; i < pts.size(); ++i) {
    const auto shifted = static_cast<std::int64_t>(i) - delay;
    dts[i] = shifted >= 0 ? sorted[static_cast<size_t>(shifted)]
                          : sorted[0] + shifted * std::max<std::int64_t>(interval, 1);
  }
  return dts;
}

void finishStages(const EngineOptions& options, const std::atomic<bool>& stop) {
  const std::vector<RangeFile> parts =
      rangeFilesIn(options.stage.workDirectory, "part", ".nut",
                   static_cast<int>(presentationTimes(options.run.input).size()));
  // Every part is checked before anything is written; the log is put in place with the video.
  LogFile log(options.run.logPath, existingOutputs(options.run));
  mergeLogs(parts, options.stage.workDirectory, nullptr);
  checkSegments(parts, options, stop);
  mergeLogs(parts, options.stage.workDirectory, &log);
  joinSegments(parts, options, stop);
  log.commit();
}
