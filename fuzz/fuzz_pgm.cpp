// The PGM parser over arbitrary bytes, plain (P2) and raw (P5) alike.

#include <cstdint>
#include <string>

#include "PrintableMessage.h"
#include "image/PgmReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    PgmImage image = parsePgm("fuzz.pgm", data, size);
    if (image.width <= 0 || image.height <= 0) __builtin_trap();
    // Read the whole raster back, so a size that disagrees with the buffer shows up under ASan.
    volatile unsigned sum = 0;
    for (long long k = 0; k < static_cast<long long>(image.width) * image.height; ++k)
      sum = sum + image.pixels[k];
  } catch (const std::string& message) {
    // Rejecting the file is the expected outcome for most inputs.
    checkPrintableMessage(message);
  }
  return 0;
}
