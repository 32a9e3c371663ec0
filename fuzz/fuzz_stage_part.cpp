// What --finish reads of a range's part in a shared work folder, over arbitrary file contents:
// the first byte chooses the log part (the rest is the file, checked as frames 1 to 3) or the
// encoded segment (checked as three frames shown at 0, 40 and 80 ms). A log part it accepts
// holds exactly those frames; a segment it accepts, those times.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "MemoryFile.h"
#include "PrintableMessage.h"
#include "engine/stages/Stages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  static const bool silenced = (silenceLibraryLog(), true);
  (void)silenced;
  if (size == 0) return 0;
  const std::string& path = file.hold(data + 1, size - 1);
  try {
    if (data[0] & 1) {
      const TransformLogContents log = readPartLog(path, 1, 3);
      if (log.frames.size() != 3) __builtin_trap();
      for (int i = 0; i < 3; ++i)
        if (log.frames[static_cast<size_t>(i)].number != i + 1) __builtin_trap();
    } else {
      const std::atomic<bool> stop(false);
      checkSegmentFrames({1, 3, path}, "in.mkv", {0, 40, 80}, AVRational{1, 1000}, &stop);
    }
  } catch (const std::string& message) {
    checkPrintableMessage(message);
  }
  return 0;
}
