// What the configuration database's operations share: its tables and columns (made once per
// process), the connection policy (a connection per call, 5.0 s busy timeout) and the error
// policy (one log line per failure, then the operation's neutral result).
#pragma once

#include <syslog.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "common/system_log.h"
#include "platform/sqlquery/sqlquery.h"

namespace irvos::common::internal {

struct ConfigSchema {
    sqlquery::Table activeProfile{"ActiveProfile"};
    sqlquery::Table profiles{"Profiles"};
    sqlquery::Table devicesDisplays{"EyeTrackersDisplays"};
    sqlquery::Table calibrations{"Calibrations"};
    sqlquery::Table features{"Features"};

    sqlquery::Column<std::string> profile_id{"profile_id"};
    sqlquery::Column<std::int64_t> profile_correction{"profile_correction"};
    sqlquery::Column<std::string> device_id{"eye_tracker_id"};
    sqlquery::Column<std::int64_t> display_id{"display_id"};
    sqlquery::Column<std::int64_t> display_width{"width"};
    sqlquery::Column<std::int64_t> display_height{"height"};
    sqlquery::Column<double> offset_mm{"offset_mm"};
    sqlquery::Column<sqlquery::Blob> calibration_blob{"calibration_blob"};
    sqlquery::Column<std::string> feature_name{"name"};
    sqlquery::Column<bool> feature_enabled{"enabled"};

    // Profile names compared as Unicode text (Normalization Form C on both sides); defined on
    // every connection.
    sqlquery::TextFunction nfc;

    ConfigSchema();
};
const ConfigSchema& schema();

// The five tables in their order, each with IF NOT EXISTS. Throws at the first that fails.
void create_tables(sqlquery::Connection& connection);

// A connection with the busy timeout and the text function; nothing (after the log line
// "Error connecting to config database: " and the reason, which `reason` also receives when
// given) when it cannot be opened. Only a regular file with no other name at the path itself
// is opened: a link there is not followed, a hard link is refused, and a FIFO or device is
// refused rather than waited for; the files SQLite keeps beside it ("-journal", "-wal", "-shm")
// must be absent or such files too. A writable connection keeps the file in the
// rollback-journal mode.
std::optional<sqlquery::Connection> open_connection(const std::string& path, sqlquery::Access access,
                                                    std::string* reason = nullptr);

// After the writes of a writable connection: when the file is (still) in write-ahead-log mode,
// because another connection kept it from being switched back, copies the log into the file
// itself as far as open read transactions let it (the log's writes are watched as well).
void make_writes_visible(sqlquery::Connection& connection);

// Runs `work` on a connection of its own. Without a connection, or when a statement fails
// (logged as "Error running database command: "), answers `neutral`. Readers use
// sqlquery::Access::query_only: what a writer that died mid-transaction left is rolled back,
// so they read what was committed rather than failing.
template <class Result, class Work>
Result with_connection(const std::string& path, sqlquery::Access access, Result neutral, Work&& work) {
    std::optional<sqlquery::Connection> connection = open_connection(path, access);
    if (!connection) {
        return neutral;
    }
    try {
        Result result = std::forward<Work>(work)(*connection);
        if (access == sqlquery::Access::read_write) {
            make_writes_visible(*connection);
        }
        return result;
    } catch (const std::exception& error) {
        write_system_log(LOG_ERR, std::string("Error running database command: ") + error.what());
        return neutral;
    }
}

}  // namespace irvos::common::internal
