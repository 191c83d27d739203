// The configuration database that every user and program of the computer shares: profiles,
// the active profile, the display chosen for each tracker, calibrations per profile, tracker
// and display, and named feature switches. See docs/framework.md.
//
// Every operation opens its own connection and closes it before it returns, so each call sees
// what every process wrote before it. Operations never fail towards the caller: a failure is
// written to the system log ("Error connecting to config database: ", "Error running database
// command: " and the database's text) and the operation answers its neutral result (0, false,
// nothing, the empty list). Only createDatabase throws.
//
// Subscribers are told on the main queue (platform/dispatch) after writes to the file, by any
// process, this one included: at most once a second per manager, and always once more after
// the last write of a burst.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/basic_display_area.h"
#include "common/config_updated_delegate.h"
#include "common/profile.h"

class PersistenceManager : public std::enable_shared_from_this<PersistenceManager> {
public:
    using Bytes = std::vector<std::uint8_t>;

    // "Irvos/Preferences/profiles.sqlite3" in the application-support folder
    // ($IRVOS_APP_SUPPORT_DIR, default /var/lib); computed once, on first use. The folder is
    // never created by the system.
    static const std::string& databasePath();

    // A manager of the database file at `connectionString`. Never fails. When the file is
    // missing it is created (mode 0660 and the group of the setting endpoint_group) with its
    // five tables. The manager then watches the file and lives, with its watch, until the
    // process ends.
    static std::shared_ptr<PersistenceManager> create(std::string connectionString);
    ~PersistenceManager();
    PersistenceManager(const PersistenceManager&) = delete;
    PersistenceManager& operator=(const PersistenceManager&) = delete;

    // Creates the tables that are missing. Throws std::runtime_error with the database's text
    // of the first statement that fails, or with why no writable connection can be opened
    // ("<path> is not a regular file", "unable to open database file: No such file or
    // directory", ...).
    void createDatabase() const;

    // Appends `subscriber` (held until it is unsubscribed; no check for one already listed).
    void subscribeConfigUpdates(std::shared_ptr<ConfigUpdatedDelegate> subscriber);
    // Removes the first subscriber that isEqual to `subscriber`; nothing when none is.
    void unsubscribeConfigUpdates(const std::shared_ptr<ConfigUpdatedDelegate>& subscriber);

    // Displays per tracker; `device` is the tracker's serial number.
    // Rows changed (1) when the tracker had a display, else the new row's id; 0 on failure.
    std::int64_t setSelectedDisplayForTracker(const std::string& device, std::int64_t displayId,
                                              std::int64_t displayWidth, std::int64_t displayHeight,
                                              float offsetX) const;
    std::shared_ptr<const BasicDisplayArea> getSelectedDisplayFor(const std::string& device) const;

    // Calibrations per profile (name and correction), tracker and display. Profile names are
    // compared as Unicode text.
    std::optional<Bytes> getCalibrationFor(const std::string& profile, std::int64_t correction,
                                           const std::string& device, std::int64_t display) const;
    // Rows changed (1) when one was stored, else the new row's id; 0 on failure.
    std::int64_t setCalibrationFor(const std::string& profile, std::int64_t correction, const std::string& device,
                                   std::int64_t display, const Bytes& calibration) const;

    // The active profile; nothing when none is set, its name is empty, or on failure.
    std::shared_ptr<const Profile> getActiveProfile() const;
    // Rows changed (1) when a profile was active, else the new row's id; 0 on failure.
    std::int64_t setActiveProfile(const Profile& profile) const;
    void clearActiveProfile() const;

    // Every stored profile, in the order the database reads them.
    std::vector<std::shared_ptr<const Profile>> listProfiles() const;
    // The new row's id; 0 on failure, also when a profile with the same name (as Unicode
    // text) and correction exists.
    std::int64_t createProfile(const std::string& name, std::int64_t correction) const;
    // True when a profile was deleted. Its calibrations and the active profile stay.
    bool deleteProfile(const std::string& name, std::int64_t correction) const;

    // Feature switches ("web_sockets", "touch_warp").
    std::optional<bool> getFeatureEnabled(const std::string& name) const;
    // True when a row was changed or added.
    bool setFeatureEnabled(const std::string& name, bool enabled) const;

private:
    class Passkey {
        explicit Passkey() = default;
        friend class PersistenceManager;
    };
    struct Watch;

public:
    PersistenceManager(Passkey, std::string connectionString);

private:
    void startWatching();
    void handleConfigDatabaseUpdated();

    const std::string connectionString_;
    std::unique_ptr<Watch> databaseWatcher_;  // null when the file cannot be watched

    std::mutex delegatesMutex_;
    std::vector<std::shared_ptr<ConfigUpdatedDelegate>> configUpdatedDelegates_;  // guarded by delegatesMutex_
};
