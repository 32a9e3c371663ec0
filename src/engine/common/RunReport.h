#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/JsonObject.h"
#include "registration/FrameAligner.h"

// What the lock mode's and a stack's reports say of the registration: how many frames were
// registered, refitted, held on the transform before them, left unchanged and refined, and how well
// they correlate with the reference.
class RegistrationSummary {
 public:
  void add(int number, const FrameAlignment& alignment, std::optional<double> correlation);
  // "frames", "registered", "refitted", "held", "unchanged", "refined", "correlation_median",
  // "correlation_lowest" and "correlation_lowest_frame" (null without correlations).
  void addTo(JsonObject& report);

 private:
  int frames_ = 0;
  int registered_ = 0;
  int refitted_ = 0;
  int held_ = 0;
  int unchanged_ = 0;
  int refined_ = 0;
  std::vector<std::pair<double, int>> correlations_;  // value, frame
};

// Writes the report, one line, to `path` as a log is written (see LogFile): "-", a pipe or a
// device straight through, a file renamed into place complete. Throws "ERROR : report PATH
// cannot be written (reason)".
void writeReportFile(const std::string& path, const JsonObject& report,
                     AtomicFile::Existing existing);
