// The 28-byte record of FeatParameters: seven int32 (patch width and height, bins, cell size,
// window size, signed gradient, gamma correction; the two flags read as true when not 0).
#pragma once

#include <cstdio>
#include <string>

#include "facetracker/feature.h"

namespace zvr {

// 0, or -1 on a short read or implausible values (sizes outside 1 ... 4096, in which case
// `params` is left as it was).
int readFeatParameters(std::FILE* file, FeatParameters& params);
int writeFeatParameters(std::FILE* file, const FeatParameters& params);
int loadFeatParameters(const std::string& path, FeatParameters& params);
int saveFeatParameters(const std::string& path, const FeatParameters& params);

}  // namespace zvr
