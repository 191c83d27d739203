// The itp tracker: the tracker interface for trackers reached with the itp protocol, on a tracker
// socket of the USB device service ("irvos-itp://NAME") or a network tracker ("iet-tcp://HOST").
//
// The object lives in the caller's buffer and holds every region it needs (transports, parser,
// OS context, send buffer, response area), so a connected tracker allocates only for payloads
// over 1 KiB, grown send buffers and responses that outgrow the response area.
//
// Threads and the one tracker lock:
//  - Requests take the lock (blocking) after signalling the request wake-up, which ends a lock
//    holder's wait in wait_for_data. process_data, wait_for_data and acquire_transports only try
//    it, so a thread that drives data never blocks behind a request: it waits on the data
//    wake-up, which whoever handles a stream packet or notification signals.
//  - Receivers run with the lock held, on the thread that handled the packet.
//  - The thread running the on-connected callback already holds the lock; the inside flag (a
//    thread-specific value of this tracker's key) lets its operations skip the lock.
//  - timesync takes no lock: it uses its own connection.
//  - Lock order for callers: the device core's API lock before the tracker lock; receivers take
//    the device core's buffer or status lock while the tracker lock is held.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "modules/sif/sif.h"
#include "modules/tracker/src/itp/itp_parser.h"
#include "modules/tracker/src/tracker_interface.h"

namespace irvos::tracker {

inline constexpr size_t kTransportRegionSize = 18000;
inline constexpr size_t kSignalRegionSize = 32;
#if defined(IRVOS_PLATMOD_BUILD)
// The revision's values are 520 bytes and row columns 528, so its parser region holds the same 36
// row columns as the 4,096-byte region of 80-byte columns; it is allocated at initialization,
// which keeps the object within its 46,512-byte buffer.
inline constexpr size_t kParserRegionSize = ITP_PARSER_RECORD_SIZE + 36 * sizeof(itp_column_value_t);
#elif defined(IRVOS_RESEARCH_BUILD)
// The research build's larger region and response area hold answers with longer texts (key/value
// records and configuration keys of up to 511 characters).
inline constexpr size_t kParserRegionSize = 8192;
#else
inline constexpr size_t kParserRegionSize = 4096;
#endif
inline constexpr size_t kInlineSendBufferSize = 1024;
#if defined(IRVOS_RESEARCH_BUILD)
inline constexpr size_t kResponseAreaSize = 8192;
#else
inline constexpr size_t kResponseAreaSize = 4096;
#endif
// The copies of one response must leave the area's last byte unused.
inline constexpr size_t kResponseAreaLimit = kResponseAreaSize - 1;
inline constexpr int64_t kRequestTimeoutUs = 3'000'000;
inline constexpr uint64_t kConnectTimeoutUs = 100'000;

// Holds the tracker lock for a scope; a null mutex (inside the on-connected callback) is not
// taken.
class ScopedLock {
public:
    explicit ScopedLock(sif_mutex* mutex) : mutex_(mutex) {
        if (mutex_ != nullptr) sif_mutex_lock(mutex_);
    }
    ~ScopedLock() {
        if (mutex_ != nullptr) sif_mutex_unlock(mutex_);
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    sif_mutex* mutex_;
};

// Builders of requests without arguments, with an answer definition (which may be null) or
// without, and the build step of run_request for each.
using AnswerBuilder = uint32_t (*)(uint32_t transaction_id, void* buffer, uint32_t buffer_size,
                                   itp_response_definition_t* definition);
using CommandBuilder = uint32_t (*)(uint32_t transaction_id, void* buffer, uint32_t buffer_size);
inline auto bare_request(AnswerBuilder builder) {
    return [builder](uint32_t id, uint8_t* buffer, uint32_t capacity) { return builder(id, buffer, capacity, nullptr); };
}
inline auto bare_request(CommandBuilder builder) {
    return [builder](uint32_t id, uint8_t* buffer, uint32_t capacity) { return builder(id, buffer, capacity); };
}

}  // namespace irvos::tracker

class tracker_itp_t final : public tracker_t {
public:
    tracker_itp_t();
    ~tracker_itp_t() override;

    tracker_error_t initialize(const tracker_config_t* config, const tracker_custom_alloc_t* alloc,
                               const tracker_custom_log_t* log, tracker_on_connected_t on_connected,
                               void* user_data) override;
    tracker_error_t terminate() override;
    tracker_error_t get_device_info(tracker_device_info_t* info) override;
    tracker_error_t get_device_properties(tracker_device_properties_t* properties) override;
    tracker_error_t get_device_status(tracker_device_status_t* status) override;
    tracker_error_t get_capabilities(tracker_capabilities_t* capabilities) override;
    tracker_error_t get_device_protocol_version(uint32_t* version) override;
    tracker_error_t enumerate_stream_types(tracker_stream_type_receiver_t receiver, void* user_data) override;
    tracker_error_t enumerate_stream_type_columns(tracker_stream_id_t stream,
                                                  tracker_stream_type_column_receiver_t receiver,
                                                  void* user_data) override;
    tracker_error_t gaze_start() override;
    tracker_error_t gaze_stop() override;
    tracker_error_t presence_start() override;
    tracker_error_t presence_stop() override;
    tracker_error_t image_start() override;
    tracker_error_t image_stop() override;
    tracker_error_t clean_ir_start() override;
    tracker_error_t clean_ir_stop() override;
    tracker_error_t wearable_start() override;
    tracker_error_t wearable_stop() override;
    tracker_error_t diagnostics_image_start() override;
    tracker_error_t diagnostics_image_stop() override;
    tracker_error_t digital_syncport_data_start() override;
    tracker_error_t digital_syncport_data_stop() override;
    tracker_error_t head_pose_start() override;
    tracker_error_t head_pose_stop() override;
#if defined(IRVOS_PLATMOD_BUILD)
    tracker_error_t et_image_start() override;
    tracker_error_t et_image_stop() override;
#endif
    tracker_error_t custom_stream_start() override;
    tracker_error_t custom_stream_stop() override;
    tracker_error_t get_track_box(tracker_track_box_t* track_box) override;
    tracker_error_t get_display_area(tracker_display_area_t* display_area) override;
    tracker_error_t set_display_area(const tracker_display_area_t* display_area) override;
    tracker_error_t display_area_writable(uint32_t* writable) override;
    tracker_error_t get_lens_configuration(tracker_lens_configuration_t* configuration) override;
    tracker_error_t set_lens_configuration(const tracker_lens_configuration_t* configuration) override;
    tracker_error_t lens_configuration_writable(uint32_t* writable) override;
    tracker_error_t calibration_start() override;
    tracker_error_t calibration_start_ex(tracker_enabled_eye_t eye) override;
    tracker_error_t calibration_add_point(float x, float y) override;
    tracker_error_t calibration_add_point_3d(float x, float y, float z) override;
    tracker_error_t calibration_add_point_per_eye(float x, float y, tracker_enabled_eye_t requested,
                                                  tracker_enabled_eye_t* collected) override;
    tracker_error_t calibration_remove_point(float x, float y) override;
    tracker_error_t calibration_remove_point_3d(float x, float y, float z) override;
    tracker_error_t calibration_remove_point_per_eye(float x, float y, tracker_enabled_eye_t eye) override;
    tracker_error_t calibration_clear() override;
    tracker_error_t calibration_compute_and_apply() override;
    tracker_error_t calibration_compute_and_apply_per_eye(tracker_enabled_eye_t* calibrated) override;
    tracker_error_t calibration_stop() override;
    tracker_error_t calibration_apply(const void* data, size_t size) override;
    tracker_error_t calibration_retrieve(tracker_blob_receiver_t receiver, void* user_data) override;
    tracker_error_t timesync(tracker_timesync_t* timesync) override;
    tracker_error_t enumerate_output_frequencies(tracker_output_frequency_receiver_t receiver,
                                                 void* user_data) override;
    tracker_error_t set_output_frequency(float frequency) override;
    tracker_error_t get_output_frequency(float* frequency) override;
    tracker_error_t enumerate_frequencies(tracker_frequencies_receiver_t receiver, void* user_data) override;
    tracker_error_t get_frequencies(uint32_t* first, uint32_t* second) override;
    tracker_error_t set_frequencies(uint32_t first, uint32_t second) override;
    tracker_error_t get_device_name(char (*name)[64]) override;
    tracker_error_t set_device_name(const char* name) override;
    tracker_error_t get_lowblinkmode(uint32_t* mode) override;
    tracker_error_t set_lowblinkmode(uint32_t mode) override;
    tracker_error_t get_illumination_mode(char (*mode)[64]) override;
    tracker_error_t set_illumination_mode(const char* mode) override;
    tracker_error_t enumerate_illumination_modes(tracker_name_receiver_t receiver, void* user_data) override;
#if defined(IRVOS_RESEARCH_BUILD)
    tracker_error_t get_face_type(char (*face_type)[TRACKER_FACE_TYPE_SIZE]) override;
    tracker_error_t set_face_type(const char* face_type) override;
    tracker_error_t enumerate_face_types(tracker_name_receiver_t receiver, void* user_data) override;
#endif
    tracker_error_t get_geometry_mounting(tracker_geometry_mounting_t* mounting) override;
    tracker_error_t enumerate_extensions(tracker_extension_receiver_t receiver, void* user_data) override;
    tracker_error_t enumerate_enabled_extensions(tracker_extension_receiver_t receiver, void* user_data) override;
    tracker_error_t enable_extension(uint32_t extension) override;
    tracker_error_t send_custom_command(void* data, size_t size, tracker_blob_receiver_t receiver,
                                        void* user_data) override;
    tracker_error_t diagnostics_dump_images(int first, int second) override;
    tracker_error_t diagnostics_get_data(int kind, tracker_blob_receiver_t receiver, void* user_data) override;
    tracker_error_t acquire_transports(tracker_transports_t* transports) override;
    tracker_error_t release_transports() override;
    tracker_error_t wait_for_data(uint64_t timeout_us, tracker_time_out_info_t* info, transport_t* extra) override;
    tracker_error_t process_data() override;
    tracker_error_t reconnect(tracker_on_connected_t on_connected, void* user_data) override;
    tracker_error_t power_save_activate() override;
    tracker_error_t power_save_deactivate() override;
    tracker_error_t remote_wake_activate() override;
    tracker_error_t remote_wake_deactivate() override;
    tracker_error_t pause_device() override;
    tracker_error_t resume_device() override;
    tracker_error_t persistent_file_read(const char* name, tracker_blob_receiver_t receiver, void* user_data) override;
    tracker_error_t persistent_file_write(const char* name, void* data, size_t size) override;
    tracker_error_t persistent_file_erase(const char* name) override;
    tracker_error_t persistent_file_enumerate(tracker_name_receiver_t receiver, void* user_data) override;
    tracker_error_t get_configuration_key(uint8_t* out, const char* key) override;
#if defined(IRVOS_PLATMOD_BUILD)
    tracker_error_t get_enabled_eye(tracker_enabled_eye_t* eye) override;
    tracker_error_t set_enabled_eye(tracker_enabled_eye_t eye) override;
#else
    tracker_error_t get_combined_gaze_factor(tracker_enabled_eye_t* eye) override;
    tracker_error_t set_combined_gaze_factor(tracker_enabled_eye_t eye) override;
#endif

    // ---- The request cycle (request_cycle.cpp, response_copy.cpp, validate_package.cpp). ----

    // Runs one request the way every query and command does: wakes a waiter that holds the lock,
    // takes the tracker lock (not on the thread inside the on-connected callback), builds the
    // request with the next transaction id (`build(id, buffer, capacity)` returns the request's
    // length, 0 when it does not fit), sends it and waits up to `timeout_us` (0: no limit) for
    // its answer; `read` then runs on the answer with the lock still held and gives the result.
    // The answer's values are the tracker's own copy, valid until the next request.
    template <typename Build, typename Read>
    tracker_error_t run_request(int64_t timeout_us, Build&& build, Read&& read) {
        RequestLock lock(*this);
        return exchange(timeout_us, build, read);
    }
    template <typename Build>
    tracker_error_t run_request(int64_t timeout_us, Build&& build) {
        return run_request(timeout_us, static_cast<Build&&>(build), no_answer_read());
    }

    // run_request for a request that carries `block` bytes of caller data: with the lock held,
    // the send buffer first grows to hold the block and 1,024 bytes more. A buffer that cannot
    // grow fails with TRACKER_ERROR_ALLOCATION_FAILED (logged under "ensure_send_buffer_size",
    // and under `log_growth_as` when given); the old buffer stays. The caller has checked the
    // size with block_fits_wire.
    template <typename Build, typename Read>
    tracker_error_t run_block_request(size_t block, const char* log_growth_as, int64_t timeout_us, Build&& build,
                                      Read&& read) {
        RequestLock lock(*this);
        const tracker_error_t grown = ensure_send_buffer_size(block + irvos::tracker::kInlineSendBufferSize);
        if (grown != TRACKER_ERROR_NO_ERROR) {
            return log_growth_as != nullptr ? log_error(__LINE__, grown, log_growth_as) : grown;
        }
        return exchange(timeout_us, build, read);
    }

    // run_request that takes the lock before it wakes a waiter: while another thread waits with
    // the lock, the request waits until that wait ends by itself. The wake-up it then gives finds
    // nobody waiting with the lock and is drained by the next waiter that takes it; its end
    // signals the data wake-up like any request.
    template <typename Build>
    tracker_error_t run_request_lock_first(int64_t timeout_us, Build&& build) {
        const DataWakeupOnExit wake_when_done(*this);
        irvos::tracker::ScopedLock lock(get_mutex());
        signal_request_wakeup();
        return exchange(timeout_us, build, no_answer_read());
    }

    // Signals the data wake-up when it goes out of scope. A thread that gave the tracker lock up
    // for a request waits on the data wake-up alone; the signal at the request's end lets it go
    // back to reading the connection, where data that came after the answer waits.
    class DataWakeupOnExit {
    public:
        explicit DataWakeupOnExit(tracker_itp_t& tracker) : tracker_(tracker) {}
        ~DataWakeupOnExit() { tracker_.signal_data_wakeup(); }
        DataWakeupOnExit(const DataWakeupOnExit&) = delete;
        DataWakeupOnExit& operator=(const DataWakeupOnExit&) = delete;

    private:
        tracker_itp_t& tracker_;
    };

    // The tracker lock for one request. Taking it: wake the thread that waits with the lock,
    // counted as wanting the lock until it is taken (so that a waiter does not take it back
    // meanwhile, see keep_lock_for_waiting). Leaving it: the lock, then the data wake-up.
    class RequestLock {
    public:
        explicit RequestLock(tracker_itp_t& tracker) : RequestLock(tracker, tracker.get_mutex()) {}
        RequestLock(tracker_itp_t& tracker, sif_mutex* mutex) : wake_when_done_(tracker), mutex_(mutex) {
            tracker.lock_wanted_.fetch_add(1);
            tracker.signal_request_wakeup();
            if (mutex_ != nullptr) sif_mutex_lock(mutex_);
            tracker.lock_wanted_.fetch_sub(1);
        }
        ~RequestLock() {
            if (mutex_ != nullptr) sif_mutex_unlock(mutex_);
        }
        RequestLock(const RequestLock&) = delete;
        RequestLock& operator=(const RequestLock&) = delete;

    private:
        DataWakeupOnExit wake_when_done_;  // destroyed after the lock is released
        sif_mutex* mutex_;
    };

    // One exchange with the lock already held: next transaction id, build, send, wait, read.
    template <typename Build, typename Read>
    tracker_error_t exchange(int64_t timeout_us, const Build& build, const Read& read) {
        const uint32_t id = next_transaction_id();
        const uint32_t length = build(id, send_buffer_, send_capacity_);
        itp_package_t answer{};
        const tracker_error_t result = send_and_retrieve_response(send_buffer_, length, &answer, timeout_us);
        if (result != TRACKER_ERROR_NO_ERROR) return result;
        return read(answer);
    }

    static auto no_answer_read() {
        return [](const itp_package_t&) { return TRACKER_ERROR_NO_ERROR; };
    }

    // Whether the protocol version agreed at connection is below `gate`; such a tracker does not
    // know the operation, which then answers TRACKER_ERROR_NOT_SUPPORTED without traffic or log.
    bool below(uint32_t gate) const { return protocol_version_.load() < gate; }

    // Whether a block of caller data of `size` bytes, with the 1,024 bytes of room the request
    // needs around it, can be held and sent: the wire counts a request's length in 32 bits.
    static bool block_fits_wire(size_t size) {
        return size <= UINT32_MAX - irvos::tracker::kInlineSendBufferSize;
    }

    // Requests without arguments whose answer is one value: a u32 stored as it came, a text
    // cut to 63 characters, or a list of names handed to the receiver one by one (none: the
    // answer is only checked).
    using AnswerBuilder = irvos::tracker::AnswerBuilder;
    tracker_error_t query_u32(AnswerBuilder builder, uint32_t* out, int64_t timeout_us);
    tracker_error_t query_text(AnswerBuilder builder, char (*out)[64]);
    tracker_error_t list_names(AnswerBuilder builder, tracker_name_receiver_t receiver, void* user_data);

    // An eye value as this tracker sends and reads it: left (1) and right (2) as they are,
    // anything else both (3).
    static tracker_enabled_eye_t enabled_eye_from(uint32_t value);

    // Checks that the answer is exactly one blob and hands it to the receiver (logged and
    // TRACKER_ERROR_INTERNAL otherwise; the receiver is then not called).
    tracker_error_t hand_blob(const itp_package_t& answer, tracker_blob_receiver_t receiver, void* user_data);

    // How long a diagnostics request waits for its answer (the diagnostics_answer_ms setting).
    static int64_t diagnostics_timeout_us();

    // Checks the answer's value count and types in order; 1 (logged) on a mismatch, else 0.
    int validate_package(const itp_package_t* package, itp_value_type_t t1);
    int validate_package(const itp_package_t* package, itp_value_type_t t1, itp_value_type_t t2);
    int validate_package(const itp_package_t* package, itp_value_type_t t1, itp_value_type_t t2, itp_value_type_t t3);
    int validate_package(const itp_package_t* package, itp_value_type_t t1, itp_value_type_t t2, itp_value_type_t t3,
                         itp_value_type_t t4);
    int validate_package(const itp_package_t* package, itp_value_type_t t1, itp_value_type_t t2, itp_value_type_t t3,
                         itp_value_type_t t4, itp_value_type_t t5);
    int validate_package(const itp_package_t* package, itp_value_type_t t1, itp_value_type_t t2, itp_value_type_t t3,
                         itp_value_type_t t4, itp_value_type_t t5, itp_value_type_t t6, itp_value_type_t t7,
                         itp_value_type_t t8);

    // Raises the transaction counter; 0 is skipped, so that no answer is ever awaited under it.
    uint32_t next_transaction_id() {
        if (++transaction_counter_ == 0) ++transaction_counter_;
        return transaction_counter_;
    }

    // Makes the send buffer hold at least `size` bytes (for requests that carry caller data).
    tracker_error_t ensure_send_buffer_size(size_t size);

    // Logs "tracker_itp(<line>): error "<name>" (<code>) in function "<function>"" at the error
    // level and hands the error back; 0 passes silently.
    tracker_error_t log_error(int line, tracker_error_t error, const char* function) const;
    void internal_logf(tracker_log_level_t level, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));
    void internal_log(tracker_log_level_t level, const char* text) const;

    void* internal_malloc(size_t size) const;
    void internal_free(void* memory) const;

    // The tracker lock, or null on the thread that runs the on-connected callback.
    sif_mutex* get_mutex() const;
    bool inside_on_connected() const;

    // ---- Callbacks handed to the lower layers; the user data is the tracker. ----
    static void tracker_itp_log(void* tracker, itp_parser_log_level_t level, const char* text);
    static void tracker_transport_log(void* tracker, transport_log_level_t level, const char* text);
    static void* tracker_itp_alloc(void* tracker, uint32_t size);
    static void tracker_itp_free(void* tracker, void* block);

private:
    // connection.cpp
    tracker_error_t connect(tracker_on_connected_t on_connected, void* user_data);
    tracker_error_t request_protocol_version();
    tracker_error_t run_on_connected(tracker_on_connected_t on_connected, void* user_data);
    tracker_error_t disconnect();

    // request_cycle.cpp
    void signal_request_wakeup();
    void signal_data_wakeup();

    // data_wait.cpp: called with the tracker lock just taken by a thread that means to wait with
    // it. Drains a request wake-up left by a request that ran while nobody waited, and answers
    // whether the thread may keep the lock: false while a request wants it.
    bool keep_lock_for_waiting();
    tracker_error_t send_and_retrieve_response(const uint8_t* buffer, uint32_t length, itp_package_t* out,
                                               int64_t timeout_us);
    // Reads until the answer to `transaction_id` arrived (*matched set, its status in
    // *response_status) or the time is up; returns the first failure met on the way.
    tracker_error_t process_until_response(int64_t timeout_us, uint32_t transaction_id, itp_package_t* out,
                                           tracker_error_t* response_status, bool* matched);
    // Parses every packet of the added block; with `out`, a packet carrying `transaction_id` is
    // the awaited answer (*matched set, its status in *status, its values copied).
    tracker_error_t parse_all_added_data(uint32_t transaction_id, itp_package_t* out, tracker_error_t* status,
                                         bool* matched);
    // Moves the answer's values (and what they point to) out of the parser's memory into the
    // response area, or into the spill buffer for what does not fit there.
    tracker_error_t copy_package_data(itp_package_t* package);

    // stream_data.cpp, notifications.cpp
    tracker_error_t process_subscription(const itp_package_t* package);
    tracker_error_t process_notification(const itp_package_t* package);
    tracker_error_t process_gaze(const itp_package_t* package);
    tracker_error_t process_image(const itp_package_t* package);
    tracker_error_t process_clean_ir(const itp_package_t* package);
    tracker_error_t process_presence(const itp_package_t* package);
    tracker_error_t process_wearable(const itp_package_t* package);
    tracker_error_t process_diagnostics_image(const itp_package_t* package);
    tracker_error_t process_digital_syncport_data(const itp_package_t* package);
    tracker_error_t process_custom_stream(const itp_package_t* package);
#if defined(IRVOS_PLATMOD_BUILD)
    tracker_error_t process_et_image(const itp_package_t* package);
#endif

    // extensions.cpp: the extension listings (1810, 1820), one record per entry to the receiver.
    tracker_error_t list_extensions(AnswerBuilder builder, tracker_extension_receiver_t receiver, void* user_data);

    // power.cpp: a state switch without arguments behind a protocol version, and pause/resume.
    using CommandBuilder = irvos::tracker::CommandBuilder;
    tracker_error_t switch_state(uint32_t gate, CommandBuilder builder, const char* function);
    tracker_error_t set_pause_state(uint32_t paused, const char* function);

    // calibration.cpp: the per-eye answer, 1 left, 2 right, anything else both.
    tracker_error_t read_eye(const itp_package_t& answer, tracker_enabled_eye_t* eye);

    // stream_switches.cpp
    tracker_error_t subscribe(itp_xds_stream_t stream);
    tracker_error_t unsubscribe(itp_xds_stream_t stream);

    // timesync.cpp
    tracker_error_t ensure_timesync_connected();
    tracker_error_t disconnect_timesync();
    tracker_error_t timesync_round_trip(const uint8_t* request, uint32_t length,
                                        uint8_t (&reply)[ITP_TIMESYNC_PACKET_SIZE]);

    // Read-only once initialize has returned.
    tracker_config_t config_{};
    tracker_custom_alloc_t alloc_{};
    tracker_custom_log_t log_{};
    bool has_alloc_ = false;
    bool has_log_ = false;

    // Set up at construction, read-only until destruction.
    bool inside_key_created_ = false;
    pthread_key_t inside_key_{};
    sif_context* os_context_ = nullptr;
    sif_mutex* lock_ = nullptr;  // the tracker lock (taken under the device core's API lock)
    transport_t* data_wakeup_ = nullptr;
    transport_t* request_wakeup_ = nullptr;

    // Guarded by the tracker lock.
    transport_t* command_ = nullptr;
    itp_parser_t* parser_ = nullptr;
    uint8_t* send_buffer_ = nullptr;
    uint32_t send_capacity_ = 0;
    uint32_t transaction_counter_ = 0;
    uint8_t* spill_ = nullptr;
    uint32_t spill_capacity_ = 0;
    // The parser's one cached payload block (the parser only allocates under the tracker lock).
    uint32_t cache_size_ = 0;
    void* cache_block_ = nullptr;
    bool cache_free_ = false;

    // Written under the tracker lock at connection; read by version checks without it.
    std::atomic<uint32_t> protocol_version_{0};

    // Requests that have signalled the request wake-up and wait for the tracker lock.
    std::atomic<int> lock_wanted_{0};

    // Held between acquire_transports and release_transports by the acquiring thread.
    std::atomic<bool> transports_acquired_{false};
    std::atomic<pthread_t> acquired_by_{};
    sif_mutex* acquired_lock_ = nullptr;  // touched only by the acquiring thread

    // Used only by the thread that runs timesync (and by disconnect under the tracker lock).
    uint32_t timesync_sequence_ = 0;
    transport_t* timesync_ = nullptr;

    alignas(8) uint8_t os_region_[SIF_CONTEXT_REGION_SMALL];
    alignas(8) uint8_t data_wakeup_region_[irvos::tracker::kSignalRegionSize];
    alignas(8) uint8_t request_wakeup_region_[irvos::tracker::kSignalRegionSize];
#if defined(IRVOS_PLATMOD_BUILD)
    uint8_t* parser_region_ = nullptr;  // kParserRegionSize bytes from the allocator in use
#else
    alignas(8) uint8_t parser_region_[irvos::tracker::kParserRegionSize];
#endif
    alignas(8) uint8_t response_area_[irvos::tracker::kResponseAreaSize];
    alignas(8) uint8_t inline_send_buffer_[irvos::tracker::kInlineSendBufferSize];
    alignas(8) uint8_t command_region_[irvos::tracker::kTransportRegionSize];
    alignas(8) uint8_t timesync_region_[irvos::tracker::kTransportRegionSize];
};

// The factory places the object at the first suitably aligned address of the caller's buffer.
static_assert(sizeof(tracker_itp_t) + alignof(tracker_itp_t) - 1 <= TRACKER_ITP_BUFFER_SIZE,
              "the itp tracker must fit the caller's buffer wherever the buffer starts");

#define TRACKER_ITP_LOG(error, function) log_error(__LINE__, (error), (function))
