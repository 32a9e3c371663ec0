#include "matching/match.h"

#include <cmath>

#include "platform/Avx2Variant.h"

namespace {

const float kRatio = 0.36f;
const float kInitialDistance = 3.0f;

// The contribution of one sub-region to a squared distance, summed in double in this order.
inline double regionDistance(double dx, double dy, double dAbsDx, double dAbsDy) {
  return ((dx * dx + dy * dy) + dAbsDy * dAbsDy) + dAbsDx * dAbsDx;
}

// The second-set descriptors of one Laplacian sign, in their original order, laid out so that
// the distance loop runs across kLanes candidates at once while each distance keeps its own
// order of additions: value v of candidate c is at [((c / kLanes) * 64 + v) * kLanes + c % kLanes].
class CandidateBlocks {
 public:
  static constexpr size_t kLanes = 16;

  CandidateBlocks(const std::vector<descriptor*>& all, bool sign) {
    for (size_t j = 0; j < all.size(); ++j) {
      if (all[j]->point->laplacianSign == sign) indices_.push_back(static_cast<int>(j));
    }
    const size_t blocks = (indices_.size() + kLanes - 1) / kLanes;
    values_.assign(blocks * 64 * kLanes, 0.0);
    for (size_t c = 0; c < indices_.size(); ++c) {
      double* block = &values_[(c / kLanes) * 64 * kLanes + c % kLanes];
      const vectorDescriptor* regions = all[static_cast<size_t>(indices_[c])]->regions;
      for (size_t r = 0; r < 16; ++r) {
        block[(4 * r + 0) * kLanes] = regions[r].sumDx;
        block[(4 * r + 1) * kLanes] = regions[r].sumDy;
        block[(4 * r + 2) * kLanes] = regions[r].sumAbsDx;
        block[(4 * r + 3) * kLanes] = regions[r].sumAbsDy;
      }
    }
    distances_.resize(blocks * kLanes);
  }

  size_t size() const { return indices_.size(); }
  int originalIndex(size_t c) const { return indices_[c]; }

  // Squared distances from a to every candidate, as euclideanDistance computes them.
  STABILIZE_AVX2_VARIANT const float* distancesTo(const descriptor& a) {
    const size_t blocks = distances_.size() / kLanes;
    for (size_t b = 0; b < blocks; ++b) {
      const double* block = &values_[b * 64 * kLanes];
      float total[kLanes] = {};
      for (size_t r = 0; r < 16; ++r) {
        const vectorDescriptor& ra = a.regions[r];
        const double* v = block + 4 * r * kLanes;
        for (size_t l = 0; l < kLanes; ++l) {
          const double s =
              regionDistance(ra.sumDx - v[l], ra.sumDy - v[kLanes + l],
                             ra.sumAbsDx - v[2 * kLanes + l], ra.sumAbsDy - v[3 * kLanes + l]);
          total[l] = static_cast<float>(s + total[l]);
        }
      }
      for (size_t l = 0; l < kLanes; ++l) distances_[b * kLanes + l] = total[l];
    }
    return distances_.data();
  }

 private:
  std::vector<int> indices_;    // position of each candidate in the second set
  std::vector<double> values_;  // blocks of kLanes candidates, zero-padded
  std::vector<float> distances_;
};

}  // namespace

float euclideanDistance(descriptor* a, descriptor* b) {
  float total = 0.0f;
  for (int r = 0; r < 16; ++r) {
    const vectorDescriptor& ra = a->regions[r];
    const vectorDescriptor& rb = b->regions[r];
    const double s = regionDistance(ra.sumDx - rb.sumDx, ra.sumDy - rb.sumDy,
                                    ra.sumAbsDx - rb.sumAbsDx, ra.sumAbsDy - rb.sumAbsDy);
    total = static_cast<float>(s + total);
  }
  return total;
}

// Opposite-sign candidates never change best or second-best, so only the candidates of A's sign
// are measured, still in the second set's order.
std::vector<Match> matchDescriptor(std::vector<descriptor*>* descriptors1,
                                   std::vector<descriptor*>* descriptors2) {
  std::vector<Match> result;
  if (descriptors1->empty() || descriptors2->empty()) return result;
  CandidateBlocks candidates[2] = {CandidateBlocks(*descriptors2, false),
                                   CandidateBlocks(*descriptors2, true)};
  for (descriptor* a : *descriptors1) {
    CandidateBlocks& sameSign = candidates[a->point->laplacianSign ? 1 : 0];
    const float* distances = sameSign.distancesTo(*a);
    int bestIndex = -1;
    float best = kInitialDistance;
    float second = kInitialDistance;
    for (size_t c = 0; c < sameSign.size(); ++c) {
      const float d = distances[c];
      if (second > d) second = d;
      if (best > d) {
        bestIndex = sameSign.originalIndex(c);
        second = best;
        best = d;
      }
    }
    if (bestIndex >= 0 && best < kRatio * second) {
      const keyPoint* p2 = (*descriptors2)[static_cast<size_t>(bestIndex)]->point;
      result.push_back({static_cast<float>(a->point->x), static_cast<float>(a->point->y),
                        static_cast<float>(p2->x), static_cast<float>(p2->y)});
    }
  }
  return result;
}

std::vector<Match>* matchDescriptorP(std::vector<descriptor*>* descriptors1,
                                     std::vector<descriptor*>* descriptors2) {
  return new std::vector<Match>(matchDescriptor(descriptors1, descriptors2));
}

void cleanMatch(std::vector<Match>* matches) {
  std::vector<Match>& list = *matches;
  const size_t n = list.size();
  std::vector<unsigned char> flagged(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (flagged[i]) continue;
    // Integer parts compared as truncated floats: the same test as an int cast, but defined for
    // coordinates outside the int range (and never true for NaN).
    const float x = std::trunc(list[i].x1);
    const float y = std::trunc(list[i].y1);
    for (size_t j = i + 1; j < n; ++j) {
      if (x == std::trunc(list[j].x2) && y == std::trunc(list[j].y2)) {
        flagged[i] = 1;
        flagged[j] = 1;
      }
    }
  }
  // Stable compaction: the same survivors, in the same order, as erasing flagged matches one by
  // one.
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!flagged[i]) list[kept++] = list[i];
  }
  list.resize(kept);
}
