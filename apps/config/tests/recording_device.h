// A tracker for the calibration and position-guide steps' tests: it records every call (in
// one list, in order), answers each with a result the test queued for that call (0 when none
// is queued), and hands gaze points and eye positions to the delegates registered at the time.
// Collections may be held until the test lets them answer.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "apps/config/calibration_device.h"

namespace irvos::config::testing {

class RecordingDevice : public CalibrationDevice {
public:
    // Call names: "register gaze", "unregister gaze", "register eyes", "unregister eyes",
    // "start", "clear", "collect <x>, <y>", "discard <x>, <y>", "compute", "stop".
    std::vector<std::string> calls() const;
    std::size_t count(const std::string& call) const;
    // Answers the next calls named `call` (for collect and discard: "collect", "discard").
    void answer(const std::string& call, std::vector<irvos_error_t> results);
    // While held, collections wait before they answer.
    void holdCollections(bool hold);

    // To the registered delegates.
    void gaze(float x, float y, bool valid = true);
    void eyes(const VeyraEye& left, const VeyraEye& right);
    std::size_t gazeDelegates() const;
    std::size_t eyeDelegates() const;

    irvos_error_t registerGazePointDelegate(const std::shared_ptr<GazePointDelegate>& delegate) override;
    void unregisterGazePointDelegate(const std::shared_ptr<GazePointDelegate>& delegate) override;
    irvos_error_t registerEyePositionNormalizedDelegate(
        const std::shared_ptr<EyePositionNormalizedDelegate>& delegate) override;
    void unregisterEyePositionNormalizedDelegate(
        const std::shared_ptr<EyePositionNormalizedDelegate>& delegate) override;
    irvos_error_t calibrationStart() override { return record("start", "start"); }
    irvos_error_t calibrationClear() override { return record("clear", "clear"); }
    irvos_error_t calibrationCollectData2d(float x, float y) override;
    irvos_error_t calibrationDiscardData2d(float x, float y) override;
    irvos_error_t calibrationComputeAndApply() override { return record("compute", "compute"); }
    irvos_error_t calibrationStop() override { return record("stop", "stop"); }

private:
    irvos_error_t record(const std::string& call, const std::string& kind);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool hold_ = false;
    std::vector<std::string> calls_;
    std::map<std::string, std::deque<irvos_error_t>> results_;
    std::vector<std::shared_ptr<GazePointDelegate>> gazeDelegates_;
    std::vector<std::shared_ptr<EyePositionNormalizedDelegate>> eyeDelegates_;
};

}  // namespace irvos::config::testing
