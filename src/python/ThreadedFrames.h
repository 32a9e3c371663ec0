#pragma once

#include <atomic>
#include <functional>

// Runs work(index) once for every index 0 .. count - 1 on `threads` threads (the platform's
// parallel-for, off the calling thread), while the calling thread calls poll(done) about ten
// times a second and once at the end (done: the indices finished so far). An exception from poll
// (the caller's interruption) or from a worker sets `stop`; the workers then take no further index,
// are joined, and the first such exception is rethrown. A worker also takes no further index once
// `stop` is set from elsewhere.
void runOnFrames(int count, int threads, std::atomic<bool>& stop,
                 const std::function<void(int)>& work, const std::function<void(int)>& poll);
