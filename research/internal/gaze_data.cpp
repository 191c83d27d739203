// The gaze and head-mounted gaze data streams.
#include "research/internal/gaze_data.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>

#include "research/internal/eyetracker.h"
#include "research/internal/logging.h"
#include "research/internal/modules.h"
#include "research/internal/no_destructor.h"
#include "research/internal/status.h"
#include "research/internal/stream_errors.h"
#include "research/internal/stream_registry.h"
#include "research/internal/subscriptions.h"
#include "research/internal/time_synchronization.h"

using irvos::research::NoDestructor;

// The layouts are a file format of their own: every offset is fixed.
static_assert(sizeof(QalvoGazeEye) == 60);
// The pupil and both validity fields are 4 bytes each, so a 60-byte eye has no gaps: 8 + 12 + 4 +
// 4 + 4 + 12 + 12 + 4.
static_assert(offsetof(QalvoGazeEye, gaze_point_on_display_area) == 0);
static_assert(offsetof(QalvoGazeEye, gaze_point_in_user_coordinates) == 8);
static_assert(offsetof(QalvoGazeEye, gaze_point_validity) == 20);
static_assert(offsetof(QalvoGazeEye, pupil_diameter) == 24);
static_assert(offsetof(QalvoGazeEye, pupil_validity) == 28);
static_assert(offsetof(QalvoGazeEye, gaze_origin_in_user_coordinates) == 32);
static_assert(offsetof(QalvoGazeEye, gaze_origin_in_track_box_coordinates) == 44);
static_assert(offsetof(QalvoGazeEye, gaze_origin_validity) == 56);
// Two 8-byte time stamps and then two 60-byte eyes: 16 + 2 * 60 = 136, which puts the right eye at
// 16 + 60 = 76.
static_assert(sizeof(QalvoGazeData) == 136);
static_assert(offsetof(QalvoGazeData, device_time_stamp) == 0);
static_assert(offsetof(QalvoGazeData, system_time_stamp) == 8);
static_assert(offsetof(QalvoGazeData, left_eye) == 16);
static_assert(offsetof(QalvoGazeData, right_eye) == 76);
static_assert(sizeof(IrvosResearchGazeEye) == 60);
static_assert(offsetof(IrvosResearchGazeEye, gaze_point_on_display_area) == 0);
static_assert(offsetof(IrvosResearchGazeEye, gaze_point_in_user_coordinates) == 8);
static_assert(offsetof(IrvosResearchGazeEye, gaze_point_validity) == 20);
static_assert(offsetof(IrvosResearchGazeEye, pupil_diameter) == 24);
static_assert(offsetof(IrvosResearchGazeEye, pupil_validity) == 28);
static_assert(offsetof(IrvosResearchGazeEye, gaze_origin_in_user_coordinates) == 32);
static_assert(offsetof(IrvosResearchGazeEye, gaze_origin_in_track_box_coordinates) == 44);
static_assert(offsetof(IrvosResearchGazeEye, gaze_origin_validity) == 56);
// The public sample has the same size but starts with the eyes, so the time stamps begin at 2 * 60
// = 120.
static_assert(sizeof(IrvosResearchGazeData) == 136);
static_assert(offsetof(IrvosResearchGazeData, left_eye) == 0);
static_assert(offsetof(IrvosResearchGazeData, right_eye) == 60);
static_assert(offsetof(IrvosResearchGazeData, device_time_stamp) == 120);
static_assert(offsetof(IrvosResearchGazeData, system_time_stamp) == 128);

static_assert(sizeof(QalvoHMDGazeEye) == 52);
static_assert(offsetof(QalvoHMDGazeEye, point_2) == 0);
static_assert(offsetof(QalvoHMDGazeEye, point_2_validity) == 12);
static_assert(offsetof(QalvoHMDGazeEye, point_1) == 16);
static_assert(offsetof(QalvoHMDGazeEye, point_1_validity) == 28);
static_assert(offsetof(QalvoHMDGazeEye, value) == 32);
static_assert(offsetof(QalvoHMDGazeEye, value_validity) == 36);
static_assert(offsetof(QalvoHMDGazeEye, position) == 40);
static_assert(offsetof(QalvoHMDGazeEye, position_validity) == 48);
// Here too the time stamps come first: 16 + 2 * 52 = 120, with the right eye at 16 + 52 = 68.
static_assert(sizeof(QalvoHMDGazeData) == 120);
static_assert(offsetof(QalvoHMDGazeData, device_time_stamp) == 0);
static_assert(offsetof(QalvoHMDGazeData, system_time_stamp) == 8);
static_assert(offsetof(QalvoHMDGazeData, left_eye) == 16);
static_assert(offsetof(QalvoHMDGazeData, right_eye) == 68);
// The public HMD eye is also 52 bytes, but value sits at 16 and point_1 at 24, where
// QalvoHMDGazeEye has point_1 at 16 and value at 32. Equal sizes therefore do not allow a byte
// copy between the two.
static_assert(sizeof(IrvosResearchHMDGazeEye) == 52);
static_assert(offsetof(IrvosResearchHMDGazeEye, point_2) == 0);
static_assert(offsetof(IrvosResearchHMDGazeEye, point_2_validity) == 12);
static_assert(offsetof(IrvosResearchHMDGazeEye, value) == 16);
static_assert(offsetof(IrvosResearchHMDGazeEye, value_validity) == 20);
static_assert(offsetof(IrvosResearchHMDGazeEye, point_1) == 24);
static_assert(offsetof(IrvosResearchHMDGazeEye, point_1_validity) == 36);
static_assert(offsetof(IrvosResearchHMDGazeEye, position) == 40);
static_assert(offsetof(IrvosResearchHMDGazeEye, position_validity) == 48);
static_assert(sizeof(IrvosResearchHMDGazeData) == 120);
static_assert(offsetof(IrvosResearchHMDGazeData, left_eye) == 0);
static_assert(offsetof(IrvosResearchHMDGazeData, right_eye) == 52);
static_assert(offsetof(IrvosResearchHMDGazeData, device_time_stamp) == 104);
static_assert(offsetof(IrvosResearchHMDGazeData, system_time_stamp) == 112);

namespace {

// A quiet NaN with this exact bit pattern, whatever the client runtime delivered.
const float kNaN = std::bit_cast<float>(0x7FC00000u);

// `count` floats from `from`, or NaN when the group is not valid.
void copy_group(int32_t validity, const float* from, float* to, size_t count) {
    // Only a validity of exactly 1 lets the numbers through; 0, 2 or a negative code turns the
    // whole group into NaN, so a group is never half filled.
    for (size_t i = 0; i < count; ++i) {
        to[i] = validity == 1 ? from[i] : kNaN;
    }
}

// The array reference accepts exactly two floats, so a three-float group passed here by mistake
// does not compile. The same holds for point3 with three.
void point2(int32_t validity, const float (&from)[2], IrvosResearchPoint2D* to) {
    float values[2];
    copy_group(validity, from, values, 2);
    *to = {values[0], values[1]};
}

void point3(int32_t validity, const float (&from)[3], IrvosResearchPoint3D* to) {
    float values[3];
    copy_group(validity, from, values, 3);
    *to = {values[0], values[1], values[2]};
}

// The single-value form of copy_group, with the same rule that only 1 is valid.
float scalar(int32_t validity, float value) { return validity == 1 ? value : kNaN; }

// Three validity codes govern five values: the gaze point code covers both gaze points, the origin
// code covers both origins, and the pupil has its own. The codes are copied unchanged, so a reader
// still sees why a value is NaN. With gaze point validity 1 and eye scalar validity 0, both gaze
// points are kept and only the pupil diameter becomes NaN.
void gaze_eye(const irvos_gaze_data_eye_t& from, QalvoGazeEye* to) {
    to->gaze_point_validity = from.gaze_point_validity;
    point2(from.gaze_point_validity, from.gaze_point_on_display_normalized_xy, &to->gaze_point_on_display_area);
    point3(from.gaze_point_validity, from.gaze_point_xyz, &to->gaze_point_in_user_coordinates);
    to->pupil_validity = from.eye_scalar_validity;
    to->pupil_diameter = scalar(from.eye_scalar_validity, from.eye_scalar);
    to->gaze_origin_validity = from.gaze_origin_validity;
    point3(from.gaze_origin_validity, from.gaze_origin_xyz, &to->gaze_origin_in_user_coordinates);
    point3(from.gaze_origin_validity, from.eye_position_normalized_xyz, &to->gaze_origin_in_track_box_coordinates);
}

// Each of the four groups has its own validity code, so one group can be NaN while the others hold
// numbers. The codes themselves are passed on as received.
void hmd_eye(const irvos_wearable_eye_t& from, QalvoHMDGazeEye* to) {
    to->point_1_validity = from.point_1_validity;
    point3(from.point_1_validity, from.point_1_xyz, &to->point_1);
    to->point_2_validity = from.point_2_validity;
    point3(from.point_2_validity, from.point_2_xyz, &to->point_2);
    to->value_validity = from.value_1_validity;
    to->value = scalar(from.value_1_validity, from.value_1);
    to->position_validity = from.position_validity;
    point2(from.position_validity, from.position_xy, &to->position);
}

// Copies field by field because the two structs order their fields differently. A block copy like
// the one for gaze eyes would put the first float of point_1 into value. NaN groups arrive already
// filled in by hmd_eye and are not checked again.
void hmd_eye_to_public(const QalvoHMDGazeEye& from, IrvosResearchHMDGazeEye* to) {
    to->point_2 = from.point_2;
    to->point_2_validity = from.point_2_validity;
    to->value = from.value;
    to->value_validity = from.value_validity;
    to->point_1 = from.point_1;
    to->point_1_validity = from.point_1_validity;
    to->position = from.position;
    to->position_validity = from.position_validity;
}

// One stream kind: its registry, its client runtime calls and its messages.
struct GazeKind {
    // Subscribing, looking up a callback id, delivering and releasing must all use the registry of
    // the same kind.
    StreamRegistry registry;
};
// Two separate registries, so a gaze callback id is looked up only among gaze subscriptions and an
// HMD id only among HMD ones.
NoDestructor<GazeKind> gaze_kind;
NoDestructor<GazeKind> hmd_kind;

// Sample must be the type that the registry's callbacks take: QalvoGazeData for gaze_kind and
// QalvoHMDGazeData for hmd_kind. The registry stores callbacks under one general function type, so
// the compiler cannot catch a mismatch here.
template <typename Sample>
void deliver(StreamRegistry& registry, int32_t callback_id, Sample* sample) {
    // The lambda refers to the sample pointer by reference and is good only while this call runs.
    stream_deliver(registry, callback_id, [&](stream_callback_t callback, void* user_data) {
        // Undoes the cast made in the public subscribe functions; a function pointer may only be
        // called through its real type.
        reinterpret_cast<void (*)(Sample*, void*)>(callback)(sample, user_data);
    });
}

// Decides whether a sample goes on, and hands back the tracker whose clock converts its time
// stamp. A template because both client sample types carry the same two time stamp fields. The
// tracker is also set when a sample is refused for its order, so callers must go by the return
// value and not by the pointer.
template <typename ClientSample>
bool accept_sample(StreamRegistry& registry, int32_t callback_id, const ClientSample& client,
                   QalvoEyeTracker** eyetracker) {
    *eyetracker = stream_get_callback_eyetracker(registry, callback_id);
    // Without a tracker there is no clock to convert with, so the sample is dropped before its
    // time stamps are compared.
    if (*eyetracker == nullptr) {
        return false;
    }
    // The order check works on the client runtime's own stamps, before conversion, and on state
    // kept under the callback id since the subscribe function ran. Any result other than 0 drops
    // the sample.
    return time_synchronization_gaze_time_stamps_are_in_wrong_order(callback_id, client.timestamp_tracker_us,
                                                                    client.timestamp_system_us) == 0;
}

// Called by the client runtime for each gaze sample. The sample is filtered, converted to the
// research layout, given its final system time stamp and then queued with its callback id for
// delivery.
void on_gaze_data(const irvos_gaze_data_t* client, void* user_data) {
    // The user data is the id itself and not a pointer to an object, so nothing has to be kept
    // alive for the client runtime. id_as_user_data does the reverse.
    const auto callback_id = static_cast<int32_t>(reinterpret_cast<intptr_t>(user_data));
    QalvoEyeTracker* eyetracker = nullptr;
    if (!accept_sample(gaze_kind->registry, callback_id, *client, &eyetracker)) {
        return;
    }
    QalvoGazeData sample;
    gaze_data_from_client(*client, &sample);
    // Must follow gaze_data_from_client, which fills this field with the client's unconverted
    // stamp and would overwrite the result.
    sample.system_time_stamp = time_synchronization_calculate_system_time_stamp(
        eyetracker, client->timestamp_tracker_us, client->timestamp_system_us);
    // The closure owns a copy of the sample, since the local one ends with this function. It is
    // mutable because deliver takes a pointer to a non-const sample. Only the id is captured, so
    // the callback is looked up at delivery and not now.
    deliver_after_processing([callback_id, sample]() mutable { deliver(gaze_kind->registry, callback_id, &sample); });
}

// The same path as on_gaze_data, with the HMD registry, conversion and sample type; a change to
// the order of steps in one belongs in the other as well.
void on_hmd_gaze_data(const irvos_wearable_data_t* client, void* user_data) {
    const auto callback_id = static_cast<int32_t>(reinterpret_cast<intptr_t>(user_data));
    QalvoEyeTracker* eyetracker = nullptr;
    if (!accept_sample(hmd_kind->registry, callback_id, *client, &eyetracker)) {
        return;
    }
    QalvoHMDGazeData sample;
    hmd_gaze_data_from_client(*client, &sample);
    // Replaces the unconverted stamp that hmd_gaze_data_from_client has just written.
    sample.system_time_stamp = time_synchronization_calculate_system_time_stamp(
        eyetracker, client->timestamp_tracker_us, client->timestamp_system_us);
    deliver_after_processing([callback_id, sample]() mutable { deliver(hmd_kind->registry, callback_id, &sample); });
}

// Goes through intptr_t so that the integer has pointer width before the cast. Id 7 becomes a
// pointer with the value 7, which must never be dereferenced, and the sample callbacks turn it
// back into 7.
void* id_as_user_data(int32_t callback_id) { return reinterpret_cast<void*>(static_cast<intptr_t>(callback_id)); }

// The format needs exactly three %s, in the order address, serial number, status text. The strings
// behind both c_str calls are temporaries that live until log_message returns.
void log_failure(const char* format, QalvoEyeTracker* eyetracker, IrvosResearchStatus status) {
    log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, format, eyetracker_get_address(eyetracker).c_str(),
                eyetracker_get_serial_number(eyetracker).c_str(), convert_status_to_string(status));
}

// Handed to the stream registry as the function that starts the client stream. A failure is
// logged, reported as a stream error and also returned to the caller.
IrvosResearchStatus gaze_subscribe(QalvoEyeTracker* eyetracker, irvos_device_t** device, int32_t callback_id) {
    // Done before the client runtime is asked, because samples may arrive as soon as the
    // subscription exists and accept_sample needs the entry for this id.
    time_synchronization_gaze_time_stamps_add(callback_id, eyetracker);
    const IrvosResearchStatus status =
        convert_vy_error_code(irvos_gaze_data_subscribe(*device, on_gaze_data, id_as_user_data(callback_id)));
    if (status != QALVO_STATUS_OK) {
        log_failure("Failed to subscribe to gaze data for eye tracker %s (%s) Error: %s", eyetracker, status);
        report_stream_error(eyetracker, status, IRVOS_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_GAZE_DATA,
                            "Failed to subscribe to gaze data.");
    }
    return status;
}

// The client runtime is told only the device; the callback id serves to drop the time stamp state.
// A failure here is logged and returned, but unlike a failed subscribe it is not reported as a
// stream error.
IrvosResearchStatus gaze_unsubscribe(QalvoEyeTracker* eyetracker, irvos_device_t** device, int32_t callback_id) {
    time_synchronization_gaze_time_stamps_remove(callback_id);
    const IrvosResearchStatus status = convert_vy_error_code(irvos_gaze_data_unsubscribe(*device));
    if (status != QALVO_STATUS_OK) {
        log_failure("Failed to unsubscribe from gaze data for eye tracker %s (%s) Error: %s", eyetracker, status);
    }
    return status;
}

// A release function receives nothing but the id, so each kind needs its own one that names its
// registry.
void gaze_release(int32_t callback_id) { stream_data_remove(gaze_kind->registry, callback_id); }

// The HMD counterpart of gaze_subscribe: time stamp state first, then the client subscription,
// with failures reported under the HMD error source.
IrvosResearchStatus hmd_subscribe(QalvoEyeTracker* eyetracker, irvos_device_t** device, int32_t callback_id) {
    time_synchronization_gaze_time_stamps_add(callback_id, eyetracker);
    const IrvosResearchStatus status =
        convert_vy_error_code(irvos_wearable_data_subscribe(*device, on_hmd_gaze_data, id_as_user_data(callback_id)));
    if (status != QALVO_STATUS_OK) {
        log_failure("Failed to subscribe to HMD gaze data for eye tracker %s (%s) Error: %s", eyetracker, status);
        report_stream_error(eyetracker, status, IRVOS_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_HMD_GAZE_DATA,
                            "Failed to subscribe to HMD gaze data.");
    }
    return status;
}

// Follows gaze_unsubscribe step by step; here too a failure is only logged and returned.
IrvosResearchStatus hmd_unsubscribe(QalvoEyeTracker* eyetracker, irvos_device_t** device, int32_t callback_id) {
    time_synchronization_gaze_time_stamps_remove(callback_id);
    const IrvosResearchStatus status = convert_vy_error_code(irvos_wearable_data_unsubscribe(*device));
    if (status != QALVO_STATUS_OK) {
        log_failure("Failed to unsubscribe from HMD gaze data for eye tracker %s (%s) Error: %s", eyetracker, status);
    }
    return status;
}

void hmd_release(int32_t callback_id) { stream_data_remove(hmd_kind->registry, callback_id); }

// Shared by both kinds. Without a key the callback itself is registered. With a key, key->key
// takes the callback's place in the registry and the real callback travels in the meta data, next
// to the release function and its context.
IrvosResearchStatus subscribe(StreamRegistry& registry, QalvoEyeTracker* eyetracker, stream_callback_t callback,
                              void* user_data, const QalvoCallbackKey* key, stream_subscribe_function_t subscribe_fn,
                              stream_subscribe_function_t unsubscribe_fn, stream_release_function_t release_fn) {
    if (key == nullptr) {
        return stream_subscription_add(registry, eyetracker, callback, subscribe_fn, unsubscribe_fn, release_fn,
                                       user_data);
    }
    // A release function needs a context to go with it, so this pair is refused before anything is
    // allocated. Null user data without a release function is accepted.
    if (user_data == nullptr && key->release != nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    auto meta = std::make_unique<StreamMetaData>();
    meta->deliver = callback;
    meta->release = key->release;
    meta->context = user_data;
    // This is unique_ptr's release, not the release field: ownership goes to the registry call,
    // and nothing is deleted here whatever status comes back.
    return stream_subscription_add_with_meta_data(registry, eyetracker, key->key, subscribe_fn, unsubscribe_fn,
                                                  release_fn, user_data, meta.release());
}

}  // namespace

void gaze_data_from_client(const irvos_gaze_data_t& client, QalvoGazeData* sample) {
    sample->device_time_stamp = client.timestamp_tracker_us;
    // The client's own stamp, unconverted; on_gaze_data writes the tracker clock's result over it.
    sample->system_time_stamp = client.timestamp_system_us;
    gaze_eye(client.left, &sample->left_eye);
    gaze_eye(client.right, &sample->right_eye);
}

void hmd_gaze_data_from_client(const irvos_wearable_data_t& client, QalvoHMDGazeData* sample) {
    sample->device_time_stamp = client.timestamp_tracker_us;
    // Unconverted as well, until on_hmd_gaze_data replaces it.
    sample->system_time_stamp = client.timestamp_system_us;
    hmd_eye(client.left, &sample->left_eye);
    hmd_eye(client.right, &sample->right_eye);
}

void gaze_data_to_public(const QalvoGazeData& sample, IrvosResearchGazeData* data) {
    // The same bytes with the two time stamps moved from the front to the end.
    static_assert(sizeof(QalvoGazeEye) == sizeof(IrvosResearchGazeEye));
    // A byte copy between two different types works because the assertions above pin each field to
    // the same offset in both. A field moved in one struct must move in the other too.
    std::memcpy(&data->left_eye, &sample.left_eye, sizeof data->left_eye);
    std::memcpy(&data->right_eye, &sample.right_eye, sizeof data->right_eye);
    data->device_time_stamp = sample.device_time_stamp;
    data->system_time_stamp = sample.system_time_stamp;
}

// Only the eyes need a field-wise copy; both time stamps move to the end, as in the gaze layout.
void hmd_gaze_data_to_public(const QalvoHMDGazeData& sample, IrvosResearchHMDGazeData* data) {
    hmd_eye_to_public(sample.left_eye, &data->left_eye);
    hmd_eye_to_public(sample.right_eye, &data->right_eye);
    data->device_time_stamp = sample.device_time_stamp;
    data->system_time_stamp = sample.system_time_stamp;
}

IrvosResearchStatus gaze_data_stream_subscribe(QalvoEyeTracker* eyetracker, QalvoGazeDataCallback callback,
                                               void* user_data, const QalvoCallbackKey* key) {
    // The registry and the three functions must belong to the same kind, since gaze_release
    // removes entries from gaze_kind alone. The callback is stored under the general type and cast
    // back in deliver.
    return subscribe(gaze_kind->registry, eyetracker, reinterpret_cast<stream_callback_t>(callback), user_data, key,
                     gaze_subscribe, gaze_unsubscribe, gaze_release);
}

IrvosResearchStatus gaze_data_stream_unsubscribe(QalvoEyeTracker* eyetracker, void (*callback)(void)) {
    // The function that stops the client stream is passed again here and has to match the one
    // given at subscription.
    return stream_subscription_remove(gaze_kind->registry, eyetracker, callback, gaze_unsubscribe);
}

IrvosResearchStatus hmd_gaze_data_stream_subscribe(QalvoEyeTracker* eyetracker, QalvoHMDGazeDataCallback callback,
                                                   void* user_data, const QalvoCallbackKey* key) {
    return subscribe(hmd_kind->registry, eyetracker, reinterpret_cast<stream_callback_t>(callback), user_data, key,
                     hmd_subscribe, hmd_unsubscribe, hmd_release);
}

IrvosResearchStatus hmd_gaze_data_stream_unsubscribe(QalvoEyeTracker* eyetracker, void (*callback)(void)) {
    return stream_subscription_remove(hmd_kind->registry, eyetracker, callback, hmd_unsubscribe);
}

// Nothing to set up: the registry is a static object of this file.
void gaze_data_stream_initialize() {}
// Empties the registry only; the client runtime is not called from here.
void gaze_data_stream_terminate() { stream_data_clear(gaze_kind->registry); }
void hmd_gaze_data_stream_initialize() {}
void hmd_gaze_data_stream_terminate() { stream_data_clear(hmd_kind->registry); }
