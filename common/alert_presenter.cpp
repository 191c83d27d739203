#include "common/alert_presenter.h"

#include <syslog.h>

#include <mutex>
#include <utility>

#include "common/system_log.h"

namespace irvos::common {
namespace {

std::mutex g_mutex;
AlertPresenter g_presenter;  // guarded by g_mutex

}  // namespace

void set_alert_presenter(AlertPresenter presenter) {
    const std::lock_guard lock(g_mutex);
    g_presenter = std::move(presenter);
}

void present_alert(const std::string& message) {
    AlertPresenter presenter;
    {
        const std::lock_guard lock(g_mutex);
        presenter = g_presenter;
    }
    // Called outside the lock: a modal alert runs an event loop that may show another.
    if (presenter) {
        presenter(message);
    } else {
        write_system_log(LOG_NOTICE, message);
    }
}

}  // namespace irvos::common
