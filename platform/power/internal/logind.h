// systemd-logind's sleep interface over sd-bus: its names on the bus, a client connection and
// the delay lock for sleep.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <string>

namespace irvos::power::internal {

inline constexpr const char* kLogindName = "org.freedesktop.login1";
inline constexpr const char* kLogindPath = "/org/freedesktop/login1";
inline constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";

struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;

// A started client connection to the bus at `address`; null with `reason` set.
Bus connect(const std::string& address, std::string* reason);

// Routes logind's PrepareForSleep signal to `handler`; the bus daemon delivers it only from
// the current owner of logind's name. The match lives as long as the bus. Negative errno.
int match_prepare_for_sleep(sd_bus* bus, sd_bus_message_handler_t handler, void* user);

// Takes a delay lock for sleep and waits for it: the lock's descriptor (the caller's), or -1
// with `reason` set.
int inhibit_sleep(sd_bus* bus, const std::string& who, const std::string& why, std::string* reason);

// Asks for the same lock without waiting; the reply goes to `handler`, which reads it with
// lock_from_reply(). Negative errno when the request cannot be sent.
int inhibit_sleep_async(sd_bus* bus, const std::string& who, const std::string& why,
                        sd_bus_message_handler_t handler, void* user);

// The lock descriptor of an Inhibit reply, duplicated for the caller (close-on-exec); -1 with
// `reason` set for an error reply or a reply without a descriptor.
int lock_from_reply(sd_bus_message* reply, std::string* reason);

}  // namespace irvos::power::internal
