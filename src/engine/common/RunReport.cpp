/*
 * Gathers registration results frame by frame and writes them out as a JSON report. add() is
 * called for each frame, then addTo() turns the counts and correlations into report fields, and
 * writeReportFile() puts the finished text on disk.
 */
#include "engine/common/RunReport.h"

#include <algorithm>

#include "registration/LogFile.h"

void RegistrationSummary::add(int number, const FrameAlignment& alignment,
                              std::optional<double> correlation) {
  const FrameRegistration& registration = alignment.registration;
  ++frames_;
  registered_ += registration.treatment == FrameTreatment::Registered;
  refitted_ += registration.treatment == FrameTreatment::Refitted;
  held_ += registration.treatment == FrameTreatment::Held;
  // The reference frame is left out, but a registered frame whose transform does not warp it
  // counts both here and as registered.
  unchanged_ += registration.treatment != FrameTreatment::Reference && !registration.warped();
  refined_ += alignment.refine == "accepted";
  // The value comes first in the pair so that sorting orders by correlation, and equal values by
  // frame number.
  if (correlation) correlations_.emplace_back(*correlation, number);
}

void RegistrationSummary::addTo(JsonObject& report) {
  report.add("frames", frames_)
      .add("registered", registered_)
      .add("refitted", refitted_)
      .add("held", held_)
      .add("unchanged", unchanged_)
      .add("refined", refined_);
  if (correlations_.empty()) {
    report.addNull("correlation_median")
        .addNull("correlation_lowest")
        .addNull("correlation_lowest_frame");
    return;
  }
  std::sort(correlations_.begin(), correlations_.end());
  // For an even count this is the upper of the two middle values: with 4 correlations, index 2,
  // the third lowest.
  report.add("correlation_median", correlations_[correlations_.size() / 2].first)
      .add("correlation_lowest", correlations_.front().first)
      .add("correlation_lowest_frame", correlations_.front().second);
}

void writeReportFile(const std::string& path, const JsonObject& report,
                     AtomicFile::Existing existing) {
  LogFile file(path, existing, "report");
  file.write(report.text() + "\n");
  file.commit();
}
