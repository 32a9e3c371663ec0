// stabilize-video: a video file to a stabilized video file in one process.

#include <malloc.h>

#include <csignal>
#include <iostream>

#include "engine/options/EngineOptions.h"
#include "engine/run/Engine.h"
#include "platform/ErrorMessage.h"
#include "video/Libav.h"

namespace {

std::atomic<bool> stopRequested{false};
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void requestStop(int signal) {
  stopSignal = signal;
  stopRequested.store(true);
}

// SIGHUP stops the run like SIGINT and SIGTERM, unless the run was started to outlive its
// terminal (nohup). SIGXFSZ would kill the process at `ulimit -f` with no word and its
// temporaries left: ignored, the write fails with EFBIG and the run ends like on a full disk.
void catchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  struct sigaction hangup = {};
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
    sigaction(SIGHUP, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
}

// A frame's working images take megabytes each. Returned to the system when freed (which the
// default allocator does on the main thread), every next frame faulted them in again: a tenth of
// the smooth mode's time. Kept in the heap, they are reused; the peak stays what it was.
void keepFreedImagesForReuse() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

// libx264 reads memory it never wrote at some frame sizes (320 x 240 among them, not 640 x 360
// or 640 x 480), so that a clip's encoding varied from run to run with what the heap held before
// (with --threads 1, or a transcode by the ffmpeg program, by luck of an unchanging heap). Every
// allocation starts from one fixed pattern instead: a seeded run writes the same bytes each time.
void startEveryAllocationFromOnePattern() { mallopt(M_PERTURB, 0xA5); }

}  // namespace

int main(int argc, char** argv) {
  static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set in a signal handler");
  keepFreedImagesForReuse();
  startEveryAllocationFromOnePattern();
  try {
    const EngineOptions options = parseEngineOptions(argc, argv);
    if (options.help) {
      std::cout << kEngineUsage;
      return 0;
    }
    for (const std::string& notice : options.run.notices) std::cerr << notice << std::endl;
    catchStopSignals();
    silenceLibraryLog();
    runEngine(options, stopRequested);
    return 0;
  } catch (const std::string& message) {
    if (stopSignal != 0) {
      std::cerr << "stabilize-video: stopped by signal " << stopSignal << "; nothing was written"
                << std::endl;
      return 128 + stopSignal;
    }
    std::cerr << message << std::endl;
  } catch (...) {
    std::cerr << errorMessage(std::current_exception()) << std::endl;
  }
  return 1;
}
