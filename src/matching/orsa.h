#pragma once

#include <cstdlib>
#include <memory>
#include <vector>

#include "matching/match.h"
#include "matching/randomDraws.h"

// ORSA: a contrario random sampling of seven-point fundamental matrices. For every model the
// number k of best-fitting matches with the lowest number of false alarms (NFA) is found; the
// model with the lowest NFA over the search wins and its k matches are kept.

// Filters matches with orsa(max x, max y, ..., t = 10000, verb = 0, n_flag = 0, mode = 2,
// stop = 0). The kept matches come in increasing order of residual under the best model.
// Thread-safe; reseeds the process-wide generator from the clock on every call.
std::vector<Match> cleanMatchORSA(std::vector<Match> matches);

// Fills index with the indices (as floats) of the kept matches and returns the best log10 NFA
// (10000 if no model was accepted, 1 after an argument error, reported on std::cerr).
//   t      iteration budget (>= 1)
//   verb   1 prints progress on standard output
//   n_flag 0 seeds the generator with srand(time(NULL)); 1 leaves it untouched
//   mode   0 all 7-subsets, 1 random sampling, 2 random sampling with optimization,
//          3 mode 0 when t >= C(n, 7), else mode 2
//   stop   1 ends the search at the first model with log10 NFA < 0
// Ends the process with status 1 when there are fewer than 7 matches.
float orsa(int width, int height, std::vector<Match>& matches, std::vector<float>& index, int t,
           int verb, int n_flag, int mode, int stop);

// orsa drawing its samples from `draws`. A seeded source is never reseeded from the clock,
// whatever n_flag says; its draws are then those of srand(seed) followed by the search's rand().
float orsaDrawingFrom(int width, int height, const std::vector<Match>& matches,
                      std::vector<float>& index, int t, int verb, int n_flag, int mode, int stop,
                      RandomDraws& draws);

// What cleanMatchORSA keeps, as indices into matches (in the same order), drawing from `draws`.
std::vector<int> orsaKeptIndices(const std::vector<Match>& matches, RandomDraws& draws);

// pts1 <- (x1, y1) of every match, pts2 <- (x2, y2), in match order.
void divide_match(const std::vector<Match>& matches, std::vector<float>& pts1,
                  std::vector<float>& pts2);

// Draws 7 distinct integers from 0 ... pool - 1 (pool >= 7) with the process-wide generator and
// leaves them sorted increasingly in sample[0..6].
void random_p7(int* sample, int pool);

// log10 of the binomial coefficient C(n, k); 0 when k <= 0 or k >= n.
float logcombi(int k, int n);
// malloc'ed tables of n + 1 floats: T[k] = logcombi(k, n), and T[m] = logcombi(k, m). Hold
// them in a LogCombiTable, which frees them.
float* makelogcombi_n(int n);
float* makelogcombi_k(int k, int n);

struct LogCombiTableDeleter {
  void operator()(float* table) const { std::free(table); }
};
// The owner of a table of makelogcombi_n or makelogcombi_k.
using LogCombiTable = std::unique_ptr<float[], LogCombiTableDeleter>;

// Single-precision arrays with arbitrary first indices (e.g. 1-based 3x3 matrices). On
// allocation failure they print a message to stderr and end the process with status 1.
namespace onebased {
float** matrix(int nrl, int nrh, int ncl, int nch);
void free_matrix(float** m, int nrl, int nrh, int ncl, int nch);
float* vector(int nl, int nh);
void free_vector(float* v, int nl, int nh);
}  // namespace onebased

namespace orsa_testing {
// Models that provably cannot beat the best one are rejected before their residuals are sorted.
// Tests turn this off (for every later call, in every thread) to check that results stay the same.
void setBoundRejection(bool enabled);
}  // namespace orsa_testing
