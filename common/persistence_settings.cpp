// The display chosen for each tracker, calibrations per profile, tracker and display, and the
// feature switches. Each setter looks and writes under one write lock (an immediate
// transaction), so two processes setting the same key both succeed and neither row is lost.
#include <utility>

#include "common/internal/config_store.h"
#include "common/internal/unicode_text.h"
#include "common/persistence_manager.h"

namespace internal = irvos::common::internal;
namespace sqlquery = irvos::sqlquery;
using internal::schema;
using sqlquery::Access;
using sqlquery::Connection;
using sqlquery::Row;

namespace {

// Selects the calibration of one profile, correction, tracker and display. Reading and writing
// both build their condition here, so a write replaces exactly what a read would find; a column
// added to the key must also be added to the row that setCalibrationFor inserts.
sqlquery::Condition calibration_key(const std::string& profile, std::int64_t correction, const std::string& device,
                                    std::int64_t display) {
    const internal::ConfigSchema& s = schema();
    // The name is normalized on both sides, the stored column as well as the argument: a name
    // saved with "é" as one code point is found by a caller who spells it as "e" plus a combining
    // accent. The device string is compared as given.
    return s.nfc(s.profile_id) == internal::nfc(profile) && s.profile_correction == correction &&
           s.device_id == device && s.display_id == display;
}

// Updates the rows that `key` selects when there are any, else inserts `insert_values`:
// rows changed, or the new row's id.
std::int64_t update_or_insert(Connection& db, const sqlquery::Table& table, const sqlquery::Condition& key,
                              std::vector<sqlquery::Assignment> update_values,
                              const std::vector<sqlquery::Assignment>& insert_values) {
    // The write lock has to be taken before the look. If the transaction began with a read, two
    // processes could both find no row, and SQLite could then refuse the second one when it turns
    // from reading to writing.
    sqlquery::Transaction transaction = db.begin_immediate();
    // The two branches return different kinds of number: updating one row gives 1, while an insert
    // may give 7 as the new row's id. Callers can therefore rely on a positive result as success,
    // but not on the number as a count or an id.
    const std::int64_t result = db.exists(sqlquery::select(table).where(key))
                                    ? db.run(sqlquery::update(table, std::move(update_values)).where(key))
                                    : db.insert(table, insert_values);
    transaction.commit();
    return result;
}

}  // namespace

// The tracker alone is the key, so choosing another display overwrites the earlier choice together
// with its size and offset; no choice per display is kept.
std::int64_t PersistenceManager::setSelectedDisplayForTracker(const std::string& device, std::int64_t displayId,
                                                              std::int64_t displayWidth, std::int64_t displayHeight,
                                                              float offsetX) const {
    return internal::with_connection(connectionString_, Access::read_write, std::int64_t{0}, [&](Connection& db) {
        const internal::ConfigSchema& s = schema();
        // Widening the float is exact, so 0.5f stays 0.5, but 0.1f is passed on as about
        // 0.10000000149.
        std::vector<sqlquery::Assignment> values{s.display_id.set(displayId), s.display_width.set(displayWidth),
                                                 s.display_height.set(displayHeight),
                                                 s.offset_mm.set(static_cast<double>(offsetX))};
        // An insert needs the key column too, an update does not. The copy must be made before
        // `values` is moved into the call below.
        std::vector<sqlquery::Assignment> row = values;
        row.insert(row.begin(), s.device_id.set(device));
        return update_or_insert(db, s.devicesDisplays, s.device_id == device, std::move(values), row);
    });
}

// Returns null for a tracker without a stored choice: `area` is filled only when the row callback
// runs.
std::shared_ptr<const BasicDisplayArea> PersistenceManager::getSelectedDisplayFor(const std::string& device) const {
    using Area = std::shared_ptr<const BasicDisplayArea>;
    return internal::with_connection(connectionString_, Access::query_only, Area(), [&](Connection& db) {
        const internal::ConfigSchema& s = schema();
        Area area;
        db.first(sqlquery::select(s.devicesDisplays).where(s.device_id == device), [&](const Row& row) {
            area = std::make_shared<const BasicDisplayArea>(row.get(s.display_id), row.get(s.display_width),
                                                            row.get(s.display_height), row.get(s.offset_mm));
        });
        return area;
    });
}

// An empty optional means that no row matched the key.
std::optional<PersistenceManager::Bytes> PersistenceManager::getCalibrationFor(const std::string& profile,
                                                                                std::int64_t correction,
                                                                                const std::string& device,
                                                                                std::int64_t display) const {
    return internal::with_connection(connectionString_, Access::query_only, std::optional<Bytes>(), [&](Connection& db) {
        const internal::ConfigSchema& s = schema();
        std::optional<Bytes> blob;
        // Only the blob column is selected, so the callback can't read another column unless it is
        // added here.
        db.first(sqlquery::select(s.calibrations, s.calibration_blob).where(calibration_key(profile, correction, device, display)),
                 [&](const Row& row) { blob = row.get(s.calibration_blob); });
        return blob;
    });
}

// The name is stored as passed, not normalized. When a row already matches under an equivalent
// spelling, only its blob is replaced and the spelling stored first remains.
std::int64_t PersistenceManager::setCalibrationFor(const std::string& profile, std::int64_t correction,
                                                   const std::string& device, std::int64_t display,
                                                   const Bytes& calibration) const {
    return internal::with_connection(connectionString_, Access::read_write, std::int64_t{0}, [&](Connection& db) {
        const internal::ConfigSchema& s = schema();
        return update_or_insert(db, s.calibrations, calibration_key(profile, correction, device, display),
                                {s.calibration_blob.set(calibration)},
                                {s.profile_id.set(profile), s.profile_correction.set(correction), s.device_id.set(device),
                                 s.display_id.set(display), s.calibration_blob.set(calibration)});
    });
}

// Keeps three answers apart: on, off, and empty for a switch that was never stored, which leaves
// the default to the caller.
std::optional<bool> PersistenceManager::getFeatureEnabled(const std::string& name) const {
    return internal::with_connection(connectionString_, Access::query_only, std::optional<bool>(), [&](Connection& db) {
        const internal::ConfigSchema& s = schema();
        std::optional<bool> enabled;
        db.first(sqlquery::select(s.features, s.feature_enabled).where(s.feature_name == name),
                 [&](const Row& row) { enabled = row.get(s.feature_enabled); });
        return enabled;
    });
}

// The result tells whether the write succeeded, not the switch's new state: storing false in an
// existing row changes 1 row, and 1 > 0 gives true.
bool PersistenceManager::setFeatureEnabled(const std::string& name, bool enabled) const {
    return internal::with_connection(connectionString_, Access::read_write, false, [&](Connection& db) {
        const internal::ConfigSchema& s = schema();
        return update_or_insert(db, s.features, s.feature_name == name, {s.feature_enabled.set(enabled)},
                                {s.feature_name.set(name), s.feature_enabled.set(enabled)}) > 0;
    });
}
