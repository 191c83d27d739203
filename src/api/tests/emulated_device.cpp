// The emulated-device fixture.
#include "src/api/tests/emulated_device.h"

#include <thread>

namespace irvos::testing {
namespace {

// Stream records travel from the runtime's callbacks through the user pointer into a `Recorded`,
// under its mutex, while test threads read the counts. `drive_until` supplies the passes that
// deliver those callbacks. The fixture builds the emulator first, then the API and the device on
// it, and takes them down in the reverse order.
Recorded& as_recorded(void* user_data) { return *static_cast<Recorded*>(user_data); }

// Microseconds since the system clock's epoch, the unit and clock of the record times that tests
// compare with it.
int64_t system_now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A callback that keeps a copy of each record in `List`.
template <typename Record, std::vector<Record> Recorded::*List>
void keep(const Record* record, void* user_data) {
    // The target list is a template argument, so each instantiation is a plain function that needs
    // no captured state and fits the C callback type.
    Recorded& r = as_recorded(user_data);
    std::lock_guard lock(r.mutex);
    (r.*List).push_back(*record);
}

}  // namespace

// `recorded` is passed on as a raw pointer and must outlive the subscription.
irvos_error_t subscribe_gaze_point(irvos_device_t* device, Recorded* recorded) {
    return irvos_gaze_point_subscribe(
        device,
        [](const irvos_gaze_point_t* point, void* user_data) {
            Recorded& r = as_recorded(user_data);
            std::lock_guard lock(r.mutex);
            r.gaze_points.push_back(*point);
            // Pushed under the same lock as the point, so index i in both lists belongs to the
            // same sample.
            r.arrival_us.push_back(system_now());
        },
        recorded);
}

irvos_error_t subscribe_gaze_origin(irvos_device_t* device, Recorded* recorded) {
    return irvos_gaze_origin_subscribe(device, keep<irvos_gaze_origin_t, &Recorded::gaze_origins>, recorded);
}

irvos_error_t subscribe_eye_position(irvos_device_t* device, Recorded* recorded) {
    return irvos_eye_position_normalized_subscribe(
        device, keep<irvos_eye_position_normalized_t, &Recorded::eye_positions>, recorded);
}

irvos_error_t subscribe_presence(irvos_device_t* device, Recorded* recorded) {
    return irvos_user_presence_subscribe(
        device,
        [](irvos_user_presence_status_t status, int64_t time_us, void* user_data) {
            Recorded& r = as_recorded(user_data);
            std::lock_guard lock(r.mutex);
            r.presence.push_back(status);
            // Status and time grow together under one lock, which keeps their indices matched.
            r.presence_times.push_back(time_us);
        },
        recorded);
}

irvos_error_t subscribe_notifications(irvos_device_t* device, Recorded* recorded) {
    return irvos_notifications_subscribe(device, keep<irvos_notification_t, &Recorded::notifications>, recorded);
}

bool drive_until(irvos_device_t* device, const std::function<bool()>& done, std::vector<irvos_error_t>* results,
                 std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        // Checked between passes, after `done`: a condition that holds wins over an expired
        // deadline, and one long wait can overrun the patience.
        if (std::chrono::steady_clock::now() > deadline) return false;
        irvos_wait_for_callbacks(nullptr, 1, &device);
        const irvos_error_t processed = irvos_device_process_callbacks(device);
        // Stored before `done` runs again, so a condition may inspect the newest result.
        if (results != nullptr) results->push_back(processed);
        // A lost connection makes the wait return at once: do not spin on it.
        if (processed == IRVOS_ERROR_CONNECTION_FAILED) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> requests_since(TrackerEmulator& emulator, uint64_t after_sequence) {
    std::vector<std::string> operations;
    for (const LogEntry& entry : emulator.log().entries()) {
        if (entry.sequence <= after_sequence) continue;
        if (entry.kind == EntryKind::kRequest) operations.push_back(std::to_string(entry.operation));
        // Time-synchronisation entries with another operation number are left out.
        if (entry.kind == EntryKind::kTimesync && entry.operation == 1) operations.emplace_back("T");
    }
    return operations;
}

void EmulatedDevice::TearDown() {
    // The device goes before the API it was created from, and the emulator last. The null checks
    // let this run after a setup that failed halfway.
    destroy_device();
    if (api_ != nullptr) irvos_api_destroy(api_);
    api_ = nullptr;
    emulator_.reset();
}

void EmulatedDevice::start_emulator(TrackerEmulatorConfig config) {
    // An emulator from an earlier call is destroyed by this assignment, before the new one starts.
    emulator_ = std::make_unique<TrackerEmulator>(std::move(config));
    std::string error;
    ASSERT_TRUE(emulator_->start(&error)) << error;
}

irvos_error_t EmulatedDevice::create_device() {
    // The API is kept across devices, so a test can destroy a device and create another. Errors
    // are returned, not asserted, because some tests expect them.
    if (api_ == nullptr) {
        const irvos_custom_log_t sink = log_.sink();
        const irvos_error_t created = irvos_api_create(&api_, nullptr, &sink);
        if (created != IRVOS_ERROR_NO_ERROR) return created;
    }
    return irvos_device_create(api_, emulator_->itp_url().c_str(), &device_);
}

void EmulatedDevice::start_device(TrackerEmulatorConfig config) {
    // A failed ASSERT leaves just the function it stands in. Without this wrapper the device would
    // be created on an emulator that did not start.
    ASSERT_NO_FATAL_FAILURE(start_emulator(std::move(config)));
    ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
}

void EmulatedDevice::destroy_device() {
    if (device_ != nullptr) irvos_device_destroy(device_);
    // Cleared so that `TearDown` can call this again after a test already has.
    device_ = nullptr;
}

}  // namespace irvos::testing
