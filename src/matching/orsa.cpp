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

namespace {

// rand/srand act on one process-wide state; every use goes through this lock so that concurrent
// filters never call them at the same time.
std::mutex& generatorMutex() {
  static std::mutex mutex;
  return mutex;
}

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

const float kNoModel = 10000.0f;
const double kLog10Of2 = 0.3010299956639812;

// The constant parts of the NFA of a model scoring k = i + 1 matches.
struct NfaTables {
  float loge0;   // log10 of the number of models per sample, 3 (n - 7)
  float loga1;   // log10 of twice the normalized image diagonal
  float* logcn;  // log10 C(n, k)
  float* logc7;  // log10 C(k, 7)
};

struct BestModel {
  float nfa = kNoModel;
  float logAlpha = kNoModel;
  int k = 0;  // index of the last kept residual: k + 1 matches are kept
};

// log10 of alpha for the squared residual e. An exact 0 would give -inf and tie every exact fit
// at -inf; flooring it at the smallest float keeps the larger exact-fit sets preferred.
float logAlphaOf(float e, const NfaTables& tables) {
  const double floored = std::max(e, FLT_TRUE_MIN);
  return static_cast<float>(tables.loga1 + 0.5 * std::log10(floored));
}

// A little below logAlpha, so that a bound built on it holds even if log10 is off by an ulp and
// so is not exactly increasing.
float lowered(float logAlpha) {
  const float kMargin = 1e-5f;
  return logAlpha - kMargin * (1.0f + std::fabs(logAlpha));
}

// log10 NFA of the i + 1 matches of smallest residual, i >= 7.
float logNfaOf(int i, float logAlpha, const NfaTables& tables) {
  const int k = i + 1;
  return static_cast<float>(i - 6) * logAlpha + tables.loge0 + tables.logcn[k] + tables.logc7[k];
}

// Finds the lowest log10 NFA of one model over k = 8 ... n (the smallest i among equal values),
// given its sorted residuals. When it is below best.nfa, records it in best and returns true.
bool improvesOn(const Residual* sorted, int n, const NfaTables& tables, BestModel& best) {
  // Residuals grow with i, and so does logAlpha: a block whose NFAs, each computed with the
  // block's first logAlpha, cannot beat the value to beat is skipped without its log10s. The
  // first logAlpha is lowered a little so that the bound holds even if log10 is off by an ulp.
  const int kBlock = 32;
  BestModel model = best;
  bool found = false;
  for (int first = 7; first < n; first += kBlock) {
    const int end = std::min(first + kBlock, n);
    const float bound = lowered(logAlphaOf(sorted[first].value, tables));
    bool reachable = false;
    for (int i = first; i < end && !reachable; ++i)
      reachable = logNfaOf(i, bound, tables) < model.nfa;
    if (!reachable) continue;
    for (int i = first; i < end; ++i) {
      const float logAlpha = logAlphaOf(sorted[i].value, tables);
      const float logNfa = logNfaOf(i, logAlpha, tables);
      if (logNfa < model.nfa) {
        model = {logNfa, logAlpha, i};
        found = true;
      }
    }
  }
  if (found) best = model;
  return found;
}

std::atomic<bool> boundRejection{true};

// Most models cannot beat the best one, and telling so needs no sort: residuals are bucketed by
// the top bits of their IEEE pattern (exponent and two mantissa bits), which for values >= 0 are
// in the order of the values. The i-th smallest residual is then at least the lower edge of its
// bucket, and logNfaOf, increasing in logAlpha, is bounded below by its value at that edge.
class NfaLowerBound {
 public:
  explicit NfaLowerBound(const NfaTables& tables) {
    for (std::uint32_t b = 0; b < kBuckets; ++b) {
      const std::uint32_t bits = b << kShift;
      float edge;
      std::memcpy(&edge, &bits, sizeof edge);
      edgeLogAlpha_[b] = lowered(logAlphaOf(edge, tables));
    }
  }

  // True when no count of the n finite residuals can give a log10 NFA below nfa.
  bool cannotBeat(const Residual* residuals, int n, const NfaTables& tables, float nfa) {
    std::uint32_t lowest = kBuckets;
    std::uint32_t highest = 0;
    for (int j = 0; j < n; ++j) {
      std::uint32_t bits;
      std::memcpy(&bits, &residuals[j].value, sizeof bits);
      const std::uint32_t bucket = bits >> kShift;
      assert(bucket < kBuckets);  // epipolarResiduals never gives -0
      ++count_[bucket];
      lowest = std::min(lowest, bucket);
      highest = std::max(highest, bucket);
    }
    // Walks the buckets in increasing order from the first one used, emptying each for the next
    // model. Sorted positions first ... end - 1 fall in bucket b.
    for (int first = 0, b = static_cast<int>(lowest); first < n; ++b) {
      const int end = first + static_cast<int>(count_[b]);
      count_[b] = 0;
      for (int i = std::max(first, 7); i < end; ++i) {
        if (logNfaOf(i, edgeLogAlpha_[b], tables) < nfa) {
          std::fill(count_ + b + 1, count_ + highest + 1, 0u);
          return false;
        }
      }
      first = end;
    }
    return true;
  }

 private:
  static constexpr int kShift = 21;
  // Finite values >= 0 lie below the pattern of infinity.
  static constexpr std::uint32_t kBuckets = 0x7F800000u >> kShift;
  float edgeLogAlpha_[kBuckets];
  std::uint32_t count_[kBuckets] = {};
};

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
  for (int k = 0; k <= n; ++k) table[k] = logcombi(k, n);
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
  assert(pool >= 7);  // orsa never shrinks its pool below one accepted model's inliers
  std::lock_guard<std::mutex> lock(generatorMutex());
  for (int i = 0; i < 7; ++i) {
    int r = (std::rand() >> 3) % (pool - i);
    int q = 0;
    while (q < i && r >= sample[q]) {
      ++r;
      ++q;
    }
    for (int m = i; m > q; --m) sample[m] = sample[m - 1];
    sample[q] = r;
  }
}

float orsa(int width, int height, std::vector<Match>& matches, std::vector<float>& index, int t,
           int verb, int n_flag, int mode, int stop) {
  if (width <= 0 || height <= 0) {
    std::cerr << "Wrong dimensions of image" << std::endl;
    return 1.0f;
  }
  std::vector<float> pts1, pts2;
  divide_match(matches, pts1, pts2);
  const int n = static_cast<int>(matches.size());
  index.assign(matches.size(), 0.0f);
  if (rejectArguments(t, verb, n_flag, mode, stop)) return 1.0f;

  if (n_flag == 0) {
    std::lock_guard<std::mutex> lock(generatorMutex());
    std::srand(static_cast<unsigned>(std::time(nullptr)));
  }
  if (pts1.size() != pts2.size() || pts1.size() <= 13) dieWith("Inconsistent sizes.\n");

  NfaTables tables;
  tables.loge0 = static_cast<float>(std::log10(3.0 * (n - 7)));
  tables.logcn = makelogcombi_n(n);
  tables.logc7 = makelogcombi_k(7, n);
  if (mode == 3) {
    mode = static_cast<float>(std::log10(static_cast<double>(t))) >= tables.logcn[7] ? 0 : 2;
  }
  if (verb == 1) printMode(mode, tables.logc7, n);

  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  const float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(W * H)));
  const float diagonal2 = (W * W + H * H) * scale * scale;
  tables.loga1 = static_cast<float>(kLog10Of2 + 0.5 * std::log10(static_cast<double>(diagonal2)));
  normalize(pts1, W, H, scale);
  normalize(pts2, W, H, scale);

  float** F = onebased::matrix(1, 3, 1, 3);
  float** F1 = onebased::matrix(1, 3, 1, 3);
  float** F2 = onebased::matrix(1, 3, 1, 3);
  // Residuals of the current model, and the second buffer of their sort.
  Residual* residuals = static_cast<Residual*>(
      mallocOrDie(2 * static_cast<size_t>(n) * sizeof(Residual), "allocation failure in orsa()\n"));
  Residual* scratch = residuals + n;
  // Large (8 KB) and built once: no allocation inside the search.
  std::unique_ptr<NfaLowerBound> lowerBound;
  if (boundRejection.load(std::memory_order_relaxed)) {
    lowerBound = std::make_unique<NfaLowerBound>(tables);
  }
  int* id = static_cast<int*>(
      mallocOrDie(static_cast<size_t>(n) * sizeof(int), "allocation failure in orsa()\n"));
  for (int j = 0; j < n; ++j) id[j] = j;
  int pool = n;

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
      random_p7(positions, pool);
    }
    int sample[7];
    for (int q = 0; q < 7; ++q) sample[q] = id[positions[q]];
    float roots[3];
    const int rootCount = epipolar(pts1, pts2, sample, roots, F1, F2);

    for (int r = rootCount - 1; r >= 0; --r) {
      bool improved = false;
      // Planar scenes make every sample degenerate, yet each finite root still gives a model
      // that fits all inliers; only non-finite roots or residuals are skipped.
      if (std::isfinite(roots[r])) {
        for (int i = 1; i <= 3; ++i) {
          for (int j = 1; j <= 3; ++j) F[i][j] = F1[i][j] + roots[r] * F2[i][j];
        }
        improved =
            scoreModel(F, pts1, pts2, tables, lowerBound.get(), residuals, scratch, best, index);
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
          for (int q = 0; q <= best.k; ++q) id[q] = static_cast<int>(index[q]);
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

  index.resize(static_cast<size_t>(best.k) + 1);
  if (verb == 1) {
    std::printf("best matching found:  %d points  log(alpha)=%f  (%d iterations)\n", best.k + 1,
                best.logAlpha, iterations);
  }
  std::free(tables.logcn);
  std::free(tables.logc7);
  std::free(id);
  std::free(residuals);
  onebased::free_matrix(F, 1, 3, 1, 3);
  onebased::free_matrix(F1, 1, 3, 1, 3);
  onebased::free_matrix(F2, 1, 3, 1, 3);
  return best.nfa;
}

namespace orsa_testing {
void setBoundRejection(bool enabled) { boundRejection.store(enabled); }
}  // namespace orsa_testing

std::vector<Match> cleanMatchORSA(std::vector<Match> matches) {
  float maxX = 0.0f;
  float maxY = 0.0f;
  for (const Match& m : matches) {
    if (m.x1 > maxX) maxX = m.x1;
    if (m.x2 > maxX) maxX = m.x2;
    if (m.y1 > maxY) maxY = m.y1;
    if (m.y2 > maxY) maxY = m.y2;
  }
  std::vector<float> index;
  orsa(static_cast<int>(maxX), static_cast<int>(maxY), matches, index, 10000, 0, 0, 2, 0);
  std::vector<Match> kept;
  kept.reserve(index.size());
  for (float i : index) kept.push_back(matches[static_cast<size_t>(i)]);
  return kept;
}
