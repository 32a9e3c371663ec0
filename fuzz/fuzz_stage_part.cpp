// What --finish reads of a range's part in a shared work folder, over arbitrary file contents:
// the first byte chooses the log part (the rest is the file, checked as frames 1 to 3) or the
// encoded segment (the next 65 bytes its digest file, the rest the segment, checked against the
// digest, then demuxed). A log part it accepts holds exactly those frames; a segment is demuxed
// only when its digest matches.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "MemoryFile.h"
#include "PrintableMessage.h"
#include "engine/stages/Stages.h"
#include "video/SegmentJoin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  static MemoryFile digest;
  static const bool silenced = (silenceLibraryLog(), true);
  (void)silenced;
  if (size == 0) return 0;
  try {
    if (data[0] & 1) {
      const std::string& path = file.hold(data + 1, size - 1);
      const TransformLogContents log = readPartLog(path, 1, 3);
      if (log.frames.size() != 3) __builtin_trap();
      for (int i = 0; i < 3; ++i)
        if (log.frames[static_cast<size_t>(i)].number != i + 1) __builtin_trap();
    } else {
      constexpr size_t kDigestBytes = 65;
      const size_t digestBytes = std::min(size - 1, kDigestBytes);
      const std::string& digestPath = digest.hold(data + 1, digestBytes);
      const std::string& path = file.hold(data + 1 + digestBytes, size - 1 - digestBytes);
      checkSegmentDigest(path, digestPath);
      const std::atomic<bool> stop(false);
      videoPacketTimes(path, &stop, 4);
    }
  } catch (const std::string& message) {
    checkPrintableMessage(message);
  }
  return 0;
}
