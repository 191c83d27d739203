// Profiles and the active profile. Names are stored as given and compared as Unicode text, so
// that two spellings of one name a user cannot tell apart never make two profiles.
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

// The failure a second profile with an equal name and the same correction meets: the text of
// the table's own key conflict.
constexpr const char* kProfileExists = "UNIQUE constraint failed: Profiles.profile_id, Profiles.profile_correction";

// Both sides are normalized because names are stored as given: a row holding "e" and a combining
// accent matches an argument spelled with the single "é". The correction must be equal as a
// number.
sqlquery::Condition same_profile(const std::string& name, std::int64_t correction) {
    const internal::ConfigSchema& s = schema();
    return s.nfc(s.profile_id) == internal::nfc(name) && s.profile_correction == correction;
}

// Serves rows of Profiles and of ActiveProfile, which use the same two column names.
std::shared_ptr<const Profile> profile_of(const Row& row) {
    return std::make_shared<const Profile>(row.get(schema().profile_id), row.get(schema().profile_correction));
}

}  // namespace

std::vector<std::shared_ptr<const Profile>> PersistenceManager::listProfiles() const {
    using List = std::vector<std::shared_ptr<const Profile>>;
    // A failure answers the empty list, so callers cannot tell it from a table without profiles.
    return internal::with_connection(connectionString_, Access::query_only, List{}, [](Connection& db) {
        List profiles;
        db.each(sqlquery::select(schema().profiles), [&](const Row& row) { profiles.push_back(profile_of(row)); });
        return profiles;
    });
}

std::int64_t PersistenceManager::createProfile(const std::string& name, std::int64_t correction) const {
    return internal::with_connection(connectionString_, Access::read_write, std::int64_t{0}, [&](Connection& db) {
        const internal::ConfigSchema& s = schema();
        // Takes the write lock before the look, so no other writer can add an equal name between
        // the check and the insert.
        sqlquery::Transaction transaction = db.begin_immediate();
        if (db.exists(sqlquery::select(s.profiles).where(same_profile(name, correction)))) {
            // Leaves before the commit; with_connection catches it, logs the text and answers 0,
            // as for a failed statement.
            throw sqlquery::Error(kProfileExists);
        }
        const std::int64_t id = db.insert(s.profiles, {s.profile_id.set(name), s.profile_correction.set(correction)});
        // Must come before the return: with_connection runs make_writes_visible as soon as this
        // work has ended.
        transaction.commit();
        return id;
    });
}

bool PersistenceManager::deleteProfile(const std::string& name, std::int64_t correction) const {
    return internal::with_connection(connectionString_, Access::read_write, false, [&](Connection& db) {
        // One statement removes every row whose name normalizes alike, so the count can exceed 1.
        // No match and a failure both answer false.
        return db.run(sqlquery::delete_from(schema().profiles).where(same_profile(name, correction))) > 0;
    });
}

std::shared_ptr<const Profile> PersistenceManager::getActiveProfile() const {
    return internal::with_connection(connectionString_, Access::query_only, std::shared_ptr<const Profile>(),
                                     [](Connection& db) {
                                         std::shared_ptr<const Profile> active;
                                         db.first(sqlquery::select(schema().activeProfile),
                                                  [&](const Row& row) { active = profile_of(row); });
                                         // Without a row `active` is still null, so that test goes
                                         // first. A row with an empty name counts as no active
                                         // profile.
                                         return active != nullptr && !active->name().empty() ? active : nullptr;
                                     });
}

std::int64_t PersistenceManager::setActiveProfile(const Profile& profile) const {
    return internal::with_connection(connectionString_, Access::read_write, std::int64_t{0}, [&](Connection& db) {
        const internal::ConfigSchema& s = schema();
        const std::vector<sqlquery::Assignment> values{s.profile_id.set(profile.name()),
                                                       s.profile_correction.set(profile.correction())};
        // One write lock over the look and the write: two writers never both insert a row.
        sqlquery::Transaction transaction = db.begin_immediate();
        // The update has no condition, as the table is meant to hold a single row: it overwrites
        // what is there. A new row's id can be 1 too, so a result of 1 does not tell which branch
        // ran.
        const std::int64_t result = db.exists(sqlquery::select(s.activeProfile))
                                        ? db.run(sqlquery::update(s.activeProfile, values))
                                        : db.insert(s.activeProfile, values);
        transaction.commit();
        return result;
    });
}

void PersistenceManager::clearActiveProfile() const {
    // The work must return something for with_connection to hand on; this 0 is dropped, so a
    // failure shows only in the log.
    internal::with_connection(connectionString_, Access::read_write, 0, [](Connection& db) {
        db.run(sqlquery::delete_from(schema().activeProfile));
        return 0;
    });
}
