/*
 * Cuts each text line at single spaces, converts each piece to a double and lets its position
 * alone decide which descriptor member receives it. Smart pointers hold the objects until the
 * finished vector is returned, so an exception midway frees what was built.
 */
#include "features/rawFile.h"

#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

constexpr int FIRST_DESCRIPTOR_FIELD = 4;
constexpr int SIGN_FIELD = 68;

// strtod on the field alone: parsing in place would skip the separator of an empty field and read
// the next one.
double parseField(const std::string& line, size_t begin, size_t end) {
  const std::string field = line.substr(begin, end - begin);
  return std::strtod(field.c_str(), nullptr);
}

void storeField(descriptor& d, int index, double value) {
  keyPoint& p = *d.point;
  if (index == 0) {
    p.x = value;
  } else if (index == 1) {
    p.y = value;
  } else if (index == 2) {
    p.scale = value;
  } else if (index == 3) {
    p.orientation = value;
  } else if (index < SIGN_FIELD) {
    // Index 10 gives k = 6, region 1 and its third sum, sumAbsDx; index 67 gives k = 63, region
    // 15, sumAbsDy.
    const int k = index - FIRST_DESCRIPTOR_FIELD;
    vectorDescriptor& region = d.regions[k / 4];
    double* sums[4] = {&region.sumDx, &region.sumDy, &region.sumAbsDx, &region.sumAbsDy};
    *sums[k % 4] = value;
  } else if (index == SIGN_FIELD) {
    p.laplacianSign = value != 0;
  }
}

descriptor* parseLine(const std::string& line) {
  auto d = std::make_unique<descriptor>();
  // The zeros are needed: keyPoint's default constructor leaves its fields unset, and a short line
  // does not reach them all.
  d->point = new keyPoint(0.0, 0.0, 0.0, 0.0, false);
  size_t begin = 0;
  for (int index = 0; index <= SIGN_FIELD; ++index) {
    const size_t space = line.find(' ', begin);
    const size_t end = space == std::string::npos ? line.size() : space;
    storeField(*d, index, parseField(line, begin, end));
    if (space == std::string::npos) break;
    begin = space + 1;
  }
  return d.release();
}

}  // namespace

std::vector<descriptor*>* getDescriptorFromRawFile(const std::string& path) {
  auto descriptors = std::make_unique<std::vector<descriptor*>>();
  std::ifstream file(path);
  std::string line;
  try {
    while (file.good() && std::getline(file, line)) {
      std::unique_ptr<descriptor> d(parseLine(line));
      // d keeps ownership until push_back has succeeded; if that throws, d frees this descriptor
      // and the handler only the stored ones.
      descriptors->push_back(d.get());
      static_cast<void>(d.release());  // the vector owns it now
    }
  } catch (...) {
    for (descriptor* d : *descriptors) delete d;
    throw;
  }
  return descriptors.release();
}
