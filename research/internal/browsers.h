// The three ways the search finds trackers: the file "eyetrackers.txt", the trackers the client
// runtime finds on this computer, and network trackers announced by zero-configuration service
// discovery. Each reports an address with the name of the way that found it; all run on the
// search thread only.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/zeroconf/zeroconf.h"
#include "research/irvos_research.h"

// Told each address a browser reports, with the browser's name.
typedef void (*found_callback_t)(const char* address, const char* found_by);

inline constexpr char kFileBrowserName[] = "File browser";
inline constexpr char kLocalBrowserName[] = "Local browser";
inline constexpr char kZeroconfBrowserName[] = "Zero configuration browser";

class EyeTrackerBrowser {
public:
    virtual ~EyeTrackerBrowser() = default;
    // One pass of the browser, for about `milliseconds` where it waits for anything.
    virtual IrvosResearchStatus poll(int32_t milliseconds) = 0;
};

// Reads the file once, from its first line on: each poll reports the lines not yet read, 999
// characters at a time (a longer line arrives in pieces), without one trailing newline. Only
// irvos-itp:// and iet-tcp:// addresses are reported; other lines are logged and dropped. A file
// that cannot be opened gives a browser that reports nothing.
std::unique_ptr<EyeTrackerBrowser> filebrowser_create(found_callback_t found, const char* path);

// Each poll reports every URL the client runtime lists on this computer.
std::unique_ptr<EyeTrackerBrowser> veyra_browser_create(found_callback_t found);

// Searches the service types below in the domain "local" through `backend`, and reports
// "iet-tcp://" and each IPv4 address of every service announced. Null when the service browsers
// or the interface list cannot be had.
std::unique_ptr<EyeTrackerBrowser> zeroconfbrowser_create_with(found_callback_t found,
                                                               std::shared_ptr<irvos::zeroconf::Backend> backend);
// The same on the Avahi daemon; null (logged) when it is not there.
std::unique_ptr<EyeTrackerBrowser> zeroconfbrowser_create(found_callback_t found);

inline constexpr std::array<const char*, 3> kZeroconfServiceTypes = {
    "_irvos-transfer-protocol._tcp", "_ietserver._tcp", "_irvos-transfer._tcp"};
inline constexpr char kZeroconfDomain[] = "local";
// The service browsers are made again at least this often, so trackers are announced again.
inline constexpr int64_t kZeroconfRefreshMs = 10'000;
