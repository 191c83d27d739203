// The application-facing device object: it owns one device of the client interface for one
// tracker URL and runs that device's wait-and-process loop on a worker thread of its own.
// When the tracker is lost it tells the connection-state delegates (once), reconnects at once
// and then every 5 seconds, and tells them again (once) when the tracker is back; the
// subscriptions survive, so delegates keep receiving samples without registering again.
//
// Made with VeyraDevice::create and held by std::shared_ptr. The object ends when its last
// owner lets it go: the callers, each queued gaze-point, gaze-origin or eye-position
// notification until it has run, and the loop for the duration of one pass (at most about
// 100 ms plus one processing call). Letting go while the tracker is away ends it at once.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/veyra_api.h"
#include "kit/veyra_delegates.h"
#include "kit/veyra_device_info.h"
#include "src/api/irvos_device.h"
#include "src/api/irvos_streams.h"

namespace irvos::kit::internal {
class LoopControl;
}
namespace irvos::dispatch {
class Queue;
}

class VeyraDevice : public std::enable_shared_from_this<VeyraDevice> {
public:
    // Opens the tracker at `url` and reads its information; throws VeyraError when either
    // fails, and then leaves nothing behind.
    static std::shared_ptr<VeyraDevice> create(std::shared_ptr<VeyraApi> api, const std::string& url);
    ~VeyraDevice();
    VeyraDevice(const VeyraDevice&) = delete;
    VeyraDevice& operator=(const VeyraDevice&) = delete;

    // The device handle, for calls of the client interface on it.
    irvos_device_t* context() const noexcept { return context_; }
    const std::string& url() const noexcept { return url_; }
    const VeyraDeviceInfo& info() const noexcept { return info_; }

    // Writes the display area computed from a display's width, height and horizontal offset
    // (millimetres) and the tracker's mounting. Throws VeyraError of the first call that fails.
    void setDisplayArea(float width, float height, float offsetX);

    // Stream delegates. The first delegate of a stream subscribes it and returns the
    // subscription's result; a delegate is listed only once its stream is subscribed. Later
    // ones return 0. The same delegate may be registered several times and is then called as
    // often; each unregistration removes one entry, and the last one ends the subscription
    // (from inside gazeDataUpdated: right after the processing call that runs it).
    irvos_error_t registerGazeDataDelegate(const std::shared_ptr<GazeDataDelegate>& delegate);
    void unregisterGazeDataDelegate(const std::shared_ptr<GazeDataDelegate>& delegate);
    irvos_error_t registerGazePointDelegate(const std::shared_ptr<GazePointDelegate>& delegate);
    void unregisterGazePointDelegate(const std::shared_ptr<GazePointDelegate>& delegate);
    irvos_error_t registerGazeOriginDelegate(const std::shared_ptr<GazeOriginDelegate>& delegate);
    void unregisterGazeOriginDelegate(const std::shared_ptr<GazeOriginDelegate>& delegate);
    irvos_error_t registerEyePositionNormalizedDelegate(const std::shared_ptr<EyePositionNormalizedDelegate>& delegate);
    void unregisterEyePositionNormalizedDelegate(const std::shared_ptr<EyePositionNormalizedDelegate>& delegate);

    // Told about losses and recoveries only, never at registration.
    void registerConnectionStateDelegate(const std::shared_ptr<ConnectionStateDelegate>& delegate);
    void unregisterConnectionStateDelegate(const std::shared_ptr<ConnectionStateDelegate>& delegate);

private:
    // Only create() makes objects, always held by std::shared_ptr.
    class Passkey {
        explicit Passkey() = default;
        friend class VeyraDevice;
    };

public:
    VeyraDevice(Passkey, std::shared_ptr<VeyraApi> api, std::string url);

private:
    template <typename Delegate>
    using DelegateList = std::vector<std::shared_ptr<Delegate>>;

    // One stream as the delegate operations see it: its list, its subscription, and whether
    // that subscription is to end after the current processing call (see unregisterDelegate).
    template <typename Delegate>
    struct Stream {
        DelegateList<Delegate> VeyraDevice::*list;
        bool VeyraDevice::*unsubscribeAfterProcessing;
        irvos_error_t (*subscribe)(VeyraDevice&);
        irvos_error_t (*unsubscribe)(VeyraDevice&);
    };

    template <typename Delegate>
    irvos_error_t registerDelegate(const Stream<Delegate>& stream, const std::shared_ptr<Delegate>& delegate);
    template <typename Delegate>
    void unregisterDelegate(const Stream<Delegate>& stream, const std::shared_ptr<Delegate>& delegate);
    // Ends the subscriptions whose last delegate went while the processing call ran; the loop
    // calls it after each processing call.
    void finishUnsubscriptions();
    template <typename Delegate>
    void finishUnsubscription(const Stream<Delegate>& stream);
    // Whether this thread is inside this device's processing call, handing out gaze data.
    bool insideProcessing() const;
    // The delegates a notification calls: the list as it is when the notification starts.
    template <typename Delegate>
    DelegateList<Delegate> snapshot(DelegateList<Delegate> VeyraDevice::*list) const;

    static const Stream<GazeDataDelegate> kGazeDataStream;
    static const Stream<GazePointDelegate> kGazePointStream;
    static const Stream<GazeOriginDelegate> kGazeOriginStream;
    static const Stream<EyePositionNormalizedDelegate> kEyePositionNormalizedStream;

    // The stream callbacks handed to the client interface, with the device as user data. They
    // run on the loop thread inside irvos_device_process_callbacks.
    static void gazeDataCallback(const irvos_gaze_data_t* data, void* device);
    static void gazeCallback(const irvos_gaze_point_t* point, void* device);
    static void gazeOriginCallback(const irvos_gaze_origin_t* origin, void* device);
    static void eyePositionNormalizedCallback(const irvos_eye_position_normalized_t* position, void* device);

    void notifyGazeDataDelegates(const irvos_gaze_data_t* data);
    void notifyGazePointDelegates(int64_t timestamp, bool valid, float x, float y);
    void notifyGazeOriginDelegates(VeyraEye left, VeyraEye right, int64_t timestamp);
    void notifyEyePositionNormalizedDelegates(VeyraEye left, VeyraEye right, int64_t timestamp);
    void notifyConnectionStateDelegates(bool isConnected);

    // The processing loop (kit/veyra_device_loop.cpp).
    void startProcessingCallbacks();
    static void processCallbacks(std::weak_ptr<VeyraDevice> device,
                                 std::shared_ptr<irvos::kit::internal::LoopControl> control);
    bool processOnce();
    void connectionRestored();

    // Serialises registrations and unregistrations; held across the subscribe and unsubscribe
    // calls, so it is taken before the client interface's device locks. Never taken by a
    // notification.
    std::mutex registrationMutex_;
    // Guards the five lists and the four flags; held only to change or copy them, never across
    // a call out.
    mutable std::mutex listMutex_;
    DelegateList<GazeDataDelegate> gazeDataDelegates_;
    DelegateList<GazePointDelegate> gazePointDelegates_;
    DelegateList<GazeOriginDelegate> gazeOriginDelegates_;
    DelegateList<EyePositionNormalizedDelegate> eyePositionNormalizedDelegates_;
    DelegateList<ConnectionStateDelegate> connectionStateDelegates_;
    bool gazeDataUnsubscribeAfterProcessing_ = false;
    bool gazePointUnsubscribeAfterProcessing_ = false;
    bool gazeOriginUnsubscribeAfterProcessing_ = false;
    bool eyePositionNormalizedUnsubscribeAfterProcessing_ = false;

    // "com.irvos.callbacks". Held by pointer so that this header, which applications include,
    // needs nothing of the library's internal layers.
    std::unique_ptr<irvos::dispatch::Queue> callbackQueue_;
    std::shared_ptr<irvos::kit::internal::LoopControl> loopControl_;
    std::thread loopThread_;

    std::shared_ptr<VeyraApi> api_;
    irvos_device_t* context_ = nullptr;
    std::string url_;
    VeyraDeviceInfo info_;
    bool isConnected_ = false;  // the loop thread's
};
