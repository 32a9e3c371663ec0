/*
 * Reads and writes a one-frame file by picking the PNG, TIFF or PGM code from the path's
 * extension. frameFileKind makes that choice for both directions, and an extension it does not
 * know ends in failOn. canHold tells callers which sample types a kind takes, so that they can
 * refuse a format before writing.
 */
#include "stack/FrameFiles.h"

#include <algorithm>
#include <cctype>

#include "stack/PgmFrame.h"
#include "stack/PngFrame.h"
#include "stack/TiffStack.h"

FrameFileKind frameFileKind(const std::string& path) {
  // Searching for the last dot or slash together keeps a dot in a folder name from counting:
  // "run.png/frame" stops at the slash and is Unknown.
  const size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return FrameFileKind::Unknown;
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "png") return FrameFileKind::Png;
  if (extension == "tif" || extension == "tiff") return FrameFileKind::Tiff;
  if (extension == "pgm") return FrameFileKind::Pgm;
  return FrameFileKind::Unknown;
}

const char* frameFileKindName(FrameFileKind kind) {
  switch (kind) {
    case FrameFileKind::Png:
      return "PNG";
    case FrameFileKind::Tiff:
      return "TIFF";
    case FrameFileKind::Pgm:
      return "PGM";
    case FrameFileKind::Unknown:
      break;
  }
  return "unknown";
}

bool canHold(FrameFileKind kind, SampleType type) {
  return kind == FrameFileKind::Tiff ||
         (kind != FrameFileKind::Unknown && type != SampleType::Float32);
}

Frame readFrameFile(const std::string& path) {
  switch (frameFileKind(path)) {
    case FrameFileKind::Png:
      return readPngFrame(path);
    case FrameFileKind::Tiff:
      return readTiffFrame(path);
    case FrameFileKind::Pgm:
      return readPgmFrame(path);
    case FrameFileKind::Unknown:
      break;
  }
  failOn(path, "not a frame file (.png, .tif, .tiff or .pgm)");
}

void writeFrameFile(const std::string& path, const Frame& frame) {
  switch (frameFileKind(path)) {
    case FrameFileKind::Png:
      return writePngFrame(path, frame);
    case FrameFileKind::Pgm:
      return writePgmFrame(path, frame);
    case FrameFileKind::Tiff: {
      // The TIFF is a stack of one page; finish() must follow the write, since it renames the file
      // into place.
      TiffStackWriter writer(path, frame.format, 1);
      writer.write(frame);
      return writer.finish();
    }
    case FrameFileKind::Unknown:
      break;
  }
  failOn(path, "not a frame file (.png, .tif, .tiff or .pgm)");
}
