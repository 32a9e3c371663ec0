// The motion part reader (what --plan merges from a shared work folder) over arbitrary file
// contents: a part it accepts holds consecutive frames from its first on, finite matrices and
// keyframes before their frames.

#include <cmath>
#include <cstdint>
#include <string>

#include "MemoryFile.h"
#include "PrintableMessage.h"
#include "engine/smooth/MotionFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  try {
    const MotionPart part = readMotionPart(file.hold(data, size));
    if (part.motion.empty() || part.first < 1) __builtin_trap();
    if (part.frameSize.width < 0 || part.frameSize.height < 0) __builtin_trap();
    for (size_t i = 0; i < part.motion.size(); ++i) {
      const FrameMotion& m = part.motion[i];
      if (m.keyframe < 1 || m.keyframe > part.first + static_cast<int>(i)) __builtin_trap();
      for (int k = 0; k < 9; ++k)
        if (!std::isfinite(m.frameToFirst.mat()(k / 3, k % 3))) __builtin_trap();
    }
  } catch (const std::string& message) {
    checkPrintableMessage(message);
  }
  return 0;
}
