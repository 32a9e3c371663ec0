/*
 * Samples the run at regular frames and lets their outcomes decide whether later frames get a
 * keypoint attempt. Outcomes are posted into a table under a mutex, and worthTrying() sleeps on
 * the condition variable until those it consults are known.
 */
#include "engine/lock/ViewProbes.h"

#include <algorithm>

bool isProbe(int frame) { return frame > 1 && frame % kProbeEvery == 0; }

std::vector<int> probesConsulted(int frame) {
  std::vector<int> probes;
  if (isProbe(frame)) return probes;
  // Frame 21 gives (21 - 8) / 4 * 4 = 12, so it consults probes 12 and 8.
  const int latest = (frame - kProbeLag) / kProbeEvery * kProbeEvery;
  for (int k = 0; k < kFailedProbes; ++k) {
    const int probe = latest - k * kProbeEvery;
    // Frame 14 would consult 4 and 0; 0 is no probe, so the list is empty and the frame is tried.
    if (!isProbe(probe)) return {};
    probes.push_back(probe);
  }
  return probes;
}

void ViewProbes::post(int probe, bool registered) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t slot = static_cast<size_t>(probe / kProbeEvery);
    if (outcomes_.size() <= slot) outcomes_.resize(slot + 1, Outcome::Unknown);
    outcomes_[slot] = registered ? Outcome::Registered : Outcome::Failed;
  }
  posted_.notify_all();
}

ViewProbes::Outcome ViewProbes::outcomeOf(int probe) {
  const size_t slot = static_cast<size_t>(probe / kProbeEvery);
  return slot < outcomes_.size() ? outcomes_[slot] : Outcome::Unknown;
}

void ViewProbes::abandon() noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
  }
  posted_.notify_all();
}

bool ViewProbes::worthTrying(int frame) {
  const std::vector<int> probes = probesConsulted(frame);
  if (probes.empty()) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  for (const int probe : probes) {
    posted_.wait(lock, [&] { return abandoned_ || outcomeOf(probe) != Outcome::Unknown; });
    // One registered probe settles it, without waiting for older ones.
    if (abandoned_ || outcomeOf(probe) == Outcome::Registered) return true;
  }
  return false;
}
