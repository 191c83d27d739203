/*
 * Draws a grey face from simple shapes, adds repeatable texture, and then turns and shifts the
 * finished picture. Since the drawing is the same for a given scale, two frames of that scale
 * differ only by the requested motion. Shapes are painted back to front, so later ones cover
 * earlier ones.
 */
#include "facetracker/tools/synthetic_face.h"

#include <opencv2/imgproc.hpp>

namespace zvr::synthetic {
namespace {

// The face drawn upright at the frame centre: head, hair, brows, eyes with dark irises,
// nose and mouth, softened, with a fixed fine texture that template matching and optical
// flow can follow.
cv::Mat uprightFace(float s) {
    cv::Mat img(kFrameHeight, kFrameWidth, CV_8U, cv::Scalar(70));
    const cv::Point2f c(kFrameWidth / 2.0f, kFrameHeight / 2.0f);
    // Converts face units, measured from the frame centre, to pixels: at scale 2.2, (-15, -4)
    // becomes (287, 231).
    auto at = [&](float x, float y) { return cv::Point(cvRound(c.x + s * x), cvRound(c.y + s * y)); };
    auto size = [&](float a, float b) { return cv::Size(cvRound(s * a), cvRound(s * b)); };
    cv::ellipse(img, at(0, 5), size(38, 50), 0, 0, 360, cv::Scalar(185), -1, cv::LINE_AA);
    cv::ellipse(img, at(0, -45), size(40, 22), 0, 180, 360, cv::Scalar(40), -1, cv::LINE_AA);
    for (const float side : {-1.0f, 1.0f}) {
        cv::ellipse(img, at(side * 15, -14), size(10, 3), 0, 0, 360, cv::Scalar(50), -1, cv::LINE_AA);
        cv::ellipse(img, at(side * 15, -4), size(8, 4), 0, 0, 360, cv::Scalar(230), -1, cv::LINE_AA);
        cv::circle(img, at(side * 15, -4), cvRound(s * 3.5f), cv::Scalar(30), -1, cv::LINE_AA);
        cv::ellipse(img, at(side * 15, 0), size(10, 6), 0, 0, 180, cv::Scalar(140), 1, cv::LINE_AA);
    }
    cv::ellipse(img, at(0, 12), size(6, 4), 0, 0, 180, cv::Scalar(120), -1, cv::LINE_AA);
    cv::ellipse(img, at(0, 27), size(13, 4), 0, 0, 360, cv::Scalar(70), -1, cv::LINE_AA);
    cv::GaussianBlur(img, img, cv::Size(0, 0), s * 0.8);

    // The noise has negative values, so it is kept and added in signed 16-bit; the conversion back
    // to 8-bit clamps sums to 0..255.
    cv::Mat noise(img.size(), CV_16S);
    cv::RNG rng(3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 18);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.5);
    cv::Mat textured;
    img.convertTo(textured, CV_16S);
    textured += noise;
    textured.convertTo(img, CV_8U);
    return img;
}

}  // namespace

cv::Mat faceFrame(cv::Point2f centre, float scale, float rollDegrees) {
    const cv::Mat upright = uprightFace(scale);
    const cv::Point2f middle(kFrameWidth / 2.0f, kFrameHeight / 2.0f);
    cv::Mat m = cv::getRotationMatrix2D(middle, rollDegrees, 1.0);
    // The shift is added after the rotation about the middle, so the face's centre lands exactly
    // on `centre` at any roll.
    m.at<double>(0, 2) += centre.x - middle.x;
    m.at<double>(1, 2) += centre.y - middle.y;
    cv::Mat frame;
    // Replicating the border fills uncovered areas with edge pixels instead of black.
    cv::warpAffine(upright, frame, m, upright.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return frame;
}

}  // namespace zvr::synthetic
