/*
 * Turns a grey patch into descriptors in two stages. setup computes gradients, lets each pixel
 * vote for its orientation bins and averages the votes over a cell-sized neighbourhood. extract
 * then samples those averages on a grid around each landmark and normalises each landmark's block.
 * setup therefore has to succeed before extract gives useful values, and params must stay the same
 * between the two calls.
 */
#include "facetracker/feature.h"

#include <cmath>
#include <iostream>
#include <numbers>

#include <opencv2/imgproc.hpp>

namespace zvr {
namespace {

// Central differences inside, one-sided differences at the first and last column.
void rowDifferences(const cv::Mat& image, cv::Mat& grad) {
    grad.create(image.size(), CV_32F);
    const int w = image.cols;
    for (int r = 0; r < image.rows; ++r) {
        const auto* in = image.ptr<float>(r);
        auto* out = grad.ptr<float>(r);
        // A single column has no neighbour, and in[1] would lie outside the row.
        if (w < 2) {
            std::fill(out, out + w, 0.0f);
            continue;
        }
        out[0] = in[1] - in[0];
        for (int c = 1; c < w - 1; ++c) {
            // Not halved: on a ramp of 10 per pixel the inside gives 20 and the two border columns
            // give 10.
            out[c] = in[c + 1] - in[c - 1];
        }
        out[w - 1] = in[w - 1] - in[w - 2];
    }
}

}  // namespace

// With the default parameters, 32 / 8 = 4 cells per side, so 4 * 4 * 16 = 256 values.
int Feature::descriptorLength() const {
    if (params.cellSize < 1) {
        return 0;
    }
    const int cells = params.windowSize / params.cellSize;
    return cells * cells * params.bins;
}

int Feature::setup(const cv::Mat& grey) {
    if (grey.type() != CV_8UC1 || grey.empty()) {
        std::cerr << "only grayscale currently supported! Aborting" << std::endl;
        return -1;
    }
    // Bins become the channels of a cv::Mat, which cannot have more than CV_CN_MAX.
    if (params.bins < 1 || params.bins > CV_CN_MAX || params.cellSize < 1) {
        return -1;
    }
    grey.convertTo(image, CV_32F);
    if (params.gammaCorrection) {
        cv::sqrt(image, image);
    }
    rowDifferences(image, gradX);
    cv::Mat transposed;
    // Transposing turns columns into rows, so the same helper yields the vertical differences.
    rowDifferences(image.t(), transposed);
    gradY = transposed.t();
    cv::cartToPolar(gradX, gradY, magnitude, angle, false);

    const int bins = params.bins;
    const int type = CV_MAKETYPE(CV_32F, bins);
    if (histograms.size() == grey.size() && histograms.type() == type) {
        histograms.setTo(0.0);  // one value: a Scalar holds at most four channels
    } else {
        histograms = cv::Mat::zeros(grey.size(), type);
    }
    const double full = params.signedGradient ? 2 * std::numbers::pi : std::numbers::pi;
    for (int r = 0; r < grey.rows; ++r) {
        const auto* a = angle.ptr<float>(r);
        const auto* m = magnitude.ptr<float>(r);
        auto* h = histograms.ptr<float>(r);
        for (int c = 0; c < grey.cols; ++c, h += bins) {
            double theta = a[c];
            // Unsigned gradients treat opposite directions as one, so the upper half turn is
            // folded onto the lower.
            if (!params.signedGradient && theta > std::numbers::pi) {
                theta -= std::numbers::pi;
            }
            const auto b = static_cast<float>(theta / full * bins);
            // Each vote is split between two neighbouring bins. At b = 3.25, bin 3 gets 0.75 of
            // the magnitude and bin 4 gets 0.25; with 16 bins, b = 15.5 shares evenly between bin
            // 15 and bin 0. The min covers an angle of a full turn, where b = 16 would index past
            // the end: k stays 15 and the whole vote goes to bin 0.
            const int k = std::min(static_cast<int>(b), bins - 1);
            h[k] += (static_cast<float>(k + 1) - b) * m[c];
            h[(k + 1) % bins] += (b - static_cast<float>(k)) * m[c];
        }
    }
    // An odd kernel has a centre pixel, so the average is not shifted; a cell size of 8 uses 7.
    const int k = (params.cellSize % 2 == 1) ? params.cellSize : params.cellSize - 1;
    cv::boxFilter(histograms, cellHistograms, -1, cv::Size(k, k), cv::Point(-1, -1), true,
                  cv::BORDER_REFLECT_101);
    return 0;
}

// Landmarks must be in the coordinates of the patch given to setup. If the histograms do not match
// params.bins, the output keeps its length but holds zeros.
void Feature::extract(cv::Mat& out, const cv::Mat& landmarks, const cv::Mat& mask) const {
    const int bins = params.bins;
    const int cells = params.cellSize > 0 ? params.windowSize / params.cellSize : 0;
    const int length = cells * cells * bins;
    const int n = static_cast<int>(landmarks.total() / 2);
    if (!mask.empty() && static_cast<int>(mask.total()) != n) {
        out.release();
        return;
    }
    const int selected = mask.empty() ? n : cv::countNonZero(mask.reshape(1, 1));
    out.create(length * selected, 1, CV_32F);
    if (n == 0 || selected == 0) {
        return;
    }
    const cv::Mat pts = landmarks.isContinuous() ? landmarks : landmarks.clone();
    const auto* p = pts.ptr<float>();
    const auto* m = mask.empty() ? nullptr : mask.reshape(1, 1).ptr<uchar>();
    const int rows = cellHistograms.rows, cols = cellHistograms.cols;
    const bool ready = cellHistograms.type() == CV_MAKETYPE(CV_32F, bins) && bins > 0;
    // Distance from the landmark to the first cell centre. For a window of 32 and cells of 8 it is
    // 12, which puts the centres at -12, -4, +4 and +12.
    const float offset = params.windowSize * 0.5f - params.cellSize * 0.5f;
    auto* dst = out.ptr<float>();
    for (int i = 0; i < n; ++i) {
        if (m != nullptr && m[i] == 0) {
            continue;
        }
        float* d = dst;
        dst += length;
        std::fill(d, d + length, 0.0f);
        const float x = p[2 * i], y = p[2 * i + 1];
        // The negated comparisons also catch NaN. A landmark outside the patch keeps its block of
        // zeros, so the blocks after it stay in place.
        if (!ready || !(x >= 0) || x >= cols - 1 || !(y >= 0) || y >= rows - 1) {
            continue;
        }
        const float x0 = x - offset, y0 = y - offset;
        const float fx = x0 - std::trunc(x0), fy = y0 - std::trunc(y0);
        const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy,
                    w11 = fx * fy;
        for (int cy = 0; cy < cells; ++cy) {
            const float yc = y0 + static_cast<float>(params.cellSize * cy);
            // Interpolation also reads row yi + 1, so the last row cannot be a starting row; a
            // skipped cell stays zero.
            if (yc < 0 || yc >= rows - 1) {
                continue;
            }
            const int yi = static_cast<int>(yc);
            const auto* row0 = cellHistograms.ptr<float>(yi);
            const auto* row1 = cellHistograms.ptr<float>(yi + 1);
            for (int cx = 0; cx < cells; ++cx) {
                const float xc = x0 + static_cast<float>(params.cellSize * cx);
                if (xc < 0 || xc >= cols - 1) {
                    continue;
                }
                const int xi = static_cast<int>(xc);
                const float* c00 = row0 + xi * bins;
                const float* c10 = c00 + bins;
                const float* c01 = row1 + xi * bins;
                const float* c11 = c01 + bins;
                float* v = d + (cy * cells + cx) * bins;
                for (int b = 0; b < bins; ++b) {
                    v[b] = w00 * c00[b] + w10 * c10[b] + w01 * c01[b] + w11 * c11[b];
                }
            }
        }
        double sum = 0;
        for (int k = 0; k < length; ++k) {
            sum += static_cast<double>(d[k]) * d[k];
        }
        // The small term avoids a division by zero where the patch is flat.
        const auto norm = static_cast<float>(std::sqrt(sum) + 0.000001);
        for (int k = 0; k < length; ++k) {
            d[k] /= norm;
        }
    }
}

}  // namespace zvr
