// The delegates a VeyraDevice hands its data to. An application derives from one, registers a
// std::shared_ptr to it on the device (the device holds it until it is unregistered) and is
// called:
// - gazePointUpdated, gazeOriginUpdated, eyePositionNormalizedUpdated: on the device's serial
//   queue "com.irvos.callbacks", one sample at a time, in the order the samples arrived;
// - gazeDataUpdated and connectionStateChanged: on the device's processing thread.
//   gazeDataUpdated runs inside the client interface's delivery, where every call into the
//   interface answers IRVOS_ERROR_CALLBACK_IN_PROGRESS; do not register or unregister
//   delegates from inside it either. The record is lent for the call: copy what you keep.
// A delegate is identified by its object: unregistering takes the very object registered.
// Time stamps are microseconds on the system clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

typedef struct irvos_gaze_data_t irvos_gaze_data_t;

// x, y, z of one eye; absent when that eye was not valid.
using VeyraEye = std::optional<std::array<float, 3>>;

class GazePointDelegate {
public:
    virtual ~GazePointDelegate() = default;
    // The gaze point normalized to the display; a sample that is not valid still arrives.
    virtual void gazePointUpdated(int64_t timestamp, bool valid, float x, float y) = 0;
};

class GazeOriginDelegate {
public:
    virtual ~GazeOriginDelegate() = default;
    // Each eye's gaze origin in millimetres.
    virtual void gazeOriginUpdated(const VeyraEye& left, const VeyraEye& right, int64_t timestamp) = 0;
};

class EyePositionNormalizedDelegate {
public:
    virtual ~EyePositionNormalizedDelegate() = default;
    // Each eye's position normalized to the track box.
    virtual void eyePositionNormalizedUpdated(const VeyraEye& left, const VeyraEye& right, int64_t timestamp) = 0;
};

class GazeDataDelegate {
public:
    virtual ~GazeDataDelegate() = default;
    virtual void gazeDataUpdated(const irvos_gaze_data_t* data) = 0;
};

class ConnectionStateDelegate {
public:
    virtual ~ConnectionStateDelegate() = default;
    // Called once per change: false when the tracker is lost, true when it is back.
    virtual void connectionStateChanged(bool isConnected) = 0;
};
