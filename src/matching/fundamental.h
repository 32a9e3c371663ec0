#pragma once

#include <cstddef>
#include <vector>

// Seven-point fundamental matrix. Point lists hold match i at [2i] (x) and [2i + 1] (y); p1 comes
// from pts1, p2 from pts2, and a fundamental matrix F satisfies p2^T F p1 = 0. The 3x3 matrices
// are 1-based float matrices (F[1][1] ... F[3][3]) allocated by the caller.

// Solves for the seven matches pts[sample[0..6]]: fills F1 and F2 with the last and second-last
// right singular vectors of the 7x9 system, and roots with the 1 or 3 real roots t of
// det(F1 + t F2) = 0. Returns the number of roots. Degenerate samples may give non-finite roots.
int epipolar(std::vector<float>& pts1, std::vector<float>& pts2, int* sample, float* roots,
             float** F1, float** F2);

// Real roots of coeffs[0] + coeffs[1] t + coeffs[2] t^2 + coeffs[3] t^3: returns 3 (three real
// roots, trigonometric form) or 1. Non-finite when coeffs[3] is 0 or the cubic is degenerate.
int FindCubicRoots(float* coeffs, float* roots);

// Squared distance from each p2 to the epipolar line F p1, for all n matches: table[2j] is a
// residual, table[2j + 1] the index of its match (as a float); the n pairs are sorted by increasing
// residual (the order of equal residuals is unspecified).
void matcherrorn(float** F, const std::vector<float>& pts1, const std::vector<float>& pts2,
                 float* table);

// qsort comparator on the first float of two residual pairs.
int compf(const void* a, const void* b);

// The pieces of matcherrorn, for callers that score many models and keep their own buffers.
struct Residual {
  float value;  // squared distance to the epipolar line
  int match;
};

// residuals[j] = {squared distance of match j, j}, unsorted. Returns false when some residual is
// not finite (then the order relation would not hold).
bool epipolarResiduals(float** F, const std::vector<float>& pts1, const std::vector<float>& pts2,
                       Residual* residuals);

// Sorts by increasing value (values are >= 0 or NaN; NaN goes last), using scratch (count entries)
// as the second buffer of a radix sort. Equal values keep their relative order.
void sortResiduals(Residual* residuals, Residual* scratch, std::size_t count);
