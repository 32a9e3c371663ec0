#include "platform/MemoryAdvice.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void adviseHugePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
  // The aligned start is reached from the buffer's own pointer, not made from an integer.
  if (first < last)
    madvise(static_cast<char*>(data) + (first - start), last - first, MADV_HUGEPAGE);
#else
  static_cast<void>(data);
  static_cast<void>(bytes);
#endif
}

void returnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

bool addressSpaceLeft(std::size_t bytes) {
#if defined(__linux__)
  // Reserved, never touched: it costs address space only, and is given back at once.
  void* probe =
      ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  ::munmap(probe, bytes);
#endif
  return true;
}

bool addressSpaceNearlyExhausted() {
  // A library that failed for want of memory has freed what it held by the time it reports:
  // what is left then is less than a run needs, not none. A few threads' stacks and an encoder's
  // look-ahead fit in this much.
  return !addressSpaceLeft(std::size_t{256} << 20);
}
