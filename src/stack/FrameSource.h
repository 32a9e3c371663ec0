#pragma once

#include <memory>
#include <string>
#include <vector>

#include "stack/Frame.h"

// Frames of a stack in order, one at a time: only the frame being read is held.
class FrameSource {
 public:
  virtual ~FrameSource() = default;

  // Number of frames, known when the source is opened.
  virtual int frameCount() const = 0;
  // Size and type of the first frame, which every frame must share.
  virtual const FrameFormat& format() const = 0;
  // Reads the next frame into `frame`; false after the last. Throws
  // "ERROR : FILE: ..." naming the file (and the page of a TIFF stack) that cannot be read or
  // differs from the first frame; a TIFF stack cannot be read on after that.
  virtual bool next(Frame& frame) = 0;
};

// Opens a stack by its path:
//  - an existing directory: every PNG, TIFF and PGM file in it (names starting with "." left
//    out), in natural order (digit runs compare as numbers: f2 before f10). The frames must all
//    have one extension kind (.tif and .tiff are one): a folder mixing kinds is refused, since it
//    usually holds an export beside its previews. Each file holds one frame (a TIFF of several
//    pages is refused);
//  - a path with a '%': a FramePattern. Frames run from index 0 when its file exists, else from
//    1, up to the first index whose file is missing;
//  - a .tif or .tiff file: a multi-page TIFF stack (TiffStackReader).
// The first frame is read (or its page checked) before this returns, so a stack that cannot be
// read fails here. Throws "ERROR : PATH: ..." saying what is wrong.
std::unique_ptr<FrameSource> openFrameSource(const std::string& path);

// The files openFrameSource reads for `path`: every frame file of a folder or a pattern, in order,
// else the path itself. Throws as openFrameSource does for a folder or pattern without frames.
std::vector<std::string> stackFiles(const std::string& path);

// Whether openFrameSource and createFrameSink take a path as a stack rather than one file of
// another kind (a video): an existing folder, a .tif/.tiff name, or a frame pattern of PNG or
// PGM files (a '%' in a video's name, or in a file that exists, is only a character).
bool isStackPath(const std::string& path);

// Destination of a stack's frames, written in order.
class FrameSink {
 public:
  virtual ~FrameSink() = default;

  // Writes the next frame, which must have the sink's format. Throws "ERROR : FILE: ..." naming
  // the file with the library's reason.
  virtual void write(const Frame& frame) = 0;
  // Completes the output: a TIFF stack is renamed into place only now.
  virtual void finish() = 0;
};

// Creates the output for frames of `format`:
//  - a path with a '%': one file per frame, by the pattern's extension (.png, .pgm: 8- or 16-bit;
//    .tif, .tiff: any type), numbered from `firstIndex`. Each file is complete once written;
//  - a .tif or .tiff path: one multi-page TIFF (TiffStackWriter, sized for `expectedFrames`).
// A float format to PNG or PGM is refused here, before anything is written. The temporaries that
// killed runs left in the output's folder (unlocked) are removed.
std::unique_ptr<FrameSink> createFrameSink(const std::string& path, const FrameFormat& format,
                                           int expectedFrames, int firstIndex = 1);

// Whether `a` comes before `b` in natural order: runs of digits compare by their value.
bool naturalLess(const std::string& a, const std::string& b);
