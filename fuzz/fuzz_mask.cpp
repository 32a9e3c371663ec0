// The mask reader over arbitrary file contents. The first two bytes choose the frame size, so
// that pairs at and past the edges of small frames are reached as often as those inside.

#include <cstdint>
#include <string>

#include "MemoryFile.h"
#include "PrintableMessage.h"
#include "registration/RunFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static MemoryFile file;
  const int height = 1 + data[0] % 64;
  const int width = 1 + data[1] % 64;
  try {
    CImageNdg mask = readMask(file.hold(data + 2, size - 2), height, width);
    if (mask.lireHauteur() != height || mask.lireLargeur() != width) __builtin_trap();
    for (int k = 0; k < height * width; ++k)
      if (mask(k) != 0 && mask(k) != 127) __builtin_trap();
  } catch (const std::string& message) {
    checkPrintableMessage(message);
  }
  return 0;
}
