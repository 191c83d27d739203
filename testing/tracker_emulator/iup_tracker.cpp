// The iup side's public face: its knobs, what it saw, and its server.
#include "testing/tracker_emulator/iup_tracker.h"

#include "testing/tracker_emulator/internal/iup_server.h"
#include "testing/tracker_emulator/internal/iup_shared.h"

namespace irvos::testing {

// Lets a test steer and watch the server thread through one shared object. The setters change
// knobs under the shared mutex, sessions read them while answering, and what the sessions record
// comes back through seen() and wait_until(). The server is made by start() and shares ownership
// of that object, so knobs can be set and records read before it starts and after it stops.
IupTracker::IupTracker(std::string generation, std::string firmware_version)
    : shared_(std::make_shared<IupShared>()) {
    shared_->generation = std::move(generation);
    shared_->firmware_version = std::move(firmware_version);
}

IupTracker::~IupTracker() { stop(); }

bool IupTracker::start(const std::string& address, std::string* error) {
    // stop() leaves server_ in place, so a tracker starts successfully only once, even after it
    // was stopped.
    if (server_) {
        *error = "the iup side was started before";
        return false;
    }
    auto server = std::make_unique<IupServer>(shared_);
    if (!server->start(address, error)) {
        return false;
    }
    // Kept only after a successful start, so a failed one can be tried again, for example with
    // another address.
    server_ = std::move(server);
    return true;
}

void IupTracker::stop() {
    if (server_) {
        server_->stop();
    }
}

void IupTracker::set_platform_type(std::string platform_type) {
    std::lock_guard lock(shared_->mutex);
    shared_->platform_type = std::move(platform_type);
}

void IupTracker::set_device_state(uint32_t device_state, uint32_t progress) {
    std::lock_guard lock(shared_->mutex);
    shared_->device_state = device_state;
    shared_->progress = progress;
}

void IupTracker::set_firmware_version(std::string version) {
    std::lock_guard lock(shared_->mutex);
    shared_->firmware_version = std::move(version);
}

void IupTracker::set_firmware_after_upgrade(std::string version) {
    std::lock_guard lock(shared_->mutex);
    shared_->firmware_after_upgrade = std::move(version);
}

void IupTracker::set_upload_script(IupUploadScript script) {
    std::lock_guard lock(shared_->mutex);
    shared_->upload_script = std::move(script);
}

void IupTracker::set_upgrade_status(uint32_t status) {
    std::lock_guard lock(shared_->mutex);
    shared_->upgrade_status = status;
}

void IupTracker::set_write_mode(WriteMode mode) {
    std::lock_guard lock(shared_->mutex);
    shared_->write_mode = mode;
}

void IupTracker::set_silent(bool silent) {
    std::lock_guard lock(shared_->mutex);
    shared_->silent = silent;
}

std::string IupTracker::firmware_version() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->firmware_version;
}

IupSeen IupTracker::seen() const {
    std::lock_guard lock(shared_->mutex);
    // Returns a copy, images included, which later traffic does not change.
    return shared_->seen;
}

bool IupTracker::wait_until(const std::function<bool(const IupSeen&)>& condition,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(shared_->mutex);
    // The condition is tested before the first wait, so something that already happened returns at
    // once. It runs with the mutex held and must not call this tracker's other methods, which lock
    // it too.
    return shared_->changed.wait_for(lock, timeout, [&] { return condition(shared_->seen); });
}

}  // namespace irvos::testing
