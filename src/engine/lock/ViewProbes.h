#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

// Which frames of a lock run are still worth registering by keypoints when the pixels cannot
// register them. Once the camera has left the reference's view, every frame fails there after
// seconds of detection and matching (a pan: most of the run's time). Every kProbeEvery-th frame is
// a probe, always tried; any other frame is tried only if one of the kFailedProbes latest probes
// at least kProbeLag frames before it was registered. The probes' outcomes depend on their own
// frames alone, so the same frames are tried whatever the number of threads or where a range run
// starts (a range run learns the outcomes of the probes before its first frame beforehand).
// Looking kProbeLag frames back, the frames in flight at once rarely wait for an outcome; when the
// scene comes back into view, at most kProbeEvery + kProbeLag frames are held before frames are
// tried again.
constexpr int kProbeEvery = 4;
constexpr int kProbeLag = 8;
constexpr int kFailedProbes = 2;

bool isProbe(int frame);

// The probes whose outcomes decide whether `frame` is tried: the kFailedProbes latest at least
// kProbeLag frames before it, after the reference (none for a probe, or too early a frame).
std::vector<int> probesConsulted(int frame);

// The outcomes of the probes, posted by the threads that register them and awaited by the
// others. Thread-safe.
class ViewProbes {
 public:
  // Records whether the probe was registered, waking the threads that wait for it.
  void post(int probe, bool registered);
  // Says that a probe's outcome will never come (its alignment threw: the run is failing), so
  // that no thread waits for it. Allocates nothing, so that it can follow running out of memory.
  void abandon() noexcept;
  // Whether `frame` is to be tried by keypoints: unless every probe it consults (of
  // probesConsulted, all of them) was not registered. Waits for those outcomes; true once a
  // probe was abandoned.
  bool worthTrying(int frame);

 private:
  enum class Outcome : char { Unknown, Registered, Failed };
  Outcome outcomeOf(int probe);  // Unknown until posted; the mutex held

  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<Outcome> outcomes_;  // by probe, frame / kProbeEvery
  bool abandoned_ = false;
};
