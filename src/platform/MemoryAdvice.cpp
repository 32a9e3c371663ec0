#include "platform/MemoryAdvice.h"

#include <cstdint>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void adviseHugePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
  // Rounds the start up and the end down: 4 MB starting at 3 MB gives 4 to 6 MB. Without a whole
  // aligned page, first reaches last and the call is skipped.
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
  // Measured, not tried: a trial mapping would take the room from the other threads meanwhile.
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  // The first field of statm is the address space mapped, in pages: what the limit is held to.
  // Read without allocating, since the answer matters most when nothing more can be allocated.
  const int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (file < 0) return errno != ENOMEM && errno != EMFILE;
  char text[128];
  const ssize_t length = ::read(file, text, sizeof text - 1);
  ::close(file);
  if (length <= 0) return true;
  text[length] = '\0';
  const unsigned long long pages = std::strtoull(text, nullptr, 10);
  const auto mapped = static_cast<unsigned long long>(pages) *
                      static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
  return mapped + bytes <= static_cast<unsigned long long>(limit.rlim_cur);
#else
  static_cast<void>(bytes);
  return true;
#endif
}

bool addressSpaceNearlyExhausted() {
  // A library that failed for want of memory has freed what it held by the time it reports:
  // what is left then is less than a run needs, not none. A few threads' stacks and an encoder's
  // look-ahead fit in this much.
  return !addressSpaceLeft(std::size_t{256} << 20);
}
