#pragma once

#include <string>
#include <vector>

#include "features/keyPoint.h"

// Reads keypoints with their descriptors from a text file, one per line, in file order: fields
// separated by single spaces, read with strtod (an empty or non-numeric field reads as 0): x, y,
// scale, orientation, the 64 descriptor values (region 0 sumDx, sumDy, sumAbsDx, sumAbsDy, then
// region 1 ... 15), then the Laplacian sign (true when not 0). Every line is parsed, the first
// ones included. Fields past the 69th are ignored; a shorter line leaves what it lacks at 0 (and
// the sign false). A file that cannot be opened gives an empty vector. The caller owns the vector,
// the descriptors and their keypoints.
std::vector<descriptor*>* getDescriptorFromRawFile(const std::string& path);
