// Landmark index tables of the model (int32 columns): checked before use, since they come
// from a model file and an entry outside the landmark set must never be followed.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zvr::internal {

// True when the table holds data and at least one element.
inline bool hasEntries(const cv::Mat& table) { return table.data != nullptr && table.total() > 0; }

// The first column of an int32 table, row by row; false when an entry is outside [0, count).
inline bool indexList(const cv::Mat& table, int count, std::vector<int>& out) {
    out.clear();
    if (table.type() != CV_32SC1) {
        return false;
    }
    for (int i = 0; i < table.rows; ++i) {
        const int k = table.at<int>(i, 0);
        if (k < 0 || k >= count) {
            return false;
        }
        out.push_back(k);
    }
    return true;
}

}  // namespace zvr::internal
