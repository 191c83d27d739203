// Taking a tracker up: its connection (with on_connected) and the reading of its generation for
// the firmware check on the record's connector, then on the update pass the simulator models, the
// firmware check's decision, the device's threads and the ADDED report; the bootloader case of a
// tracker whose connection fails.
#include <cstring>
#include <iterator>

#include "vys/src/platform_module_morv/module_context.h"
#include "vys/src/platform_module_morv/module_log.h"
#include "vys/src/platform_module_morv/readiness.h"

namespace irvos::platmod {
namespace {

// Replaces the state code that on_connected read from the tracker, once finish_take_up has
// recognised a simulator by its model.
constexpr uint32_t kSimulatorStateCode = 1234;
// strstr compares case-sensitively, hence the two spellings: "ETSIMULATOR-2" and "EtSimulator"
// match, "etsimulator" does not.
constexpr const char* kSimulatorModels[] = {"ETSIMULATOR", "EtSimulator"};

// One-euro filter settings of every connection; the running state is kept across them.
constexpr float kFilterRateHz = 60.0f;
// In a one-euro filter the cutoff grows with speed, as minimum + beta * |speed|. A gaze point
// moving at 0.5 screen widths per second gets 1 + 10 * 0.5 = 6 Hz and follows quickly, while one
// at rest stays near 1 Hz and is smoothed strongly.
constexpr float kFilterMinimumCutoff = 1.0f;
constexpr float kFilterBeta = 10.0f;
constexpr float kFilterDerivativeCutoff = 1.0f;

// Copies at most `most` characters and terminates the target in any case; a longer source is cut.
// With N = 8 and the default limit of 7, "ABCDEFGHIJ" becomes "ABCDEFG". strnlen stops at the
// limit, so the source needs no terminator within it.
template <size_t N>
void copy_text(char (&target)[N], const char* source, size_t most = N - 1) {
    const size_t length = strnlen(source, most < N - 1 ? most : N - 1);
    std::memcpy(target, source, length);
    target[length] = '\0';
}

// The lock covers the flag only and is released on return, so the callers' report_change runs
// without state_mutex held by them.
void set_failed(platmod_device_t* record) {
    scoped_lock_t lock(record->state_mutex);
    record->failed = 1;
}

// `needs_tracker` is true for the bootloader case, where the attempt gave no connection, and false
// when the upload was queued for a tracker that finish_take_up has already stored in the record.
void set_upgrading(platmod_device_t* record, bool needs_tracker) {
    scoped_lock_t lock(record->state_mutex);
    record->upgrading = 1;
    record->firmware_state = FWUPG_STATE_UPLOADING;
    if (needs_tracker) record->needs_tracker = 1;
}

void set_connected(platmod_device_t* record) {
    scoped_lock_t lock(record->state_mutex);
    record->connected = 1;
}

// The streams in the order of the record's stream bits (StreamBit).
struct StreamSwitch {
    // One row per stream: the calls that switch it and the words that name the failed call in the
    // log.
    tracker_error_t (*start)(tracker_t*);
    tracker_error_t (*stop)(tracker_t*);
    const char* start_word;
    const char* stop_word;
};
// Row i belongs to the mask 1 << i, so the image row, index 2, is tested with 4. Reordering the
// rows without StreamBit would start and stop the wrong streams.
constexpr StreamSwitch kStreamSwitches[] = {
    {tracker_gaze_start, tracker_gaze_stop, "gaze_start", "gaze_stop"},
    {tracker_presence_start, tracker_presence_stop, "presence_start", "presence_stop"},
    {tracker_image_start, tracker_image_stop, "image_start", "image_stop"},
};

// The stream bits of the subscriptions that stand now (under the callback lock).
uint8_t subscribed_streams(const platmod_device_t* record) {
    // The bits are worked out from the callbacks each time rather than stored, so they cannot
    // drift from the subscriptions. Both callers hold callback_mutex around the call.
    uint8_t streams = 0;
    if (record->gaze_point_callback != nullptr) streams |= kGazeStream;
    if (record->user_presence_callback != nullptr) streams |= kPresenceStream;
    if (record->head_pose_callback != nullptr) streams |= kHeadPoseStream;
    return streams;
}

// Subscriptions that outlived a connection: the engine re-subscribes only after a removal, so a
// stream that is not started again here would stay silent after a short drop while the engine
// believes it subscribed (head pose needs the image stream). What was started is remembered: a
// subscriber may go before the connection is reported (stop_streams_left_behind).
tracker_error_t restart_streams(tracker_t* tracker, platmod_device_t* record) {
    uint8_t wanted;
    {
        // Only the snapshot is taken under callback_mutex. The receivers take the same lock to
        // deliver data, so it is not held across the start calls below.
        scoped_lock_t lock(record->callback_mutex);
        wanted = subscribed_streams(record);
    }
    // Starts from zero so that bits noted for an earlier connection are not taken for streams
    // started on this one.
    record->restarted_streams = 0;
    for (size_t i = 0; i < std::size(kStreamSwitches); ++i) {
        const auto bit = static_cast<uint8_t>(1u << i);
        if ((wanted & bit) == 0) continue;
        const tracker_error_t started = kStreamSwitches[i].start(tracker);
        if (started != TRACKER_ERROR_NO_ERROR) {
            PLATMOD_LOG_IN(record->owner->logging, PLATMOD_LOG_LEVEL_ERROR, "on_connected",
                           "Tracker error %s with device %s during %s", tracker_string_from_error(started), record->url,
                           kStreamSwitches[i].start_word);
            // The tracker's own error goes to the log and this one code is returned instead,
            // because finish_take_up recognises a failed initialisation by it. Passing `started`
            // on would send the record to plugged_in_without_connection, as if the connection had
            // been refused.
            return TRACKER_ERROR_OPERATION_FAILED;
        }
        record->restarted_streams |= bit;
    }
    return TRACKER_ERROR_NO_ERROR;
}

// A tracker that refused the connection: only one that the USB device service reports in upgrade
// mode goes to the firmware upgrade; any other is tried again (after a pause when the attempt
// waited for it, retry_later), and logged once for as long as it fails alike.
void plugged_in_without_connection(platmod_t* module, platmod_device_t* record, const Attempt& attempt) {
    const platmod_logging_t& logging = module->logging;
    const tracker_error_t created = attempt.created;
    if (!attempt.upgrade_mode) {
        {
            // Takes back the mark that device_plugged_in set before the attempt. The bootloader
            // branches further down leave it set.
            scoped_lock_t lock(record->state_mutex);
            record->taken_up = 0;
        }
        retry_later(record);
        // Only the latest error is remembered, so the sequence A, A, B, A logs three warnings: the
        // repeated A is silent, but A after B counts as new.
        if (record->logged_failure != created) {
            record->logged_failure = created;
            PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_WARNING, "device_plugged_in",
                           "Failed to connect to device %s (%s) while it is not in bootloader mode; retrying",
                           record->url, tracker_string_from_error(created));
        }
        return;
    }
    // Without the data read for the firmware check no upload is tried, and the device is reported
    // as failed straight away.
    if (!attempt.firmware_known) {
        set_failed(record);
        report_change(module, record, PLATMOD_DEVICE_ADDED, PLATMOD_DEVICE_READINESS_FAILED);
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "device_plugged_in",
                       "Failed to create a connection and upload firmware to device %s in bootloader mode!",
                       record->url);
        return;
    }
    switch (fwupg_device_upgrade_if_necessary(module->firmware, record->url, "")) {
        // The same answer lets a connected tracker run in firmware_check_lets_run. Here it is a
        // failure: the tracker is in upgrade mode with no connection, and no upload is coming that
        // could bring it out.
        case FWUPG_UP_TO_DATE:
            set_failed(record);
            report_change(module, record, PLATMOD_DEVICE_ADDED, PLATMOD_DEVICE_READINESS_FAILED);
            PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "device_plugged_in",
                           "No firmware available for upload to device %s in bootloader mode", record->url);
            return;
        // A blocked upload is a failure for the same reason, whereas a connected tracker simply
        // goes on with the firmware it has.
        case FWUPG_QUEUED_BLOCKED:
            set_failed(record);
            report_change(module, record, PLATMOD_DEVICE_ADDED, PLATMOD_DEVICE_READINESS_FAILED);
            PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "device_plugged_in",
                           "Firmware upgrade to device %s in bootloader mode blocked", record->url);
            return;
        case FWUPG_QUEUED:
            // The record's state is changed before the change is reported, as in the failure
            // branches. The device is announced although it has no tracker yet, which is what
            // needs_tracker records.
            set_upgrading(record, true);
            report_change(module, record, PLATMOD_DEVICE_ADDED, PLATMOD_DEVICE_READINESS_UPGRADING_FIRMWARE);
            PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_INFO, "device_plugged_in", "Uploading new firmware to device %s",
                           record->url);
            return;
        default:
            set_failed(record);
            report_change(module, record, PLATMOD_DEVICE_ADDED, PLATMOD_DEVICE_READINESS_FAILED);
            PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "device_plugged_in",
                           "Unable to upload firmware to device %s while in bootloader mode", record->url);
            return;
    }
}

// The firmware check of a connected tracker, whose generation and platform type the connector
// asked for (`known`: they were read); false when an upload was queued (the tracker then stays
// idle until the upload has ended).
bool firmware_check_lets_run(platmod_t* module, platmod_device_t* record, bool known) {
    const platmod_logging_t& logging = module->logging;
    // A check that cannot be made does not hold back a tracker that is already connected, so it
    // runs with its present firmware.
    if (!known) {
        PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_WARNING, "device_plugged_in", "[FATAL] Fwupg connection couldn't be made!");
        return true;
    }
    // Sized from the record's own field, so the copy below fits exactly. Working on a copy keeps
    // state_mutex free during the upgrade call and the logging.
    char installed[sizeof record->info.firmware_version];
    {
        scoped_lock_t lock(record->state_mutex);
        std::memcpy(installed, record->info.firmware_version, sizeof installed);
    }
    switch (fwupg_device_upgrade_if_necessary(module->firmware, record->url, installed)) {
        case FWUPG_UP_TO_DATE:
            PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_INFO, "device_plugged_in",
                           "Latest available firwmare (%s) already installed on device %s", installed, record->url);
            return true;
        case FWUPG_QUEUED_BLOCKED:
            PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_INFO, "device_plugged_in",
                           "Blocked uploading new firmware to device %s", record->url);
            return true;
        case FWUPG_QUEUED:
            set_upgrading(record, false);
            report_change(module, record, PLATMOD_DEVICE_ADDED, PLATMOD_DEVICE_READINESS_UPGRADING_FIRMWARE);
            PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_INFO, "device_plugged_in", "Uploading new firmware to device %s",
                           record->url);
            // Makes finish_take_up return before start_threads and set_connected. The ADDED report
            // has already gone out above, with the upgrading readiness.
            return false;
        // An error in queuing the upload is logged only; the connection works, so the tracker is
        // put to use.
        default:
            PLATMOD_LOG_IN(logging, PLATMOD_LOG_LEVEL_ERROR, "device_plugged_in",
                           "Error occurred while trying to upload new firmware to device %s", record->url);
            return true;
    }
}

}  // namespace

// A simulator name anywhere in the model text is enough. finish_take_up then skips the firmware
// check and sets the simulator's state code.
bool is_simulator_model(const char* model) {
    for (const char* simulator : kSimulatorModels) {
        if (std::strstr(model, simulator) != nullptr) return true;
    }
    return false;
}

tracker_config_t tracker_config_for(platmod_device_t* record) {
    tracker_config_t config{};
    // Relies on both arrays having the same size. The terminator comes along with the text,
    // because new_device_record fills a zeroed record and leaves its last byte untouched.
    std::memcpy(config.url, record->url, sizeof config.url);
    // This pointer comes back as the context that the receivers cast to platmod_device_t, so the
    // record has to outlive the tracker; free_device_record therefore destroys the tracker first.
    config.user_data = record;
    config.gaze_receiver = receive_gaze_data;
    config.presence_receiver = receive_presence_data;
    config.image_receiver = receive_image;
    config.notification_receiver = receive_notification;
    config.timesync_receiver = receive_timesync_data;
    return config;
}

// The log context is the module, not the record as for the receivers.
tracker_custom_log_t tracker_log_for(platmod_t* module) { return {module, tracker_log_forwarder}; }

// Starts a take-up and does not wait for its outcome, which reaches finish_take_up as an Attempt.
// A tracker left from an earlier connection is detached under state_mutex and destroyed after the
// lock is released, so whoever reads the record meanwhile finds null and not a handle being
// destroyed.
void device_plugged_in(platmod_t* module, platmod_device_t* record) {
    tracker_t* earlier = nullptr;
    {
        scoped_lock_t lock(record->state_mutex);
        record->taken_up = 1;
        earlier = record->tracker;
        record->tracker = nullptr;
    }
    if (earlier != nullptr) tracker_destroy(earlier);
    // A tracker that goes from now on frees a slot this one may need.
    record->slots_freed_seen = module->slots_freed.load();
    record->waiting_for_slot = 0;
    start_attempt(module, record, AttemptKind::kTakeUp, nullptr);
}

// Sorts the attempt's outcome: a failed on_connected is final and reported, any other error goes
// to the bootloader or retry handling, and a success passes the firmware check and the thread
// start before the device counts as connected.
void finish_take_up(platmod_t* module, platmod_device_t* record, const Attempt& attempt) {
    if (attempt.created == TRACKER_ERROR_OPERATION_FAILED) {  // on_connected failed
        set_failed(record);
        report_change(module, record, PLATMOD_DEVICE_ADDED, PLATMOD_DEVICE_READINESS_FAILED);
        PLATMOD_LOG_IN(module->logging, PLATMOD_LOG_LEVEL_ERROR, "device_plugged_in",
                       "Failed to initialize connection to device %s", record->url);
        return;
    }
    if (attempt.created != TRACKER_ERROR_NO_ERROR) {
        plugged_in_without_connection(module, record, attempt);
        return;
    }
    forget_failures(record);
    bool simulator;
    {
        scoped_lock_t lock(record->state_mutex);
        // From here the record holds the tracker. It has to be stored before start_threads,
        // because tracker_processing_func fetches it once at its start and ends at once if it
        // finds null.
        record->tracker = attempt.tracker;
        simulator = is_simulator_model(record->info.model);
        if (simulator) record->state_code = kSimulatorStateCode;
    }
    // A simulator never reaches the firmware check, thanks to the short-circuit. When the check
    // returns false the device has been reported as upgrading, so nothing more is done here.
    if (!simulator && !firmware_check_lets_run(module, record, attempt.firmware_known)) return;

    if (!start_threads(module, record)) {
        // No threads left: nothing is reported, the connection is let go, and the tracker is taken
        // up again (and its refusal logged again) only once a slot may have freed.
        device_unplugged_internal(record);
        // Detached under the lock and destroyed outside it, as in device_plugged_in.
        tracker_t* refused = nullptr;
        {
            scoped_lock_t lock(record->state_mutex);
            refused = record->tracker;
            record->tracker = nullptr;
        }
        if (refused != nullptr) tracker_destroy(refused);
        record->waiting_for_slot = 1;
        return;
    }
    // Set only once both threads exist, and before compute_readiness looks at the record for the
    // report.
    set_connected(record);
    report_change(module, record, PLATMOD_DEVICE_ADDED, compute_readiness(record));
}

// Fills the record from the new connection and ends by restarting the streams. It works on its
// `tracker` argument, since record->tracker is set only later, in finish_take_up. Device info and
// display area are required; properties and status may be unsupported. Each failure comes back as
// TRACKER_ERROR_OPERATION_FAILED, the code that finish_take_up tests for.
tracker_error_t on_connected(tracker_t* tracker, void* context) {
    auto* record = static_cast<platmod_device_t*>(context);
    const platmod_logging_t& logging = record->owner->logging;

    tracker_device_info_t info{};
    if (tracker_get_device_info(tracker, &info) != TRACKER_ERROR_NO_ERROR) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_WARNING, "Device info could not get for device %s", record->url);
        return TRACKER_ERROR_OPERATION_FAILED;
    }
    {
        scoped_lock_t lock(record->state_mutex);
        // Set under the same lock as the texts, so a reader holding state_mutex never sees the
        // flag without them.
        record->info_valid = 1;
        copy_text(record->info.serial_number, info.serial_number);
        copy_text(record->info.model, info.model);
        copy_text(record->info.generation, info.generation);
        copy_text(record->info.firmware_version, info.firmware_version);
    }

    tracker_display_area_t area{};
    if (tracker_get_display_area(tracker, &area) != TRACKER_ERROR_NO_ERROR) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_WARNING, "Display area could not get for device %s", record->url);
        return TRACKER_ERROR_OPERATION_FAILED;
    }
    {
        scoped_lock_t lock(record->state_mutex);
        std::memcpy(record->display_area.top_left, area.top_left_mm_xyz, sizeof area.top_left_mm_xyz);
        std::memcpy(record->display_area.top_right, area.top_right_mm_xyz, sizeof area.top_right_mm_xyz);
        std::memcpy(record->display_area.bottom_left, area.bottom_left_mm_xyz, sizeof area.bottom_left_mm_xyz);
        // The list is fixed and not asked of the tracker; stream_count has to match the number of
        // entries filled in here.
        record->streams[0] = PLATMOD_STREAM_GAZE_POINT;
        record->streams[1] = PLATMOD_STREAM_USER_PRESENCE;
        record->streams[2] = PLATMOD_STREAM_HEAD_POSE;
        record->stream_count = 3;
    }

    tracker_device_properties_t properties{};
    const tracker_error_t read_properties = tracker_get_properties(tracker, &properties);
    // Tolerated: extra_info keeps what it held, and the initialisation goes on. Other errors end
    // it.
    if (read_properties == TRACKER_ERROR_NOT_SUPPORTED) {  // an older tracker
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_WARNING, "Device properties could not get for device %s", record->url);
    } else if (read_properties != TRACKER_ERROR_NO_ERROR) {
        return TRACKER_ERROR_OPERATION_FAILED;
    } else if (properties.integration_type_presence == TRACKER_FIELD_PRESENCE_PRESENT) {
        scoped_lock_t lock(record->state_mutex);
        // Takes at most 119 characters plus the terminator, or fewer if extra_info is smaller.
        copy_text(record->info.extra_info, properties.integration_type, 119);
    }

    // Has to come before restart_streams, since gaze data runs through these filters as soon as it
    // arrives. All filters get equal settings, so both eyes are smoothed alike before they are
    // averaged.
    for (one_euro_filter_t& filter : record->filters) {
        filter.frequency = kFilterRateHz;
        filter.minimum_cutoff = kFilterMinimumCutoff;
        filter.beta = kFilterBeta;
        filter.derivative_cutoff = kFilterDerivativeCutoff;
        filter.current_frequency = kFilterRateHz;
    }

    tracker_device_status_t status{};
    const tracker_error_t read_status = tracker_get_status(tracker, &status);
    if (read_status == TRACKER_ERROR_NOT_SUPPORTED) {
        {
            scoped_lock_t lock(record->state_mutex);
            // Cleared explicitly, because the record is kept across connections and would
            // otherwise go on showing the state of the previous one.
            record->paused = 0;
            record->calibrating = 0;
            record->state_code = 0;
        }
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_WARNING, "Device status could not get for device %s", record->url);
    } else if (read_status != TRACKER_ERROR_NO_ERROR) {
        return TRACKER_ERROR_OPERATION_FAILED;
    } else {
        scoped_lock_t lock(record->state_mutex);
        // A value counts only when its presence field says the tracker supplied it; otherwise 0 is
        // stored, as for a tracker without status support.
        record->paused = status.state_key_3_presence == TRACKER_FIELD_PRESENCE_PRESENT ? status.state_key_3 : 0;
        record->calibrating = status.state_key_8_presence == TRACKER_FIELD_PRESENCE_PRESENT ? status.state_key_8 : 0;
        record->state_code = status.number_key_7_presence == TRACKER_FIELD_PRESENCE_PRESENT ? status.number_key_7 : 0;
    }
    // Comes last, so that data starts to flow only when the filters and the state are in place.
    return restart_streams(tracker, record);
}

// Stops the streams that restart_streams started but that nobody subscribes to any more. With gaze
// and image restarted the bits are 1 | 4 = 5; if only the gaze subscriber is left, 5 & ~1 = 4 and
// just the image stream is stopped.
void stop_streams_left_behind(platmod_device_t* record) {
    uint8_t left;
    {
        // The comparison and streams_settled share one locked section, so a subscription change
        // made under callback_mutex falls either before both or after both.
        scoped_lock_t lock(record->callback_mutex);
        left = static_cast<uint8_t>(record->restarted_streams & ~subscribed_streams(record));
        record->streams_settled = 1;
    }
    record->restarted_streams = 0;
    tracker_t* tracker;
    {
        scoped_lock_t lock(record->state_mutex);
        tracker = record->tracker;
    }
    if (left == 0 || tracker == nullptr) return;
    for (size_t i = 0; i < std::size(kStreamSwitches); ++i) {
        if ((left & (1u << i)) == 0) continue;
        const tracker_error_t stopped = kStreamSwitches[i].stop(tracker);
        // A failed stop is logged and the loop goes on to the remaining streams, unlike
        // restart_streams, which gives up at the first failure.
        if (stopped != TRACKER_ERROR_NO_ERROR) {
            PLATMOD_LOG_IN(record->owner->logging, PLATMOD_LOG_LEVEL_ERROR, "reconnect_device",
                           "Tracker error %s with device %s during %s", tracker_string_from_error(stopped), record->url,
                           kStreamSwitches[i].stop_word);
        }
    }
}

namespace {

// An event of the record that a reconnecting tracker still holds is used again, its signals
// forgotten; otherwise one is taken from the module's pool. False when the pool is empty.
bool hold_event(platmod_t* module, sif_event*& event) {
    if (event != nullptr) {
        // A leftover signal on an exit event would end the new processing thread at its first
        // check.
        sif_simp_event_timedwait(event, 1, 0);
        return true;
    }
    // Stored through the reference, so the event stays with the record and is found again by the
    // next call, even if a later step of start_threads fails.
    event = sif_event_create(module->os_context, 1);
    return event != nullptr;
}

}  // namespace

// Sets up three events and two threads from the module's context, each exit event before the
// thread that uses it. On failure nothing is undone here: what was already created stays in the
// record, and the caller has to clean up, as finish_take_up does with device_unplugged_internal.
bool start_threads(platmod_t* module, platmod_device_t* record) {
    const platmod_logging_t& logging = module->logging;
    bool held;
    {
        scoped_lock_t lock(record->image_mutex);  // the image receiver signals it under this lock
        held = hold_event(module, record->image_event);
    }
    if (!held) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "[FATAL] Sif event could not be created!");
        return false;
    }
    if (!hold_event(module, record->processing_exit_event)) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "[FATAL] Exit thread could not be created!");
        return false;
    }
    // The thread polls processing_exit_event from its first loop on, so the event must be in the
    // record by now.
    record->processing_thread =
        sif_thread_create(module->os_context, tracker_processing_func, nullptr, "device manager processing", record);
    if (record->processing_thread == nullptr) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "[FATAL] Processing thread could not be created!");
        return false;
    }
    if (!hold_event(module, record->head_pose_exit_event)) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "[FATAL] sif event could not be created on headpose subscription!");
        return false;
    }
    // Started for each device, whether or not anyone has subscribed to head pose.
    record->head_pose_thread = sif_thread_create(module->os_context, head_pose_processing_func, nullptr,
                                                 "headpose processing_thread", record);
    if (record->head_pose_thread == nullptr) {
        PLATMOD_LOG(logging, PLATMOD_LOG_LEVEL_ERROR, "[FATAL] sif thread could not be created on headpose subscription!");
        // The processing thread is already running at this point, so false does not mean that
        // nothing was started.
        return false;
    }
    return true;
}

}  // namespace irvos::platmod
