// VeyraDevice's delegates: registering and unregistering them (which subscribes and
// unsubscribes their stream), the stream callbacks and the notifications.
#include <algorithm>

#include "kit/veyra_device.h"
#include "platform/dispatch/queue.h"
#include "src/api/irvos_advanced.h"

namespace {

// The device handed to the client interface as user data. The loop holds it during the pass
// whose processing call runs the callbacks.
VeyraDevice& device_of(void* user_data) { return *static_cast<VeyraDevice*>(user_data); }

// The device whose gaze-data delegates this thread is calling, inside its processing call.
thread_local const VeyraDevice* t_processing = nullptr;

class ProcessingScope {
public:
    explicit ProcessingScope(const VeyraDevice* device) : outer_(t_processing) { t_processing = device; }
    ~ProcessingScope() { t_processing = outer_; }
    ProcessingScope(const ProcessingScope&) = delete;
    ProcessingScope& operator=(const ProcessingScope&) = delete;

private:
    const VeyraDevice* outer_;
};

// An eye's x, y, z when it was valid.
VeyraEye eye(irvos_validity_t validity, const float (&xyz)[3]) {
    if (validity != IRVOS_VALIDITY_VALID) return std::nullopt;
    return std::array<float, 3>{xyz[0], xyz[1], xyz[2]};
}

}  // namespace

const VeyraDevice::Stream<GazeDataDelegate> VeyraDevice::kGazeDataStream{
    &VeyraDevice::gazeDataDelegates_, &VeyraDevice::gazeDataUnsubscribeAfterProcessing_,
    [](VeyraDevice& d) { return irvos_gaze_data_subscribe(d.context_, gazeDataCallback, &d); },
    [](VeyraDevice& d) { return irvos_gaze_data_unsubscribe(d.context_); }};
const VeyraDevice::Stream<GazePointDelegate> VeyraDevice::kGazePointStream{
    &VeyraDevice::gazePointDelegates_, &VeyraDevice::gazePointUnsubscribeAfterProcessing_,
    [](VeyraDevice& d) { return irvos_gaze_point_subscribe(d.context_, gazeCallback, &d); },
    [](VeyraDevice& d) { return irvos_gaze_point_unsubscribe(d.context_); }};
const VeyraDevice::Stream<GazeOriginDelegate> VeyraDevice::kGazeOriginStream{
    &VeyraDevice::gazeOriginDelegates_, &VeyraDevice::gazeOriginUnsubscribeAfterProcessing_,
    [](VeyraDevice& d) { return irvos_gaze_origin_subscribe(d.context_, gazeOriginCallback, &d); },
    [](VeyraDevice& d) { return irvos_gaze_origin_unsubscribe(d.context_); }};
const VeyraDevice::Stream<EyePositionNormalizedDelegate> VeyraDevice::kEyePositionNormalizedStream{
    &VeyraDevice::eyePositionNormalizedDelegates_, &VeyraDevice::eyePositionNormalizedUnsubscribeAfterProcessing_,
    [](VeyraDevice& d) {
        return irvos_eye_position_normalized_subscribe(d.context_, eyePositionNormalizedCallback, &d);
    },
    [](VeyraDevice& d) { return irvos_eye_position_normalized_unsubscribe(d.context_); }};

bool VeyraDevice::insideProcessing() const { return t_processing == this; }

// Inside the processing call (a gaze-data delegate registering or unregistering) the client
// interface refuses every call, and the registration lock may be held by a thread that waits
// for that very call to end: there the lists alone change, and a subscription whose last
// delegate went ends after the call (finishUnsubscriptions). Until then a new first delegate
// takes the subscription over instead of subscribing again.
template <typename Delegate>
irvos_error_t VeyraDevice::registerDelegate(const Stream<Delegate>& stream, const std::shared_ptr<Delegate>& delegate) {
    if (!delegate) return IRVOS_ERROR_INVALID_PARAMETER;
    const bool inside = insideProcessing();
    std::unique_lock<std::mutex> registration;
    if (!inside) registration = std::unique_lock(registrationMutex_);
    {
        std::lock_guard lists(listMutex_);
        auto& list = this->*stream.list;
        if (!list.empty() || this->*stream.unsubscribeAfterProcessing) {
            this->*stream.unsubscribeAfterProcessing = false;
            list.push_back(delegate);
            return IRVOS_ERROR_NO_ERROR;
        }
    }
    // A delegate is listed only once its stream is subscribed: a list that is not empty always
    // means a running subscription, so a refused first registration can be tried again.
    const irvos_error_t subscribed = stream.subscribe(*this);
    if (subscribed != IRVOS_ERROR_NO_ERROR) return subscribed;
    std::lock_guard lists(listMutex_);
    (this->*stream.list).push_back(delegate);
    return IRVOS_ERROR_NO_ERROR;
}

template <typename Delegate>
void VeyraDevice::unregisterDelegate(const Stream<Delegate>& stream, const std::shared_ptr<Delegate>& delegate) {
    const bool inside = insideProcessing();
    std::unique_lock<std::mutex> registration;
    if (!inside) registration = std::unique_lock(registrationMutex_);
    {
        std::lock_guard lists(listMutex_);
        auto& list = this->*stream.list;
        const auto found = std::find(list.begin(), list.end(), delegate);
        if (found == list.end()) return;
        list.erase(found);
        if (!list.empty()) return;
        if (inside) {
            this->*stream.unsubscribeAfterProcessing = true;
            return;
        }
    }
    stream.unsubscribe(*this);  // its result is not looked at
}

template <typename Delegate>
void VeyraDevice::finishUnsubscription(const Stream<Delegate>& stream) {
    {
        std::lock_guard lists(listMutex_);
        if (!(this->*stream.unsubscribeAfterProcessing)) return;
    }
    std::lock_guard registration(registrationMutex_);
    {
        std::lock_guard lists(listMutex_);
        // A registration meanwhile took the subscription over.
        if (!(this->*stream.unsubscribeAfterProcessing)) return;
        this->*stream.unsubscribeAfterProcessing = false;
    }
    stream.unsubscribe(*this);  // its result is not looked at
}

void VeyraDevice::finishUnsubscriptions() {
    finishUnsubscription(kGazeDataStream);
    finishUnsubscription(kGazePointStream);
    finishUnsubscription(kGazeOriginStream);
    finishUnsubscription(kEyePositionNormalizedStream);
}

template <typename Delegate>
VeyraDevice::DelegateList<Delegate> VeyraDevice::snapshot(DelegateList<Delegate> VeyraDevice::*list) const {
    std::lock_guard lists(listMutex_);
    return this->*list;
}

irvos_error_t VeyraDevice::registerGazeDataDelegate(const std::shared_ptr<GazeDataDelegate>& delegate) {
    return registerDelegate(kGazeDataStream, delegate);
}

void VeyraDevice::unregisterGazeDataDelegate(const std::shared_ptr<GazeDataDelegate>& delegate) {
    unregisterDelegate(kGazeDataStream, delegate);
}

irvos_error_t VeyraDevice::registerGazePointDelegate(const std::shared_ptr<GazePointDelegate>& delegate) {
    return registerDelegate(kGazePointStream, delegate);
}

void VeyraDevice::unregisterGazePointDelegate(const std::shared_ptr<GazePointDelegate>& delegate) {
    unregisterDelegate(kGazePointStream, delegate);
}

irvos_error_t VeyraDevice::registerGazeOriginDelegate(const std::shared_ptr<GazeOriginDelegate>& delegate) {
    return registerDelegate(kGazeOriginStream, delegate);
}

void VeyraDevice::unregisterGazeOriginDelegate(const std::shared_ptr<GazeOriginDelegate>& delegate) {
    unregisterDelegate(kGazeOriginStream, delegate);
}

irvos_error_t VeyraDevice::registerEyePositionNormalizedDelegate(
    const std::shared_ptr<EyePositionNormalizedDelegate>& delegate) {
    return registerDelegate(kEyePositionNormalizedStream, delegate);
}

void VeyraDevice::unregisterEyePositionNormalizedDelegate(
    const std::shared_ptr<EyePositionNormalizedDelegate>& delegate) {
    unregisterDelegate(kEyePositionNormalizedStream, delegate);
}

void VeyraDevice::registerConnectionStateDelegate(const std::shared_ptr<ConnectionStateDelegate>& delegate) {
    if (!delegate) return;
    std::lock_guard lists(listMutex_);
    connectionStateDelegates_.push_back(delegate);
}

void VeyraDevice::unregisterConnectionStateDelegate(const std::shared_ptr<ConnectionStateDelegate>& delegate) {
    std::lock_guard lists(listMutex_);
    const auto found = std::find(connectionStateDelegates_.begin(), connectionStateDelegates_.end(), delegate);
    if (found != connectionStateDelegates_.end()) connectionStateDelegates_.erase(found);
}

void VeyraDevice::gazeDataCallback(const irvos_gaze_data_t* data, void* device) {
    if (data == nullptr) return;
    device_of(device).notifyGazeDataDelegates(data);
}

void VeyraDevice::gazeCallback(const irvos_gaze_point_t* point, void* device) {
    if (point == nullptr) return;
    device_of(device).notifyGazePointDelegates(point->time_us, point->validity == IRVOS_VALIDITY_VALID,
                                               point->position[0], point->position[1]);
}

void VeyraDevice::gazeOriginCallback(const irvos_gaze_origin_t* origin, void* device) {
    if (origin == nullptr) return;
    device_of(device).notifyGazeOriginDelegates(eye(origin->left_validity, origin->left_mm),
                                                eye(origin->right_validity, origin->right_mm), origin->time_us);
}

void VeyraDevice::eyePositionNormalizedCallback(const irvos_eye_position_normalized_t* position, void* device) {
    if (position == nullptr) return;
    device_of(device).notifyEyePositionNormalizedDelegates(eye(position->left_validity, position->left),
                                                           eye(position->right_validity, position->right),
                                                           position->time_us);
}

// At once, on the loop thread: the record is lent for the call and not copied.
void VeyraDevice::notifyGazeDataDelegates(const irvos_gaze_data_t* data) {
    const ProcessingScope processing(this);
    for (const auto& delegate : snapshot(&VeyraDevice::gazeDataDelegates_)) delegate->gazeDataUpdated(data);
}

// Each queued notification holds the device until it has run.
void VeyraDevice::notifyGazePointDelegates(int64_t timestamp, bool valid, float x, float y) {
    callbackQueue_->async([self = shared_from_this(), timestamp, valid, x, y] {
        for (const auto& delegate : self->snapshot(&VeyraDevice::gazePointDelegates_)) {
            delegate->gazePointUpdated(timestamp, valid, x, y);
        }
    });
}

void VeyraDevice::notifyGazeOriginDelegates(VeyraEye left, VeyraEye right, int64_t timestamp) {
    callbackQueue_->async([self = shared_from_this(), left, right, timestamp] {
        for (const auto& delegate : self->snapshot(&VeyraDevice::gazeOriginDelegates_)) {
            delegate->gazeOriginUpdated(left, right, timestamp);
        }
    });
}

void VeyraDevice::notifyEyePositionNormalizedDelegates(VeyraEye left, VeyraEye right, int64_t timestamp) {
    callbackQueue_->async([self = shared_from_this(), left, right, timestamp] {
        for (const auto& delegate : self->snapshot(&VeyraDevice::eyePositionNormalizedDelegates_)) {
            delegate->eyePositionNormalizedUpdated(left, right, timestamp);
        }
    });
}

void VeyraDevice::notifyConnectionStateDelegates(bool isConnected) {
    for (const auto& delegate : snapshot(&VeyraDevice::connectionStateDelegates_)) {
        delegate->connectionStateChanged(isConnected);
    }
}
