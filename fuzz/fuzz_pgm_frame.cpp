// The full-depth PGM reader over arbitrary file contents, raw and plain, 8- and 16-bit.

#include <cstdint>
#include <string>

#include "FrameChecks.h"
#include "MemoryFile.h"
#include "PrintableMessage.h"
#include "stack/PgmFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  try {
    const Frame frame = readPgmFrame(file.hold(data, size));
    if (frame.type() == SampleType::Float32) __builtin_trap();
    checkReadFrame(frame);
  } catch (const std::string& message) {
    checkPrintableMessage(message);
  }
  return 0;
}
