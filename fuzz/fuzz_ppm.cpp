// The PPM parser over arbitrary bytes, and the file reader over the same bytes: they must agree.

#include <cstdint>
#include <string>

#include "MemoryFile.h"
#include "PrintableMessage.h"
#include "image/PpmIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  std::string fromMemory;
  std::string fromFile;
  RgbImage parsed;
  try {
    parsed = parsePpm("fuzz.ppm", data, size);
    if (parsed.width <= 0 || parsed.height <= 0 ||
        parsed.pixels.size() != static_cast<size_t>(parsed.width) * parsed.height * 3)
      __builtin_trap();
  } catch (const std::string& message) {
    checkPrintableMessage(message);
    fromMemory = message;
  }
  const std::string& path = file.hold(data, size);
  try {
    const RgbImage read = readPpm(path);
    if (!fromMemory.empty() || read.pixels != parsed.pixels) __builtin_trap();
  } catch (const std::string& message) {
    checkPrintableMessage(message);
    fromFile = message;
  }
  // The same verdict whichever way the bytes came in.
  if (fromMemory.empty() != fromFile.empty()) __builtin_trap();
  return 0;
}
