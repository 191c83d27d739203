#include "common/internal/config_store.h"

#include <cerrno>
#include <cstring>

#include "common/internal/unicode_text.h"
#include "platform/access/local_endpoint.h"

namespace irvos::common::internal {
namespace {

std::string nfc_function(std::string_view text) { return nfc(text); }

constexpr std::chrono::milliseconds kBusyTimeout{5000};

// The files SQLite opens beside the database: its rollback journal, write-ahead log and the
// log's shared-memory index.
constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};

// A write-ahead log leaves the database file untouched until a checkpoint, and a reader that
// keeps a transaction open holds checkpoints off (the change notification then hears of writes
// through the log). The journal mode is stored in the file, so another program may have
// switched it: switch it back. That fails while another connection has the file open;
// make_writes_visible copies the writes made meanwhile into the file as far as readers let it.
void keep_rollback_journal(sqlquery::Connection& connection) {
    try {
        if (connection.pragma("journal_mode") == "wal") {
            connection.pragma("journal_mode = DELETE");
        }
    } catch (const std::exception&) {
        // Busy: the file stays in write-ahead-log mode for now.
    }
}

}  // namespace

ConfigSchema::ConfigSchema() : nfc("irvos_nfc", &nfc_function) {}

const ConfigSchema& schema() {
    static const ConfigSchema kSchema;
    return kSchema;
}

void create_tables(sqlquery::Connection& connection) {
    const ConfigSchema& s = schema();
    connection.run(sqlquery::create_table(s.activeProfile).column(s.profile_id).column(s.profile_correction));
    connection.run(sqlquery::create_table(s.profiles)
                       .column(s.profile_id)
                       .column(s.profile_correction)
                       .primary_key_of(s.profile_id, s.profile_correction));
    connection.run(sqlquery::create_table(s.devicesDisplays)
                       .column(s.device_id, sqlquery::primary_key)
                       .column(s.display_id)
                       .column(s.display_width)
                       .column(s.display_height)
                       .column(s.offset_mm));
    connection.run(sqlquery::create_table(s.calibrations)
                       .column(s.profile_id)
                       .column(s.profile_correction)
                       .column(s.device_id)
                       .column(s.display_id)
                       .column(s.calibration_blob)
                       .primary_key_of(s.profile_id, s.profile_correction, s.device_id, s.display_id));
    connection.run(sqlquery::create_table(s.features).column(s.feature_name, sqlquery::primary_key).column(s.feature_enabled));
}

std::optional<sqlquery::Connection> open_connection(const std::string& path, sqlquery::Access access,
                                                    std::string* reason) {
    const auto refuse = [&](const std::string& why) -> std::optional<sqlquery::Connection> {
        write_system_log(LOG_ERR, "Error connecting to config database: " + why);
        if (reason != nullptr) {
            *reason = why;
        }
        return std::nullopt;
    };
    // SQLite would wait forever for a writer of a FIFO, and write into whatever a link or a
    // second name of another file names. The same holds for the files it opens beside the
    // database (a hot journal is looked for at every connection), in a folder that the whole
    // endpoint group may write: each must be absent or a regular file of its own. What is put
    // there after these checks is refused by the open itself (sqlquery).
    std::string problem;
    const bool regular = irvos::access::is_regular_file(path, &problem);
    const int lookup_error = regular ? 0 : errno;
    if (!regular && lookup_error == 0) {
        return refuse(problem);
    }
    for (const char* suffix : kCompanions) {
        if (regular && !irvos::access::is_regular_file(path + suffix, &problem) && errno != ENOENT) {
            return refuse(problem);
        }
    }
    try {
        sqlquery::Connection connection = sqlquery::Connection::open(path, access, kBusyTimeout);
        connection.define(schema().nfc);
        if (access == sqlquery::Access::read_write) {
            keep_rollback_journal(connection);
        }
        return connection;
    } catch (const std::exception& error) {
        // SQLite's text says what failed; the system's says why: a missing folder or file, or a
        // file that this account may not open.
        std::string why = error.what();
        const auto* refused = dynamic_cast<const sqlquery::Error*>(&error);
        const int system_error = lookup_error != 0 ? lookup_error : refused != nullptr ? refused->system_error() : 0;
        if (system_error != 0) {
            why += std::string(": ") + std::strerror(system_error);
        }
        return refuse(why);
    }
}

void make_writes_visible(sqlquery::Connection& connection) {
    try {
        if (connection.pragma("journal_mode") == "wal") {
            connection.pragma("wal_checkpoint(PASSIVE)");
        }
    } catch (const std::exception&) {
        // The write itself succeeded; watchers then hear of it at a later checkpoint.
    }
}

}  // namespace irvos::common::internal
