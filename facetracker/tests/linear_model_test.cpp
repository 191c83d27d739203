/*
 * Checks the linear shape model, the stage regressor and the shape classifier on matrices small
 * enough to work out by hand. Helpers build a two-mode model and a two-landmark regressor; the
 * regressor tests then swap single matrices, because the matrix sizes select which formula
 * applies. computeUpdate changes the shape in place, so an expected vector is the starting shape
 * plus the correction. The record tests write to a temporary stream, rewind it and read it back.
 */
#include <cstdio>

#include <gtest/gtest.h>

#include "facetracker/internal/file_record.h"
#include "facetracker/linear_model.h"
#include "facetracker/matrix_io.h"
#include "facetracker/shape_classifier.h"
#include "facetracker/shape_regressor.h"

namespace zvr {
namespace {

using internal::File;

// tmpfile opens the stream for writing and reading, so one handle can serve a whole round trip.
File tempFile() { return File(std::tmpfile()); }

// The copy flag is needed: the vector is a temporary, and a Mat that merely pointed at its data
// would dangle after this statement.
cv::Mat column(std::initializer_list<float> values) { return cv::Mat(std::vector<float>(values), true); }

LinearModel smallModel() {
    LinearModel m;
    m.mean = column({1, 2, 3, 4});
    // The modes are the first two unit vectors, so projecting x picks the first two entries of x -
    // mean.
    m.basis = (cv::Mat_<float>(4, 2) << 1, 0, 0, 1, 0, 0, 0, 0);
    m.stdDevs = column({1, 1});
    return m;
}

TEST(LinearModel, ClampLimitsWeights) {
    LinearModel m;
    m.stdDevs = column({1, 1, 1});
    cv::Mat p = column({3, -3, 1.5f});
    EXPECT_EQ(m.clamp(p, 2), 0);
    EXPECT_EQ(cv::norm(p, column({2, -2, 1.5f})), 0);
    cv::Mat other = column({5, 5});
    // Two weights cannot be paired with three deviations, so the vector is refused whole and keeps
    // its 5s rather than being clamped partway.
    EXPECT_EQ(m.clamp(other, 2), -1);
    EXPECT_EQ(cv::norm(other, column({5, 5})), 0);
}

TEST(LinearModel, ProjectAndReconstructTheMean) {
    const LinearModel m = smallModel();
    const cv::Mat p = m.project(m.mean);
    ASSERT_EQ(p.rows, 2);
    EXPECT_EQ(cv::countNonZero(p), 0);
    EXPECT_EQ(cv::norm(m.reconstruct(cv::Mat::zeros(2, 1, CV_32F)), m.mean), 0);
    // A vector of the wrong length is reported by an empty result, not by an exception.
    EXPECT_TRUE(m.project(column({1, 2})).empty());
}

TEST(LinearModel, RecordRoundTrip) {
    const LinearModel m = smallModel();
    File f = tempFile();
    ASSERT_EQ(m.write(f.get()), 0);
    // The C library requires a repositioning call between writing and reading on one stream; it
    // also brings the reader back to the start of the record.
    std::rewind(f.get());
    LinearModel back;
    ASSERT_EQ(back.read(f.get()), 0);
    EXPECT_EQ(cv::norm(back.mean, m.mean), 0);
    EXPECT_EQ(cv::norm(back.basis, m.basis), 0);
    EXPECT_EQ(cv::norm(back.stdDevs, m.stdDevs), 0);
}

TEST(LinearModel, RefusesCountsLargerThanTheFile) {
    File f = tempFile();
    // The file is only 16 bytes long, while 100000 floats would take 400000 bytes, so the count
    // has to be refused by comparing it with what the file can hold.
    for (const int v : {100000, 100000, 1, 2}) {
        ASSERT_TRUE(io::writeInt(f.get(), v));
    }
    std::rewind(f.get());
    LinearModel m;
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.read(f.get()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid model file"), std::string::npos);
    EXPECT_TRUE(m.mean.empty());
}

// A regressor for two landmarks in the local form (projection 4 x 4): the correction is
// projection * (weights . feature blocks) + bias.
LinearShapeRegressor localRegressor() {
    LinearShapeRegressor r;
    r.meanShape = column({0, 0, 10, 0});
    r.projection = cv::Mat::eye(4, 4, CV_32F);
    // With weights of one, a response is the sum of its landmark's block: 1 + 1 = 2 for rows 0 and
    // 1, 2 + 3 = 5 for rows 2 and 3.
    r.weights = cv::Mat::ones(4, 2, CV_32F);
    r.bias = column({1, 2, 3, 4});
    r.features = column({1, 1, 2, 3});  // two blocks of d = 2
    return r;
}

TEST(LinearShapeRegressor, LocalFormAddsProjectedResponsesAndBias) {
    const LinearShapeRegressor r = localRegressor();
    cv::Mat s = column({5, 5, 5, 5});
    ASSERT_EQ(r.computeUpdate(s), 0);
    EXPECT_EQ(cv::norm(s, column({5 + 2 + 1, 5 + 2 + 2, 5 + 5 + 3, 5 + 5 + 4})), 0);
}

TEST(LinearShapeRegressor, ResidualFormUsesOffsetFromMean) {
    LinearShapeRegressor r = localRegressor();
    // Nine columns are 2 * 4 + 1: four for the responses, four for the offset from meanShape and
    // one constant. Zeros in the first four keep the responses out of the result.
    r.projection = cv::Mat::zeros(4, 9, CV_32F);
    for (int i = 0; i < 4; ++i) {
        r.projection.at<float>(i, 4 + i) = -1;  // pull the landmarks onto meanShape
    }
    r.projection.at<float>(0, 8) = 0.5f;  // the constant term
    // The offset from meanShape is (3, 4, 2, -1). Subtracting it lands on (0, 0, 10, 0), and the
    // constant term then moves the first entry to 0.5.
    cv::Mat s = column({3, 4, 12, -1});
    ASSERT_EQ(r.computeUpdate(s), 0);
    EXPECT_LE(cv::norm(s, column({0.5f, 0, 10, 0})), 1e-6);
}

TEST(LinearShapeRegressor, GlobalForm) {
    LinearShapeRegressor r = localRegressor();
    r.weights = cv::Mat::ones(1, 4, CV_32F);  // columns = F
    r.bias = column({1});
    r.projection = column({1, 0, 0, 2});
    cv::Mat s = cv::Mat::zeros(4, 1, CV_32F);
    ASSERT_EQ(r.computeUpdate(s), 0);
    // The single response is 1 + 1 + 2 + 3 = 7. Here the bias is added before the projection,
    // giving 8, which (1, 0, 0, 2) spreads to (8, 0, 0, 16).
    EXPECT_EQ(cv::norm(s, column({8, 0, 0, 16})), 0);
}

TEST(LinearShapeRegressor, UnknownFormChangesNothing) {
    LinearShapeRegressor r;
    // Three columns fit neither the 132 responses nor the residual width of 265. Such a layout
    // counts as no correction and returns 0, unlike the residual layout with wrong weights, which
    // returns -1.
    r.projection = cv::Mat::ones(132, 3, CV_32F);
    r.weights = cv::Mat::ones(132, 256, CV_32F);
    r.bias = cv::Mat::ones(132, 1, CV_32F);
    r.features = cv::Mat::ones(66 * 256, 1, CV_32F);
    cv::Mat s = cv::Mat::ones(132, 1, CV_32F);
    EXPECT_EQ(r.computeUpdate(s), 0);
    EXPECT_EQ(cv::norm(s, cv::Mat::ones(132, 1, CV_32F)), 0);
}

TEST(LinearShapeRegressor, UnsupportedResidualLayoutIsAnErrorNotAnExit) {
    LinearShapeRegressor r = localRegressor();
    r.projection = cv::Mat::zeros(4, 9, CV_32F);
    r.weights = cv::Mat::ones(3, 2, CV_32F);  // must have 2N = 4 rows
    cv::Mat s = column({1, 2, 3, 4});
    // This message goes to stdout, whereas the model reader and the classifier report on stderr,
    // so the matching stream has to be captured.
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.computeUpdate(s), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unsupported regression matrix\n");
    EXPECT_EQ(cv::norm(s, column({1, 2, 3, 4})), 0);
}

TEST(LinearShapeRegressor, PredictWithAndWithoutAlignment) {
    // Uniform image: the features are zero, so the correction is the bias alone.
    Feature feature;
    ASSERT_EQ(feature.setup(cv::Mat(128, 128, CV_8U, cv::Scalar(50))), 0);
    LinearShapeRegressor r = localRegressor();
    r.meanShape = column({40, 40, 80, 40});
    r.weights = cv::Mat::zeros(4, 256, CV_32F);
    const cv::Mat s = r.meanShape.clone();
    const cv::Mat raw = r.predict(feature, s, false);
    EXPECT_LE(cv::norm(raw, s + r.bias), 1e-5);
    // The shape equals meanShape, so alignment is the identity and may differ from the unaligned
    // result by rounding only.
    const cv::Mat aligned = r.predict(feature, s, true);
    EXPECT_LE(cv::norm(aligned, raw), 1e-3);

    // A shape twice the reference size gets the correction scaled into its own frame.
    const cv::Mat big = s * 2;
    // The correction is found at reference size and doubled on the way back: (80, 80, 160, 80) + 2
    // * (1, 2, 3, 4) = (82, 84, 166, 88).
    EXPECT_LE(cv::norm(r.predict(feature, big, true), big + 2 * r.bias), 1e-3);
}

TEST(LinearShapeRegressor, RecordMarker) {
    const LinearShapeRegressor r = localRegressor();
    struct Case {
        const char* name;
        int marker;  // -2: no marker at all
        int result;
    };
    for (const Case c : {Case{"zero", 0, 0}, Case{"negative", -1, 0}, Case{"one", 1, -1},
                         Case{"missing", -2, 0}}) {
        SCOPED_TRACE(c.name);
        File f = tempFile();
        ASSERT_EQ(r.write(f.get()), 0);
        // The marker is the last 4 bytes of the record. Seeking there lets a case overwrite it or,
        // for "missing", stop just before it.
        std::fseek(f.get(), -4, SEEK_END);
        if (c.marker != -2) {
            ASSERT_TRUE(io::writeInt(f.get(), c.marker));
        }
        // The position is now the length to keep: the full size if a marker was written, 4 bytes
        // less if not.
        const long size = std::ftell(f.get());
        std::rewind(f.get());
        // Copy the chosen length into a fresh file, so "missing" really ends after bias.
        std::vector<char> bytes(static_cast<size_t>(size));
        ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f.get()), bytes.size());
        File g = tempFile();
        std::fwrite(bytes.data(), 1, bytes.size(), g.get());
        std::rewind(g.get());
        LinearShapeRegressor back;
        EXPECT_EQ(back.read(g.get()), c.result);
        if (c.result == 0) {
            EXPECT_EQ(cv::norm(back.projection, r.projection), 0);
            EXPECT_EQ(cv::norm(back.bias, r.bias), 0);
        }
    }
}

TEST(LinearShapeClassifier, LocalConfidences) {
    LinearShapeClassifier c;
    c.projection = (cv::Mat_<float>(2, 2) << 1, 0, 1, 1);
    c.weights = (cv::Mat_<float>(2, 3) << 1, 1, 9, 2, 0, 9);  // only the first d = 2 count
    c.bias = column({0.5f, 0});
    const cv::Mat features = column({1, 2, 3, 4});
    const cv::Mat conf = c.predict(features, cv::Mat::zeros(4, 1, CV_32F));
    // Four features over two rows give blocks of two: 1 * 1 + 1 * 2 = 3 and 2 * 3 + 0 * 4 = 6. The
    // projection turns (3, 6) into (3, 9), and the bias is added last.
    EXPECT_EQ(cv::norm(conf, column({3.5f, 9})), 0);
}

TEST(LinearShapeClassifier, GlobalFormIsRefused) {
    LinearShapeClassifier c;
    c.projection = cv::Mat::eye(2, 2, CV_32F);
    // Four columns equal the whole feature length instead of one landmark's block of two, which
    // marks the global form.
    c.weights = cv::Mat::ones(2, 4, CV_32F);
    c.bias = cv::Mat::zeros(2, 1, CV_32F);
    testing::internal::CaptureStderr();
    // Despite the word "Aborting" in the message, the process carries on and the caller must look
    // for an empty result.
    EXPECT_TRUE(c.predict(cv::Mat::ones(4, 1, CV_32F), cv::Mat::zeros(4, 1, CV_32F)).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "global not supported yet! - Aborting\n");
}

}  // namespace
}  // namespace zvr
