#include "matching/orsa.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>

#include "matching/fundamental.h"
#include "matching/nfa.h"

namespace {

[[noreturn]] void dieWith(const char* message) {
  std::fputs(message, stderr);
  std::exit(1);
}

void* mallocOrDie(size_t bytes, const char* message) {
  void* p = std::malloc(bytes);
  if (p == nullptr) dieWith(message);
  return p;
}

// Returns p with p[lo .. hi] valid. The block starts at index min(lo, 0), so no pointer ever
// points before its allocation.
template <typename T>
T* allocFrom(int lo, int hi, const char* message) {
  const long first = std::min(lo, 0);
  const long count = static_cast<long>(hi) - first + 1;
  if (count <= 0) dieWith(message);
  T* block = static_cast<T*>(mallocOrDie(static_cast<size_t>(count) * sizeof(T), message));
  return block - first;
}

template <typename T>
void freeFrom(T* p, int lo) {
  std::free(p + std::min(lo, 0));
}

const double kLog10Of2 = 0.3010299956639812;

std::atomic<bool> boundRejection{true};

// Scores the model F on all matches. When it beats best, records it and its inliers, in
// increasing order of residual, in index, and returns true.
bool scoreModel(float** F, const std::vector<float>& pts1, const std::vector<float>& pts2,
                const NfaTables& tables, NfaLowerBound* lowerBound, Residual* residuals,
                Residual* scratch, BestModel& best, std::vector<float>& index) {
  const int n = static_cast<int>(pts1.size() / 2);
  if (!epipolarResiduals(F, pts1, pts2, residuals)) return false;
  if (lowerBound != nullptr && lowerBound->cannotBeat(residuals, n, tables, best.nfa)) {
    return false;
  }
  sortResiduals(residuals, scratch, static_cast<size_t>(n));
  if (!improvesOn(residuals, n, tables, best)) return false;
  for (int q = 0; q <= best.k; ++q) index[q] = static_cast<float>(residuals[q].match);
  return true;
}

// Advances a 7-subset of 0 ... n - 1 to the next one in lexicographic order: position grow goes
// up by one and every later position follows its left neighbour.
void advanceSubset(int* positions, int grow) {
  ++positions[grow];
  for (int q = grow + 1; q < 7; ++q) positions[q] = positions[q - 1] + 1;
}

// The rightmost position that can still grow, or -1 when the subset is the last one.
int growablePosition(const int* positions, int n) {
  for (int j = 6; j >= 0; --j) {
    const int right = j == 6 ? n : positions[j + 1];
    if (positions[j] != right - 1) return j;
  }
  return -1;
}

bool rejectArguments(int t, int verb, int n_flag, int mode, int stop) {
  const char* message = nullptr;
  if (t <= 0) {
    message = "t should be greater than 0";
  } else if (verb != 0 && verb != 1) {
    message = "verb can only be 0 or 1";
  } else if (n_flag != 0 && n_flag != 1) {
    message = "n_flag can only be 0 or 1";
  } else if (mode < 0 || mode > 3) {
    message = "mode can only be 0 or 1 or 2 or 3";
  } else if (stop != 0 && stop != 1) {
    message = "stop can only be 0 or 1";
  }
  if (message == nullptr) return false;
  std::cerr << message << std::endl;
  return true;
}

void printMode(int mode, const float* logc7, int n) {
  if (mode == 1) {
    std::puts("I will use pure stochastic mode with no optimization.");
  } else if (mode == 2) {
    std::puts("I will use optimized stochastic mode (ORSA).");
  } else {
    std::puts("I will use deterministic mode (systematic search).");
    // The count is printed as the integer part of 0.5 + C(n, 7).
    const double bases = 0.5 + std::pow(10.0, logc7[n]);
    std::printf("I have to test %d bases\n",
                static_cast<int>(bases));  // NOLINT(bugprone-incorrect-roundings)
  }
}

// Maps pixel coordinates so that the image has area 1 and is centred on the origin.
void normalize(std::vector<float>& pts, float width, float height, float scale) {
  for (size_t i = 0; i < pts.size(); i += 2) {
    pts[i] = static_cast<float>((pts[i] - 0.5 * width) * scale);
    pts[i + 1] = static_cast<float>((pts[i + 1] - 0.5 * height) * scale);
  }
}

}  // namespace

namespace onebased {

float** matrix(int nrl, int nrh, int ncl, int nch) {
  float** m = allocFrom<float*>(nrl, nrh, "allocation failure 1 in matrix()\n");
  for (int i = nrl; i <= nrh; ++i) {
    m[i] = allocFrom<float>(ncl, nch, "allocation failure 2 in matrix()\n");
  }
  return m;
}

void free_matrix(float** m, int nrl, int nrh, int ncl, int nch) {
  (void)nch;
  for (int i = nrh; i >= nrl; --i) freeFrom(m[i], ncl);
  freeFrom(m, nrl);
}

float* vector(int nl, int nh) {
  return allocFrom<float>(nl, nh, "allocation failure in vector()\n");
}

void free_vector(float* v, int nl, int nh) {
  (void)nh;
  freeFrom(v, nl);
}

}  // namespace onebased

float logcombi(int k, int n) {
  if (k >= n || k <= 0) return 0.0f;
  const int terms = std::min(k, n - k);
  double sum = 0.0;
  for (int i = 1; i <= terms; ++i)
    sum += std::log10(static_cast<double>(n - i + 1)) - std::log10(static_cast<double>(i));
  return static_cast<float>(sum);
}

float* makelogcombi_n(int n) {
  float* table = static_cast<float*>(mallocOrDie((static_cast<size_t>(n) + 1) * sizeof(float),
                                                 "allocation failure in makelogcombi_n()\n"));
  // logcombi(k, n) sums the same first min(k, n - k) terms for every k, in the same order: one
  // running sum gives every entry, bit for bit, in n log10 pairs instead of n^2 / 4.
  std::fill(table, table + n + 1, 0.0f);
  double sum = 0.0;
  for (int terms = 1; 2 * terms <= n; ++terms) {
    sum += std::log10(static_cast<double>(n - terms + 1)) - std::log10(static_cast<double>(terms));
    table[terms] = table[n - terms] = static_cast<float>(sum);
  }
  return table;
}

float* makelogcombi_k(int k, int n) {
  float* table = static_cast<float*>(mallocOrDie((static_cast<size_t>(n) + 1) * sizeof(float),
                                                 "allocation failure in makelogcombi_k()\n"));
  for (int m = 0; m <= n; ++m) table[m] = logcombi(k, m);
  return table;
}

void divide_match(const std::vector<Match>& matches, std::vector<float>& pts1,
                  std::vector<float>& pts2) {
  pts1.clear();
  pts2.clear();
  pts1.reserve(2 * matches.size());
  pts2.reserve(2 * matches.size());
  for (const Match& m : matches) {
    pts1.push_back(m.x1);
    pts1.push_back(m.y1);
    pts2.push_back(m.x2);
    pts2.push_back(m.y2);
  }
}

void random_p7(int* sample, int pool) {
  RandomDraws processWide;
  drawSortedSample(sample, 7, pool, processWide);
}

namespace {

// A 1-based 3 x 3 matrix of the allocator family, released with it.
class OneBased3x3 {
 public:
  OneBased3x3() : m_(onebased::matrix(1, 3, 1, 3)) {}
  ~OneBased3x3() { onebased::free_matrix(m_, 1, 3, 1, 3); }
  OneBased3x3(const OneBased3x3&) = delete;
  OneBased3x3& operator=(const OneBased3x3&) = delete;
  float** get() const { return m_; }

 private:
  float** m_;
};

// Everything one search reads: the normalized points and the NFA tables.
struct SearchInput {
  std::vector<float> pts1, pts2;
  LogCombiTable logcn, logc7;
  NfaTables tables;
};

SearchInput prepareSearch(int width, int height, const std::vector<Match>& matches) {
  SearchInput in;
  divide_match(matches, in.pts1, in.pts2);
  const int n = static_cast<int>(matches.size());
  in.logcn.reset(makelogcombi_n(n));
  in.logc7.reset(makelogcombi_k(7, n));
  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  const float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(W * H)));
  const float diagonal2 = (W * W + H * H) * scale * scale;
  in.tables.sampleSize = 7;
  in.tables.logAlphaPerLogE = 0.5;  // the residual is a squared distance
  in.tables.loge0 = static_cast<float>(std::log10(3.0 * (n - 7)));
  in.tables.loga1 =
      static_cast<float>(kLog10Of2 + 0.5 * std::log10(static_cast<double>(diagonal2)));
  in.tables.logcn = in.logcn.get();
  in.tables.logcs = in.logc7.get();
  normalize(in.pts1, W, H, scale);
  normalize(in.pts2, W, H, scale);
  return in;
}

// The result of a search: index cut to the best model's inliers (already in increasing order of
// residual), and that model's log10 NFA.
float searchResult(const BestModel& best, int iterations, int verb, std::vector<float>& index) {
  index.resize(static_cast<size_t>(best.k) + 1);
  if (verb == 1) {
    std::printf("best matching found:  %d points  log(alpha)=%f  (%d iterations)\n", best.k + 1,
                best.logAlpha, iterations);
  }
  return best.nfa;
}

// The search proper (modes 0, 1, 2): fills index with the best model's inliers, in increasing
// order of residual, and returns the best log10 NFA.
float search(SearchInput& in, std::vector<float>& index, int t, int verb, int mode, int stop,
             RandomDraws& draws) {
  const int n = static_cast<int>(in.pts1.size() / 2);
  const NfaTables& tables = in.tables;
  OneBased3x3 F, F1, F2;
  // Residuals of the current model, and the second buffer of their sort.
  std::vector<Residual> buffers(2 * static_cast<size_t>(n));
  Residual* residuals = buffers.data();
  Residual* scratch = residuals + n;
  // Large (8 KB) and built once: nothing is allocated per model.
  std::unique_ptr<NfaLowerBound> lowerBound;
  if (boundRejection.load(std::memory_order_relaxed)) {
    lowerBound = std::make_unique<NfaLowerBound>(tables);
  }
  std::vector<int> id(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) id[static_cast<size_t>(j)] = j;
  int pool = n;
  std::vector<float>& pts1 = in.pts1;
  std::vector<float>& pts2 = in.pts2;

  int limit = mode == 0 ? t : t - t / 10;
  BestModel best;
  bool optimizing = false;
  int iterations = 0;
  int positions[7] = {0, 1, 2, 3, 4, 5, 6};
  int grow = -1;  // nothing to advance before the first subset
  bool more = true;
  while (more) {
    ++iterations;
    if (mode == 0) {
      if (grow >= 0) advanceSubset(positions, grow);
    } else {
      drawSortedSample(positions, 7, pool, draws);
    }
    int sample[7];
    for (int q = 0; q < 7; ++q) sample[q] = id[static_cast<size_t>(positions[q])];
    float roots[3];
    const int rootCount = epipolar(pts1, pts2, sample, roots, F1.get(), F2.get());

    for (int r = rootCount - 1; r >= 0; --r) {
      bool improved = false;
      // Planar scenes make every sample degenerate, yet each finite root still gives a model
      // that fits all inliers; only non-finite roots or residuals are skipped.
      if (std::isfinite(roots[r])) {
        for (int i = 1; i <= 3; ++i) {
          for (int j = 1; j <= 3; ++j) F.get()[i][j] = F1.get()[i][j] + roots[r] * F2.get()[i][j];
        }
        improved = scoreModel(F.get(), pts1, pts2, tables, lowerBound.get(), residuals, scratch,
                              best, index);
      }
      const bool startOptimization =
          (improved && best.nfa < 0.0f) || (iterations == limit && !optimizing);
      if (mode == 2 && startOptimization) {
        if (!optimizing) {
          limit = iterations + t / 10;
          optimizing = true;
        }
        if (verb == 1) {
          std::printf("   nfa=%f size=%d (niter=%d)\n", best.nfa, best.k + 1, iterations);
          std::puts("optimization...");
        }
        // Before any model is accepted there is no inlier set to draw from: keep the whole pool.
        if (best.k + 1 >= 7) {
          pool = best.k + 1;
          for (int q = 0; q <= best.k; ++q) id[static_cast<size_t>(q)] = static_cast<int>(index[q]);
        }
      }
    }

    if (mode == 0) grow = growablePosition(positions, n);
    if (stop == 1 && best.nfa < 0.0f) {
      more = false;
    } else if (mode == 0) {
      more = grow >= 0;
    } else {
      more = iterations < limit;
    }
  }

  return searchResult(best, iterations, verb, index);
}

}  // namespace

float orsa(int width, int height, std::vector<Match>& matches, std::vector<float>& index, int t,
           int verb, int n_flag, int mode, int stop) {
  RandomDraws processWide;
  return orsaDrawingFrom(width, height, matches, index, t, verb, n_flag, mode, stop, processWide);
}

float orsaDrawingFrom(int width, int height, const std::vector<Match>& matches,
                      std::vector<float>& index, int t, int verb, int n_flag, int mode, int stop,
                      RandomDraws& draws) {
  if (width <= 0 || height <= 0) {
    std::cerr << "Wrong dimensions of image" << std::endl;
    return 1.0f;
  }
  index.assign(matches.size(), 0.0f);
  if (rejectArguments(t, verb, n_flag, mode, stop)) return 1.0f;

  if (n_flag == 0 && !draws.seeded()) {
    std::lock_guard<std::mutex> lock(processWideGeneratorMutex());
    std::srand(static_cast<unsigned>(std::time(nullptr)));
  }
  if (matches.size() < 7) dieWith("Inconsistent sizes.\n");

  SearchInput in = prepareSearch(width, height, matches);
  const int n = static_cast<int>(matches.size());
  if (mode == 3) {
    mode = static_cast<float>(std::log10(static_cast<double>(t))) >= in.logcn[7] ? 0 : 2;
  }
  if (verb == 1) printMode(mode, in.logc7.get(), n);
  return search(in, index, t, verb, mode, stop, draws);
}

namespace orsa_testing {
void setBoundRejection(bool enabled) { boundRejection.store(enabled); }
}  // namespace orsa_testing

std::vector<int> orsaKeptIndices(const std::vector<Match>& matches, RandomDraws& draws) {
  float maxX = 0.0f;
  float maxY = 0.0f;
  for (const Match& m : matches) {
    if (m.x1 > maxX) maxX = m.x1;
    if (m.x2 > maxX) maxX = m.x2;
    if (m.y1 > maxY) maxY = m.y1;
    if (m.y2 > maxY) maxY = m.y2;
  }
  std::vector<float> index;
  orsaDrawingFrom(static_cast<int>(maxX), static_cast<int>(maxY), matches, index, 10000, 0, 0, 2, 0,
                  draws);
  std::vector<int> kept;
  kept.reserve(index.size());
  for (float i : index) kept.push_back(static_cast<int>(i));
  return kept;
}

std::vector<Match> cleanMatchORSA(std::vector<Match> matches) {
  RandomDraws processWide;
  std::vector<Match> kept;
  for (int i : orsaKeptIndices(matches, processWide))
    kept.push_back(matches[static_cast<size_t>(i)]);
  return kept;
}
