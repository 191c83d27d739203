// The itp tracker's construction, destruction, initialize and terminate.
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

#include "modules/tracker/modules/transport/transport.h"

namespace {

// A connected signal transport in `region`, or null.
transport_t* make_signal(uint8_t* region, size_t size, void* tracker) {
    transport_t* signal = nullptr;
    if (transport_signal_create(&signal, region, size, tracker_itp_t::tracker_transport_log, tracker) !=
        TRANSPORT_ERROR_NO_ERROR) {
        return nullptr;
    }
    if (transport_connect(signal, TRANSPORT_MODE_SIGNAL, 0) != TRANSPORT_ERROR_NO_ERROR) {
        transport_destroy(signal);
        return nullptr;
    }
    return signal;
}

void close_signal(transport_t* signal) {
    if (signal == nullptr) return;
    transport_disconnect(signal);
    transport_destroy(signal);
}

}  // namespace

tracker_itp_t::tracker_itp_t() {
    // Without the OS context or the thread-specific key the tracker cannot lock or connect; it
    // stays without lock, signals and send buffer, and initialize or connect then fail.
    os_context_ = sif_context_create(1, 1, 0, os_region_, sizeof os_region_);
    if (os_context_ == nullptr) return;
    if (pthread_key_create(&inside_key_, nullptr) != 0) return;
    inside_key_created_ = true;
    lock_ = sif_mutex_create(os_context_);
    data_wakeup_ = make_signal(data_wakeup_region_, sizeof data_wakeup_region_, this);
    request_wakeup_ = make_signal(request_wakeup_region_, sizeof request_wakeup_region_, this);
    send_buffer_ = inline_send_buffer_;
    send_capacity_ = sizeof inline_send_buffer_;
}

tracker_itp_t::~tracker_itp_t() {
    // The connections were closed by terminate (or by the failed connect); what is left is memory.
    if (cache_block_ != nullptr) internal_free(cache_block_);
#if defined(IRVOS_PLATMOD_BUILD)
    if (parser_region_ != nullptr) internal_free(parser_region_);
#endif
    if (spill_ != nullptr) internal_free(spill_);
    if (send_buffer_ != nullptr && send_buffer_ != inline_send_buffer_) internal_free(send_buffer_);
    if (lock_ != nullptr) sif_mutex_destroy(lock_);
    if (os_context_ != nullptr) sif_context_destroy(os_context_);
    if (inside_key_created_) pthread_key_delete(inside_key_);
    close_signal(data_wakeup_);
    close_signal(request_wakeup_);
}

tracker_error_t tracker_itp_t::initialize(const tracker_config_t* config, const tracker_custom_alloc_t* alloc,
                                          const tracker_custom_log_t* log, tracker_on_connected_t on_connected,
                                          void* user_data) {
    // No sink is installed before the copies below, so these first lines reach nobody.
    if (os_context_ == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "initialize");
    if (config == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "initialize");
    config_ = *config;
    config_.url[sizeof config_.url - 1] = '\0';
    if (alloc != nullptr) {
        if (alloc->alloc_func == nullptr || alloc->free_func == nullptr) {
            return TRACKER_ITP_LOG(TRACKER_ERROR_INVALID_PARAMETER, "initialize");
        }
        alloc_ = *alloc;
        has_alloc_ = true;
    }
    if (log != nullptr) {
        if (log->log_func == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INVALID_PARAMETER, "initialize");
        log_ = *log;
        has_log_ = true;
    }
#if defined(IRVOS_PLATMOD_BUILD)
    parser_region_ = static_cast<uint8_t*>(internal_malloc(irvos::tracker::kParserRegionSize));
    if (parser_region_ == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_ALLOCATION_FAILED, "initialize");
#endif
    irvos::tracker::ScopedLock lock(lock_);
    return connect(on_connected, user_data);
}

tracker_error_t tracker_itp_t::terminate() {
    RequestLock lock(*this, lock_);
    return disconnect();
}
