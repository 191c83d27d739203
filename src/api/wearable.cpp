// The wearable family: the data stream of head-mounted trackers and their lens configuration.
#include "src/api/irvos_wearable.h"

#include "src/api/internal/source.h"
#include "src/api/internal/subscription_frame.h"
#include "src/core/capabilities.h"

using irvos::api::Here;
using irvos::api::kWearableSource;
using irvos::api::locked;
using irvos::api::refusal;
using irvos::api::StreamEntry;
using irvos::core::CallbackSlots;

namespace {

// Connects the public wearable calls to the tracker's stream and lens operations. Subscribing and
// unsubscribing go through the shared stream helpers with the wearable slot and the kWearable
// entry. The lens calls first check their arguments, then run the tracker operation inside
// locked() and translate its answer with lens_answer. Lens positions are copied between the public
// and the tracker's structure; this assertion stops the build if their sizes drift apart, for
// instance when one of them gains a field.
static_assert(sizeof(irvos_lens_configuration_t) == sizeof(tracker_lens_configuration_t));

// Pairs the tracker's start and stop operations for this stream; subscribe and unsubscribe must
// use the same entry so that one undoes the other.
constexpr StreamEntry kWearable{irvos::api::kTrackerStream<tracker_wearable_start, tracker_wearable_stop>,
                                irvos::api::kOwnTableAnswers, VYSP_STREAM_WEARABLE};

// Handed to subscribe_stream as the check for this stream. A tracker that does not list it gets
// the subscription refused through fail() with not supported.
irvos_error_t wearable_listed(irvos_device_t* device, const Here& here) {
    if (supports_stream(device, TRACKER_STREAM_ID_WEARABLE) != 0) return IRVOS_ERROR_NO_ERROR;
    return irvos::api::fail(device, here, IRVOS_ERROR_NOT_SUPPORTED);
}

// The lens operations' reading of the tracker's answers.
irvos_error_t lens_answer(tracker_error_t answer) {
    // A silent firmware is reported like a lost connection. Answers without a case of their own
    // become an internal error, so a new tracker error needs a case here if callers are to tell it
    // apart.
    switch (answer) {
        case TRACKER_ERROR_NO_ERROR: return IRVOS_ERROR_NO_ERROR;
        case TRACKER_ERROR_NOT_SUPPORTED: return IRVOS_ERROR_NOT_SUPPORTED;
        case TRACKER_ERROR_CONNECTION_FAILED:
        case TRACKER_ERROR_FIRMWARE_NO_RESPONSE: return IRVOS_ERROR_CONNECTION_FAILED;
        default: return IRVOS_ERROR_INTERNAL;
    }
}

// The array references fix the length at three, so passing an array of another size does not
// compile. The sources come first and the targets last, which lets the same function serve both
// reading and writing.
void copy_lenses(const float (&lens_1)[3], const float (&lens_2)[3], float (&to_lens_1)[3], float (&to_lens_2)[3]) {
    for (int axis = 0; axis < 3; ++axis) {
        to_lens_1[axis] = lens_1[axis];
        to_lens_2[axis] = lens_2[axis];
    }
}

}  // namespace

extern "C" irvos_error_t irvos_wearable_data_subscribe(irvos_device_t* device, irvos_wearable_data_callback_t callback,
                                                       void* user_data) {
    return irvos::api::subscribe_stream(device, &CallbackSlots::wearable, callback, user_data, kWearable,
                                        IRVOS_HERE(kWearableSource), false, wearable_listed);
}

extern "C" irvos_error_t irvos_wearable_data_unsubscribe(irvos_device_t* device) {
    return irvos::api::unsubscribe_stream(device, &CallbackSlots::wearable, kWearable, IRVOS_HERE(kWearableSource));
}

extern "C" irvos_error_t irvos_get_lens_configuration(irvos_device_t* device, irvos_lens_configuration_t* configuration) {
    const Here here = IRVOS_HERE(kWearableSource);
    // Checked before locked(), which runs the body that uses device and configuration without
    // testing them again.
    if (const irvos_error_t refused = refusal(device, here, configuration); refused != IRVOS_ERROR_NO_ERROR) {
        return refused;
    }
    return locked(device, here, [&] {
        tracker_lens_configuration_t read{};
        const irvos_error_t result = lens_answer(tracker_get_lens_configuration(device->tracker, &read));
        // The caller's structure is written only on success; after a failure it keeps what it held
        // before.
        if (result == IRVOS_ERROR_NO_ERROR) {
            copy_lenses(read.lens_1_xyz, read.lens_2_xyz, configuration->lens_1_xyz, configuration->lens_2_xyz);
        }
        return result;
    });
}

extern "C" irvos_error_t irvos_set_lens_configuration(irvos_device_t* device,
                                                      const irvos_lens_configuration_t* configuration) {
    const Here here = IRVOS_HERE(kWearableSource);
    if (const irvos_error_t refused = refusal(device, here, configuration); refused != IRVOS_ERROR_NO_ERROR) {
        return refused;
    }
    return locked(device, here, [&] {
        // Built as a separate tracker structure, so the caller's const configuration is only read.
        tracker_lens_configuration_t sent{};
        copy_lenses(configuration->lens_1_xyz, configuration->lens_2_xyz, sent.lens_1_xyz, sent.lens_2_xyz);
        return lens_answer(tracker_set_lens_configuration(device->tracker, &sent));
    });
}

// A tracker that does not know the question cannot have its lenses written.
extern "C" irvos_error_t irvos_lens_configuration_writable(irvos_device_t* device, irvos_supported_t* writable) {
    const Here here = IRVOS_HERE(kWearableSource);
    if (const irvos_error_t refused = refusal(device, here, writable); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return locked(device, here, [&] {
        uint32_t answer = 0;
        const tracker_error_t asked = tracker_lens_configuration_writable(device->tracker, &answer);
        if (asked == TRACKER_ERROR_NOT_SUPPORTED) answer = 0;
        // Not supported is turned into success with the answer 0, while other failures go through
        // lens_answer and leave *writable untouched. A tracker answering 1 yields 1; one answering
        // 2 yields 0.
        const irvos_error_t result = asked == TRACKER_ERROR_NOT_SUPPORTED ? IRVOS_ERROR_NO_ERROR : lens_answer(asked);
        if (result == IRVOS_ERROR_NO_ERROR) *writable = answer == 1 ? 1 : 0;
        return result;
    });
}
