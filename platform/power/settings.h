// The power layer's settings table (docs/settings.md).
#pragma once

#include "platform/settings/settings.h"

namespace irvos::power {

// The message bus on which systemd-logind announces sleep and wake-up: the system bus by
// default; tests point it at a private bus. Empty switches sleep handling off.
inline constexpr settings::Setting kBusAddress{
    "power_bus_address", "IRVOS_POWER_BUS_ADDRESS", "unix:path=/run/dbus/system_bus_socket",
    "D-Bus address of the bus on which systemd-logind announces sleep and wake-up; empty: no sleep handling."};

inline constexpr const settings::Setting* kSettings[] = {&kBusAddress};

}  // namespace irvos::power
