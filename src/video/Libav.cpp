#include "video/Libav.h"

#include <sys/stat.h>

extern "C" {
#include <libavutil/error.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/MemoryAdvice.h"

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

namespace {

std::mutex collectorMutex;
std::atomic<const void*> watchedContext{nullptr};
std::vector<std::string>* collectedLines = nullptr;

void libraryLog(void* context, int level, const char* format, va_list arguments) {
  // FFmpeg's levels fall as severity rises, so this keeps warnings and worse. Testing the atomic
  // pointer first drops other contexts' messages without formatting them or taking the lock.
  if (level > AV_LOG_WARNING || context == nullptr || context != watchedContext.load()) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, arguments);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::lock_guard<std::mutex> lock(collectorMutex);
  // Tested again under the lock: the collector may have been destroyed since the first test, and
  // its vector with it.
  if (context == watchedContext.load() && collectedLines && !text.empty())
    collectedLines->push_back(std::move(text));
}

// Libraries report memory exhaustion their own ways: ENOMEM; EAGAIN from a thread they could
// not start; a generic failure from an external encoder (libx264 returns no reason). Those last
// two are taken for it when the address space has little room left.
bool ranOutOfMemory(int error) {
  if (error == AVERROR(ENOMEM)) return true;
  return (error == AVERROR(EAGAIN) || error == AVERROR_EXTERNAL || error == AVERROR_UNKNOWN) &&
         addressSpaceNearlyExhausted();
}

}  // namespace

void silenceLibraryLog() {
  // The level too: some library code asks it before it formats a message at all.
  av_log_set_level(AV_LOG_WARNING);
  av_log_set_callback(libraryLog);
}

WarningCollector::WarningCollector(const void* context) {
  std::lock_guard<std::mutex> lock(collectorMutex);
  collectedLines = &lines_;
  watchedContext = context;
}

WarningCollector::~WarningCollector() {
  std::lock_guard<std::mutex> lock(collectorMutex);
  watchedContext = nullptr;
  collectedLines = nullptr;
}

std::vector<std::string> WarningCollector::lines() const {
  std::lock_guard<std::mutex> lock(collectorMutex);
  return lines_;
}

int checkedCodecOpen(int result, const std::string& path, const std::string& what) {
  if (result == AVERROR(EAGAIN))
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return checked(result, path, what);
}

int checkedDecode(int result, const std::string& path, const std::string& what) {
  if (result == AVERROR_INVALIDDATA && addressSpaceNearlyExhausted()) throw std::bad_alloc();
  return checked(result, path, what);
}

int checked(int result, const std::string& path, const std::string& what) {
  if (result < 0 && ranOutOfMemory(result)) throw std::bad_alloc();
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

namespace {

// What an input container may open: its own file only. The protocol whitelist keeps it to
// files, but a playlist's segments are files too.
struct OnlyItself {
  std::string url;
  std::string refused;  // the first other file the container asked for, as a path
};

int openOnlyItself(AVFormatContext* format, AVIOContext** pb, const char* url, int flags,
                   AVDictionary** options) {
  auto& only = *static_cast<OnlyItself*>(format->opaque);
  if (only.url != url) {
    const std::string asked(url);
    if (only.refused.empty()) only.refused = asked.rfind("file:", 0) == 0 ? asked.substr(5) : asked;
    return AVERROR(EPERM);
  }
  return avio_open2(pb, url, flags, &format->interrupt_callback, options);
}

void checkOnlyItself(const OnlyItself* only, const std::string& path) {
  if (only && !only->refused.empty())
    throw std::string("ERROR : " + path + ": it refers to another file (" + only->refused +
                      "), which is not read: only a self-contained video file is");
}

void checkOnlyItself(const AVFormatContext* format, const std::string& path) {
  checkOnlyItself(static_cast<const OnlyItself*>(format->opaque), path);
}

// The concat demuxer opens the files it lists as containers of their own, which no io_open
// of ours sees: a list is known by its first bytes and refused before anything is opened.
void refuseFileLists(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;  // opening says why
  constexpr int kHeadBytes = 4096;
  std::vector<char> head(kHeadBytes + AVPROBE_PADDING_SIZE, 0);
  std::ifstream file(path, std::ios::binary);
  file.read(head.data(), kHeadBytes);
  AVProbeData probe = {};
  probe.filename = path.c_str();
  probe.buf = reinterpret_cast<unsigned char*>(head.data());
  probe.buf_size = static_cast<int>(file.gcount());
  const AVInputFormat* format = av_probe_input_format(&probe, 1);
  if (format && std::strcmp(format->name, "concat") == 0)
    throw std::string("ERROR : " + path +
                      ": it is a list of other files (ffconcat), which are not read: only a "
                      "self-contained video file is");
}

}  // namespace

void InputContainerDeleter::operator()(AVFormatContext* context) const {
  std::unique_ptr<OnlyItself> only(static_cast<OnlyItself*>(context->opaque));
  avformat_close_input(&context);
}

InputContainerPtr openInputContainer(const std::string& path, const std::atomic<bool>* stop,
                                     const char* formatName) {
  refuseFileLists(path);
  AVFormatContext* format = avformat_alloc_context();
  if (!format) throw std::bad_alloc();
  auto only = std::make_unique<OnlyItself>();
  only->url = fileUrl(path);
  format->opaque = only.get();
  format->io_open = openOnlyItself;
  format->interrupt_callback = interruptWhen(stop);
  AVDictionary* options = fileOnlyOptions();
  const AVInputFormat* forced = formatName ? av_find_input_format(formatName) : nullptr;
  const int opened = avformat_open_input(&format, only->url.c_str(), forced, &options);
  av_dict_free(&options);
  // On failure the library has freed the context, but not what it pointed to.
  if (opened < 0) checkOnlyItself(only.get(), path);
  checked(opened, path, "cannot open the video");
  InputContainerPtr container(format);
  static_cast<void>(only.release());  // the container's deleter frees it
  checked(avformat_find_stream_info(format, nullptr), path, "cannot read the streams");
  checkOnlyItself(format, path);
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
  checkOnlyItself(container, path);
  if (read == AVERROR_EOF) return false;
  checked(read, path, "cannot read");
  return true;
}
