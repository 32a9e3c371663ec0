/*
 * Supplies random integers from the shared rand() or from a generator held in the object, and
 * turns them into sorted samples without repeats. Sampling locks the process-wide mutex itself for
 * an unseeded source, so a caller must not already hold it.
 */
#include "matching/randomDraws.h"

#include <stdexcept>
#include <string>

namespace {

std::uint64_t splitMix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

std::mutex& processWideGeneratorMutex() {
  static std::mutex mutex;
  return mutex;
}

RandomDraws::RandomDraws(unsigned seed) : seeded_(true) {
  // data_ keeps pointers into state_, so the object must stay where it is.
  initstate_r(seed, state_, sizeof state_, &data_);
}

int RandomDraws::next() {
  if (!seeded_) return std::rand();
  std::int32_t value = 0;
  random_r(&data_, &value);
  return value;
}

void drawSortedSample(int* sample, int size, int pool, RandomDraws& draws) {
  // Fewer values than the sample would divide by zero below and index outside the pool.
  if (size < 0 || pool < size)
    throw std::invalid_argument("drawSortedSample: " + std::to_string(size) +
                                " distinct values cannot be drawn from a pool of " +
                                std::to_string(pool));
  std::unique_lock<std::mutex> lock;
  if (!draws.seeded()) lock = std::unique_lock<std::mutex>(processWideGeneratorMutex());
  for (int i = 0; i < size; ++i) {
    // Stepping past smaller or equal drawn values turns r into the r-th unused one: with 2 and 5
    // drawn, 4 becomes 5, then 6.
    int r = (draws.next() >> 3) % (pool - i);
    int q = 0;
    while (q < i && r >= sample[q]) {
      ++r;
      ++q;
    }
    for (int m = i; m > q; --m) sample[m] = sample[m - 1];
    sample[q] = r;
  }
}

unsigned frameSeed(std::uint64_t runSeed, int frameNumber, int stream) {
  // Only the stream's low byte enters the key, so streams 0 and 256 share a seed.
  const std::uint64_t key =
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(frameNumber)) << 8) |
      static_cast<std::uint64_t>(static_cast<std::uint8_t>(stream));
  return static_cast<unsigned>(splitMix64(splitMix64(runSeed) ^ key) >> 32);
}
