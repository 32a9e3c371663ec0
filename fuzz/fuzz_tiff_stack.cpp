// The TIFF stack reader over arbitrary file contents: every page is read, each must come out with
// the first page's format.

#include <cstdint>
#include <string>

#include "FrameChecks.h"
#include "MemoryFile.h"
#include "PrintableMessage.h"
#include "stack/TiffStack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  try {
    TiffStackReader reader(file.hold(data, size));
    if (reader.pageCount() < 1) __builtin_trap();
    Frame frame;
    int pages = 0;
    while (reader.next(frame)) {
      ++pages;
      if (frame.format != reader.format()) __builtin_trap();
      checkReadFrame(frame);
    }
    if (pages != reader.pageCount()) __builtin_trap();
  } catch (const std::string& message) {
    checkPrintableMessage(message);
  }
  return 0;
}
