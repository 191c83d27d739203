// Binary records of the model files: matrices (int32 rows, int32 cols, elements row by row,
// machine byte order) and the plain int32/float32 values around them. Every count and size
// read from a file is checked against sane bounds and against the bytes left in the file
// before anything is allocated, so a damaged file is refused instead of exhausting memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include <opencv2/core.hpp>

namespace zvr::io {

// Largest row or column count accepted from a model file.
inline constexpr int kMaxDimension = 1 << 20;

// Bytes between the current position and the end of the file; -1 when it cannot be told.
std::int64_t bytesLeft(std::FILE* file);

// Writes "Invalid model file: <reason>" to standard error.
void reportInvalid(const char* reason);

// One int32; false at the end of the file or on a short read.
bool readInt(std::FILE* file, int& value);
bool writeInt(std::FILE* file, int value);

// Like readInt, but tells a clean end of the file (no byte left) apart from a short read:
// 1 read, 0 at the end, -1 on a short read.
int readOptionalInt(std::FILE* file, int& value);

// A count of records, each at least `minRecordBytes` long: refused (false, with a message)
// when negative, above `limit`, or when the file is too short to hold that many.
bool checkCount(std::FILE* file, int count, int limit, std::int64_t minRecordBytes,
                const char* what);

// `count` elements of `width` bytes fit in what is left of the file (false, with a message,
// otherwise).
bool checkFits(std::FILE* file, std::int64_t count, std::int64_t width, const char* what);

// Reads rows x cols elements into `m` (rows x cols of the element type). The matrix keeps its
// buffer when it already owns one of exactly that size and type. 0, or -1 when the record is
// short or its dimensions are negative, implausible or larger than the rest of the file.
template <typename T>
int readMat(std::FILE* file, cv::Mat& m);

// Writes rows, cols and the elements of a continuous matrix of the element type; 0 or -1.
template <typename T>
int writeMat(std::FILE* file, const cv::Mat& m);

// Reads `rows` x `cols` elements of type T into `m` (no dimension header); same checks.
template <typename T>
int readElements(std::FILE* file, cv::Mat& m, int rows, int cols);

// Writes the elements of a continuous matrix without a header; 0 or -1.
int writeElements(std::FILE* file, const cv::Mat& m);

}  // namespace zvr::io
