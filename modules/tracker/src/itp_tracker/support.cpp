// The itp tracker's small services: logging, the allocator in use, the parser's one-block
// cache, the send buffer, the tracker lock and the inside flag.
#include <cstdarg>
#include <cstdlib>

#include "modules/tracker/src/itp_tracker/tracker_itp.h"
#include "modules/tracker/src/tracker_log.h"

namespace {

constexpr const char* kLogFile = "tracker_itp";

// Levels of the lower layers are passed on when the tracker knows them, else sent as errors.
tracker_log_level_t pass_level(int level) {
    return level >= 0 && level < 5 ? static_cast<tracker_log_level_t>(level) : TRACKER_LOG_LEVEL_ERROR;
}

}  // namespace

tracker_error_t tracker_itp_t::log_error(int line, tracker_error_t error, const char* function) const {
    return irvos::tracker::logged_error_ex(has_log_ ? &log_ : nullptr, error, kLogFile, function, line);
}

void tracker_itp_t::internal_logf(tracker_log_level_t level, const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    irvos::tracker::internal_vlogf_ex(has_log_ ? &log_ : nullptr, level, format, arguments);
    va_end(arguments);
}

void tracker_itp_t::internal_log(tracker_log_level_t level, const char* text) const {
    if (has_log_) log_.log_func(log_.user_data, level, text);
}

void tracker_itp_t::tracker_itp_log(void* tracker, itp_parser_log_level_t level, const char* text) {
    static_cast<const tracker_itp_t*>(tracker)->internal_log(pass_level(level), text);
}

void tracker_itp_t::tracker_transport_log(void* tracker, transport_log_level_t level, const char* text) {
    static_cast<const tracker_itp_t*>(tracker)->internal_log(pass_level(level), text);
}

void* tracker_itp_t::internal_malloc(size_t size) const {
    return has_alloc_ ? alloc_.alloc_func(alloc_.user_data, size) : std::malloc(size);
}

void tracker_itp_t::internal_free(void* memory) const {
    if (memory == nullptr) return;
    if (has_alloc_) {
        alloc_.free_func(alloc_.user_data, memory);
    } else {
        std::free(memory);
    }
}

// The parser asks for payload memory one packet at a time, always under the tracker lock; the
// first block is kept and handed out again while it is large enough.
void* tracker_itp_t::tracker_itp_alloc(void* user_data, uint32_t size) {
    auto& tracker = *static_cast<tracker_itp_t*>(user_data);
    if (tracker.cache_block_ != nullptr && tracker.cache_free_) {
        if (tracker.cache_size_ >= size) {
            tracker.cache_free_ = false;
            return tracker.cache_block_;
        }
        tracker.internal_free(tracker.cache_block_);
        tracker.cache_block_ = nullptr;
        tracker.cache_size_ = 0;
    }
    void* block = tracker.internal_malloc(size);
    if (block != nullptr && tracker.cache_block_ == nullptr) {
        tracker.cache_block_ = block;
        tracker.cache_size_ = size;
        tracker.cache_free_ = false;
    }
    return block;
}

void tracker_itp_t::tracker_itp_free(void* user_data, void* block) {
    auto& tracker = *static_cast<tracker_itp_t*>(user_data);
    if (block != nullptr && block == tracker.cache_block_) {
        tracker.cache_free_ = true;
        return;
    }
    tracker.internal_free(block);
}

tracker_error_t tracker_itp_t::ensure_send_buffer_size(size_t size) {
    if (send_capacity_ >= size) return TRACKER_ERROR_NO_ERROR;
    if (size > UINT32_MAX) return TRACKER_ITP_LOG(TRACKER_ERROR_ALLOCATION_FAILED, "ensure_send_buffer_size");
    auto* grown = static_cast<uint8_t*>(internal_malloc(size));
    if (grown == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_ALLOCATION_FAILED, "ensure_send_buffer_size");
    if (send_buffer_ != inline_send_buffer_) internal_free(send_buffer_);
    send_buffer_ = grown;
    send_capacity_ = static_cast<uint32_t>(size);
    return TRACKER_ERROR_NO_ERROR;
}

bool tracker_itp_t::inside_on_connected() const {
    return inside_key_created_ && pthread_getspecific(inside_key_) != nullptr;
}

sif_mutex* tracker_itp_t::get_mutex() const { return inside_on_connected() ? nullptr : lock_; }
