// The per-frame image work of the stabilizer on a full HD frame: the conversion to doubles,
// the three-level pyramid built for every frame and every mask, and the conversion back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "image/CImageDouble.h"
#include "image/CImageNdg.h"
#include "support/RandomFrame.h"

namespace {

constexpr int kHeight = 1080;
constexpr int kWidth = 1920;

CImageNdg frame() { return randomFrame(kHeight, kWidth); }

void setPixelsProcessed(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kHeight * kWidth);
}

void BM_CastFromNdg(benchmark::State& state) {
  const CImageNdg source = frame();
  for (auto _ : state) {
    CImageDouble image(source, "cast");
    benchmark::DoNotOptimize(image(0));
  }
  setPixelsProcessed(state);
}
BENCHMARK(BM_CastFromNdg)->Unit(benchmark::kMillisecond);

void BM_Pyramide3Levels(benchmark::State& state) {
  const CImageDouble image(frame(), "cast");
  for (auto _ : state) {
    std::vector<CImageDouble> levels = image.pyramide(3, 5, 1.0);
    benchmark::DoNotOptimize(levels[2](0));
  }
  setPixelsProcessed(state);
}
BENCHMARK(BM_Pyramide3Levels)->Unit(benchmark::kMillisecond);

void BM_FiltrageGaussien5(benchmark::State& state) {
  const CImageDouble image(frame(), "cast");
  for (auto _ : state) {
    CImageDouble filtered = image.filtrage("gaussien", 5, 1.0);
    benchmark::DoNotOptimize(filtered(0));
  }
  setPixelsProcessed(state);
}
BENCHMARK(BM_FiltrageGaussien5)->Unit(benchmark::kMillisecond);

void BM_ToNdgDefaut(benchmark::State& state) {
  const CImageDouble image(frame(), "cast");
  for (auto _ : state) {
    CImageNdg bytes = image.toNdg("defaut");
    benchmark::DoNotOptimize(bytes(0));
  }
  setPixelsProcessed(state);
}
BENCHMARK(BM_ToNdgDefaut)->Unit(benchmark::kMillisecond);

// The tool's I/O per frame: load a raw (P5) frame and save it as plain text (P2), as the
// harness's floor program does with a lookup table and one write. Args: width, height.
void BM_ReadRawWritePlain(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  char pattern[] = "/tmp/stabilize-io-bench-XXXXXX";
  const std::string directory = std::string(mkdtemp(pattern)) + "/";
  CImageNdg source = randomFrame(height, width);
  source.ecrireNom("frame");
  source.sauvegardePGM("P5", directory);
  for (auto _ : state) {
    CImageNdg frame(directory + "frame.pgm", "pgm");
    frame.ecrireNom("output");  // the loaded name carries the directory
    frame.sauvegardePGM("P2", directory);
  }
  std::filesystem::remove_all(directory);
  state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_ReadRawWritePlain)
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);

}  // namespace
