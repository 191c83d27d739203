// The internal layer's search, version and subscription functions: the library started (16), the
// tracker and pointers given (10), the handle one this run made (10); then the work.
#include "research/internal/boundary.h"
#include "research/internal/clock.h"
#include "research/internal/eyetracker_cache.h"
#include "research/internal/gaze_data.h"
#include "research/internal/library.h"
#include "research/internal/status.h"
#include "research/internal/stream_errors.h"
#include "research/internal/time_synchronization.h"
#include "research/qalvo.h"

namespace {

// A search made sooner than this after the library's start waits out the rest. The search thread
// polls three browsers at 100 ms each and then pauses 500 ms, so about two rounds fit into it.
constexpr int64_t kSearchSettleMs = 2000;
// In the order major, minor, revision, build, the same order in which the client runtime's version
// is filled in below.
constexpr IrvosResearchSDKVersion kVersion{1, 5, 0, 28};

// 16, 10 or 0; `acting` the object the handle acts on.
IrvosResearchStatus check_eyetracker(IrvosResearchEyeTracker eyetracker, QalvoEyeTracker** acting,
                                     bool pointers_given) {
    // Checked before the handle, so a null handle given before the start answers 16 and not 10.
    if (!library_is_started()) {
        return QALVO_STATUS_NOT_INITIALIZED;
    }
    // `pointers_given` is the caller's own null check, folded in here so that each function keeps
    // the same order of answers.
    if (eyetracker == nullptr || !pointers_given) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    *acting = eyetrackercache_resolve(eyetracker);
    // A handle that the cache does not resolve counts as a bad parameter. `acting` is then null
    // and must not be used.
    return *acting != nullptr ? QALVO_STATUS_OK : QALVO_STATUS_INVALID_PARAMETER;
}

// With a key the subscription owns the user data from the call on: any failure before the
// registry took it releases it here.
IrvosResearchStatus release_on_failure(IrvosResearchStatus status, void* user_data, const QalvoCallbackKey* key) {
    // The key, its release function and the user data must all be there: a key without a release
    // function, or null user data, gives nothing to release.
    if (status != QALVO_STATUS_OK && key != nullptr && key->release != nullptr && user_data != nullptr) {
        key->release(user_data);
    }
    // The status passes through unchanged, so the caller still learns why the subscription failed.
    return status;
}

// Shared by the two gaze streams, with the stream's own subscribe function passed in.
// `handed_over` records how far the call came, because it decides who releases the user data after
// a failure: this function up to the handover, the stream after it.
template <typename Callback, typename Subscribe>
IrvosResearchStatus subscribe_full(IrvosResearchEyeTracker eyetracker, Callback callback, void* user_data,
                                   const QalvoCallbackKey* key, Subscribe subscribe) {
    bool handed_over = false;
    const IrvosResearchStatus status = at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked =
            check_eyetracker(eyetracker, &acting, callback != nullptr);
        // Leaves with `handed_over` still false, so the user data is released below.
        if (checked != QALVO_STATUS_OK) {
            return checked;
        }
        // Set before the call and not after it: from here the stream answers for the user data
        // even if it returns a failure. Releasing it here as well would free it twice.
        handed_over = true;
        return subscribe(acting, callback, user_data, key);
    });
    return handed_over ? status : release_on_failure(status, user_data, key);
}

}  // namespace

extern "C" {

// Blocks the calling thread while the first search settles, then answers from the tracker cache.
// It starts no search of its own. A null array is allowed, a null `count` is not.
IrvosResearchStatus qalvo_find_all_eyetrackers(IrvosResearchEyeTracker* eyetrackers, uint64_t capacity,
                                               uint64_t* count) {
    return at_boundary([&]() -> IrvosResearchStatus {
        if (!library_is_started()) {
            return QALVO_STATUS_NOT_INITIALIZED;
        }
        if (count == nullptr) {
            return QALVO_STATUS_INVALID_PARAMETER;
        }
        // Called 500 ms after the start, this sleeps 1500 ms; called 2000 ms or more after it, it
        // does not sleep at all.
        const int64_t waited = get_time_ms() - library_start_time_ms();
        if (waited < kSearchSettleMs) {
            sleep_ms(kSearchSettleMs - waited);
        }
        size_t found = 0;
        // Without an array the capacity is passed as 0, whatever the caller gave, so the cache is
        // never told of room that does not exist.
        eyetrackercache_get_eyetrackers(eyetrackers, eyetrackers != nullptr ? static_cast<size_t>(capacity) : 0, &found);
        *count = found;
        // Finding no tracker is not an error: the answer is OK with the count the cache gave.
        return QALVO_STATUS_OK;
    });
}

// Works before the library is started, since it only copies a constant. A null pointer is its one
// failure.
IrvosResearchStatus qalvo_get_sdk_version(IrvosResearchSDKVersion* version) {
    if (version == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    *version = kVersion;
    return QALVO_STATUS_OK;
}

// Unlike the version above this one needs a started library and asks the client runtime. A failure
// there comes back as a 200-range status.
IrvosResearchStatus qalvo_get_vy_api_version(IrvosResearchSDKVersion* version) {
    return at_boundary([&]() -> IrvosResearchStatus {
        if (!library_is_started()) {
            return QALVO_STATUS_NOT_INITIALIZED;
        }
        if (version == nullptr) {
            return QALVO_STATUS_INVALID_PARAMETER;
        }
        irvos_version_t client{};
        const IrvosResearchStatus status = convert_vy_error_code(irvos_get_api_version(&client));
        // The caller's record is written only on success; after a failure it keeps its old
        // content.
        if (status == QALVO_STATUS_OK) {
            *version = {client.major, client.minor, client.revision, client.build};
        }
        return status;
    });
}

// The form with a key: the subscription owns `user_data` from this call on, so the caller must not
// free it, not even when the call fails.
IrvosResearchStatus qalvo_subscribe_to_gaze_data_full(IrvosResearchEyeTracker eyetracker, QalvoGazeDataCallback callback,
                                                      void* user_data, const QalvoCallbackKey* key) {
    return subscribe_full(eyetracker, callback, user_data, key, gaze_data_stream_subscribe);
}

// Passes no key, so nothing here releases `user_data` on failure; it stays the caller's.
IrvosResearchStatus qalvo_subscribe_to_gaze_data(IrvosResearchEyeTracker eyetracker, QalvoGazeDataCallback callback,
                                                 void* user_data) {
    return qalvo_subscribe_to_gaze_data_full(eyetracker, callback, user_data, nullptr);
}

// The callback comes as a generic function pointer and not as the type used to subscribe. It is
// passed on as it is, and null answers 10.
IrvosResearchStatus qalvo_unsubscribe_from_gaze_data(IrvosResearchEyeTracker eyetracker, void (*callback)(void)) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = check_eyetracker(eyetracker, &acting, callback != nullptr);
        return checked != QALVO_STATUS_OK ? checked : gaze_data_stream_unsubscribe(acting, callback);
    });
}

// The same ownership rule as for gaze data: with a key, a failure before the handover releases
// `user_data` here.
IrvosResearchStatus qalvo_subscribe_to_hmd_gaze_data_full(IrvosResearchEyeTracker eyetracker,
                                                          QalvoHMDGazeDataCallback callback, void* user_data,
                                                          const QalvoCallbackKey* key) {
    return subscribe_full(eyetracker, callback, user_data, key, hmd_gaze_data_stream_subscribe);
}

IrvosResearchStatus qalvo_subscribe_to_hmd_gaze_data(IrvosResearchEyeTracker eyetracker,
                                                     QalvoHMDGazeDataCallback callback, void* user_data) {
    return qalvo_subscribe_to_hmd_gaze_data_full(eyetracker, callback, user_data, nullptr);
}

IrvosResearchStatus qalvo_unsubscribe_from_hmd_gaze_data(IrvosResearchEyeTracker eyetracker, void (*callback)(void)) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = check_eyetracker(eyetracker, &acting, callback != nullptr);
        return checked != QALVO_STATUS_OK ? checked : hmd_gaze_data_stream_unsubscribe(acting, callback);
    });
}

// This stream has no form with a key, so `user_data` is never released here, whether the call
// succeeds or fails.
IrvosResearchStatus qalvo_subscribe_to_time_synchronization_data(IrvosResearchEyeTracker eyetracker,
                                                                 IrvosResearchTimeSynchronizationDataCallback callback,
                                                                 void* user_data) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = check_eyetracker(eyetracker, &acting, callback != nullptr);
        return checked != QALVO_STATUS_OK ? checked
                                          : time_synchronization_data_stream_subscribe(acting, callback, user_data);
    });
}

IrvosResearchStatus qalvo_unsubscribe_from_time_synchronization_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchTimeSynchronizationDataCallback callback) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = check_eyetracker(eyetracker, &acting, callback != nullptr);
        return checked != QALVO_STATUS_OK ? checked : time_synchronization_data_stream_unsubscribe(acting, callback);
    });
}

// The pointer `user_data` is stored as given and handed to each call of the callback, so it must
// stay valid for as long as the subscription can be called.
IrvosResearchStatus qalvo_subscribe_to_stream_errors(IrvosResearchEyeTracker eyetracker,
                                                     IrvosResearchStreamErrorCallback callback, void* user_data) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = check_eyetracker(eyetracker, &acting, callback != nullptr);
        return checked != QALVO_STATUS_OK ? checked : add_stream_error_callback(acting, callback, user_data);
    });
}

// May block: the removal waits for a call of this callback that is running on another thread,
// unless waiting for that thread is ruled out.
IrvosResearchStatus qalvo_unsubscribe_from_stream_errors(IrvosResearchEyeTracker eyetracker,
                                                         IrvosResearchStreamErrorCallback callback) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = check_eyetracker(eyetracker, &acting, callback != nullptr);
        return checked != QALVO_STATUS_OK ? checked : remove_stream_error_callback(acting, callback);
    });
}

}  // extern "C"
