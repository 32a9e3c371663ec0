// The parameter-file reader over arbitrary file contents, label lines past their limit included.

#include <cstdint>
#include <string>

#include "MemoryFile.h"
#include "PrintableMessage.h"
#include "driver/RunFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  try {
    RunParameters parameters = readParameters(file.hold(data, size));
    if (parameters.countBand < 0 || parameters.countBand > 2 || parameters.transformChoice < 0 ||
        parameters.transformChoice > 1)
      __builtin_trap();
  } catch (const std::string& message) {
    checkPrintableMessage(message);
  }
  return 0;
}
