#pragma once

#include <functional>
#include <iostream>
#include <mutex>
#include <string>

// Worker threads for the frame loop: half the processors minus one, at least one; a positive
// OMP_NUM_THREADS (as the OpenMP convention goes) overrides the rule. Values above 1024 are taken
// for a mistake and ignored: every worker holds a frame and its working buffers (tens of MB at
// large sizes), so a stray huge number would exhaust memory before doing anything useful.
int teamSize(int processors, const char* ompNumThreads);

// Frames per chunk of the static schedule: the frames split evenly over the team, at least one.
int chunkSize(int frames, int team);

// The running percentage and its progress lines, updated together under one lock so lines
// print whole and their totals increase line by line.
class Progress {
 public:
  // Lines go to `out`: standard output, unless the transform log takes it.
  explicit Progress(int frameCount, std::ostream& out = std::cout);
  void frameDone(const std::string& fileName);
  // One line on standard error, never inside another thread's line.
  void warning(const std::string& line);
  float share() const { return share_; }

 private:
  float share_;
  float total_ = 0.0f;
  std::ostream& out_;
  std::mutex mutex_;
};

// Runs processFrame(i) for i = first .. last in parallel, dealt in chunks round-robin over the
// team. The first exception a frame throws, of any type, stops the start of further frames
// (frames under way finish) and is rethrown as it was once the team has joined.
void runFrameLoop(int first, int last, int team, const std::function<void(int)>& processFrame);
