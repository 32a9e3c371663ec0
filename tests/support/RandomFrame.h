#pragma once

#include <random>

#include "image/CImageNdg.h"

// A frame of uniformly random bytes, the same for the same seed.
inline CImageNdg randomFrame(int height, int width, unsigned seed = 7) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> value(0, 255);
  CImageNdg image(height, width, -1);
  for (int k = 0; k < image.lireNbPixels(); ++k)
    image(k) = static_cast<unsigned char>(value(generator));
  return image;
}
