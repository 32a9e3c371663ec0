// The keypoint and descriptor text reader over arbitrary file contents.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MemoryFile.h"
#include "features/rawFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  try {
    // The unique_ptr frees only the vector, not the descriptors its raw pointers refer to, so the
    // loop deletes each one or memory would grow from run to run.
    std::unique_ptr<std::vector<descriptor*>> descriptors(
        getDescriptorFromRawFile(file.hold(data, size)));
    for (descriptor* d : *descriptors) {
      if (d == nullptr || d->point == nullptr) __builtin_trap();
      delete d;
    }
  } catch (const std::string&) {
  }
  return 0;
}
