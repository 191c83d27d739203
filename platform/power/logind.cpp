// The calls the sleep watch makes on the bus: connecting, listening for PrepareForSleep and
// taking the delay lock.
#include "platform/power/internal/logind.h"

#include <fcntl.h>

#include <cstring>

namespace irvos::power::internal {
namespace {

// Takes the negative codes sd-bus returns, so a caller holding a plain errno must negate it first.
std::string errno_text(int negative_errno) { return std::strerror(-negative_errno); }

// Frees an sd_bus_error when it goes.
struct BusError {
    // sd-bus expects an error it is to fill in to start out unset.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
    // Prefers the D-Bus error's name and message, which say more than an errno; the code serves
    // when no error was filled in.
    std::string text(int negative_errno) const {
        if (sd_bus_error_is_set(&error)) {
            return std::string(error.name) + ": " + (error.message != nullptr ? error.message : "");
        }
        return errno_text(negative_errno);
    }
};

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

}  // namespace

Bus connect(const std::string& address, std::string* reason) {
    sd_bus* raw = nullptr;
    int rc = sd_bus_new(&raw);
    if (rc < 0) {
        *reason = "cannot make a bus connection (" + errno_text(rc) + ")";
        return nullptr;
    }
    // Owned from here on, so a failing step below closes the connection on return. The settings
    // must precede sd_bus_start, and the chain stops at the first failure, leaving its code in rc
    // for the message.
    Bus bus(raw);
    // Only the lock's descriptor crosses the connection, so descriptor passing is required.
    if ((rc = sd_bus_set_address(raw, address.c_str())) < 0 || (rc = sd_bus_set_bus_client(raw, 1)) < 0 ||
        (rc = sd_bus_negotiate_fds(raw, 1)) < 0 || (rc = sd_bus_start(raw)) < 0) {
        *reason = "no message bus at " + address + " (" + errno_text(rc) + ")";
        return nullptr;
    }
    return bus;
}

// With no slot requested, the match belongs to the bus, so `user` must stay valid as long as the
// bus can dispatch. The call waits for the match to be installed, which lets the watch take its
// lock afterwards without missing a signal.
int match_prepare_for_sleep(sd_bus* bus, sd_bus_message_handler_t handler, void* user) {
    return sd_bus_match_signal(bus, nullptr, kLogindName, kLogindPath, kManagerInterface, "PrepareForSleep", handler,
                               user);
}

int inhibit_sleep(sd_bus* bus, const std::string& who, const std::string& why, std::string* reason) {
    BusError error;
    sd_bus_message* raw = nullptr;
    const int rc = sd_bus_call_method(bus, kLogindName, kLogindPath, kManagerInterface, "Inhibit", &error.error, &raw,
                                      "ssss", "sleep", who.c_str(), why.c_str(), "delay");
    // Owned before rc is looked at, so both returns release it; lock_from_reply() has duplicated
    // the descriptor by then.
    const std::unique_ptr<sd_bus_message, MessageUnref> reply(raw);
    if (rc < 0) {
        *reason = "logind gave no sleep lock (" + error.text(rc) + ")";
        return -1;
    }
    return lock_from_reply(reply.get(), reason);
}

// The strings are copied into the message before this returns, but `user` must last until the
// reply. A refusal by logind also reaches `handler` as a message, not as this function's result.
int inhibit_sleep_async(sd_bus* bus, const std::string& who, const std::string& why,
                        sd_bus_message_handler_t handler, void* user) {
    return sd_bus_call_method_async(bus, nullptr, kLogindName, kLogindPath, kManagerInterface, "Inhibit", handler, user,
                                    "ssss", "sleep", who.c_str(), why.c_str(), "delay");
}

int lock_from_reply(sd_bus_message* reply, std::string* reason) {
    // Needed for the asynchronous path, where an error arrives as an ordinary reply;
    // inhibit_sleep() has already returned on one.
    if (const sd_bus_error* error = sd_bus_message_get_error(reply); error != nullptr) {
        *reason = std::string("logind gave no sleep lock (") + error->name + ": " +
                  (error->message != nullptr ? error->message : "") + ")";
        return -1;
    }
    int borrowed = -1;
    const int rc = sd_bus_message_read(reply, "h", &borrowed);
    // Zero means the message ended before a descriptor was found, which has no errno to report.
    if (rc <= 0) {
        *reason = "logind's answer holds no lock (" + (rc < 0 ? errno_text(rc) : std::string("empty answer")) + ")";
        return -1;
    }
    // The message owns its descriptor and closes it when it goes.
    const int lock = fcntl(borrowed, F_DUPFD_CLOEXEC, 3);
    // A failed duplication is already -1, so it falls through to the return as the failure value.
    // The minimum of 3 keeps the copy off the standard streams' numbers.
    if (lock < 0) {
        *reason = "cannot keep the sleep lock (" + errno_text(-errno) + ")";
    }
    return lock;
}

}  // namespace irvos::power::internal
