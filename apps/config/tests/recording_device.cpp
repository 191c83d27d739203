/*
 * Passes each device call through record(), which logs its text and takes the next queued result
 * for its kind under a single mutex. Registration keeps a delegate only if that result is no
 * error, and gaze() and eyes() deliver to a copy of the list. The mutex is not recursive, so it is
 * released before record() or a delegate is called.
 */
#include "apps/config/tests/recording_device.h"

#include <algorithm>
#include <charconv>

namespace irvos::config::testing {
namespace {

// Gives the shortest text that reads back as the same float, whatever the locale: 0.5f becomes
// "0.5" and 1.0f becomes "1". Nothing terminates the buffer, so the returned end pointer sets the
// length.
std::string number(float value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Removes the first match and ignores an absent item, so a delegate registered twice needs two
// removals.
template <typename T>
void removeOne(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item) {
    if (const auto it = std::find(list.begin(), list.end(), item); it != list.end()) {
        list.erase(it);
    }
}

}  // namespace

std::vector<std::string> RecordingDevice::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Matches the whole recorded text: "collect" alone counts nothing, while "collect 0.5, 0.5" does.
std::size_t RecordingDevice::count(const std::string& call) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
}

void RecordingDevice::answer(const std::string& call, std::vector<irvos_error_t> results) {
    std::lock_guard lock(mutex_);
    results_[call].insert(results_[call].end(), results.begin(), results.end());
}

void RecordingDevice::holdCollections(bool hold) {
    {
        std::lock_guard lock(mutex_);
        hold_ = hold;
    }
    // Wakes all waiting collections. If hold is true they find it still set and go on waiting.
    released_.notify_all();
}

// `call` is the text logged and `kind` names the queue. After answer("collect", {e}), the first
// collection returns e and the next returns no error.
irvos_error_t RecordingDevice::record(const std::string& call, const std::string& kind) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    auto& queued = results_[kind];
    if (queued.empty()) {
        return IRVOS_ERROR_NO_ERROR;
    }
    const irvos_error_t result = queued.front();
    queued.pop_front();
    return result;
}

irvos_error_t RecordingDevice::calibrationCollectData2d(float x, float y) {
    {
        std::unique_lock lock(mutex_);
        // A held collection is not yet in calls(), since it is recorded after the wait.
        released_.wait(lock, [this] { return !hold_; });
    }
    return record("collect " + number(x) + ", " + number(y), "collect");
}

irvos_error_t RecordingDevice::calibrationDiscardData2d(float x, float y) {
    return record("discard " + number(x) + ", " + number(y), "discard");
}

irvos_error_t RecordingDevice::registerGazePointDelegate(const std::shared_ptr<GazePointDelegate>& delegate) {
    const irvos_error_t result = record("register gaze", "register gaze");
    if (result == IRVOS_ERROR_NO_ERROR) {
        std::lock_guard lock(mutex_);
        gazeDelegates_.push_back(delegate);
    }
    return result;
}

void RecordingDevice::unregisterGazePointDelegate(const std::shared_ptr<GazePointDelegate>& delegate) {
    // The queued result is dropped here: the delegate is removed whatever it says.
    record("unregister gaze", "unregister gaze");
    std::lock_guard lock(mutex_);
    removeOne(gazeDelegates_, delegate);
}

irvos_error_t RecordingDevice::registerEyePositionNormalizedDelegate(
    const std::shared_ptr<EyePositionNormalizedDelegate>& delegate) {
    const irvos_error_t result = record("register eyes", "register eyes");
    if (result == IRVOS_ERROR_NO_ERROR) {
        std::lock_guard lock(mutex_);
        eyeDelegates_.push_back(delegate);
    }
    return result;
}

void RecordingDevice::unregisterEyePositionNormalizedDelegate(
    const std::shared_ptr<EyePositionNormalizedDelegate>& delegate) {
    record("unregister eyes", "unregister eyes");
    std::lock_guard lock(mutex_);
    removeOne(eyeDelegates_, delegate);
}

void RecordingDevice::gaze(float x, float y, bool valid) {
    std::vector<std::shared_ptr<GazePointDelegate>> delegates;
    {
        std::lock_guard lock(mutex_);
        // The copy lets a delegate unregister itself while being called, and keeps it alive until
        // delivery ends.
        delegates = gazeDelegates_;
    }
    for (const auto& delegate : delegates) {
        delegate->gazePointUpdated(0, valid, x, y);
    }
}

void RecordingDevice::eyes(const VeyraEye& left, const VeyraEye& right) {
    std::vector<std::shared_ptr<EyePositionNormalizedDelegate>> delegates;
    {
        std::lock_guard lock(mutex_);
        delegates = eyeDelegates_;
    }
    for (const auto& delegate : delegates) {
        delegate->eyePositionNormalizedUpdated(left, right, 0);
    }
}

std::size_t RecordingDevice::gazeDelegates() const {
    std::lock_guard lock(mutex_);
    return gazeDelegates_.size();
}

std::size_t RecordingDevice::eyeDelegates() const {
    std::lock_guard lock(mutex_);
    return eyeDelegates_.size();
}

}  // namespace irvos::config::testing
