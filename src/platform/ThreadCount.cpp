#include "platform/ThreadCount.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

int processorCount() {
  // The processors this process may run on: taskset, a batch scheduler's allocation or a
  // container's cpuset leave it fewer than the machine has, and a thread for each of the others
  // would only wait for its turn and hold its frames in memory meanwhile.
  long count = 0;
#if defined(__linux__)
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) count = CPU_COUNT(&allowed);
#endif
  if (count < 1) count = sysconf(_SC_NPROCESSORS_ONLN);
  return count < 1 ? 1 : static_cast<int>(std::min<long>(count, 256));
}

int threadCount(int requested) { return requested > 0 ? requested : processorCount(); }
