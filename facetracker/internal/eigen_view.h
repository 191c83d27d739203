// Row-major Eigen views over continuous OpenCV float matrices, so the linear models run their
// products as dense single-precision Eigen products without copying.
#pragma once

#include <Eigen/Core>
#include <opencv2/core.hpp>

namespace zvr::internal {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstMatrixView = Eigen::Map<const RowMatrix>;
using ConstVectorView = Eigen::Map<const Eigen::VectorXf>;
using VectorView = Eigen::Map<Eigen::VectorXf>;

inline ConstMatrixView view(const cv::Mat& m) {
    return ConstMatrixView(m.ptr<float>(), m.rows, m.cols);
}
inline ConstVectorView vector(const cv::Mat& m) {
    return ConstVectorView(m.ptr<float>(), static_cast<Eigen::Index>(m.total()));
}
inline VectorView vector(cv::Mat& m) {
    return VectorView(m.ptr<float>(), static_cast<Eigen::Index>(m.total()));
}

// True for a continuous one-channel float matrix.
inline bool isFloat(const cv::Mat& m) { return m.type() == CV_32FC1 && m.isContinuous(); }

// Per-landmark responses: for landmark i and each of its `rowsPerLandmark` rows j, the
// product of the first d values of weights row (i * rowsPerLandmark + j) with the i-th block
// of d features. The caller checks that weights has n * rowsPerLandmark rows and at least d
// columns and that features holds n * d values.
inline Eigen::VectorXf localResponses(const cv::Mat& weights, const cv::Mat& features, int n,
                                      int d, int rowsPerLandmark) {
    const ConstMatrixView w = view(weights);
    const ConstVectorView f = vector(features);
    Eigen::VectorXf out(static_cast<Eigen::Index>(n) * rowsPerLandmark);
    for (int i = 0; i < n; ++i) {
        const auto block = f.segment(static_cast<Eigen::Index>(i) * d, d);
        for (int j = 0; j < rowsPerLandmark; ++j) {
            const Eigen::Index row = static_cast<Eigen::Index>(i) * rowsPerLandmark + j;
            out[row] = w.row(row).head(d).dot(block);
        }
    }
    return out;
}

}  // namespace zvr::internal
