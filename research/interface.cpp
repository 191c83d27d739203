// The research function interface: arguments checked, public records converted, the internal
// layer called.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "research/internal/boundary.h"
#include "research/internal/calibration_points.h"
#include "research/internal/gaze_data.h"
#include "research/irvos_research.h"
#include "research/qalvo.h"

namespace {

// What a converting subscription carries to its wrapper: the program's callback and user data.
template <typename Callback>
struct Wrapped {
    // Kept with its exact type, so the wrapper can call it without casting it back.
    Callback callback;
    // Handed back to the callback as it came; releasing the record deletes only the record, never
    // what this points to.
    void* user_data;
};
// Two pointers of 8 bytes each make 16, so this holds only on a 64-bit target.
static_assert(sizeof(Wrapped<IrvosResearchGazeDataCallback>) == 16);

// Deletes what subscribe_wrapped made with new. The template argument must be the same callback
// type as at the allocation, because the void pointer no longer carries it; a release for another
// type would delete through the wrong type. The program's own user data is left alone.
template <typename Callback>
void release_wrapped(void* context) {
    delete static_cast<Wrapped<Callback>*>(context);
}

// Runs for a gaze sample with the record from subscribe_wrapped as its context. The public copy
// lives on this stack frame, so the pointer the program receives is good only until its callback
// returns; a program that wants the sample later must copy it.
void gaze_wrapper(QalvoGazeData* sample, void* context) {
    const auto* wrapped = static_cast<Wrapped<IrvosResearchGazeDataCallback>*>(context);
    IrvosResearchGazeData data;
    gaze_data_to_public(*sample, &data);
    wrapped->callback(&data, wrapped->user_data);
}

// Same path as gaze_wrapper, with the headset record types. The cast must name the callback type
// that irvos_research_subscribe_to_hmd_gaze_data passes to subscribe_wrapped, since nothing checks
// it at run time.
void hmd_gaze_wrapper(QalvoHMDGazeData* sample, void* context) {
    const auto* wrapped = static_cast<Wrapped<IrvosResearchHMDGazeDataCallback>*>(context);
    IrvosResearchHMDGazeData data;
    hmd_gaze_data_to_public(*sample, &data);
    wrapped->callback(&data, wrapped->user_data);
}

// Puts the program's callback and user data in a heap record, then subscribes the converting
// wrapper with that record as its context. The internal layer therefore sees the wrapper as the
// function to call, and the key is what still ties the subscription to the program's own callback.
template <typename Callback, typename Internal, typename Subscribe>
IrvosResearchStatus subscribe_wrapped(IrvosResearchEyeTracker eyetracker, Callback callback, void* user_data,
                                      Internal wrapper, Subscribe subscribe) {
    // Tested before the allocation, so a refused call has no record to release. A null callback
    // must stop here, because the wrappers call it without looking.
    if (eyetracker == nullptr || callback == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    // The nothrow form gives null when memory is out, which becomes a status below instead of an
    // exception.
    auto* wrapped = new (std::nothrow) Wrapped<Callback>{callback, user_data};
    if (wrapped == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    // The key holds the public callback, not the wrapper: all gaze subscriptions share one
    // wrapper, so the wrapper could not tell them apart. The unsubscribe functions cast the
    // callback to the same plain function type, and the two casts must stay alike. The second
    // member is the release that fits this callback type.
    const QalvoCallbackKey key{reinterpret_cast<void (*)(void)>(callback), release_wrapped<Callback>};
    // From here on the subscription releases the record, also when it fails.
    return subscribe(eyetracker, wrapper, wrapped, &key);
}

// A property as a new string of its length.
IrvosResearchStatus property_string(IrvosResearchEyeTracker eyetracker, int32_t property, char** out) {
    // On any failure below, the caller's pointer keeps its old value; it is written only once the
    // copy is complete.
    if (eyetracker == nullptr || out == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    char value[IRVOS_RESEARCH_PROPERTY_SIZE] = {0};
    const IrvosResearchStatus status = qalvo_get_property(eyetracker, property, value);
    if (status != QALVO_STATUS_OK) {
        return status;
    }
    const size_t length = std::strlen(value);
    // One byte more than the length, for the terminator: a 5-character value takes 6 bytes, and an
    // empty value still yields a 1-byte string instead of null. It comes from malloc because
    // irvos_research_free_string gives it back with free.
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    std::memcpy(copy, value, length + 1);
    *out = copy;
    return QALVO_STATUS_OK;
}


// These records cross the C interface, so their sizes are fixed at compile time: a program built
// against the same layout would misread them if a member were added or resized. As an example, the
// frequency list is a pointer and a 64-bit count, 8 + 8 = 16 bytes.
static_assert(sizeof(IrvosResearchDisplayArea) == 56);
static_assert(sizeof(IrvosResearchCalibrationResult) == 24);
static_assert(sizeof(IrvosResearchCalibrationPoint) == 24);
static_assert(sizeof(IrvosResearchCalibrationSample) == 24);
static_assert(sizeof(IrvosResearchCalibrationData) == 16);
static_assert(sizeof(IrvosResearchGazeOutputFrequencies) == 16);
static_assert(sizeof(IrvosResearchEyeTrackingModes) == 16);

// Returns a malloc copy that the caller must free, or null when memory is out. The text must be
// non-null and terminated, since its length is measured first; the callers write a zero into the
// last byte of their buffers to make sure of that.
char* copy_string(const char* text) {
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
    }
    return copy;
}

// Two floats equal as values; a NaN never equals anything, so it always opens a new point.
bool same_position(const IrvosResearchPoint2D& a, const IrvosResearchPoint2D& b) { return a.x == b.x && a.y == b.y; }

}  // namespace

// Turns a flat run of entries into points with their samples, in two passes: count the groups,
// then fill them. Only neighbours are joined, so positions A, A, B, A give three points with 2, 1
// and 1 samples. The result must come in zeroed: with no entries its points pointer is left as it
// was, and after a failure the free function relies on the fields written so far.
IrvosResearchStatus group_calibration_entries(const QalvoCalibrationEntry* entries, uint64_t count,
                                              IrvosResearchCalibrationResult* result) {
    // The first entry opens a point by itself, so the loop can start at 1 and count only the
    // changes. No entries means no points.
    uint64_t points = count > 0 ? 1 : 0;
    for (uint64_t i = 1; i < count; ++i) {
        if (!same_position(entries[i].position, entries[i - 1].position)) {
            ++points;
        }
    }
    if (points > 0) {
        result->points =
            static_cast<IrvosResearchCalibrationPoint*>(std::calloc(points, sizeof(IrvosResearchCalibrationPoint)));
        // The point count is still zero here if the caller zeroed the result, so freeing it
        // afterwards visits no points.
        if (result->points == nullptr) {
            return QALVO_STATUS_FATAL_ERROR;
        }
    }
    // Index of the first entry of the current group. The filling pass must split the entries
    // exactly as the counting pass did, or it would run past the allocated points; comparing with
    // the group's first entry instead of the previous one gives the same split, because equality
    // of floats carries over from neighbour to neighbour.
    uint64_t first = 0;
    for (uint64_t point = 0; point < points; ++point) {
        // Starts one past the first entry without comparing that entry with itself. A NaN position
        // would fail such a comparison and leave an empty group, and the outer loop would not move
        // on.
        uint64_t end = first + 1;
        while (end < count && same_position(entries[end].position, entries[first].position)) {
            ++end;
        }
        IrvosResearchCalibrationPoint& out = result->points[point];
        out.position = entries[first].position;
        out.samples = static_cast<IrvosResearchCalibrationSample*>(
            std::calloc(end - first, sizeof(IrvosResearchCalibrationSample)));
        // Only the points before this one have samples. Recording that number lets the free
        // function release exactly those: if the third allocation fails, point is 2 and points 0
        // and 1 are freed.
        if (out.samples == nullptr) {
            result->point_count = point;
            return QALVO_STATUS_FATAL_ERROR;
        }
        out.sample_count = end - first;
        // The entry index runs over the whole array, the sample index from zero within the point:
        // with first = 2 and end = 4, entries 2 and 3 become samples 0 and 1.
        for (uint64_t i = first; i < end; ++i) {
            IrvosResearchCalibrationSample& sample = out.samples[i - first];
            sample.left_eye_position = entries[i].left_eye_position;
            sample.left_eye_validity = entries[i].left_eye_validity;
            sample.right_eye_position = entries[i].right_eye_position;
            sample.right_eye_validity = entries[i].right_eye_validity;
        }
        first = end;
    }
    // Written last on the success path, once every point has its samples, so the count never
    // covers a point that is not filled.
    result->point_count = points;
    return QALVO_STATUS_OK;
}

namespace {

// The tracker's calibration samples grouped into points. A failure to count keeps the result (`drop` stays false); a later failure asks to drop it.
IrvosResearchStatus fill_calibration_points(IrvosResearchEyeTracker eyetracker, IrvosResearchCalibrationResult* result,
                                            bool& drop) {
    // The call with no buffer asks only for the number of entries. Zero entries is a success with
    // no points, and also returns before drop is raised.
    uint64_t count = 0;
    IrvosResearchStatus status = qalvo_calibration_get_calibration_result(eyetracker, nullptr, 0, &count);
    if (status != QALVO_STATUS_OK || count == 0) {
        return status;
    }
    // Raised before the first allocation, so the early returns below need not set it; it is
    // lowered again only when grouping has succeeded.
    drop = true;
    auto* entries = static_cast<QalvoCalibrationEntry*>(std::calloc(count, sizeof(QalvoCalibrationEntry)));
    if (entries == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    uint64_t fetched = 0;
    status = qalvo_calibration_get_calibration_result(eyetracker, entries, count, &fetched);
    // More entries than the buffer holds means the set grew between the two calls. It is refused,
    // not cut short, and grouping would otherwise read beyond the allocation. Fewer entries are
    // fine: fetched, not count, goes to the grouping.
    if (status == QALVO_STATUS_OK && fetched > count) {
        status = QALVO_STATUS_BUFFER_TOO_SMALL;
    }
    if (status != QALVO_STATUS_OK) {
        std::free(entries);
        return status;
    }
    // Grouping copies what it needs out of the entries, so they can be freed whether it succeeded
    // or not.
    status = group_calibration_entries(entries, fetched, result);
    std::free(entries);
    drop = status != QALVO_STATUS_OK;
    return status;
}

// Compute, then the result: a rejected calibration is status 0 with no points; a failure while
// fetching the points frees the result.
template <typename Compute>
IrvosResearchStatus compute_result(IrvosResearchEyeTracker eyetracker, IrvosResearchCalibrationResult** out,
                                   Compute compute) {
    if (eyetracker == nullptr || out == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    // Zeroed memory matters here: it gives status 0, no points and a null array, which is already
    // the full answer for a rejected calibration and a valid input for both the grouping and the
    // free function.
    auto* result = static_cast<IrvosResearchCalibrationResult*>(std::calloc(1, sizeof(IrvosResearchCalibrationResult)));
    *out = result;
    if (result == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    // Filled in by the compute step, and copied into the result only when that step returns OK.
    int32_t success_status = 1;
    const IrvosResearchStatus computed = compute(&success_status);
    // A calibration that ran but was rejected is an answer, not a call failure. The caller gets OK
    // and must read the record's status, still 0 from calloc, to tell the two outcomes apart.
    if (computed == QALVO_STATUS_VY_OPERATION_FAILED) {
        return QALVO_STATUS_OK;
    }
    // Other failures pass through as they are. The zeroed record has already been stored in the
    // caller's pointer and is not freed on this path, so it is the caller's to free.
    if (computed != QALVO_STATUS_OK) {
        return computed;
    }
    result->status = success_status;
    bool drop = false;
    const IrvosResearchStatus status = fill_calibration_points(eyetracker, result, drop);
    // Half-built points are released and the caller's pointer is cleared, so it cannot be left on
    // freed memory. If only the counting failed, the caller receives that error status together
    // with a record that still carries the successful calibration status.
    if (drop) {
        irvos_research_free_screen_based_calibration_result(result);
        *out = nullptr;
    }
    return status;
}

}  // namespace

extern "C" {

// Like the other plain forwarders in this interface, this does no checking of its own: the
// argument goes down as given and the internal layer's status comes back.
IrvosResearchStatus irvos_research_logging_subscribe(IrvosResearchLogCallback receiver) {
    return qalvo_logging_subscribe(receiver);
}

IrvosResearchStatus irvos_research_logging_unsubscribe(void) { return qalvo_logging_unsubscribe(); }

IrvosResearchStatus irvos_research_get_system_time_stamp(int64_t* time_stamp_us) {
    return qalvo_get_system_time_stamp(time_stamp_us);
}

// Builds the list with two calls, one for the number of trackers and one for the handles. On
// success the caller owns the list and returns it through irvos_research_free_eyetrackers, also
// when it is empty: then the count is 0 and the array null. On failure the caller's pointer is
// null.
IrvosResearchStatus irvos_research_find_all_eyetrackers(IrvosResearchEyeTrackers** eyetrackers) {
    if (eyetrackers == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    *eyetrackers = nullptr;
    auto* list = static_cast<IrvosResearchEyeTrackers*>(std::calloc(1, sizeof(IrvosResearchEyeTrackers)));
    if (list == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    uint64_t count = 0;
    IrvosResearchStatus status = qalvo_find_all_eyetrackers(nullptr, 0, &count);
    // With no trackers the array is not allocated at all; calloc of zero bytes may return null,
    // which would look like running out of memory.
    if (status == QALVO_STATUS_OK && count > 0) {
        list->eyetrackers = static_cast<IrvosResearchEyeTracker*>(std::calloc(count, sizeof(IrvosResearchEyeTracker)));
        if (list->eyetrackers == nullptr) {
            status = QALVO_STATUS_FATAL_ERROR;
        } else {
            // Trackers can come or go between the two calls. With count = 3, a second answer of 5
            // lists 3 and a second answer of 2 lists 2, so the count never exceeds the slots
            // allocated.
            uint64_t now = 0;
            status = qalvo_find_all_eyetrackers(list->eyetrackers, count, &now);
            // The second call copied the smaller of the two counts.
            list->count = now < count ? now : count;
        }
    }
    // One exit for a failed first call, a failed allocation and a failed second call. The free
    // function copes with all three, since the array pointer is either null or owned by the list.
    if (status != QALVO_STATUS_OK) {
        irvos_research_free_eyetrackers(list);
        return status;
    }
    *eyetrackers = list;
    return QALVO_STATUS_OK;
}

// Frees the array before the list that holds its address. It accepts null, and frees only the
// memory of the array, with no call on the tracker handles in it.
void irvos_research_free_eyetrackers(IrvosResearchEyeTrackers* eyetrackers) {
    if (eyetrackers != nullptr) {
        std::free(eyetrackers->eyetrackers);
        std::free(eyetrackers);
    }
}

IrvosResearchStatus irvos_research_get_eyetracker(const char* address, IrvosResearchEyeTracker* eyetracker) {
    return qalvo_get_eyetracker(address, eyetracker);
}

IrvosResearchStatus irvos_research_get_sdk_version(IrvosResearchSDKVersion* version) {
    return qalvo_get_sdk_version(version);
}

// Takes the strings from the property getters and from irvos_research_get_eye_tracking_mode, which
// all come from malloc. Freeing them inside the library keeps allocation and release in the same C
// runtime; null does nothing.
void irvos_research_free_string(char* string) { std::free(string); }

// This and the four getters after it differ only in the property number. Each call returns a new
// string that the caller releases with irvos_research_free_string.
IrvosResearchStatus irvos_research_get_address(IrvosResearchEyeTracker eyetracker, char** address) {
    return property_string(eyetracker, IRVOS_RESEARCH_PROPERTY_ADDRESS, address);
}

IrvosResearchStatus irvos_research_get_serial_number(IrvosResearchEyeTracker eyetracker, char** serial_number) {
    return property_string(eyetracker, IRVOS_RESEARCH_PROPERTY_SERIAL_NUMBER, serial_number);
}

IrvosResearchStatus irvos_research_get_device_name(IrvosResearchEyeTracker eyetracker, char** device_name) {
    return property_string(eyetracker, IRVOS_RESEARCH_PROPERTY_DEVICE_NAME, device_name);
}

IrvosResearchStatus irvos_research_get_model(IrvosResearchEyeTracker eyetracker, char** model) {
    return property_string(eyetracker, IRVOS_RESEARCH_PROPERTY_MODEL, model);
}

IrvosResearchStatus irvos_research_get_firmware_version(IrvosResearchEyeTracker eyetracker, char** firmware_version) {
    return property_string(eyetracker, IRVOS_RESEARCH_PROPERTY_FIRMWARE_VERSION, firmware_version);
}

IrvosResearchStatus irvos_research_get_capabilities(IrvosResearchEyeTracker eyetracker,
                                                    IrvosResearchCapabilities* capabilities) {
    return qalvo_get_capabilities(eyetracker, capabilities);
}

// The program's callback takes the public record, so it cannot be registered directly;
// gaze_wrapper converts each sample first. The callback is also the handle for unsubscribing, so
// the program must pass the same function again later.
IrvosResearchStatus irvos_research_subscribe_to_gaze_data(IrvosResearchEyeTracker eyetracker,
                                                          IrvosResearchGazeDataCallback callback, void* user_data) {
    return at_boundary([&] {
        return subscribe_wrapped(eyetracker, callback, user_data, gaze_wrapper, qalvo_subscribe_to_gaze_data_full);
    });
}

// Passes the program's own callback in the cast form that subscribe_wrapped put in the key.
// Passing the wrapper instead would name no subscription in particular.
IrvosResearchStatus irvos_research_unsubscribe_from_gaze_data(IrvosResearchEyeTracker eyetracker,
                                                              IrvosResearchGazeDataCallback callback) {
    return qalvo_unsubscribe_from_gaze_data(eyetracker, reinterpret_cast<void (*)(void)>(callback));
}

// The wrapper and the internal subscribe function must be changed together: the wrapper expects
// the headset sample type that this stream delivers.
IrvosResearchStatus irvos_research_subscribe_to_hmd_gaze_data(IrvosResearchEyeTracker eyetracker,
                                                              IrvosResearchHMDGazeDataCallback callback,
                                                              void* user_data) {
    return at_boundary([&] {
        return subscribe_wrapped(eyetracker, callback, user_data, hmd_gaze_wrapper,
                                 qalvo_subscribe_to_hmd_gaze_data_full);
    });
}

IrvosResearchStatus irvos_research_unsubscribe_from_hmd_gaze_data(IrvosResearchEyeTracker eyetracker,
                                                                  IrvosResearchHMDGazeDataCallback callback) {
    return qalvo_unsubscribe_from_hmd_gaze_data(eyetracker, reinterpret_cast<void (*)(void)>(callback));
}

// No record is converted for this stream, so the callback and user data go down directly, without
// a heap record or a key. The unsubscribe function accordingly passes the callback without a cast.
// The other streams that forward directly follow the same pattern.
IrvosResearchStatus irvos_research_subscribe_to_time_synchronization_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchTimeSynchronizationDataCallback callback, void* user_data) {
    return qalvo_subscribe_to_time_synchronization_data(eyetracker, callback, user_data);
}

IrvosResearchStatus irvos_research_unsubscribe_from_time_synchronization_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchTimeSynchronizationDataCallback callback) {
    return qalvo_unsubscribe_from_time_synchronization_data(eyetracker, callback);
}

IrvosResearchStatus irvos_research_subscribe_to_stream_errors(IrvosResearchEyeTracker eyetracker,
                                                              IrvosResearchStreamErrorCallback callback,
                                                              void* user_data) {
    return qalvo_subscribe_to_stream_errors(eyetracker, callback, user_data);
}

IrvosResearchStatus irvos_research_unsubscribe_from_stream_errors(IrvosResearchEyeTracker eyetracker,
                                                                  IrvosResearchStreamErrorCallback callback) {
    return qalvo_unsubscribe_from_stream_errors(eyetracker, callback);
}

IrvosResearchStatus irvos_research_set_device_name(IrvosResearchEyeTracker eyetracker, const char* name) {
    return qalvo_set_device_name(eyetracker, name);
}

IrvosResearchStatus irvos_research_get_track_box(IrvosResearchEyeTracker eyetracker, IrvosResearchTrackBox* track_box) {
    return qalvo_get_track_box(eyetracker, track_box);
}

IrvosResearchStatus irvos_research_get_display_area(IrvosResearchEyeTracker eyetracker,
                                                    IrvosResearchDisplayArea* display_area) {
    return qalvo_get_display_area(eyetracker, display_area);
}

// The arguments are checked here, unlike in most of the setters, because the record is read before
// the internal layer is called.
IrvosResearchStatus irvos_research_set_display_area(IrvosResearchEyeTracker eyetracker,
                                                    const IrvosResearchDisplayArea* display_area) {
    if (eyetracker == nullptr || display_area == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    // The internal call takes bare corners, so their order is the contract: top left, bottom left,
    // top right. Swapping two would still compile and describe a different plane. No other member
    // of the record is read, so changing one has no effect on what is set.
    const IrvosResearchPoint3D corners[3] = {display_area->top_left, display_area->bottom_left,
                                             display_area->top_right};
    return qalvo_set_display_area_coordinates(eyetracker, corners);
}

IrvosResearchStatus irvos_research_get_hmd_lens_configuration(IrvosResearchEyeTracker eyetracker,
                                                              IrvosResearchHMDLensConfiguration* lens_configuration) {
    return qalvo_get_hmd_lens_configuration(eyetracker, lens_configuration);
}

IrvosResearchStatus irvos_research_set_hmd_lens_configuration(
    IrvosResearchEyeTracker eyetracker, const IrvosResearchHMDLensConfiguration* lens_configuration) {
    return qalvo_set_hmd_lens_configuration(eyetracker, lens_configuration);
}

// Counts first and then fetches, like the tracker list. A tracker that reports no frequencies
// still gives an allocated list with count 0, which the caller must free; on failure the caller's
// pointer is null.
IrvosResearchStatus irvos_research_get_all_gaze_output_frequencies(IrvosResearchEyeTracker eyetracker,
                                                                   IrvosResearchGazeOutputFrequencies** frequencies) {
    if (eyetracker == nullptr || frequencies == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    *frequencies = nullptr;
    int32_t count = 0;
    IrvosResearchStatus status = qalvo_get_all_gaze_output_frequencies(eyetracker, nullptr, 0, &count);
    if (status != QALVO_STATUS_OK) {
        return status;
    }
    // Allocated only after the count succeeded, so the return above has nothing to release.
    auto* list = static_cast<IrvosResearchGazeOutputFrequencies*>(
        std::calloc(1, sizeof(IrvosResearchGazeOutputFrequencies)));
    if (list == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    if (count > 0) {
        list->frequencies = static_cast<float*>(std::calloc(static_cast<size_t>(count), sizeof(float)));
        int32_t now = 0;
        // The fetch runs only if the array exists, so a failed allocation and a failed fetch share
        // the cleanup below.
        status = list->frequencies == nullptr
                     ? QALVO_STATUS_FATAL_ERROR
                     : qalvo_get_all_gaze_output_frequencies(eyetracker, list->frequencies, count, &now);
        if (status != QALVO_STATUS_OK) {
            irvos_research_free_gaze_output_frequencies(list);
            return status;
        }
        // The number may have changed since the first call; the smaller one is kept, so the count
        // stays within the array. With count = 4 and now = 6, the list reports 4.
        list->count = static_cast<uint64_t>(now < count ? now : count);
    }
    *frequencies = list;
    return QALVO_STATUS_OK;
}

// Frees the array and then its list. Null is accepted, as is a list whose array was never
// allocated, because free ignores null.
void irvos_research_free_gaze_output_frequencies(IrvosResearchGazeOutputFrequencies* frequencies) {
    if (frequencies != nullptr) {
        std::free(frequencies->frequencies);
        std::free(frequencies);
    }
}

IrvosResearchStatus irvos_research_get_gaze_output_frequency(IrvosResearchEyeTracker eyetracker, float* frequency) {
    return qalvo_get_gaze_output_frequency(eyetracker, frequency);
}

IrvosResearchStatus irvos_research_set_gaze_output_frequency(IrvosResearchEyeTracker eyetracker, float frequency) {
    return qalvo_set_gaze_output_frequency(eyetracker, frequency);
}

// The internal layer fills fixed-size slots, while the caller gets one string per mode. The slots
// are therefore a temporary buffer, freed on every path after their allocation, and the list with
// its strings is what the caller owns.
IrvosResearchStatus irvos_research_get_all_eye_tracking_modes(IrvosResearchEyeTracker eyetracker,
                                                              IrvosResearchEyeTrackingModes** modes) {
    if (eyetracker == nullptr || modes == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    *modes = nullptr;
    int32_t count = 0;
    IrvosResearchStatus status = qalvo_get_all_eye_tracking_modes(eyetracker, nullptr, 0, &count);
    if (status != QALVO_STATUS_OK) {
        return status;
    }
    using Slot = char[QALVO_EYE_TRACKING_MODE_SIZE];
    Slot* slots = nullptr;
    // Stays 0 when there are no modes, so the code below skips the array and returns an empty
    // list.
    int32_t now = 0;
    if (count > 0) {
        slots = static_cast<Slot*>(std::calloc(static_cast<size_t>(count), sizeof(Slot)));
        if (slots == nullptr) {
            return QALVO_STATUS_FATAL_ERROR;
        }
        status = qalvo_get_all_eye_tracking_modes(eyetracker, slots, count, &now);
        if (status != QALVO_STATUS_OK) {
            std::free(slots);
            return status;
        }
        // Only the slots that were both allocated and filled are read below; a larger second count
        // would lead past the buffer.
        now = now < count ? now : count;
    }
    auto* list = static_cast<IrvosResearchEyeTrackingModes*>(std::calloc(1, sizeof(IrvosResearchEyeTrackingModes)));
    if (list == nullptr) {
        std::free(slots);
        return QALVO_STATUS_FATAL_ERROR;
    }
    // The fetch can also find no modes after a first count above zero. The list then keeps a null
    // array and count 0, and the free function's loop does not run.
    if (now > 0) {
        list->modes = static_cast<char**>(std::calloc(static_cast<size_t>(now), sizeof(char*)));
        if (list->modes == nullptr) {
            std::free(slots);
            std::free(list);
            return QALVO_STATUS_FATAL_ERROR;
        }
        for (int32_t i = 0; i < now; ++i) {
            // The last byte is forced to zero so that copy_string stops inside the slot even if
            // the name fills it; such a name loses its last character.
            slots[i][QALVO_EYE_TRACKING_MODE_SIZE - 1] = '\0';
            list->modes[i] = copy_string(slots[i]);
            // Counted before the copy is tested, so the list can be freed at any point of the
            // loop. If the copy at i = 2 fails, the count is 3, and the free function releases two
            // strings and one null, which free ignores.
            list->count = static_cast<uint64_t>(i + 1);
            if (list->modes[i] == nullptr) {
                std::free(slots);
                irvos_research_free_eye_tracking_modes(list);
                return QALVO_STATUS_FATAL_ERROR;
            }
        }
    }
    std::free(slots);
    *modes = list;
    return QALVO_STATUS_OK;
}

// Works from the inside out: the strings, then the array of pointers, then the list. The count
// must not exceed the array's length, which the getter ensures by raising it one string at a time.
void irvos_research_free_eye_tracking_modes(IrvosResearchEyeTrackingModes* modes) {
    if (modes != nullptr) {
        for (uint64_t i = 0; i < modes->count; ++i) {
            std::free(modes->modes[i]);
        }
        std::free(static_cast<void*>(modes->modes));
        std::free(modes);
    }
}

// Copies the mode out of a fixed buffer into a string the caller releases with
// irvos_research_free_string. The caller's pointer is written only on success.
IrvosResearchStatus irvos_research_get_eye_tracking_mode(IrvosResearchEyeTracker eyetracker, char** mode) {
    if (eyetracker == nullptr || mode == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    char value[QALVO_EYE_TRACKING_MODE_SIZE] = {0};
    const IrvosResearchStatus status = qalvo_get_eye_tracking_mode(eyetracker, value);
    if (status != QALVO_STATUS_OK) {
        return status;
    }
    // Same guard as for the slots in the mode list: the length is measured next and must end
    // inside the buffer.
    value[QALVO_EYE_TRACKING_MODE_SIZE - 1] = '\0';
    char* copy = copy_string(value);
    if (copy == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    *mode = copy;
    return QALVO_STATUS_OK;
}

IrvosResearchStatus irvos_research_set_eye_tracking_mode(IrvosResearchEyeTracker eyetracker, const char* mode) {
    return qalvo_set_eye_tracking_mode(eyetracker, mode);
}

IrvosResearchStatus irvos_research_screen_based_calibration_enter_calibration_mode(IrvosResearchEyeTracker eyetracker) {
    return qalvo_enter_calibration_mode(eyetracker);
}

IrvosResearchStatus irvos_research_screen_based_calibration_leave_calibration_mode(IrvosResearchEyeTracker eyetracker) {
    return qalvo_leave_calibration_mode(eyetracker);
}

// The headset functions make the same internal calls as the screen-based pair, so at this layer
// entering and leaving do not depend on the kind of tracker. A change to one pair should be
// weighed for the other.
IrvosResearchStatus irvos_research_hmd_based_calibration_enter_calibration_mode(IrvosResearchEyeTracker eyetracker) {
    return qalvo_enter_calibration_mode(eyetracker);
}

IrvosResearchStatus irvos_research_hmd_based_calibration_leave_calibration_mode(IrvosResearchEyeTracker eyetracker) {
    return qalvo_leave_calibration_mode(eyetracker);
}

IrvosResearchStatus irvos_research_screen_based_calibration_collect_data(IrvosResearchEyeTracker eyetracker, float x,
                                                                         float y) {
    return qalvo_screen_based_calibration_collect_data(eyetracker, x, y);
}

IrvosResearchStatus irvos_research_screen_based_calibration_discard_data(IrvosResearchEyeTracker eyetracker, float x,
                                                                         float y) {
    return qalvo_screen_based_calibration_discard_data(eyetracker, x, y);
}

IrvosResearchStatus irvos_research_screen_based_monocular_calibration_collect_data(IrvosResearchEyeTracker eyetracker,
                                                                                   float x, float y, int32_t eyes,
                                                                                   int32_t* collected_eyes) {
    return qalvo_screen_based_monocular_calibration_collect_data(eyetracker, x, y, eyes, collected_eyes);
}

IrvosResearchStatus irvos_research_screen_based_monocular_calibration_discard_data(IrvosResearchEyeTracker eyetracker,
                                                                                   float x, float y, int32_t eyes) {
    return qalvo_screen_based_monocular_calibration_discard_data(eyetracker, x, y, eyes);
}

// Takes a third coordinate where the screen-based form has two, as the point lies in space and not
// on a display.
IrvosResearchStatus irvos_research_hmd_based_calibration_collect_data(IrvosResearchEyeTracker eyetracker, float x,
                                                                      float y, float z) {
    return qalvo_hmd_based_calibration_collect_data(eyetracker, x, y, z);
}

// Computes for both eyes at once, so there is no report per eye: success is always status 1. A
// rejected calibration never gets that far, because compute_result then leaves the record's status
// at 0.
IrvosResearchStatus irvos_research_screen_based_calibration_compute_and_apply(IrvosResearchEyeTracker eyetracker,
                                                                              IrvosResearchCalibrationResult** result) {
    return at_boundary([&] {
        return compute_result(eyetracker, result, [&](int32_t* success_status) {
            *success_status = 1;
            return qalvo_calibration_compute_and_apply(eyetracker);
        });
    });
}

IrvosResearchStatus irvos_research_screen_based_monocular_calibration_compute_and_apply(
    IrvosResearchEyeTracker eyetracker, IrvosResearchCalibrationResult** result) {
    return at_boundary([&] {
        return compute_result(eyetracker, result, [&](int32_t* success_status) {
            // The eye code is mapped to the public status: 0 becomes 2, 1 becomes 3, and anything
            // else becomes 1. Starting at 2 therefore gives status 1 if the call leaves the
            // variable alone. The mapped value is used only when the call returns OK.
            int32_t calibrated = 2;
            const IrvosResearchStatus status = qalvo_calibration_monocular_compute_and_apply(eyetracker, &calibrated);
            *success_status = calibrated == 0 ? 2 : calibrated == 1 ? 3 : 1;
            return status;
        });
    });
}

// The samples hang off the points, so they go first. The point count must cover only points whose
// samples pointer is valid or null, which is why the grouping sets it to the number finished when
// it fails. A result without points skips the loop, and null is accepted.
void irvos_research_free_screen_based_calibration_result(IrvosResearchCalibrationResult* result) {
    if (result != nullptr) {
        for (uint64_t i = 0; i < result->point_count; ++i) {
            std::free(result->points[i].samples);
        }
        std::free(result->points);
        std::free(result);
    }
}

// The headset form returns no points, only a number, so nothing has to be freed.
IrvosResearchStatus irvos_research_hmd_based_calibration_compute_and_apply(IrvosResearchEyeTracker eyetracker,
                                                                           int32_t* status) {
    if (eyetracker == nullptr || status == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    const IrvosResearchStatus computed = qalvo_calibration_compute_and_apply(eyetracker);
    // As in the screen-based form, a rejected calibration is a successful call with status 0, and
    // an applied one gives 1. Other failures return their own status and leave the caller's number
    // unwritten.
    if (computed == QALVO_STATUS_OK || computed == QALVO_STATUS_VY_OPERATION_FAILED) {
        *status = computed == QALVO_STATUS_OK ? 1 : 0;
        return QALVO_STATUS_OK;
    }
    return computed;
}

// Asks for the size, allocates, then fetches the bytes. On success the caller owns the record and
// returns it through irvos_research_free_calibration_data; on failure the pointer is null.
IrvosResearchStatus irvos_research_retrieve_calibration_data(IrvosResearchEyeTracker eyetracker,
                                                             IrvosResearchCalibrationData** data) {
    if (eyetracker == nullptr || data == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    *data = nullptr;
    uint64_t size = 0;
    IrvosResearchStatus status = qalvo_calibration_retrieve(eyetracker, nullptr, 0, &size);
    if (status != QALVO_STATUS_OK) {
        return status;
    }
    auto* record = static_cast<IrvosResearchCalibrationData*>(std::calloc(1, sizeof(IrvosResearchCalibrationData)));
    if (record == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    // A size of zero is no error: the caller gets a record with null data and size 0.
    if (size > 0) {
        record->data = std::calloc(size, 1);
        uint64_t now = 0;
        status = record->data == nullptr ? QALVO_STATUS_FATAL_ERROR
                                         : qalvo_calibration_retrieve(eyetracker, record->data, size, &now);
        // Unlike the lists of trackers, frequencies and modes, this is not cut to the smaller
        // size, since part of a calibration is not a calibration. With 100 bytes allocated and 120
        // now reported, the call fails and the caller can try again.
        if (status == QALVO_STATUS_OK && now > size) {
            status = QALVO_STATUS_BUFFER_TOO_SMALL;
        }
        if (status != QALVO_STATUS_OK) {
            irvos_research_free_calibration_data(record);
            return status;
        }
        // The second call's size is the true one; it may be below what was allocated, and the
        // bytes after it are only zeros from calloc.
        record->size = now;
    }
    *data = record;
    return QALVO_STATUS_OK;
}

// Also used by the getter for a record whose data allocation failed, so a null data pointer has to
// be accepted; free does that.
void irvos_research_free_calibration_data(IrvosResearchCalibrationData* data) {
    if (data != nullptr) {
        std::free(data->data);
        std::free(data);
    }
}

// The record is checked because its members are read here. The bytes and size go down as they
// stand, and the caller keeps ownership of the record.
IrvosResearchStatus irvos_research_apply_calibration_data(IrvosResearchEyeTracker eyetracker,
                                                          const IrvosResearchCalibrationData* data) {
    if (eyetracker == nullptr || data == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    return qalvo_calibration_apply(eyetracker, data->data, data->size);
}

IrvosResearchStatus irvos_research_subscribe_to_eye_image(IrvosResearchEyeTracker eyetracker,
                                                          IrvosResearchEyeImageCallback callback, void* user_data) {
    return qalvo_subscribe_to_eye_image(eyetracker, callback, user_data);
}

// The GIF form has its own callback type and its own internal subscribe and unsubscribe calls, so
// a subscription made here is ended through the GIF unsubscribe function, not the plain image one.
IrvosResearchStatus irvos_research_subscribe_to_eye_image_as_gif(IrvosResearchEyeTracker eyetracker,
                                                                 IrvosResearchEyeImageGifCallback callback,
                                                                 void* user_data) {
    return qalvo_subscribe_to_eye_image_as_gif(eyetracker, callback, user_data);
}

IrvosResearchStatus irvos_research_unsubscribe_from_eye_image(IrvosResearchEyeTracker eyetracker,
                                                              IrvosResearchEyeImageCallback callback) {
    return qalvo_unsubscribe_from_eye_image(eyetracker, callback);
}

IrvosResearchStatus irvos_research_unsubscribe_from_eye_image_as_gif(IrvosResearchEyeTracker eyetracker,
                                                                     IrvosResearchEyeImageGifCallback callback) {
    return qalvo_unsubscribe_from_eye_image_as_gif(eyetracker, callback);
}

IrvosResearchStatus irvos_research_subscribe_to_external_signal_data(IrvosResearchEyeTracker eyetracker,
                                                                     IrvosResearchExternalSignalDataCallback callback,
                                                                     void* user_data) {
    return qalvo_subscribe_to_external_signal_data(eyetracker, callback, user_data);
}

IrvosResearchStatus irvos_research_unsubscribe_from_external_signal_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchExternalSignalDataCallback callback) {
    return qalvo_unsubscribe_from_external_signal_data(eyetracker, callback);
}

IrvosResearchStatus irvos_research_subscribe_to_notifications(IrvosResearchEyeTracker eyetracker,
                                                              IrvosResearchNotificationCallback callback,
                                                              void* user_data) {
    return qalvo_subscribe_to_notifications(eyetracker, callback, user_data);
}

IrvosResearchStatus irvos_research_unsubscribe_from_notifications(IrvosResearchEyeTracker eyetracker,
                                                                  IrvosResearchNotificationCallback callback) {
    return qalvo_unsubscribe_from_notifications(eyetracker, callback);
}

// The caller's package record is passed straight to the internal layer with no conversion, so both
// sides must agree on where the members lie. The buffer at byte 16 and the data size at byte 32
// are pinned as well as the total, because two members could change places without changing the
// size.
static_assert(sizeof(IrvosResearchDiagnosticsPackage) == 40);
static_assert(offsetof(IrvosResearchDiagnosticsPackage, buffer) == 16);
static_assert(offsetof(IrvosResearchDiagnosticsPackage, data_size) == 32);

// The caller supplies the record, and this function allocates nothing. Its members are not
// examined here; only the two pointers are.
IrvosResearchStatus irvos_research_get_diagnostics_package(IrvosResearchEyeTracker eyetracker,
                                                           IrvosResearchDiagnosticsPackage* package) {
    if (eyetracker == nullptr || package == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    return qalvo_get_diagnostics_package(eyetracker, package);
}

}  // extern "C"
