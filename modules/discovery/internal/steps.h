// The steps of enumerate_devices and the logging they share.
#pragma once

#include <string_view>

#include "modules/discovery/discovery.h"

namespace irvos::discovery {

// Longest URL a receiver is given: URLs are built in a 256-byte buffer.
inline constexpr size_t kMaxUrlLength = 255;

// Formats one line (cut at 255 characters) and hands it to the sink.
void internal_logf(const discovery_custom_log_t& log, discovery_log_level_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Logs the failure line of `error` detected at `line` in `function`.
void log_failure(const discovery_custom_log_t& log, int line, discovery_error_t error, const char* function);

// Builds prefix + text into `url` (256 bytes) and reports it; false when it would exceed 255
// characters.
bool report_url(std::string_view prefix, std::string_view text, discovery_url_receiver_t receiver,
                void* user_data, int& counter);

// Folder scan of the run folder for sockets whose name holds "IRVOS-".
discovery_error_t enumerate_IRVOSprefixed_pipe_urls(const discovery_custom_log_t& log,
                                                    discovery_url_receiver_t receiver, void* user_data,
                                                    int& counter);

// TCP probes of the loopback address and the fixed tracker address.
discovery_error_t enumerate_local_tcp_urls(const discovery_custom_log_t& log, discovery_url_receiver_t receiver,
                                           void* user_data, int& counter, uint32_t flags);

}  // namespace irvos::discovery
