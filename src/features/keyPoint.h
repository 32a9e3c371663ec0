#pragma once

// A detected keypoint; x is the column and y the row, in working-image pixels.
struct keyPoint {
  keyPoint() = default;  // fields left unset; the text-file reader fills them
  keyPoint(double x_, double y_, double scale_, double orientation_, bool laplacianSign_)
      : x(x_), y(y_), scale(scale_), orientation(orientation_), laplacianSign(laplacianSign_) {}

  double x;
  double y;
  double scale;        // 0.4 x lobe length of the detecting filter
  double orientation;  // radians in [-pi, pi], computed in single precision
  bool laplacianSign;  // true when Dxx + Dyy > 0 (dark blob on bright ground)
};

// The four sums of one of the 16 descriptor sub-regions.
struct vectorDescriptor {
  double sumDx = 0.0;
  double sumDy = 0.0;
  double sumAbsDx = 0.0;
  double sumAbsDy = 0.0;
};

// A 64-value descriptor (16 regions x 4 sums) with the keypoint it describes.
// Owns its regions and its point.
struct descriptor {
  descriptor() : regions(new vectorDescriptor[16]), point(nullptr) {}
  ~descriptor() {
    delete[] regions;
    delete point;
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;

  vectorDescriptor* regions;
  keyPoint* point;
};
