#pragma once

#include <cstdint>
#include <cstdlib>
#include <mutex>

// Where a filter's random numbers come from. By default the process-wide rand(), whose calls are
// serialised and whose state every thread shares. A seeded source owns its state and yields
// exactly what rand() yields after srand(seed), so a seeded run repeats its draws whatever the
// other threads do.
class RandomDraws {
 public:
  // The process-wide generator.
  RandomDraws() = default;
  explicit RandomDraws(unsigned seed);

  RandomDraws(const RandomDraws&) = delete;
  RandomDraws& operator=(const RandomDraws&) = delete;

  bool seeded() const { return seeded_; }
  // A value in 0 .. RAND_MAX. For the process-wide generator the caller holds
  // processWideGeneratorMutex().
  int next();

 private:
  bool seeded_ = false;
  random_data data_{};
  char state_[128] = {};  // the size rand() itself uses
};

// Serialises every use of rand() and srand().
std::mutex& processWideGeneratorMutex();

// Draws `size` distinct integers from 0 ... pool - 1 and leaves them sorted increasingly in
// sample[0 .. size); throws std::invalid_argument when the pool holds fewer than `size`. Each draw
// is (next() >> 3) mod (pool - i), stepped over the values already drawn, so every subset is
// reachable.
void drawSortedSample(int* sample, int size, int pool, RandomDraws& draws);

// A 32-bit seed for one stream of draws of one frame, mixed from the run's seed and the frame's
// number so that neighbouring seeds and frames give unrelated streams.
unsigned frameSeed(std::uint64_t runSeed, int frameNumber, int stream);
