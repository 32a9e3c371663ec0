#pragma once

#include <memory>
#include <string>

#include "stack/Frame.h"

struct TiffHandle;

// A multi-page TIFF read one page at a time through libtiff: each page (image file directory) is
// one frame, and only the frame being read is held. Pages must be grey (one sample per pixel,
// black is zero) with 8- or 16-bit unsigned or 32-bit float samples, in strips or tiles, with any
// compression libtiff decodes; every page must have the first page's size and type. libtiff's
// messages never reach standard error: every fault throws "ERROR : PATH: page N: reason", the
// page counted from 1.
class TiffStackReader {
 public:
  // Opens the file, counts its pages and checks the first page's layout.
  explicit TiffStackReader(const std::string& path);
  ~TiffStackReader();
  TiffStackReader(const TiffStackReader&) = delete;
  TiffStackReader& operator=(const TiffStackReader&) = delete;

  int pageCount() const { return pageCount_; }
  // Size and type of the first page, and so of every page.
  const FrameFormat& format() const { return format_; }

  // Reads the next page into `frame` (its buffer is reused); false after the last page. After a
  // throw the stack cannot be read on.
  bool next(Frame& frame);

 private:
  std::string path_;
  std::unique_ptr<TiffHandle> tiff_;
  int pageCount_ = 0;
  int nextPage_ = 0;  // 0-based index of the page next() reads
  FrameFormat format_;
};

// Reads a TIFF holding exactly one page (a frame of a folder or of a file pattern).
Frame readTiffFrame(const std::string& path);

// A multi-page TIFF written one page at a time to a hidden temporary file beside the path, which
// finish() renames into place after the last page; a writer destroyed before finish(), or any
// failure, removes the temporary. Pages are uncompressed strips (stacks of measurements barely
// compress, and every reader takes them) in the frames' sample type, grey, black zero.
class TiffStackWriter {
 public:
  // expectedPages sizes the file format: past what a classic TIFF can address (4 GiB) the file
  // is a BigTIFF. A writer that gets more pages than expected fails when the file outgrows it.
  TiffStackWriter(const std::string& path, const FrameFormat& format, int expectedPages);
  ~TiffStackWriter();
  TiffStackWriter(const TiffStackWriter&) = delete;
  TiffStackWriter& operator=(const TiffStackWriter&) = delete;

  // Appends a page; the frame must have the writer's format. Throws "ERROR : PATH: ..." with
  // libtiff's reason, after which the writer is unusable.
  void write(const Frame& frame);
  // Completes the file and renames it into place.
  void finish();

 private:
  std::string path_;
  FrameFormat format_;
  struct Output;
  std::unique_ptr<Output> output_;
  int pagesWritten_ = 0;
};
