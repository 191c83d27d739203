/*
 * Reads and writes an eye tracker's settings through the client runtime, behind a C interface. A C
 * function first checks its handle and pointers with eyetracker_check_handle, then hands a lambda
 * to eyetracker_run, which runs it on the tracker's task thread and waits for the answer. That
 * wait is what lets the lambdas use the caller's pointers and stack variables. Client errors are
 * turned into research status codes on the way back. Lists are gathered by callbacks that go on
 * counting past the end of the caller's buffer, so a caller can learn the size it needs.
 */
#include "research/internal/tracker_settings.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "research/internal/boundary.h"
#include "research/internal/internal_notifications.h"
#include "research/internal/research_settings.h"
#include "research/internal/status.h"
#include "research/internal/tracker_work.h"
#include "research/qalvo.h"
#include "src/api/irvos_advanced.h"
#include "src/api/irvos_capabilities.h"
#include "src/api/irvos_config.h"
#include "src/api/irvos_wearable.h"


namespace {

using irvos::research::is_frequency_notification_model;
using irvos::research::is_head_mounted_serial;

// The one mode name given out when the client runtime answers that illumination modes are not
// supported either. list_modes and current_mode must use the same text, since
// qalvo_set_eye_tracking_mode compares their results.
constexpr const char* kDefaultMode = "Default";
constexpr size_t kModeSize = QALVO_EYE_TRACKING_MODE_SIZE;

IrvosResearchPoint3D point(const float (&xyz)[3]) { return {xyz[0], xyz[1], xyz[2]}; }

void to_client(const IrvosResearchPoint3D& from, float (&xyz)[3]) {
    xyz[0] = from.x;
    xyz[1] = from.y;
    xyz[2] = from.z;
}

// Client error codes pass through here before they leave this layer; comparisons with
// IRVOS_ERROR_NOT_SUPPORTED must therefore be made on the raw error, before the conversion.
IrvosResearchStatus client(irvos_error_t error) { return convert_vy_error_code(error); }

// Names reported by the client runtime, written into 64-byte slots while they fit.
struct ModeList {
    // Null asks for a count alone: names are then counted, nothing is written and too_small stays
    // false.
    char (*slots)[kModeSize];
    int32_t capacity;
    // Names reported so far, including those that did not fit, so it can exceed capacity. A caller
    // that walks the slots must bound itself by capacity too.
    int32_t count = 0;
    bool too_small = false;
};

// Called by the client runtime once per name, with the ModeList as user_data. With capacity 2 and
// three names, the first two are written, the third sets too_small, and count ends at 3.
void receive_mode(const char* name, void* user_data) {
    auto* list = static_cast<ModeList*>(user_data);
    if (list->slots != nullptr) {
        if (list->count < list->capacity) {
            // snprintf cuts a name that is too long for the slot and still writes the terminator,
            // so a filled slot is a valid C string.
            std::snprintf(list->slots[list->count], kModeSize, "%s", name);
        } else {
            list->too_small = true;
        }
    }
    ++list->count;
}

// A capability query that fails counts as "not supported": the caller then goes on to the
// illumination modes and the query's error is not passed on.
bool face_types_supported(irvos_device_t* device) {
    irvos_supported_t supported = 0;
    return irvos_capability_supported(device, IRVOS_CAPABILITY_FACE_TYPE, &supported) == IRVOS_ERROR_NO_ERROR &&
           supported != 0;
}

// Task thread: the modes into `list` (see qalvo_get_all_eye_tracking_modes).
IrvosResearchStatus list_modes(irvos_device_t* device, ModeList* list) {
    irvos_error_t error;
    if (face_types_supported(device)) {
        error = irvos_enumerate_face_types(device, receive_mode, list);
    } else {
        error = irvos_enumerate_illumination_modes(device, receive_mode, list);
        // Neither kind of mode is supported, so the list is set to the single default name. count
        // is set before the capacity check, so a caller with a buffer of capacity 0 gets the
        // too-small status and still learns that one slot is needed.
        if (error == IRVOS_ERROR_NOT_SUPPORTED) {
            list->count = 1;
            list->too_small = false;
            if (list->slots == nullptr) {
                return QALVO_STATUS_OK;
            }
            if (list->capacity <= 0) {
                return QALVO_STATUS_BUFFER_TOO_SMALL;
            }
            std::snprintf(list->slots[0], kModeSize, "%s", kDefaultMode);
            return QALVO_STATUS_OK;
        }
    }
    // A buffer that is too small outranks the client's own result, because the callback has no
    // return value with which to tell the client runtime that a name did not fit.
    return list->too_small ? QALVO_STATUS_BUFFER_TOO_SMALL : client(error);
}

// Picks face type or illumination mode by the same test as list_modes, so that the current name
// and the listed names are of one kind. A change to the choice in one must be made in the other.
IrvosResearchStatus current_mode(irvos_device_t* device, char (&mode)[kModeSize]) {
    if (face_types_supported(device)) {
        return client(irvos_get_face_type(device, mode));
    }
    const irvos_error_t error = irvos_get_illumination_mode(device, mode);
    if (error == IRVOS_ERROR_NOT_SUPPORTED) {
        std::snprintf(mode, kModeSize, "%s", kDefaultMode);
        return QALVO_STATUS_OK;
    }
    return client(error);
}

struct FrequencyList {
    float* frequencies;
    int32_t capacity;
    int32_t count = 0;
    bool too_small = false;
};

// Same contract as receive_mode, for numbers: a null array means counting alone, and values past
// capacity are counted but not stored.
void receive_frequency(float frequency, void* user_data) {
    auto* list = static_cast<FrequencyList*>(user_data);
    if (list->frequencies != nullptr) {
        if (list->count < list->capacity) {
            list->frequencies[list->count] = frequency;
        } else {
            list->too_small = true;
        }
    }
    ++list->count;
}

}  // namespace

// The caller's track box is written only after the client call succeeds; on an error it keeps what
// it held.
IrvosResearchStatus track_box_get(QalvoEyeTracker* eyetracker, IrvosResearchTrackBox* track_box) {
    return eyetracker_run(eyetracker, [track_box](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
        irvos_track_box_t box{};
        const IrvosResearchStatus status = client(irvos_get_track_box(device, &box));
        if (status == QALVO_STATUS_OK) {
            // The two sides number the corners differently, so the index goes through the table:
            // research corner 0 takes client corner 6, and research corner 7 takes client corner
            // 0.
            for (int i = 0; i < 8; ++i) {
                track_box->corners[i] = point(box.corners[kTrackBoxCorner[i]]);
            }
        }
        return status;
    });
}

// Head-mounted trackers are refused by serial number before any work goes to the task thread.
// lens_configuration_get makes the opposite test, so for a given serial number one of the two
// getters answers "not supported" straight away.
IrvosResearchStatus display_area_get(QalvoEyeTracker* eyetracker, DisplayAreaTriple* triple) {
    if (is_head_mounted_serial(eyetracker_get_serial_number(eyetracker))) {
        return QALVO_STATUS_VY_NOT_SUPPORTED;
    }
    return eyetracker_run(eyetracker, [triple](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
        irvos_display_area_t area{};
        const IrvosResearchStatus status = client(irvos_get_display_area(device, &area));
        // The braces fill DisplayAreaTriple by position: top-left, bottom-left, top-right.
        // Reordering the struct's fields would swap corners here without a compile error, as the
        // three have the same type.
        if (status == QALVO_STATUS_OK) {
            *triple = {point(area.top_left_mm_xyz), point(area.bottom_left_mm_xyz), point(area.top_right_mm_xyz)};
        }
        return status;
    });
}

// The client's structure is built on the calling thread and captured by reference. This holds
// because eyetracker_run does not return before the work is done; an asynchronous call would need
// a copy.
IrvosResearchStatus display_area_set(QalvoEyeTracker* eyetracker, const DisplayAreaTriple& triple) {
    irvos_display_area_t area{};
    to_client(triple.top_left, area.top_left_mm_xyz);
    to_client(triple.top_right, area.top_right_mm_xyz);
    to_client(triple.bottom_left, area.bottom_left_mm_xyz);
    return eyetracker_run(eyetracker, [&area](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
        return client(irvos_set_display_area(device, &area));
    });
}

// Plain arithmetic without a tracker, in the units of the input. With top-left (0, 100, 0),
// bottom-left (0, 0, 0) and top-right (200, 100, 0), height is 100, width is 200 and bottom_right
// is (200, 0, 0). The fourth corner completes a parallelogram; whether the three given corners
// form a right angle is not checked.
void display_area_convert_coordinates_to_display_area(const IrvosResearchPoint3D& top_left,
                                                      const IrvosResearchPoint3D& bottom_left,
                                                      const IrvosResearchPoint3D& top_right,
                                                      IrvosResearchDisplayArea* display_area) {
    const auto distance = [](const IrvosResearchPoint3D& a, const IrvosResearchPoint3D& b) {
        const float dx = b.x - a.x;
        const float dy = b.y - a.y;
        const float dz = b.z - a.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    display_area->bottom_left = bottom_left;
    display_area->top_left = top_left;
    display_area->top_right = top_right;
    display_area->height = distance(top_left, bottom_left);
    display_area->width = distance(top_left, top_right);
    display_area->bottom_right = {bottom_left.x + top_right.x - top_left.x, bottom_left.y + top_right.y - top_left.y,
                                  bottom_left.z + top_right.z - top_left.z};
}

// Answers for head-mounted serial numbers alone; others are refused before the device is asked.
// The caller's structure is filled on success and left as it was on an error.
IrvosResearchStatus lens_configuration_get(QalvoEyeTracker* eyetracker, IrvosResearchHMDLensConfiguration* lens) {
    if (!is_head_mounted_serial(eyetracker_get_serial_number(eyetracker))) {
        return QALVO_STATUS_VY_NOT_SUPPORTED;
    }
    return eyetracker_run(eyetracker, [lens](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
        irvos_lens_configuration_t configuration{};
        const IrvosResearchStatus status = client(irvos_get_lens_configuration(device, &configuration));
        if (status == QALVO_STATUS_OK) {
            // Lens 1 is the left one and lens 2 the right one. lens_configuration_set uses the
            // same pairing, and the two must stay in step or a configuration read and written back
            // would swap sides.
            lens->left = point(configuration.lens_1_xyz);
            lens->right = point(configuration.lens_2_xyz);
        }
        return status;
    });
}

IrvosResearchStatus lens_configuration_set(QalvoEyeTracker* eyetracker, const IrvosResearchHMDLensConfiguration& lens) {
    irvos_lens_configuration_t configuration{};
    to_client(lens.left, configuration.lens_1_xyz);
    to_client(lens.right, configuration.lens_2_xyz);
    return eyetracker_run(eyetracker, [&configuration](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
        return client(irvos_set_lens_configuration(device, &configuration));
    });
}

extern "C" {

// The pattern of the functions below: the null test of the output pointer goes into the handle
// check as a flag, and the work then uses the resolved object in acting, not the caller's handle.
// acting may be used only when the check returned QALVO_STATUS_OK.
IrvosResearchStatus qalvo_get_track_box(IrvosResearchEyeTracker eyetracker, IrvosResearchTrackBox* track_box) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, track_box != nullptr, &acting);
        return checked != QALVO_STATUS_OK ? checked : track_box_get(acting, track_box);
    });
}

// The corners go into a local triple first, so display_area is untouched unless both the check and
// the read succeeded. Width, height and the fourth corner are derived here, not read from the
// device.
IrvosResearchStatus qalvo_get_display_area(IrvosResearchEyeTracker eyetracker, IrvosResearchDisplayArea* display_area) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        IrvosResearchStatus status = eyetracker_check_handle(eyetracker, display_area != nullptr, &acting);
        DisplayAreaTriple triple{};
        if (status == QALVO_STATUS_OK) {
            status = display_area_get(acting, &triple);
        }
        if (status == QALVO_STATUS_OK) {
            display_area_convert_coordinates_to_display_area(triple.top_left, triple.bottom_left, triple.top_right,
                                                             display_area);
        }
        return status;
    });
}

// Gives the three corners without the derived values. The array must have room for three points: 0
// is top-left, 1 is bottom-left, 2 is top-right.
IrvosResearchStatus qalvo_get_display_area_coordinates(IrvosResearchEyeTracker eyetracker,
                                                       IrvosResearchPoint3D coordinates[3]) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        IrvosResearchStatus status = eyetracker_check_handle(eyetracker, coordinates != nullptr, &acting);
        DisplayAreaTriple triple{};
        if (status == QALVO_STATUS_OK) {
            status = display_area_get(acting, &triple);
        }
        if (status == QALVO_STATUS_OK) {
            coordinates[0] = triple.top_left;
            coordinates[1] = triple.bottom_left;
            coordinates[2] = triple.top_right;
        }
        return status;
    });
}

// Takes the corners in the order in which qalvo_get_display_area_coordinates returns them, so an
// array that was read can be passed back unchanged.
IrvosResearchStatus qalvo_set_display_area_coordinates(IrvosResearchEyeTracker eyetracker,
                                                       const IrvosResearchPoint3D coordinates[3]) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, coordinates != nullptr, &acting);
        return checked != QALVO_STATUS_OK ? checked
                                          : display_area_set(acting, {coordinates[0], coordinates[1], coordinates[2]});
    });
}

IrvosResearchStatus qalvo_get_hmd_lens_configuration(IrvosResearchEyeTracker eyetracker,
                                                     IrvosResearchHMDLensConfiguration* lens) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, lens != nullptr, &acting);
        return checked != QALVO_STATUS_OK ? checked : lens_configuration_get(acting, lens);
    });
}

IrvosResearchStatus qalvo_set_hmd_lens_configuration(IrvosResearchEyeTracker eyetracker,
                                                     const IrvosResearchHMDLensConfiguration* lens) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, lens != nullptr, &acting);
        // The conditional evaluates one branch alone, so lens is dereferenced only after the check
        // has ruled out null.
        return checked != QALVO_STATUS_OK ? checked : lens_configuration_set(acting, *lens);
    });
}

// Compares, writes, then reads back: the name counts as set only when the tracker itself reports
// it afterwards.
IrvosResearchStatus qalvo_set_device_name(IrvosResearchEyeTracker eyetracker, const char* name) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, name != nullptr, &acting);
        if (checked != QALVO_STATUS_OK) {
            return checked;
        }
        // A name that does not fit the tracker's field is refused rather than cut.
        if (std::strlen(name) >= IRVOS_DEVICE_NAME_SIZE) {
            return QALVO_STATUS_INVALID_PARAMETER;
        }
        // The length check above guarantees that this copy is complete, terminator included. The
        // strcmp calls below rely on that, since a cut name would be compared as a different one.
        char requested[IRVOS_DEVICE_NAME_SIZE] = {};
        std::snprintf(requested, sizeof requested, "%s", name);
        return eyetracker_run(acting, [&requested](QalvoEyeTracker* target, irvos_device_t* device) -> IrvosResearchStatus {
            char current[IRVOS_DEVICE_NAME_SIZE] = {};
            IrvosResearchStatus status = client(irvos_get_device_name(device, current));
            // A tracker that already has the name is not written to, and the call succeeds. A
            // failed read ends here as well, with its own error.
            if (status != QALVO_STATUS_OK || std::strcmp(current, requested) == 0) {
                return status;
            }
            status = client(irvos_set_device_name(device, requested));
            if (status == QALVO_STATUS_OK) {
                // current is overwritten with what the tracker now reports; the comparison below
                // needs this fresh value, as current still holds the old name until then.
                status = client(irvos_get_device_name(device, current));
            }
            if (status != QALVO_STATUS_OK) {
                return status;
            }
            // A tracker that answers the write but keeps its old name has not taken it.
            if (std::strcmp(current, requested) != 0) {
                return QALVO_STATUS_VY_OPERATION_FAILED;
            }
            // Reached only when the name read back equals the requested one, so the tracker object
            // is not given a name that the device did not take.
            eyetracker_set_device_name(target, requested);
            return QALVO_STATUS_OK;
        });
    });
}

// frequencies may be null to ask for the number alone; count may not. With room for 2 values and 4
// reported, two are stored, count is 4 and the status is QALVO_STATUS_BUFFER_TOO_SMALL, so the
// caller can try again with 4.
IrvosResearchStatus qalvo_get_all_gaze_output_frequencies(IrvosResearchEyeTracker eyetracker, float* frequencies,
                                                          int32_t capacity, int32_t* count) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, count != nullptr, &acting);
        if (checked != QALVO_STATUS_OK) {
            return checked;
        }
        FrequencyList list{frequencies, capacity};
        // count is written after this call whatever its status, so it is valid for the too-small
        // case. When the work fails before any value is reported, it is 0.
        const IrvosResearchStatus status = eyetracker_run(acting, [&list](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
            const IrvosResearchStatus listed =
                client(irvos_enumerate_output_frequencies(device, receive_frequency, &list));
            return list.too_small ? QALVO_STATUS_BUFFER_TOO_SMALL : listed;
        });
        *count = list.count;
        return status;
    });
}

IrvosResearchStatus qalvo_get_gaze_output_frequency(IrvosResearchEyeTracker eyetracker, float* frequency) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, frequency != nullptr, &acting);
        if (checked != QALVO_STATUS_OK) {
            return checked;
        }
        return eyetracker_run(acting, [frequency](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
            return client(irvos_get_output_frequency(device, frequency));
        });
    });
}

IrvosResearchStatus qalvo_set_gaze_output_frequency(IrvosResearchEyeTracker eyetracker, float frequency) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        // There is no pointer argument to test, hence the constant true.
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, true, &acting);
        if (checked != QALVO_STATUS_OK) {
            return checked;
        }
        return eyetracker_run(acting, [frequency](QalvoEyeTracker* target, irvos_device_t* device) -> IrvosResearchStatus {
            float current = 0;
            IrvosResearchStatus status = client(irvos_get_output_frequency(device, &current));
            // An exact float comparison: asking for the value the tracker already reports ends
            // here with success, no write and no notification. A value that differs in the last
            // bit counts as a change.
            if (status != QALVO_STATUS_OK || current == frequency) {
                return status;
            }
            const std::string serial_number = eyetracker_get_serial_number(target);
            status = client(irvos_set_output_frequency(device, frequency));
            // The notification goes out after a successful write and just for the models the
            // helper names. It carries the requested frequency; the device is not asked again.
            if (status == QALVO_STATUS_OK && is_frequency_notification_model(serial_number)) {
                IrvosResearchNotification notification{};
                notification.notification_type = IRVOS_RESEARCH_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED;
                notification.value.output_frequency = frequency;
                report_notification(target, notification);
            }
            return status;
        });
    });
}

// A null modes asks for the number of modes. As with the frequencies, count is written even when
// the buffer was too small, and then tells how many slots are needed.
IrvosResearchStatus qalvo_get_all_eye_tracking_modes(IrvosResearchEyeTracker eyetracker,
                                                     char (*modes)[QALVO_EYE_TRACKING_MODE_SIZE], int32_t capacity,
                                                     int32_t* count) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, count != nullptr, &acting);
        if (checked != QALVO_STATUS_OK) {
            return checked;
        }
        ModeList list{modes, capacity};
        const IrvosResearchStatus status = eyetracker_run(
            acting, [&list](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus { return list_modes(device, &list); });
        *count = list.count;
        return status;
    });
}

IrvosResearchStatus qalvo_get_eye_tracking_mode(IrvosResearchEyeTracker eyetracker,
                                                char mode[QALVO_EYE_TRACKING_MODE_SIZE]) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, mode != nullptr, &acting);
        if (checked != QALVO_STATUS_OK) {
            return checked;
        }
        return eyetracker_run(acting, [mode](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
            // The name is read into a local buffer so that an error leaves the caller's buffer
            // alone. On success the full kModeSize bytes are copied, not just the text, so the
            // caller must provide the whole size even for a short name.
            char current[kModeSize] = {};
            const IrvosResearchStatus status = current_mode(device, current);
            if (status == QALVO_STATUS_OK) {
                std::memcpy(mode, current, kModeSize);
            }
            return status;
        });
    });
}

// Sets a mode only if the tracker lists it. When neither face types nor illumination modes are
// supported, the current mode is "Default": asking for "Default" succeeds without a write, and
// another name is not found in the list and is refused.
IrvosResearchStatus qalvo_set_eye_tracking_mode(IrvosResearchEyeTracker eyetracker, const char* name) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, name != nullptr, &acting);
        if (checked != QALVO_STATUS_OK) {
            return checked;
        }
        const std::string wanted = name;
        return eyetracker_run(acting, [&wanted](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
            char current[kModeSize] = {};
            IrvosResearchStatus status = current_mode(device, current);
            if (status != QALVO_STATUS_OK || wanted == current) {
                return status;
            }
            // Three slots are a first try, not a limit. If five modes are reported, the first pass
            // stores three and counts five, the slots grow to five and a second pass stores them
            // all.
            std::vector<std::array<char, kModeSize>> slots(3);
            // A lambda rather than a stored pointer, because assign below may move the vector's
            // storage; the address must be taken again afterwards.
            const auto as_slots = [&slots] { return reinterpret_cast<char(*)[kModeSize]>(slots.data()); };
            ModeList list{as_slots(), 3};
            status = list_modes(device, &list);
            if (status == QALVO_STATUS_BUFFER_TOO_SMALL) {
                slots.assign(static_cast<size_t>(list.count), {});
                // A new ModeList puts count back to 0 and clears too_small. Reusing the old one
                // would go on counting from the first pass and find no free slot.
                list = ModeList{as_slots(), static_cast<int32_t>(slots.size())};
                status = list_modes(device, &list);
            }
            if (status != QALVO_STATUS_OK) {
                return status;
            }
            for (int32_t i = 0; i < list.count && i < list.capacity; ++i) {
                // The match is exact, including case. A name that is not in the list is answered
                // with an invalid parameter and is not sent to the device.
                if (wanted == slots[static_cast<size_t>(i)].data()) {
                    // The setter is chosen by the same capability test that chose the list, so a
                    // face type name goes to the face type call and an illumination mode name to
                    // the other.
                    return client(face_types_supported(device) ? irvos_set_face_type(device, wanted.c_str())
                                                               : irvos_set_illumination_mode(device, wanted.c_str()));
                }
            }
            return QALVO_STATUS_INVALID_PARAMETER;
        });
    });
}

IrvosResearchStatus qalvo_get_state_string(IrvosResearchEyeTracker eyetracker, int32_t selector,
                                           char value[QALVO_STATE_STRING_SIZE]) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        IrvosResearchStatus status = eyetracker_check_handle(eyetracker, value != nullptr, &acting);
        irvos_state_t state{};
        if (status == QALVO_STATUS_OK) {
            // The selector is converted before any work goes to the task thread, so a selector
            // that cannot be converted ends the call without touching the device.
            status = convert_state_selector(selector, &state);
        }
        if (status != QALVO_STATUS_OK) {
            return status;
        }
        return eyetracker_run(acting, [state, value](QalvoEyeTracker*, irvos_device_t* device) -> IrvosResearchStatus {
            return client(irvos_get_state_string(device, state, value));
        });
    });
}

}  // extern "C"
