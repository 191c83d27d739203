// The software-update client: follows one feed address, fetches the feed over libcurl and
// tells its owner whether the feed lists a version newer than the running one. It never
// downloads or installs anything (the package manager does that). Feed format: docs/software-update.md.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings/settings.h"

namespace irvos::softwareupdate {

// The feed address the client starts with; empty: no update checks.
extern const settings::Setting kFeedSetting;

// Dotted decimal version numbers ("2.1.0"): one to four numbers, each at most nine digits.
[[nodiscard]] std::optional<std::vector<unsigned long>> parseVersion(const std::string& text);
// <0, 0 or >0 as `a` is older than, the same as or newer than `b` (missing numbers count as 0).
[[nodiscard]] int compareVersions(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b);

// Only addresses the client may fetch: https to any host, plain http to a loopback host
// (127.0.0.1, ::1, localhost) and local file URLs. Otherwise false and the reason.
[[nodiscard]] bool isAllowedFeedAddress(const std::string& address, std::string* reason);

// The version a feed body lists, or nothing and the reason.
[[nodiscard]] std::optional<std::string> parseFeed(const std::string& body, std::string* reason);

struct CheckResult {
    enum class Kind { newer, upToDate, failed };
    Kind kind = Kind::failed;
    bool onRequest = false;   // asked for by the user (else a background check)
    std::string version;      // newer: the version the feed lists
    std::string error;        // failed: why
};

// One blocking check: fetch `address`, compare what it lists with `currentVersion`. A fetch
// in progress ends (failed) within about a second once `cancel` is set.
[[nodiscard]] CheckResult checkFeed(const std::string& address, const std::string& currentVersion,
                                    std::chrono::milliseconds timeout, const std::atomic<bool>* cancel = nullptr);

class Updater {
public:
    using Report = std::function<void(const CheckResult&)>;

    // `report` is called once per check, on the check's own thread. `timeout` bounds each
    // fetch as a whole.
    Updater(std::string currentVersion, Report report,
            std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Ends the checks still running (they report a failure) and waits for their threads.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The feed address; nothing when none is set.
    std::optional<std::string> feedAddress() const;
    void setFeedAddress(std::optional<std::string> address);

    // Both return at once; the fetch runs on a thread of its own. Without a feed address the
    // background check does nothing and the check on request reports a failure.
    void checkInBackground();
    void checkOnRequest();

private:
    void check(bool onRequest);

    const std::string currentVersion_;
    const Report report_;
    const std::chrono::milliseconds timeout_;
    mutable std::mutex mutex_;
    std::optional<std::string> feedAddress_;  // guarded by mutex_
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;  // guarded by mutex_; finished ones are joined at the next check
    std::atomic<bool> cancelled_{false};
};

}  // namespace irvos::softwareupdate
