// Checks shared by the entry points that take a device.
#pragma once

#include "src/core/callback_flag.h"
#include "src/core/logging.h"

// From inside one of this context's callbacks: logged IRVOS_ERROR_CALLBACK_IN_PROGRESS.
#define IRVOS_RETURN_IF_IN_CALLBACK(api, source)                                   \
    do {                                                                           \
        if (is_callback_in_progress(api)) {                                        \
            IRVOS_LOG_ERROR((api), (source), IRVOS_ERROR_CALLBACK_IN_PROGRESS);    \
            return IRVOS_ERROR_CALLBACK_IN_PROGRESS;                               \
        }                                                                          \
    } while (0)

// Logs `error` as a failure of the calling entry point and returns it.
#define IRVOS_RETURN_LOGGED(api, source, error)           \
    do {                                                  \
        const irvos_error_t logged_error_ = (error);      \
        IRVOS_LOG_ERROR((api), (source), logged_error_);  \
        return logged_error_;                             \
    } while (0)
