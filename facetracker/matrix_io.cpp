/*
 * Moves integers and matrices between a stdio stream and memory, advancing the position as it
 * goes. The size checks measure the remaining bytes by seeking to the end and back, so they need a
 * seekable file and leave the position where it was. readMat reads a header and hands over to
 * readElements, which checks the size, allocates and then reads; writeMat and writeElements mirror
 * that split.
 */
#include "facetracker/matrix_io.h"

#include <iostream>
#include <string>

namespace zvr::io {

std::int64_t bytesLeft(std::FILE* file) {
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) {
        return -1;
    }
    const long end = std::ftell(file);
    // Going back to the saved position matters because callers continue reading from it.
    if (std::fseek(file, here, SEEK_SET) != 0 || end < here) {
        return -1;
    }
    return end - here;
}

void reportInvalid(const char* reason) { std::cerr << "Invalid model file: " << reason << '\n'; }

bool readInt(std::FILE* file, int& value) {
    std::int32_t v = 0;
    if (std::fread(&v, sizeof v, 1, file) != 1) {
        return false;
    }
    value = v;
    return true;
}

bool writeInt(std::FILE* file, int value) {
    const std::int32_t v = value;
    return std::fwrite(&v, sizeof v, 1, file) == 1;
}

int readOptionalInt(std::FILE* file, int& value) {
    std::int32_t v = 0;
    // An element size of 1 makes fread return bytes, so 0 at the end of the file is told apart
    // from a value cut off after 1 to 3 bytes. A read error with no byte is not an end and gives
    // -1.
    const size_t got = std::fread(&v, 1, sizeof v, file);
    if (got == 0 && std::feof(file) != 0) {
        return 0;
    }
    if (got != sizeof v) {
        return -1;
    }
    value = v;
    return 1;
}

bool checkCount(std::FILE* file, int count, int limit, std::int64_t minRecordBytes,
                const char* what) {
    if (count < 0 || count > limit) {
        reportInvalid((std::string("implausible number of ") + what + ": " + std::to_string(count))
                          .c_str());
        return false;
    }
    const std::int64_t left = bytesLeft(file);
    // Multiplied in 64 bits, so a large count cannot wrap round and pass the test.
    if (left < 0 || static_cast<std::int64_t>(count) * minRecordBytes > left) {
        reportInvalid((std::string("file too short for ") + std::to_string(count) + " " + what)
                          .c_str());
        return false;
    }
    return true;
}

bool checkFits(std::FILE* file, std::int64_t count, std::int64_t width, const char* what) {
    const std::int64_t left = bytesLeft(file);
    // Dividing avoids an overflow that count * width could have. The division rounds down: 10
    // bytes left at width 4 hold 2 elements, so a count of 3 is refused.
    if (count < 0 || left < 0 || count > left / width) {
        reportInvalid((std::string(what) + " larger than the rest of the file").c_str());
        return false;
    }
    return true;
}

template <typename T>
int readElements(std::FILE* file, cv::Mat& m, int rows, int cols) {
    if (rows < 0 || cols < 0 || rows > kMaxDimension || cols > kMaxDimension) {
        reportInvalid("implausible matrix dimensions");
        return -1;
    }
    const std::int64_t count = static_cast<std::int64_t>(rows) * cols;
    if (!checkFits(file, count, sizeof(T), "matrix")) {
        return -1;
    }
    const int type = cv::DataType<T>::type;
    // A Mat with data but no UMatData block wraps memory owned by someone else. Without the
    // release, create would keep that buffer when size and type match.
    if (m.data != nullptr && m.u == nullptr) {
        m.release();  // never write into a buffer that the matrix only borrows
    }
    m.create(rows, cols, type);
    // Returns only after create, so an empty matrix keeps its shape, such as 132 x 0.
    if (count == 0) {
        return 0;
    }
    return std::fread(m.data, sizeof(T), static_cast<size_t>(count), file) ==
                   static_cast<size_t>(count)
               ? 0
               : -1;
}

template <typename T>
int readMat(std::FILE* file, cv::Mat& m) {
    int rows = 0, cols = 0;
    if (!readInt(file, rows) || !readInt(file, cols)) {
        return -1;
    }
    return readElements<T>(file, m, rows, cols);
}

int writeElements(std::FILE* file, const cv::Mat& m) {
    if (m.total() == 0) {
        return 0;
    }
    if (!m.isContinuous()) {
        return -1;
    }
    return std::fwrite(m.data, m.elemSize(), m.total(), file) == m.total() ? 0 : -1;
}

template <typename T>
int writeMat(std::FILE* file, const cv::Mat& m) {
    // Tested before the header is written, so a matrix of the wrong type adds nothing to the file.
    // An empty one is accepted whatever its type and still gets its two dimensions.
    if (!m.empty() && (m.type() != cv::DataType<T>::type || !m.isContinuous() || m.dims > 2)) {
        return -1;
    }
    if (!writeInt(file, m.rows) || !writeInt(file, m.cols)) {
        return -1;
    }
    return writeElements(file, m);
}

// The template bodies are in this source file, so other sources can link only against the element
// types instantiated here. A new type needs its own line.
template int readMat<unsigned char>(std::FILE*, cv::Mat&);
template int readMat<int>(std::FILE*, cv::Mat&);
template int readMat<float>(std::FILE*, cv::Mat&);
template int readMat<double>(std::FILE*, cv::Mat&);
template int writeMat<unsigned char>(std::FILE*, const cv::Mat&);
template int writeMat<int>(std::FILE*, const cv::Mat&);
template int writeMat<float>(std::FILE*, const cv::Mat&);
template int writeMat<double>(std::FILE*, const cv::Mat&);
template int readElements<float>(std::FILE*, cv::Mat&, int, int);
template int readElements<int>(std::FILE*, cv::Mat&, int, int);

}  // namespace zvr::io
