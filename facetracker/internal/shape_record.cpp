/*
 * Reads and writes one shape record through the matrix_io helpers, in the same field order both
 * ways. Each step runs only if the one before succeeded, so a failure ends the record at once with
 * -1.
 */
#include "facetracker/internal/shape_record.h"

#include "facetracker/matrix_io.h"

namespace zvr::internal {

int readShapeRecord(std::FILE* file, const ShapeRecord& record) {
    int n = 0;
    if (!io::readInt(file, n)) {
        return -1;
    }
    // The count n is passed on unchecked because readElements refuses a negative or oversized one.
    // Matrices read before a failure keep their new contents.
    if (io::readElements<float>(file, record.meanShape, n, 1) != 0 ||
        io::readMat<float>(file, record.projection) != 0 ||
        io::readMat<float>(file, record.weights) != 0 || io::readMat<float>(file, record.bias) != 0) {
        return -1;
    }
    return 0;
}

int writeShapeRecord(std::FILE* file, const cv::Mat& meanShape, const cv::Mat& projection,
                     const cv::Mat& weights, const cv::Mat& bias) {
    // Checked before the first byte goes out, since writeElements does not look at the element
    // type.
    if (!meanShape.empty() && (meanShape.type() != CV_32FC1 || !meanShape.isContinuous())) {
        return -1;
    }
    if (!io::writeInt(file, static_cast<int>(meanShape.total())) ||
        io::writeElements(file, meanShape) != 0) {
        return -1;
    }
    return io::writeMat<float>(file, projection) == 0 && io::writeMat<float>(file, weights) == 0 &&
                   io::writeMat<float>(file, bias) == 0
               ? 0
               : -1;
}

}  // namespace zvr::internal
