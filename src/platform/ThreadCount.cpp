#include "platform/ThreadCount.h"

#include <unistd.h>

#include <algorithm>

int processorCount() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count < 1 ? 1 : static_cast<int>(std::min<long>(count, 256));
}

int threadCount(int requested) { return requested > 0 ? requested : processorCount(); }
