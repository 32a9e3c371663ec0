// The per-frame work a streaming engine does on a 16-bit 2048 x 2048 stack: the full-depth warp,
// the 8-bit working image for registration, and a page written to and read from a TIFF stack.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "stack/Frame.h"
#include "stack/StackReference.h"
#include "stack/TiffStack.h"
#include "stack/Warp.h"
#include "stack/WorkingImage.h"
#include "support/TempDirectory.h"

namespace {

constexpr int kSide = 2048;
// Shared by the frame and the TIFF writers, whose format must agree with the pages they are given.
const FrameFormat kFormat{kSide, kSide, SampleType::UInt16};

// Noise over the full 16-bit range, the same on every call. Samples are stored as float, which
// holds every integer up to 65535 exactly.
Frame frame16() {
  Frame frame = makeFrame("bench", kFormat);
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> value(0, 65535);
  for (float& v : frame.samples) v = static_cast<float>(value(rng));
  return frame;
}

void setPixelsProcessed(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// The map is a rotation of about 1 degree with a scale within 0.01% of 1 and a fractional shift:
// (1000, 1000) goes to (985.7, 1014.6). The bottom row keeps its default, so there is no
// perspective.
void BM_WarpSimilarity16(benchmark::State& state) {
  const Frame frame = frame16();
  libNumerics::Homography outputToFrame;
  outputToFrame.mat()(0, 0) = 0.9998;
  outputToFrame.mat()(0, 1) = -0.0175;
  outputToFrame.mat()(0, 2) = 3.4;
  outputToFrame.mat()(1, 0) = 0.0175;
  outputToFrame.mat()(1, 1) = 0.9998;
  outputToFrame.mat()(1, 2) = -2.7;
  for (auto _ : state) {
    Frame warped = warpFrame(frame, outputToFrame, Border::Black);
    benchmark::DoNotOptimize(warped.samples.data());
  }
  setPixelsProcessed(state);
}
BENCHMARK(BM_WarpSimilarity16)->Unit(benchmark::kMillisecond);

void BM_WorkingImage16(benchmark::State& state) {
  const Frame frame = frame16();
  for (auto _ : state) {
    CImageNdg image = makeWorkingImage(frame);
    benchmark::DoNotOptimize(image(0));
  }
  setPixelsProcessed(state);
}
BENCHMARK(BM_WorkingImage16)->Unit(benchmark::kMillisecond);

void BM_MeanAdd16(benchmark::State& state) {
  const Frame frame = frame16();
  // One accumulator takes the same frame in every iteration, so add() is timed without the set-up
  // of a new mean.
  MeanAccumulator mean;
  for (auto _ : state) mean.add(frame);
  setPixelsProcessed(state);
}
BENCHMARK(BM_MeanAdd16)->Unit(benchmark::kMillisecond);

// One page appended to a stack in the temporary directory, and one page read back.
void BM_TiffWritePage16(benchmark::State& state) {
  // The stack gains one page per iteration, so the file grows with the iteration count, by 8 MiB
  // of 16-bit samples each time. finish() runs after the timed loop. The directory is declared
  // before the writer so that it is destroyed after it.
  const Frame frame = frame16();
  TempDirectory dir;
  TiffStackWriter writer(dir / "stack.tif", kFormat, 1);
  for (auto _ : state) writer.write(frame);
  writer.finish();
  setPixelsProcessed(state);
}
BENCHMARK(BM_TiffWritePage16)->Unit(benchmark::kMillisecond);

void BM_TiffReadPage16(benchmark::State& state) {
  TempDirectory dir;
  const Frame frame = frame16();
  {
    // The inner scope finishes and destroys the writer before a reader opens the file.
    TiffStackWriter writer(dir / "stack.tif", kFormat, 1);
    writer.write(frame);
    writer.finish();
  }
  Frame read;
  for (auto _ : state) {
    // The stack holds a single page, so each iteration opens it again to have a page to read; the
    // timing therefore includes opening the file.
    TiffStackReader reader(dir / "stack.tif");
    reader.next(read);
    benchmark::DoNotOptimize(read.samples.data());
  }
  setPixelsProcessed(state);
}
BENCHMARK(BM_TiffReadPage16)->Unit(benchmark::kMillisecond);

}  // namespace
