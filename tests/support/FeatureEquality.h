#pragma once

#include <gtest/gtest.h>

#include "features/keyPoint.h"

// Field-by-field equality of keypoints and of the 64 descriptor values, for the tests that
// prove a fast path gives exactly what the straightforward one gives.
inline void expectSameKeyPoint(const keyPoint& a, const keyPoint& b) {
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.scale, b.scale);
  EXPECT_EQ(a.orientation, b.orientation);
  EXPECT_EQ(a.laplacianSign, b.laplacianSign);
}

inline void expectSameDescriptorValues(const descriptor& a, const descriptor& b) {
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(a.regions[r].sumDx, b.regions[r].sumDx) << "region " << r;
    EXPECT_EQ(a.regions[r].sumDy, b.regions[r].sumDy) << "region " << r;
    EXPECT_EQ(a.regions[r].sumAbsDx, b.regions[r].sumAbsDx) << "region " << r;
    EXPECT_EQ(a.regions[r].sumAbsDy, b.regions[r].sumAbsDy) << "region " << r;
  }
}
