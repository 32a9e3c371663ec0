// The transform log reader (what --apply trusts) over arbitrary file contents: a log it accepts
// holds finite matrices, the identity for every frame not warped, positive frame numbers and
// correlations from -1 to 1.

#include <cmath>
#include <cstdint>
#include <string>

#include "MemoryFile.h"
#include "PrintableMessage.h"
#include "registration/TransformLogReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  try {
    const TransformLogContents log = readTransformLog(file.hold(data, size));
    if (log.format != 1 && log.format != 2) __builtin_trap();
    if (log.format == 2 && (log.frameWidth < 1 || log.frameHeight < 1)) __builtin_trap();
    const libNumerics::Homography identity;
    for (const LoggedFrame& frame : log.frames) {
      if (frame.number < 1 || frame.line < 1) __builtin_trap();
      for (int k = 0; k < 9; ++k) {
        const double entry = frame.frameToReference.mat()(k / 3, k % 3);
        if (!std::isfinite(entry)) __builtin_trap();
        if (!frame.warped && entry != identity.mat()(k / 3, k % 3)) __builtin_trap();
      }
      if (frame.correlation && !(*frame.correlation >= -1 && *frame.correlation <= 1))
        __builtin_trap();
    }
  } catch (const std::string& message) {
    checkPrintableMessage(message);
  }
  return 0;
}
