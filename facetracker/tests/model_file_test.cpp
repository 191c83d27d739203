/*
 * Saves tracker models to disk, loads them again and compares the result matrix by matrix, then
 * repeats the loading with parts missing, supplied in separate files or damaged. A fixture gives
 * each test its own scratch directory plus helpers to fetch and replace raw bytes, so that a valid
 * file can be shortened or patched at a known offset. Models come from the synthetic generators.
 * The tests also fix which trailing parts of a model may be absent and where the 3D data is then
 * taken from.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "facetracker/face_tracker.h"
#include "facetracker/feat_parameters_io.h"
#include "facetracker/internal/file_record.h"
#include "facetracker/matrix_io.h"
#include "facetracker/tools/synthetic_model.h"

namespace zvr {
namespace {

namespace fs = std::filesystem;

// Emptiness is settled first, so two empty matrices match whatever their type. Size and type are
// compared before the norm because cv::norm raises an error on matrices that differ in either.
bool same(const cv::Mat& a, const cv::Mat& b) {
    if (a.empty() || b.empty()) {
        return a.empty() && b.empty();
    }
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Compares the four model matrices; the features member is left out.
bool same(const LinearShapeRegressor& a, const LinearShapeRegressor& b) {
    return same(a.meanShape, b.meanShape) && same(a.projection, b.projection) &&
           same(a.weights, b.weights) && same(a.bias, b.bias);
}

bool same(const LinearModel& a, const LinearModel& b) {
    return same(a.mean, b.mean) && same(a.basis, b.basis) && same(a.stdDevs, b.stdDevs);
}

void expectSameModel(const FaceTracker& a, const FaceTracker& b) {
    for (int v = 0; v < kViews; ++v) {
        // The size check must be fatal, since the loop below indexes both lists by the length of
        // the first. A fatal failure leaves this helper only, and the calling test goes on.
        ASSERT_EQ(a.regressors[v].size(), b.regressors[v].size());
        for (size_t k = 0; k < a.regressors[v].size(); ++k) {
            EXPECT_TRUE(same(a.regressors[v][k], b.regressors[v][k])) << v << " " << k;
        }
        EXPECT_TRUE(same(a.classifiers[v].meanShape, b.classifiers[v].meanShape));
        EXPECT_TRUE(same(a.classifiers[v].projection, b.classifiers[v].projection));
        EXPECT_TRUE(same(a.classifiers[v].weights, b.classifiers[v].weights));
        EXPECT_TRUE(same(a.classifiers[v].bias, b.classifiers[v].bias));
        EXPECT_TRUE(same(a.shapeModels[v], b.shapeModels[v]));
    }
    ASSERT_EQ(a.eyeRegressors.size(), b.eyeRegressors.size());
    for (size_t k = 0; k < a.eyeRegressors.size(); ++k) {
        EXPECT_TRUE(same(a.eyeRegressors[k], b.eyeRegressors[k]));
    }
    EXPECT_EQ(a.hasEyeFeatParameters, b.hasEyeFeatParameters);
    EXPECT_EQ(a.eyeFeatParameters, b.eyeFeatParameters);
    EXPECT_EQ(a.hasShape3DModels, b.hasShape3DModels);
    EXPECT_TRUE(same(a.poseShapeModel, b.poseShapeModel));
    EXPECT_TRUE(same(a.shape3DModel, b.shape3DModel));
    EXPECT_TRUE(same(a.shape3DIndices, b.shape3DIndices));
    EXPECT_TRUE(same(a.leftEyeIndices, b.leftEyeIndices));
    EXPECT_TRUE(same(a.rightEyeIndices, b.rightEyeIndices));
}

class ModelFiles : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep parallel runs and neighbouring tests out
        // of each other's files.
        dir_ = fs::temp_directory_path() /
               ("zvr_model_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Gives an empty vector if the file cannot be opened, so callers that index the result should
    // check its size first.
    std::vector<char> bytes(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void writeBytes(const std::string& name, const std::vector<char>& data) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file can be reopened at once. An existing file is replaced.
        std::ofstream(path(name), std::ios::binary).write(data.data(), static_cast<long>(data.size()));
    }

    fs::path dir_;
};

TEST_F(ModelFiles, WriteThenReadReproducesTheModel) {
    FaceTracker model;
    // The pair gives the number of regressor stages per view and the number of eye regressors.
    synthetic::fillModel(model, {2, 1});
    synthetic::fill3D(model);
    model.eyeFeatParameters.bins = 9;
    // Two of the three index lists are filled and leftEyeIndices stays empty, so both ways of
    // storing a list are covered.
    model.shape3DIndices = (cv::Mat_<int>(3, 1) << 17, 18, 19);
    model.rightEyeIndices = (cv::Mat_<int>(2, 1) << 42, 45);
    ASSERT_EQ(model.save(path("tracker.model")), 0);

    FaceTracker back;
    ASSERT_EQ(back.load(path("tracker.model")), 0);
    expectSameModel(model, back);
    EXPECT_TRUE(back.leftEyeIndices.empty());  // written as flag 0
    // referenceShape is not set on the saved model here; loading takes it from the first stage of
    // view 0.
    EXPECT_TRUE(same(back.referenceShape, model.regressors[0][0].meanShape));
    // The 3D block hands its mean to the pose predictor.
    EXPECT_FALSE(back.posePredictor.initialised);
    // The model mean is interleaved and the predictor's shape is planar, so the x of point 1 sits
    // at index 3 in one and at index 1 in the other.
    EXPECT_EQ(back.posePredictor.shape.at<float>(1), model.poseShapeModel.mean.at<float>(3));
}

TEST_F(ModelFiles, ModelEndingAfterShapeModelsNeedsTheThreeDFile) {
    ASSERT_EQ(synthetic::writeModelFolder(dir_.string(), {1, 0}), 0);
    // Cut the optional parts off: flags of feature parameters (1 + 7 values), 3D and indices.
    std::vector<char> data = bytes("tracker.model");
    // This removes 12 values of 4 bytes, 48 bytes in all. The count holds because the generated
    // model has no 3D block and no index lists, so each of those takes up its flag alone.
    data.resize(data.size() - 4 * (8 + 1 + 3));
    writeBytes("tracker.model", data);

    FaceTracker plain;
    // A plain load accepts the short file and merely leaves the optional parts unset.
    ASSERT_EQ(plain.load(path("tracker.model")), 0);
    EXPECT_FALSE(plain.hasEyeFeatParameters);
    EXPECT_FALSE(plain.hasShape3DModels);

    FaceTracker with3D;
    // The combined start-up does need 3D data, and finds it in 3d.pts beside the model.
    EXPECT_EQ(with3D.initialiseWithCombinedModel(dir_.string()), 0);
    EXPECT_TRUE(with3D.hasShape3DModels);
    EXPECT_EQ(with3D.poseShapeModel.mean.rows, 198);
    // The built-in reference face stays in the pose predictor.
    EXPECT_TRUE(same(with3D.posePredictor.shape, FacePosePredictor::referenceFace()));

    // With neither source of 3D data left, the same call has to fail.
    fs::remove(path("3d.pts"));
    FaceTracker without3D;
    EXPECT_EQ(without3D.initialiseWithCombinedModel(dir_.string()), -1);
}

TEST_F(ModelFiles, ThreeDBlockInTheModelMakesTheThreeDFileUnused) {
    FaceTracker model;
    synthetic::fillModel(model, {1, 0});
    synthetic::fill3D(model);
    ASSERT_EQ(model.save(path("tracker.model")), 0);
    // One byte cannot hold a 3D model, so success below shows that the file's content plays no
    // part.
    writeBytes("3d.pts", {'x'});
    FaceTracker back;
    EXPECT_EQ(back.initialiseWithCombinedModel(dir_.string()), 0);
    EXPECT_TRUE(same(back.shape3DModel, model.shape3DModel));
}

TEST_F(ModelFiles, FeatParametersFlagsReadAsTrueWhenNotZero) {
    // Seven 32-bit values, the last two being the flags for signedGradient and gammaCorrection.
    // The 2 stands for a true value other than 1.
    std::vector<std::int32_t> record{64, 64, 8, 4, 16, 0, 2};
    writeBytes("feat", {reinterpret_cast<char*>(record.data()),
                        reinterpret_cast<char*>(record.data() + record.size())});
    FeatParameters p;
    ASSERT_EQ(loadFeatParameters(path("feat"), p), 0);
    EXPECT_TRUE(p.gammaCorrection);
    EXPECT_FALSE(p.signedGradient);
    ASSERT_EQ(saveFeatParameters(path("feat2"), p), 0);
    const std::vector<char> written = bytes("feat2");
    ASSERT_EQ(written.size(), 28u);
    // The flag passed through a bool, so the 2 that was read is written back as 1.
    EXPECT_EQ(reinterpret_cast<const std::int32_t*>(written.data())[6], 1);
}

TEST_F(ModelFiles, ComponentFilesWithoutEyeRegressors) {
    FaceTracker model;
    synthetic::fillModel(model, {2, 0});
    synthetic::fill3D(model);
    for (int v = 0; v < kViews; ++v) {
        const std::string base = path("view" + std::to_string(v));
        for (int k = 0; k < 2; ++k) {
            // Stage files are numbered from 0 after the base name, as in view00.reg and
            // view01.reg. No third file exists, and loading ends up with two stages.
            ASSERT_EQ(model.regressors[v][k].save(base + std::to_string(k) + ".reg"), 0);
        }
        ASSERT_EQ(model.classifiers[v].save(base + ".classifier"), 0);
        ASSERT_EQ(model.shapeModels[v].save(base + ".shape"), 0);
    }
    ASSERT_EQ(saveFeatParameters(path("feat"), model.eyeFeatParameters), 0);
    // The 3D file holds the 3D models followed by a single index list. The two eye lists are
    // absent, which the loader accepts.
    ASSERT_EQ(internal::writeFile(path("3d"), [&](std::FILE* f) {
                  return model.write3D(f) == 0 && io::writeMat<int>(f, cv::Mat_<int>(2, 1, 17)) == 0
                             ? 0
                             : -1;
              }),
              0);

    FaceTracker back;
    // No file starts with the name "eyes"; that yields an empty list of eye regressors and not an
    // error.
    ASSERT_EQ(back.initialiseWithComponents(path("view0"), path("view1"), path("view2"),
                                            path("eyes"), path("feat"), path("3d")),
              0);
    EXPECT_TRUE(back.eyeRegressors.empty());
    EXPECT_EQ(back.regressors[2].size(), 2u);
    EXPECT_TRUE(back.hasEyeFeatParameters);
    EXPECT_TRUE(back.hasShape3DModels);
    EXPECT_EQ(back.shape3DIndices.rows, 2);

    testing::internal::CaptureStdout();
    // A view without a first stage is fatal, in contrast to missing eye regressors, and is
    // reported on stdout.
    EXPECT_EQ(back.initialiseWithComponents(path("none"), path("view1"), path("view2"), "", "", ""),
              -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "No alignment model found with base name: " + path("none") + "\n");
}

TEST_F(ModelFiles, MatrixIsReadIntoItsOwnBuffer) {
    const cv::Mat_<float> source(3, 4, 2.5f);
    ASSERT_EQ(internal::writeFile(path("m"), [&](std::FILE* f) { return io::writeMat<float>(f, source); }), 0);
    cv::Mat target(3, 4, CV_32F, cv::Scalar(0));
    const uchar* before = target.data;
    ASSERT_EQ(internal::readFile(path("m"), [&](std::FILE* f) { return io::readMat<float>(f, target); }), 0);
    // A target that already has the right size and type must be filled in place. An unchanged
    // pointer shows that no new buffer was allocated.
    EXPECT_EQ(target.data, before);
    EXPECT_TRUE(same(target, source));
}

// Damaged model files: each is refused with -1 and a message, without a crash.
TEST_F(ModelFiles, DamagedModelsAreRefused) {
    ASSERT_EQ(synthetic::writeModelFolder(dir_.string(), {1, 1}), 0);
    const std::vector<char> good = bytes("tracker.model");
    // Offsets follow the start of the file: stage count at 0, meanShape length at 4, its 132
    // floats from 8, then projection rows at 536 and columns at 540.
    auto patched = [&](size_t offset, std::int32_t value) {
        std::vector<char> d = good;
        std::memcpy(d.data() + offset, &value, 4);
        return d;
    };
    // Cutting 2 bytes off the end splits the last 4-byte flag. That is damage, whereas a file that
    // ends cleanly before the optional parts is accepted.
    auto cut = [&](size_t size) { return std::vector<char>(good.begin(), good.begin() + static_cast<long>(size)); };
    struct Case {
        const char* name;
        std::vector<char> data;
    };
    // The counts cover negative values, values larger than the file can supply, and 0x7fffffff,
    // whose size in bytes no longer fits in 32 bits.
    const std::vector<Case> cases{
        {"negative stage count", patched(0, -1)},
        {"stage count beyond the file", patched(0, 1000)},
        {"huge meanShape", patched(4, 0x7fffffff)},
        {"negative meanShape", patched(4, -5)},
        {"projection rows beyond the file", patched(4 + 4 + 132 * 4, 1 << 20)},
        {"projection cols negative", patched(4 + 4 + 132 * 4 + 4, -1)},
        {"cut inside a regressor", cut(1000)},
        {"cut inside a flag", cut(good.size() - 2)},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes("bad.model", c.data);
        FaceTracker t;
        testing::internal::CaptureStderr();
        EXPECT_EQ(t.load(path("bad.model")), -1);
        // Fetching the text ends the capture. Without this call the next round's CaptureStderr
        // would abort, as gtest permits one capture at a time.
        testing::internal::GetCapturedStderr();
    }
}

}  // namespace
}  // namespace zvr
