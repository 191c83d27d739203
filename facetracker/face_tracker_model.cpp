// The face tracker's constructor and its model files: the combined "tracker.model", the
// "3d.pts" file and the component files.
#include <cstdio>

#include "facetracker/face_tracker.h"
#include "facetracker/feat_parameters_io.h"
#include "facetracker/internal/file_record.h"
#include "facetracker/matrix_io.h"

namespace zvr {
namespace {

// Smallest possible regressor or classifier record: n and three matrix headers.
constexpr std::int64_t kMinShapeRecordBytes = 4 + 3 * 8;
// Upper limit both for counts read from a model file and for numbered component files.
constexpr int kMaxStages = 4096;

bool hasElements(const cv::Mat& m) { return m.data != nullptr && m.total() > 0; }

// Writes flag 0 alone for an empty matrix, or flag 1 followed by the matrix, which is the layout
// readFlag and the table loop in read expect.
int writeOptionalMat(std::FILE* file, const cv::Mat& m) {
    if (!hasElements(m)) {
        return io::writeInt(file, 0) ? 0 : -1;
    }
    return io::writeInt(file, 1) && io::writeMat<int>(file, m) == 0 ? 0 : -1;
}

// Reads the optional part's flag: 1 when the part follows, 0 when it is absent, 2 when the
// file ends here (which completes the model), -1 on a damaged flag.
int readFlag(std::FILE* file) {
    int flag = 0;
    const int got = io::readOptionalInt(file, flag);
    // A clean end of file (0) is told apart from a failed read (negative), because only the first
    // one is a valid way for a model to end.
    if (got <= 0) {
        return got == 0 ? 2 : -1;
    }
    // A flag of zero or below means the part is absent.
    return flag > 0 ? 1 : 0;
}

// Number of files "<base><k><suffix>" that open, counting k = 0, 1, ... up to the first gap.
int countFiles(const std::string& base, const char* suffix) {
    // With files 0, 1 and 3 present the result is 2, because counting stops at the missing 2 and
    // never sees 3.
    int n = 0;
    while (n < kMaxStages && internal::openFile(base + std::to_string(n) + suffix, "rb")) {
        ++n;
    }
    return n;
}

}  // namespace

FaceTracker::FaceTracker() : facePatch(128, 128, CV_8U, cv::Scalar(0)) { flowTracker.reset(); }

// The order of the parts is the file format, as they carry no names or tags. Any change here needs
// the same change in read.
int FaceTracker::write(std::FILE* file) const {
    const size_t stages = regressors[0].size();
    for (const auto& view : regressors) {
        // The file holds a single stage count for all three views, so cascades of unequal length
        // cannot be stored. They are refused before anything is written.
        if (view.size() != stages) {
            return -1;
        }
    }
    if (!io::writeInt(file, static_cast<int>(stages))) {
        return -1;
    }
    // Stages are the outer loop: stage 0 of views 0, 1 and 2 comes first, then stage 1 of each
    // view.
    for (size_t k = 0; k < stages; ++k) {
        for (const auto& view : regressors) {
            if (view[k].write(file) != 0) {
                return -1;
            }
        }
    }
    if (!io::writeInt(file, static_cast<int>(eyeRegressors.size()))) {
        return -1;
    }
    for (const auto& r : eyeRegressors) {
        if (r.write(file) != 0) {
            return -1;
        }
    }
    for (const auto& c : classifiers) {
        if (c.write(file) != 0) {
            return -1;
        }
    }
    for (const auto& m : shapeModels) {
        if (m.write(file) != 0) {
            return -1;
        }
    }
    // The flag is written even when the parameters are absent, since read tells the optional parts
    // apart only by their position.
    if (!io::writeInt(file, hasEyeFeatParameters ? 1 : 0) ||
        (hasEyeFeatParameters && writeFeatParameters(file, eyeFeatParameters) != 0)) {
        return -1;
    }
    if (!io::writeInt(file, hasShape3DModels ? 1 : 0) ||
        (hasShape3DModels && write3D(file) != 0)) {
        return -1;
    }
    // read takes these tables in the same order; swapping two of them would load landmarks of one
    // group as another without an error.
    for (const cv::Mat* m : {&shape3DIndices, &leftEyeIndices, &rightEyeIndices}) {
        if (writeOptionalMat(file, *m) != 0) {
            return -1;
        }
    }
    return 0;
}

int FaceTracker::read(std::FILE* file) {
    int stages = 0;
    // The count is checked before anything is resized, so a refused one allocates nothing. A stage
    // takes at least one record per view, 3 x 28 = 84 bytes, so 10 stages need 840 bytes or more.
    if (!io::readInt(file, stages) ||
        !io::checkCount(file, stages, kMaxStages, kViews * kMinShapeRecordBytes, "cascade stages")) {
        return -1;
    }
    // All views get their full length first, because the loop below fills them side by side, stage
    // by stage.
    for (auto& view : regressors) {
        view.resize(static_cast<size_t>(stages));
    }
    for (int k = 0; k < stages; ++k) {
        for (auto& view : regressors) {
            if (view[k].read(file) != 0) {
                return -1;
            }
        }
    }
    int eyes = 0;
    if (!io::readInt(file, eyes) ||
        !io::checkCount(file, eyes, kMaxStages, kMinShapeRecordBytes, "eye regressors")) {
        return -1;
    }
    eyeRegressors.resize(static_cast<size_t>(eyes));
    for (auto& r : eyeRegressors) {
        if (r.read(file) != 0) {
            return -1;
        }
    }
    // Classifiers and shape models have no stored count: there is one of each per view.
    for (auto& c : classifiers) {
        if (c.read(file) != 0) {
            return -1;
        }
    }
    for (auto& m : shapeModels) {
        if (m.read(file) != 0) {
            return -1;
        }
    }

    // The optional parts: the end of the file at any of their flags completes the model.
    int flag = readFlag(file);
    // From here `flag` carries the state of the whole chain: 1 or 0 means that another flag may
    // follow, 2 that the file has ended and -1 that it is damaged. The last two skip everything
    // down to the return.
    if (flag == 1) {
        if (readFeatParameters(file, eyeFeatParameters) != 0) {
            return -1;
        }
        hasEyeFeatParameters = true;
    }
    if (flag == 1 || flag == 0) {
        flag = readFlag(file);
        if (flag == 1) {
            if (read3D(file) != 0) {
                return -1;
            }
            hasShape3DModels = true;
            // Has to follow read3D, which fills the mean. It replaces the predictor's reference
            // face and makes the next calcPose prepare the new one.
            posePredictor.setShape(poseShapeModel.mean);
        }
    }
    for (cv::Mat* m : {&shape3DIndices, &leftEyeIndices, &rightEyeIndices}) {
        if (flag != 1 && flag != 0) {
            break;
        }
        flag = readFlag(file);
        // With flag 0 the table keeps what it held before and the loop goes on to the next one.
        if (flag == 1 && io::readMat<int>(file, *m) != 0) {
            return -1;
        }
    }
    // Ending with 2 is a success, so a file that stops right after the shape models loads without
    // the optional parts.
    return flag == -1 ? -1 : 0;
}

// The pose model comes first in the file. If it fails, the second model is not read, since its
// position in the file would be unknown.
int FaceTracker::read3D(std::FILE* file) {
    return poseShapeModel.read(file) == 0 && shape3DModel.read(file) == 0 ? 0 : -1;
}

int FaceTracker::write3D(std::FILE* file) const {
    return poseShapeModel.write(file) == 0 && shape3DModel.write(file) == 0 ? 0 : -1;
}

int FaceTracker::save(const std::string& path) const {
    return internal::writeFile(path, [this](std::FILE* f) { return write(f); });
}

int FaceTracker::load(const std::string& path) {
    const int result = internal::readFile(path, [this](std::FILE* f) { return read(f); });
    // Runs after a failed read too, because read leaves in place what it had loaded. A filled
    // referenceShape is therefore no sign of success; only the result is. The clone keeps the
    // template separate from the regressor's own matrix.
    if (!regressors[0].empty()) {
        referenceShape = regressors[0][0].meanShape.clone();
    }
    return result;
}

int FaceTracker::initialiseWithCombinedModel(const std::string& folder) {
    if (load(folder + "/tracker.model") != 0) {
        return -1;
    }
    // read has then already loaded the 3D models and handed their mean to the pose predictor, so
    // "3d.pts" is not needed.
    if (hasShape3DModels) {
        return 0;
    }
    // The pose predictor keeps its built-in reference face in this case.
    if (internal::readFile(folder + "/3d.pts", [this](std::FILE* f) { return read3D(f); }) != 0) {
        return -1;
    }
    // Set only once both models have been read, so a failure above leaves it false.
    hasShape3DModels = true;
    return 0;
}

// Regressors, classifiers and shape models are required for every view, and the first failure ends
// the call with -1. Parts loaded up to then stay in the tracker.
int FaceTracker::initialiseWithComponents(const std::string& base0, const std::string& base1,
                                          const std::string& base2, const std::string& eyeBase,
                                          const std::string& featPath,
                                          const std::string& shape3DPath) {
    const std::array<const std::string*, kViews> bases{&base0, &base1, &base2};
    for (int v = 0; v < kViews; ++v) {
        const std::string& base = *bases[v];
        const int n = countFiles(base, ".reg");
        // Each view needs at least a file numbered 0, and a gap in the numbers silently shortens
        // the cascade.
        if (n == 0) {
            std::printf("No alignment model found with base name: %s\n", base.c_str());
            return -1;
        }
        regressors[v].resize(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            const std::string name = base + std::to_string(k) + ".reg";
            if (regressors[v][k].load(name) != 0) {
                std::printf("Failed loading predictor file: %s\n", name.c_str());
                return -1;
            }
        }
    }
    // Classifiers and shape models are single files named after the view's base without a number,
    // such as "<base>.classifier".
    for (int v = 0; v < kViews; ++v) {
        const std::string name = *bases[v] + ".classifier";
        if (classifiers[v].load(name) != 0) {
            std::printf("Failed loading classifier file: %s\n", name.c_str());
            return -1;
        }
    }
    for (int v = 0; v < kViews; ++v) {
        const std::string name = *bases[v] + ".shape";
        if (shapeModels[v].load(name) != 0) {
            std::printf("Failed loading shape model from: %s\n", name.c_str());
            return -1;
        }
    }
    // Unlike the views, the eye cascade may be empty: with no matching file the loop does nothing
    // and loading goes on.
    const int eyes = countFiles(eyeBase, ".eyes");
    eyeRegressors.resize(static_cast<size_t>(eyes));
    for (int k = 0; k < eyes; ++k) {
        const std::string name = eyeBase + std::to_string(k) + ".eyes";
        if (eyeRegressors[k].load(name) != 0) {
            std::printf("Failed loading eye predictor from: %s\n", name.c_str());
            return -1;
        }
    }
    // Cleared first, so that neither an empty path nor a failed load leaves the flag of an earlier
    // model standing.
    hasEyeFeatParameters = false;
    if (!featPath.empty()) {
        if (loadFeatParameters(featPath, eyeFeatParameters) != 0) {
            std::printf("Failed loading feature parameters from: %s\n", featPath.c_str());
            return -1;
        }
        hasEyeFeatParameters = true;
    }
    // The 3D part never fails the call. A file that does not open gives a message, models that do
    // not read just leave the flag false, and the result is 0 either way, so callers must look at
    // hasShape3DModels.
    hasShape3DModels = false;
    if (!shape3DPath.empty()) {
        internal::File f = internal::openFile(shape3DPath, "rb");
        if (!f) {
            std::printf("Failed loading 3D shape model from: %s\n", shape3DPath.c_str());
        } else {
            hasShape3DModels = poseShapeModel.read(f.get()) == 0;
            // The read stands left of the && so that it runs even if the first model failed; the
            // flag ends up true only when both succeeded.
            hasShape3DModels = shape3DModel.read(f.get()) == 0 && hasShape3DModels;
            // The index table is optional here; a damaged one is dropped, not half kept.
            if (io::readMat<int>(f.get(), shape3DIndices) != 0) {
                shape3DIndices.release();
            }
        }
    }
    return 0;
}

}  // namespace zvr
