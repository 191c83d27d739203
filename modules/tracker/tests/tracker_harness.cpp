// The recording receivers and the log sink of the tracker tests.
#include "modules/tracker/tests/tracker_harness.h"

#include <cstdio>
#include <cstring>

#include "modules/discovery/tests/log_lines.h"

namespace irvos::tracker::testing {

namespace {

// The cast is unchecked: user_data must be the Received that record_into stored in the
// configuration, and it must not be null.
Received& of(void* user_data) { return *static_cast<Received*>(user_data); }

// Stores a copy of the record and then returns the answer set by the test, both under one lock. A
// refused record is therefore still in the list, which the tests of refusing receivers count on.
template <typename T>
int keep(void* user_data, std::vector<T> Received::*list, const T* record) {
    Received& received = of(user_data);
    std::lock_guard lock(received.mutex);
    (received.*list).push_back(*record);
    return received.answer;
}

// A null pointer gives an empty vector whatever the size says, and so does a size of 0. Otherwise
// size bytes must be readable at data.
std::vector<uint8_t> bytes_of(const void* data, uint64_t size) {
    const auto* begin = static_cast<const uint8_t*>(data);
    return begin != nullptr ? std::vector<uint8_t>(begin, begin + size) : std::vector<uint8_t>{};
}

// Stores header and pixels together, so a test can look at both after the callback has returned.
// The field pointer chooses which header of Frame is filled. The pixel count comes from the
// record's own data_size, which must match the block.
template <typename Record>
int keep_frame(void* user_data, std::vector<Frame> Received::*list, Record Frame::*field, const Record* record,
               const void* data) {
    Frame frame;
    frame.*field = *record;
    frame.data = bytes_of(data, record->data_size);
    return keep(user_data, list, &frame);
}

}  // namespace

// The callbacks are plain function pointers and cannot capture, so the Received travels as
// user_data. Only its address is kept: it must stay in place for as long as the tracker may call a
// receiver. A test can still remove a receiver afterwards, before connecting.
void record_into(tracker_config_t& config, Received& received) {
    config.user_data = &received;
    config.gaze_receiver = [](void* user, const tracker_gaze_data_t* data) {
        {
            // The inner block ends this lock before keep takes the same mutex; holding it across
            // that call would deadlock. The thread id goes in first, so once a gaze record is
            // counted its thread id is there too.
            std::lock_guard lock(of(user).mutex);
            of(user).gaze_threads.push_back(std::this_thread::get_id());
        }
        return keep(user, &Received::gaze, data);
    };
    config.presence_receiver = [](void* user, const tracker_presence_data_t* data) {
        return keep(user, &Received::presence, data);
    };
    config.image_receiver = [](void* user, const tracker_image_t* image, const void* data) {
        return keep_frame(user, &Received::images, &Frame::image, image, data);
    };
    config.clean_ir_receiver = [](void* user, const tracker_clean_ir_t* frame, const void* data) {
        return keep_frame(user, &Received::clean_ir, &Frame::clean_ir, frame, data);
    };
    config.diagnostics_image_receiver = [](void* user, const tracker_diagnostics_image_t* image, const void* data) {
        return keep_frame(user, &Received::diagnostics, &Frame::diagnostics, image, data);
    };
    config.wearable_receiver = [](void* user, const tracker_wearable_data_t* data) {
        return keep(user, &Received::wearable, data);
    };
    config.digital_syncport_data_receiver = [](void* user, const tracker_digital_syncport_data_t* data) {
        return keep(user, &Received::syncport, data);
    };
    config.notification_receiver = [](void* user, const tracker_notification_t* notification) {
        return keep(user, &Received::notifications, notification);
    };
    config.custom_stream_receiver = [](void* user, const void* data, size_t size) {
        // The custom stream has no header record, so the block itself is the stored item. keep
        // copies it before this local vector ends.
        const std::vector<uint8_t> block = bytes_of(data, size);
        return keep(user, &Received::custom, &block);
    };
    config.timesync_receiver = [](void* user, tracker_timesync_t* data) {
        return keep(user, &Received::timesync, static_cast<const tracker_timesync_t*>(data));
    };
}

tracker_custom_log_t Log::sink() {
    // Hands out the address of this Log, which must therefore neither move nor end while the sink
    // is in use. The level is dropped; the text is copied into a string.
    return {this, [](void* user, tracker_log_level_t, const char* text) {
                auto& log = *static_cast<Log*>(user);
                std::lock_guard lock(log.mutex);
                log.lines.emplace_back(text);
            }};
}

bool Log::has(const std::string& expected) const {
    std::lock_guard lock(mutex);
    for (const std::string& line : lines) {
        // The whole line must match once its line number is taken out, so an edit to the logging
        // source does not break the tests, but a different text does.
        if (irvos::testing::without_line_number(line) == expected) return true;
    }
    return false;
}

std::string Log::all() const {
    std::lock_guard lock(mutex);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Builds the line Log::has looks for, with N in place of the line number. For "tracker_itp" and
// "timesync" it starts with tracker_itp(N): error and ends with in function "timesync". The code
// is printed as eight hexadecimal digits. Text beyond 255 characters would be cut.
std::string failure_line(const char* file, tracker_error_t error, const char* function) {
    char line[256];
    std::snprintf(line, sizeof line, "%s(N): error \"%s\" (%08x) in function \"%s\"", file,
                  tracker_string_from_error(error), static_cast<unsigned>(error), function);
    return line;
}

tracker_error_t Harness::create(const std::string& url, tracker_on_connected_t on_connected, void* user_data,
                                const tracker_custom_alloc_t* alloc) {
    // Cuts a url that is too long to the size of the field and keeps it terminated. Changes a test
    // makes through config() must come before this call, as the configuration is passed on just
    // below.
    std::snprintf(config_.url, sizeof config_.url, "%s", url.c_str());
    const tracker_custom_log_t sink = log.sink();
    return tracker_create(&tracker, &config_, alloc, &sink, buffer_.get(), kBufferSize, on_connected, user_data);
}

void Harness::destroy() {
    // Clearing the pointer afterwards makes a second call do nothing, so a test may destroy the
    // tracker early.
    if (tracker != nullptr) tracker_destroy(tracker);
    tracker = nullptr;
}

}  // namespace irvos::tracker::testing
