#include "matching/match.h"

#include <cmath>

namespace {

const float kRatio = 0.36f;
const float kInitialDistance = 3.0f;

}  // namespace

float euclideanDistance(descriptor* a, descriptor* b) {
  float total = 0.0f;
  for (int r = 0; r < 16; ++r) {
    const vectorDescriptor& ra = a->regions[r];
    const vectorDescriptor& rb = b->regions[r];
    const double dx = ra.sumDx - rb.sumDx;
    const double dy = ra.sumDy - rb.sumDy;
    const double adx = ra.sumAbsDx - rb.sumAbsDx;
    const double ady = ra.sumAbsDy - rb.sumAbsDy;
    const double s = ((dx * dx + dy * dy) + ady * ady) + adx * adx;
    total = static_cast<float>(s + total);
  }
  return total;
}

std::vector<Match> matchDescriptor(std::vector<descriptor*>* descriptors1,
                                   std::vector<descriptor*>* descriptors2) {
  std::vector<Match> result;
  for (descriptor* a : *descriptors1) {
    int bestIndex = -1;
    float best = kInitialDistance;
    float second = kInitialDistance;
    for (size_t j = 0; j < descriptors2->size(); ++j) {
      descriptor* b = (*descriptors2)[j];
      const float d = euclideanDistance(a, b);
      if (a->point->laplacianSign != b->point->laplacianSign) continue;
      if (second > d) second = d;
      if (best > d) {
        bestIndex = static_cast<int>(j);
        second = best;
        best = d;
      }
    }
    if (bestIndex >= 0 && best < kRatio * second) {
      const keyPoint* p2 = (*descriptors2)[bestIndex]->point;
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
  // Stable compaction: the same survivors, in the same order, as erasing flagged matches one by one.
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!flagged[i]) list[kept++] = list[i];
  }
  list.resize(kept);
}
