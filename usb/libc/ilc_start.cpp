// Starting and ending a device's server: the once-per-process set-up (message pools, the
// hand-over stash, SIGPIPE), then the threads that the tracker's product class needs.
#include <signal.h>

#include <memory>
#include <mutex>
#include <new>

#include "usb/libc/internal/device_state.h"
#include "usb/libc/internal/server.h"
#include "usb/osal/imq.h"

// Brings a device's server up and down. A start first runs the shared process set-up under one
// mutex, then prepares the device's own state, queue and flags, and only then creates the threads
// that use them. The product class picks the threads: a normal device gets server, read and SCP
// threads, one in upgrade mode gets server and SCP, and any other gets the server thread alone.
// Cleaning ends the SCP thread before the rest and frees the slot locks last.
int32_t ilc_imq_initialized = 0;

namespace irvos::libc {
namespace {

constexpr uint32_t kReadThreadPriority = 5;
constexpr uint32_t kAllCpus = 0xFFFFFFFFu;

// Guards the once-per-process steps (ilc_imq_initialized and the two flags below).
std::mutex g_process_setup;
bool g_stash_ready = false;
bool g_sigpipe_ignored = false;

// Each step records its own success, so a call after a failure resumes at the step that failed: if
// fwup_init fails, the next call skips the pools and tries the stash again. The mutex is held
// throughout, so devices starting at the same time run each step one after another.
bool set_up_process() {
    std::lock_guard lock(g_process_setup);
    if (word(ilc_imq_initialized).load() == 0) {
        if (imq_init() != 0) {
            irvos_log_err("imq init error");
            return false;
        }
        word(ilc_imq_initialized).store(1);
        const imq_pool_entry pools[] = {
            {8, 128, 0, nullptr}, {16, 1024, 0, nullptr}, {8, 2048, 0, nullptr}, {4, 16384, 0, nullptr}};
        if (imq_pool_config(pools, 4) != 0) {
            irvos_log_err("E: Failed to setup pool configuration\n");
            // Undoes imq_init and the flag together, so that the next start sets up the pools from
            // scratch.
            imq_exit();
            word(ilc_imq_initialized).store(0);
            return false;
        }
    }
    if (!g_stash_ready) {
        if (fwup_init() != 0) {
            irvos_log_err("fwup init ERROR");
            return false;
        }
        g_stash_ready = true;
    }
    if (!g_sigpipe_ignored) {
        // With the signal ignored, writing to a socket whose peer has gone fails with EPIPE
        // instead of ending the process.
        if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
            irvos_log_err(
                "init: failed ignoring SIGPIPE! Process may terminate at any time when client disconnects during a "
                "subscription.");
            return false;
        }
        g_sigpipe_ignored = true;
    }
    return true;
}

int32_t start(ilc_t* context) {
    if (!set_up_process()) {
        return -1;
    }
    if (context->libc_state == nullptr) {
        // The context holds a plain pointer and owns the state from here until ilc_clean takes it
        // back.
        context->libc_state = std::make_unique<ilc_libc_state>().release();
    }
    const bool normal = is_normal_class(context->product_id);
    const bool has_scp = normal || is_upgrade_mode(context->product_id);
    // The queue exists before any thread that may post to it or wait on it starts.
    if (has_scp) {
        word(context->scp_stop).store(0);
        context->scp_queue = imq_create_msgqueue("scp_queue", 0);
        if (context->scp_queue < 0) {
            irvos_log_err("%s ERROR: failed creating SCP queue", "start_scp_thread");
            return -1;
        }
    }
    // Set before the thread exists, so that the new thread cannot read a stale value.
    word(context->running).store(1);
    context->server_thread =
        sif_thread_create(context->sif, socket_server_thread, nullptr, "socket_server_thread", context);
    if (context->server_thread == nullptr) {
        irvos_log_err("%s ERROR: failed server thread", "ilc_start");
        return -1;
    }
    if (normal) {
        word(context->read_loop_flag).store(1);
        const sif_thread_attributes attributes{0, kReadThreadPriority, kAllCpus, 0};
        context->read_thread = sif_thread_create(context->sif, read_thread, &attributes, "read_thread", context);
        if (context->read_thread == nullptr) {
            irvos_log_err("%s ERROR: failed read thread", "ilc_start");
            return -1;
        }
    }
    if (has_scp) {
        context->scp_thread = sif_thread_create(context->sif, scp_thread, nullptr, "scp_thread", context);
        if (context->scp_thread == nullptr) {
            irvos_log_err("%s ERROR: failed scp thread", "start_scp_thread");
            return -1;
        }
    }
    return 0;
}

}  // namespace
}  // namespace irvos::libc

extern "C" {

int32_t ilc_start(ilc_t* context) {
    if (context == nullptr) {
        return -1;
    }
    // A failed allocation becomes -1 here, because the exception must not reach C callers.
    try {
        return irvos::libc::start(context);
    } catch (const std::bad_alloc&) {
        irvos_log_err("%s ERROR: not enough memory", "ilc_start");
        return -1;
    }
}

void ilc_clean(ilc_t* context) {
    if (context == nullptr) {
        return;
    }
    scp_end_thread(context);
    // The slot locks outlive the threads that use them: osal_clean joins those first.
    std::unique_ptr<ilc_libc_state> state(context->libc_state);
    osal_clean(context);
}

}  // extern "C"
