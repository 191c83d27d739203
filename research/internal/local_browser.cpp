/*
 * Asks the client runtime for its local device URLs on each poll and passes those reported to the
 * found callback, marked with the local browser's name.
 */
#include "research/internal/browsers.h"
#include "research/internal/library.h"
#include "research/internal/status.h"

namespace {

class LocalBrowser : public EyeTrackerBrowser {
public:
    explicit LocalBrowser(found_callback_t found) : found_(found) {}

    IrvosResearchStatus poll(int32_t) override {
        // The C callback carries no object, so `this` travels as its context.
        return convert_vy_error_code(irvos_enumerate_local_device_urls(library_api(), report, this));
    }

private:
    static void report(const char* url, void* self) { static_cast<LocalBrowser*>(self)->found_(url, kLocalBrowserName); }

    found_callback_t found_;
};

}  // namespace

std::unique_ptr<EyeTrackerBrowser> veyra_browser_create(found_callback_t found) {
    return std::make_unique<LocalBrowser>(found);
}
