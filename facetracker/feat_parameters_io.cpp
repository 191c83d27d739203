/*
 * Stores feature parameters as raw int32 values in the machine's own byte order; the path
 * functions open the file through shared helpers and hand the stream to the record functions.
 */
#include "facetracker/feat_parameters_io.h"

#include <array>
#include <cstdint>

#include "facetracker/internal/file_record.h"
#include "facetracker/matrix_io.h"

namespace zvr {
namespace {

// Upper bound for each of the five sizes, so that a damaged record is refused before its numbers
// are used as dimensions.
constexpr int kMaxFeatureSize = 4096;

}  // namespace

int readFeatParameters(std::FILE* file, FeatParameters& params) {
    std::array<std::int32_t, 7> v{};
    if (std::fread(v.data(), sizeof v[0], v.size(), file) != v.size()) {
        return -1;
    }
    // Checks only the sizes; the last two values are flags, for which any number is acceptable.
    for (int i = 0; i < 5; ++i) {
        if (v[i] < 1 || v[i] > kMaxFeatureSize) {
            io::reportInvalid("implausible feature parameters");
            return -1;
        }
    }
    // Assigned only after every check, so a failed read leaves the caller's values alone.
    params = {v[0], v[1], v[2], v[3], v[4], v[5] != 0, v[6] != 0};
    return 0;
}

int writeFeatParameters(std::FILE* file, const FeatParameters& p) {
    const std::array<std::int32_t, 7> v{p.patchWidth, p.patchHeight,          p.bins,
                                        p.cellSize,   p.windowSize,           p.signedGradient ? 1 : 0,
                                        p.gammaCorrection ? 1 : 0};
    return std::fwrite(v.data(), sizeof v[0], v.size(), file) == v.size() ? 0 : -1;
}

int loadFeatParameters(const std::string& path, FeatParameters& params) {
    return internal::readFile(path, [&params](std::FILE* f) { return readFeatParameters(f, params); });
}

int saveFeatParameters(const std::string& path, const FeatParameters& params) {
    return internal::writeFile(path,
                               [&params](std::FILE* f) { return writeFeatParameters(f, params); });
}

}  // namespace zvr
