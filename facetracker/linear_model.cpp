/*
 * Converts between shapes and mode weights, and stores the model as two counts followed by mean,
 * basis and deviations. A fit typically runs project, clamp, then reconstruct, and each of these
 * checks its argument against the model's dimensions first. The file functions open the path and
 * delegate to read and write, which work at the current position so that a model can sit inside a
 * larger file.
 */
#include "facetracker/linear_model.h"

#include <cmath>

#include "facetracker/internal/file_record.h"
#include "facetracker/matrix_io.h"

namespace zvr {

cv::Mat LinearModel::project(const cv::Mat& x) const {
    if (mean.empty() || x.total() != mean.total() || x.type() != CV_32FC1 ||
        basis.rows != mean.rows) {
        return {};
    }
    if (basis.cols == 0) {
        return cv::Mat(0, 1, CV_32F);  // a model without modes has no weights
    }
    // The reshape lets x be a row or a column, as long as its element count matches the mean.
    return basis.t() * (x.reshape(1, mean.rows) - mean);
}

cv::Mat LinearModel::reconstruct(const cv::Mat& p) const {
    // With no modes the mean is the whole answer. It is cloned so that the caller can change the
    // result without altering the model.
    if (!mean.empty() && basis.cols == 0 && p.total() == 0) {
        return mean.clone();
    }
    if (mean.empty() || p.total() != static_cast<size_t>(basis.cols) || p.type() != CV_32FC1 ||
        basis.rows != mean.rows) {
        return {};
    }
    return mean + basis * p.reshape(1, basis.cols);
}

int LinearModel::clamp(cv::Mat& p, float c) const {
    if (p.total() == 0 && stdDevs.total() == 0) {
        return 0;
    }
    if (p.total() != stdDevs.total() || p.type() != CV_32FC1 || !p.isContinuous()) {
        return -1;
    }
    auto* v = p.ptr<float>();
    const auto* s = stdDevs.ptr<float>();
    for (size_t i = 0; i < p.total(); ++i) {
        // With c = 3 and a deviation of 2 the limit is 6, so 7.5 becomes 6, -8 becomes -6 and 4
        // stays.
        const float limit = c * s[i];
        if (std::abs(v[i]) > limit) {
            v[i] = v[i] > 0 ? limit : -limit;
        }
    }
    return 0;
}

int LinearModel::read(std::FILE* file) {
    int d = 0, k = 0;
    if (!io::readInt(file, d) || !io::readInt(file, k)) {
        return -1;
    }
    if (d < 0 || k < 0 || d > io::kMaxDimension || k > io::kMaxDimension) {
        io::reportInvalid("implausible linear model dimensions");
        return -1;
    }
    // Counts the floats of all three matrices: d for the mean, d * k for the basis, k for the
    // deviations. For d = 132 and k = 20 that is 132 * 21 + 20 = 2792. Checking the sum first
    // refuses a short file before any member is replaced, and the 64-bit product cannot overflow
    // within the dimension limit.
    if (!io::checkFits(file, static_cast<std::int64_t>(d) * (k + 1) + k, 4, "linear model")) {
        return -1;
    }
    if (io::readElements<float>(file, mean, d, 1) != 0 ||
        io::readElements<float>(file, basis, d, k) != 0 ||
        io::readElements<float>(file, stdDevs, k, 1) != 0) {
        return -1;
    }
    return 0;
}

int LinearModel::write(std::FILE* file) const {
    for (const cv::Mat* m : {&mean, &basis, &stdDevs}) {
        if (!m->empty() && (!m->isContinuous() || m->type() != CV_32FC1)) {
            return -1;
        }
    }
    // The file holds only two counts, from which read derives all three sizes, so matrices that
    // disagree could not be read back.
    if (basis.total() != mean.total() * basis.cols ||
        stdDevs.total() != static_cast<size_t>(basis.cols)) {
        return -1;
    }
    if (!io::writeInt(file, mean.rows) || !io::writeInt(file, basis.cols)) {
        return -1;
    }
    return io::writeElements(file, mean) == 0 && io::writeElements(file, basis) == 0 &&
                   io::writeElements(file, stdDevs) == 0
               ? 0
               : -1;
}

int LinearModel::load(const std::string& path) {
    return internal::readFile(path, [this](std::FILE* f) { return read(f); });
}

int LinearModel::save(const std::string& path) const {
    return internal::writeFile(path, [this](std::FILE* f) { return write(f); });
}

}  // namespace zvr
