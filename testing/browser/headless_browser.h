// Runs a web page in headless Chromium for tests: the browser is started with a fresh profile,
// driven over its debugging pipe, asked for the page title until the page says it is done, and
// the page is saved as a PNG. The browser is stopped by its process id.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/settings/settings.h"

namespace irvos::testing {

// The browser program.
inline constexpr settings::Setting kChromiumSetting{"chromium", "IRVOS_CHROMIUM", "chromium",
                                                    "the headless browser that page tests run"};

struct PageRun {
    std::string url;
    // Where the screenshot goes (PNG); empty: none.
    std::filesystem::path screenshot;
    // The page is done when its title starts with one of these.
    std::vector<std::string> done_titles{"PASS", "FAIL"};
    std::chrono::milliseconds timeout{20000};
    // More command-line flags, e.g. "--host-resolver-rules=MAP foreign.test 127.0.0.1".
    std::vector<std::string> extra_flags;
    // The browser's own output goes here (appended); empty: discarded.
    std::filesystem::path browser_log;
};

struct PageResult {
    bool done = false;         // the title reached one of done_titles in time
    std::string title;         // the last title read
    bool screenshot_saved = false;
    std::string error;         // what went wrong with the browser itself
};

PageResult run_page(const PageRun& run);

// True when the browser program can be started.
bool browser_available();

}  // namespace irvos::testing
