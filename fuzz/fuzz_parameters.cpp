// The parameter-file reader over arbitrary file contents, label lines past their limit included.

#include <cstdint>
#include <string>

#include "MemoryFile.h"
#include "PrintableMessage.h"
#include "registration/RunFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  try {
    const RunParameters parameters = readParameters(file.hold(data, size));
    // A band other than the three limits would have to come from an index out of range.
    bool knownBand = false;
    for (int band = 0; band <= 2; ++band)
      knownBand = knownBand || (parameters.countBand.lowest == countBandLimits(band).lowest &&
                                parameters.countBand.highest == countBandLimits(band).highest);
    if (!knownBand) __builtin_trap();
  } catch (const std::string& message) {
    checkPrintableMessage(message);
  }
  return 0;
}
