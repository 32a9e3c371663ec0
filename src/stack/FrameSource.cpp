/*
 * Turns a path into a source that hands out frames one by one, or a sink that takes them. Folders
 * and patterns are first expanded to an ordered, non-empty file list, while a multi-page TIFF goes
 * straight to its own reader or writer. The first frame's format is the measure for the files that
 * follow. A sink expects write() for the frames in order and then finish(), without which a TIFF
 * output is not put in place.
 */
#include "stack/FrameSource.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/TemporaryFiles.h"
#include "stack/FrameFiles.h"
#include "stack/FramePattern.h"
#include "stack/TiffStack.h"

namespace fs = std::filesystem;

// Walks both names together, comparing digit runs by value and other characters one by one. For
// "f2" and "f10" the runs are "2" and "10": the first is shorter, so f2 comes first. The runs stay
// text, so a number of any length cannot overflow.
bool naturalLess(const std::string& a, const std::string& b) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Compare the runs' values: without leading zeros, the longer run is larger.
      size_t iEnd = i;
      size_t jEnd = j;
      while (iEnd < a.size() && isDigit(a[iEnd])) ++iEnd;
      while (jEnd < b.size() && isDigit(b[jEnd])) ++jEnd;
      // Leading zeros are skipped but the last digit is kept, so "000" becomes "0" and not an
      // empty run.
      size_t iStart = i;
      size_t jStart = j;
      while (iStart + 1 < iEnd && a[iStart] == '0') ++iStart;
      while (jStart + 1 < jEnd && b[jStart] == '0') ++jStart;
      const std::string x = a.substr(iStart, iEnd - iStart);
      const std::string y = b.substr(jStart, jEnd - jStart);
      if (x.size() != y.size()) return x.size() < y.size();
      // With equal lengths, the text order of digits is their numeric order.
      if (x != y) return x < y;
      // The two positions can drift apart: after "f01" and "f1" they are 3 and 2. That is why the
      // remainders, not the whole lengths, are compared after the loop.
      i = iEnd;
      j = jEnd;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // At least one name is used up here, and the one with nothing left comes first: "f1" before
  // "f1a".
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  // Equal but for leading zeros ("f01", "f1"): any fixed order will do.
  return a < b;
}

namespace {

// Adapts TiffStackReader to the common interface; the reading position lives in the reader.
class TiffStackSource : public FrameSource {
 public:
  explicit TiffStackSource(const std::string& path) : reader_(path) {}
  int frameCount() const override { return reader_.pageCount(); }
  const FrameFormat& format() const override { return reader_.format(); }
  bool next(Frame& frame) override { return reader_.next(frame); }

 private:
  TiffStackReader reader_;
};

// Frames one per file. The first is read when the source opens, to know the format, and kept
// until next() hands it over.
class FileListSource : public FrameSource {
 public:
  // The list must not be empty, since front() is read at once. folderFrames and patternFrames
  // throw rather than return an empty one.
  explicit FileListSource(std::vector<std::string> files) : files_(std::move(files)) {
    first_ = readFrameFile(files_.front());
  }
  int frameCount() const override { return static_cast<int>(files_.size()); }
  const FrameFormat& format() const override { return first_.format; }

  bool next(Frame& frame) override {
    if (next_ >= files_.size()) return false;
    const std::string& file = files_[next_];
    if (next_ == 0) {
      // Only the samples are moved out. first_.format must stay, because format() and the check of
      // each later file still use it.
      frame.format = first_.format;
      frame.samples = std::move(first_.samples);
      // A moved-from vector has unspecified contents; this leaves it surely empty.
      first_.samples = std::vector<float>();
    } else {
      frame = readFrameFile(file);
      if (frame.format != first_.format)
        failOn(file, "the frame is " + describeFormat(frame.format) + ", the first frame (" +
                         files_.front() + ") is " + describeFormat(first_.format) +
                         "; every frame of a stack must have the first one's size and type");
    }
    // Reached only after success, so a throw above leaves the position on the file that failed.
    ++next_;
    return true;
  }

 private:
  std::vector<std::string> files_;
  Frame first_;
  size_t next_ = 0;
};

// The error_code overload returns false for a missing or unreadable path instead of throwing.
bool isRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::vector<std::string> folderFrames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code forms keep filesystem exceptions out. An error also ends the loop, so it must
  // be checked afterwards, or a listing cut short would pass for a complete one.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    // The file test keeps out a subfolder that happens to be named like a frame, such as
    // "old.png".
    if (frameFileKind(name) != FrameFileKind::Unknown && isRegularFile(it->path()))
      names.push_back(name);
  }
  if (error) failOn(folder, "cannot be listed (" + error.message() + ")");
  if (names.empty()) failOn(folder, "holds no PNG, TIFF or PGM frame");
  // This order becomes the frame order, and it also decides which name the kinds are compared with
  // below.
  std::sort(names.begin(), names.end(), naturalLess);
  const auto other = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
    return frameFileKind(name) != frameFileKind(names.front());
  });
  if (other != names.end())
    failOn(folder, std::string("mixes ") + frameFileKindName(frameFileKind(names.front())) +
                       " and " + frameFileKindName(frameFileKind(*other)) + " frames (" +
                       names.front() + ", " + *other + "); keep one kind of frame file per folder");
  // Appending an empty path adds a separator only where one is lacking: "run" and "run/" both give
  // "run/".
  const std::string prefix = (fs::path(folder) / "").string();
  for (std::string& name : names) name.insert(0, prefix);
  return names;
}

std::vector<std::string> patternFrames(const std::string& text) {
  const FramePattern pattern(text);
  // Numbering may start at 0 or 1; when both files exist, 0 wins.
  int index = isRegularFile(pattern.path(0)) ? 0 : 1;
  if (!isRegularFile(pattern.path(index)))
    failOn(text, "no frame: neither " + pattern.path(0) + " nor " + pattern.path(1) + " exists");
  std::vector<std::string> files;
  // The first gap ends the stack: with files 0, 1 and 3, two frames are found. The INT_MAX bound
  // keeps ++index from overflowing.
  for (; index < INT_MAX && isRegularFile(pattern.path(index)); ++index)
    files.push_back(pattern.path(index));
  return files;
}

bool isDirectory(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

}  // namespace

// A TIFF name counts even when nothing exists there yet, so output paths can be tested as well.
bool isStackPath(const std::string& path) {
  const FrameFileKind kind = frameFileKind(path);
  return isDirectory(path) || kind == FrameFileKind::Tiff ||
         (kind != FrameFileKind::Unknown && isFramePattern(path) && !isRegularFile(path));
}

std::vector<std::string> stackFiles(const std::string& path) {
  if (isDirectory(path)) return folderFrames(path);
  if (isFramePattern(path) && !isRegularFile(path)) return patternFrames(path);
  return {path};
}

std::unique_ptr<FrameSource> openFrameSource(const std::string& path) {
  // The folder test comes first, so an existing folder with a '%' or ".tif" in its name is still
  // read as a folder.
  if (isDirectory(path)) return std::make_unique<FileListSource>(folderFrames(path));
  if (isFramePattern(path)) return std::make_unique<FileListSource>(patternFrames(path));
  if (frameFileKind(path) == FrameFileKind::Tiff) return std::make_unique<TiffStackSource>(path);
  failOn(path,
         "not a stack: give a folder of frames, a frame pattern such as frame_%04d.png, or "
         "a .tif/.tiff file");
}

namespace {

class TiffStackSink : public FrameSink {
 public:
  TiffStackSink(const std::string& path, const FrameFormat& format, int expectedFrames)
      : writer_(path, format, expectedFrames) {}
  void write(const Frame& frame) override { writer_.write(frame); }
  void finish() override { writer_.finish(); }

 private:
  TiffStackWriter writer_;
};

class PatternSink : public FrameSink {
 public:
  PatternSink(const std::string& pattern, const FrameFormat& format, int firstIndex)
      : pattern_(pattern), format_(format), index_(firstIndex) {
    // The kind is taken from the first expanded name. Checking it in the constructor refuses a
    // wrong extension or sample type before any frame is written.
    const FrameFileKind kind = frameFileKind(pattern_.path(index_));
    if (kind == FrameFileKind::Unknown)
      failOn(pattern, "not a frame file pattern (.png, .tif, .tiff or .pgm)");
    if (!canHold(kind, format.type))
      failOn(pattern, std::string("a ") + sampleTypeName(format.type) +
                          " stack cannot be written as " + frameFileKindName(kind) +
                          " (integers only): write TIFF frames");
  }

  void write(const Frame& frame) override {
    const std::string path = pattern_.path(index_);
    if (frame.format != format_)
      failOn(path, "the frame is " + describeFormat(frame.format) + ", the stack is " +
                       describeFormat(format_));
    writeFrameFile(path, frame);
    // Moves on only after a successful write, so a failed frame does not use up its number.
    ++index_;
  }
  // Nothing is left to do, as each file was completed by its own write().
  void finish() override {}

 private:
  FramePattern pattern_;
  FrameFormat format_;
  int index_;
};

}  // namespace

// expectedFrames matters only to the TIFF stack and the numbering only to a pattern, but a
// negative firstIndex is refused for both.
std::unique_ptr<FrameSink> createFrameSink(const std::string& path, const FrameFormat& format,
                                           int expectedFrames, int firstIndex) {
  checkFrameSize(path, format.width, format.height);
  if (firstIndex < 0) failOn(path, "frame numbers start at " + std::to_string(firstIndex));
  // Once for the whole stack, not for each of its frame files.
  removeStaleTemporariesBeside(path);
  // Tested before the extension, so "out_%03d.tif" gives one TIFF per frame and not a multi-page
  // file.
  if (isFramePattern(path)) return std::make_unique<PatternSink>(path, format, firstIndex);
  if (frameFileKind(path) == FrameFileKind::Tiff)
    return std::make_unique<TiffStackSink>(path, format, expectedFrames);
  failOn(path,
         "not a stack output: give a .tif/.tiff file or a frame pattern such as "
         "out_%05d.png");
}
