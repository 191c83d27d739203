// Notification packets: the parser's notification number into a tracker_notification_t.
#include <cstring>

#include "modules/tracker/src/itp_tracker/stream_rows.h"

namespace {

// The parser's numbers of the notifications (by itp operation id).
enum : uint32_t {
    // These are the values build compares with package.notification_type; the figures at the right
    // are operation ids and are not compared. A number without a name here, such as 3 to 7, falls
    // to the default case and is skipped.
    kCalibrationStarted = 1,  // 1040
    kCalibrationStopped = 2,  // 1050
    kStreamsActive = 8,       // 1271
    kStreamsInactive = 9,     // 1272
    kTrackBox = 10,           // 1410
    kDisplayArea = 11,        // 1450
    kOutputFrequency = 12,    // 1640
    kPowerSaveActive = 13,    // 3020
    kPowerSaveInactive = 14,  // 3030
    kPauseState = 15,         // 3110
    kFrequencies = 16,        // 1680
    kStatusNumber = 17,       // 3220
    kCombinedGazeFactor = 18, // 3180
    kStatusText5 = 19,        // 3200
    kStatusText6 = 20,        // 3210
#if defined(IRVOS_RESEARCH_BUILD)
    // Number 21 has a name and a case only in research builds; elsewhere it takes the default case
    // and the receiver does not hear of it.
    kFaceType = 21,           // 3330
#endif
};

// The package's value at `index` when it has the type expected there. A payload that did not
// read leaves nothing usable, and the notification then carries zero values.
const itp_value_t* value_at(const itp_package_t& package, uint32_t index, itp_value_type_t type) {
    // A short payload gives null instead of a read past the array: with value_count 2, index 2 is
    // already refused.
    if (package.values == nullptr || index >= package.value_count) return nullptr;
    const itp_value_t& value = package.values[index];
    // Callers read the one member of data that belongs to the type they asked for, so the tag must
    // match exactly; no conversion between number types is tried.
    return value.type == static_cast<uint32_t>(type) ? &value : nullptr;
}

// A missing or mistyped number reads as 0 and cannot be told from a 0 that was sent. A pause
// notification without its number is therefore delivered as resumed.
uint32_t u32_at(const itp_package_t& package) {
    const itp_value_t* value = value_at(package, 0, ITP_VALUE_TYPE_U32);
    return value != nullptr ? value->data.u32 : 0;
}

// Without a point at the index the target keeps what it held, which is zero because
// process_notification clears the notification first. One bad point leaves the other points
// intact.
void put_point(float (&target)[3], const itp_package_t& package, uint32_t index) {
    const itp_value_t* value = value_at(package, index, ITP_VALUE_TYPE_POINT3D);
    if (value != nullptr) irvos::tracker::put(target, *value);
}

// With no string in the package nothing is copied, and the cleared notification yields an empty
// text.
void put_text(tracker_notification_t& notification, const itp_package_t& package) {
    const itp_value_t* value = value_at(package, 0, ITP_VALUE_TYPE_STRING);
    char* text = notification.value.string_value;
    if (value != nullptr && value->data.string != nullptr) {
        std::strncpy(text, value->data.string, TRACKER_NOTIFICATION_STRING_SIZE - 1);
    }
    // strncpy writes no terminator when the source fills the whole count, so the last byte is set
    // here; a longer text arrives cut to TRACKER_NOTIFICATION_STRING_SIZE - 1 characters.
    text[TRACKER_NOTIFICATION_STRING_SIZE - 1] = '\0';
}

// The tag in value_type and the member of value are set together, since the receiver picks the
// member to read by the tag.
void set_state(tracker_notification_t& n, tracker_notification_type_t type, tracker_active_state_t state) {
    n.type = type;
    n.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_STATE;
    n.value.state = state;
}

// Skip ends as success without a call to the receiver, invalid ends as TRACKER_ERROR_INTERNAL, and
// only deliver reaches the receiver.
enum class Built { deliver, skip, invalid };

// Fills n in place and expects it zeroed, because several cases leave fields alone when the
// payload does not fit. A new case must set type and value_type, and value where one is carried.
Built build(const itp_package_t& package, tracker_notification_t& n) {
    switch (package.notification_type) {
        case kCalibrationStarted:
            set_state(n, TRACKER_NOTIFICATION_TYPE_CALIBRATION_STARTED, TRACKER_ACTIVE_STATE_ACTIVE);
            return Built::deliver;
        case kCalibrationStopped:
            set_state(n, TRACKER_NOTIFICATION_TYPE_CALIBRATION_STOPPED, TRACKER_ACTIVE_STATE_INACTIVE);
            return Built::deliver;
        case kStreamsActive:
            set_state(n, TRACKER_NOTIFICATION_TYPE_STREAMS_ACTIVE, TRACKER_ACTIVE_STATE_ACTIVE);
            return Built::deliver;
        case kStreamsInactive:
            set_state(n, TRACKER_NOTIFICATION_TYPE_STREAMS_INACTIVE, TRACKER_ACTIVE_STATE_INACTIVE);
            return Built::deliver;
        case kTrackBox:
            n.type = TRACKER_NOTIFICATION_TYPE_TRACK_BOX_CHANGED;
            n.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_NONE;
            return Built::deliver;
        case kDisplayArea:
            n.type = TRACKER_NOTIFICATION_TYPE_DISPLAY_AREA_CHANGED;
            n.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_DISPLAY_AREA;
            // The payload order is top left, top right, bottom left; the fourth corner is not part
            // of the notification.
            put_point(n.value.display_area.top_left_mm_xyz, package, 0);
            put_point(n.value.display_area.top_right_mm_xyz, package, 1);
            put_point(n.value.display_area.bottom_left_mm_xyz, package, 2);
            return Built::deliver;
        // The braces are required: without them later case labels would jump past the
        // initialization of value, which C++ rejects.
        case kOutputFrequency: {
            const itp_value_t* value = value_at(package, 0, ITP_VALUE_TYPE_FLOAT);
            n.type = TRACKER_NOTIFICATION_TYPE_FREQUENCY_CHANGED;
            n.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_FLOAT;
            n.value.float_value = value != nullptr ? value->data.f : 0.0f;
            return Built::deliver;
        }
        case kFrequencies: {
            const itp_value_t* value = value_at(package, 0, ITP_VALUE_TYPE_U32_PAIR);
            n.type = TRACKER_NOTIFICATION_TYPE_FREQUENCY_CHANGED;
            n.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_FLOAT;
            // Both frequency notifications reach the receiver as the same type with one float.
            // Here it is the second number of the pair, so 60 and 120 give 120.0f, and the first
            // is dropped.
            n.value.float_value = value != nullptr ? static_cast<float>(value->data.u32_pair.second) : 0.0f;
            return Built::deliver;
        }
        case kPowerSaveActive:
            set_state(n, TRACKER_NOTIFICATION_TYPE_POWER_SAVE_ACTIVE, TRACKER_ACTIVE_STATE_ACTIVE);
            return Built::deliver;
        case kPowerSaveInactive:
            set_state(n, TRACKER_NOTIFICATION_TYPE_POWER_SAVE_INACTIVE, TRACKER_ACTIVE_STATE_INACTIVE);
            return Built::deliver;
        case kPauseState: {
            const uint32_t paused = u32_at(package);
            // The test must precede set_state, which takes the number itself as the state: 1 gives
            // paused, 0 gives resumed, and 2 is refused before n is touched.
            if (paused > 1) return Built::invalid;
            set_state(n, paused == 1 ? TRACKER_NOTIFICATION_TYPE_PAUSED : TRACKER_NOTIFICATION_TYPE_RESUMED, paused);
            return Built::deliver;
        }
        case kCombinedGazeFactor: {
            const uint32_t eye = u32_at(package);
            n.type = TRACKER_NOTIFICATION_TYPE_COMBINED_GAZE_FACTOR;
            n.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_ENABLED_EYE;
            // An eye outside the range is delivered as BOTH rather than refused, unlike a bad
            // pause state. The test relies on the enabled eye constants lying in one run from LEFT
            // to BOTH.
            const bool known = eye >= TRACKER_ENABLED_EYE_LEFT && eye <= TRACKER_ENABLED_EYE_BOTH;
            n.value.enabled_eye = known ? eye : tracker_enabled_eye_t{TRACKER_ENABLED_EYE_BOTH};
            return Built::deliver;
        }
        case kStatusNumber:
            n.type = TRACKER_NOTIFICATION_TYPE_STATUS_NUMBER_KEY_7;
            n.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_UINT;
            n.value.uint_value = u32_at(package);
            return Built::deliver;
        case kStatusText5:
        case kStatusText6:
            n.type = package.notification_type == kStatusText5 ? TRACKER_NOTIFICATION_TYPE_STATUS_TEXT_KEY_5
                                                               : TRACKER_NOTIFICATION_TYPE_STATUS_TEXT_KEY_6;
            n.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_STRING;
            put_text(n, package);
            return Built::deliver;
#if defined(IRVOS_RESEARCH_BUILD)
        case kFaceType:
            n.type = TRACKER_NOTIFICATION_TYPE_FACE_TYPE_CHANGED;
            n.value_type = TRACKER_NOTIFICATION_VALUE_TYPE_STRING;
            put_text(n, package);
            return Built::deliver;
#endif
        default:
            return Built::skip;  // 1240 to 1270 and unknown operations are not handed on
    }
}

}  // namespace

tracker_error_t tracker_itp_t::process_notification(const itp_package_t* package) {
    tracker_notification_t notification;
    // Clearing comes before build, which counts on zeros for values that did not read and for text
    // that was not copied.
    std::memset(&notification, 0, sizeof notification);
    switch (build(*package, notification)) {
        case Built::skip: return TRACKER_ERROR_NO_ERROR;
        case Built::invalid: return TRACKER_ERROR_INTERNAL;
        case Built::deliver: break;
    }
    // The receiver is checked after build, so a skipped notification succeeds even without one,
    // while a deliverable one fails; parse_all_added_data then logs and remembers that error.
    if (config_.notification_receiver == nullptr) return TRACKER_ERROR_OPERATION_FAILED;
    // The notification lives on this stack frame, so the receiver must copy what it wants to keep
    // before it returns.
    return irvos::tracker::delivered(config_.notification_receiver(config_.user_data, &notification));
}
