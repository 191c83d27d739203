#include "common/internal/config_store.h"

#include "common/internal/unicode_text.h"

namespace irvos::common::internal {
namespace {

std::string nfc_function(std::string_view text) { return nfc(text); }

constexpr std::chrono::milliseconds kBusyTimeout{5000};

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

std::optional<sqlquery::Connection> open_connection(const std::string& path, sqlquery::Access access) {
    try {
        sqlquery::Connection connection = sqlquery::Connection::open(path, access, kBusyTimeout);
        connection.define(schema().nfc);
        return connection;
    } catch (const std::exception& error) {
        write_system_log(LOG_ERR, std::string("Error connecting to config database: ") + error.what());
        return std::nullopt;
    }
}

}  // namespace irvos::common::internal
