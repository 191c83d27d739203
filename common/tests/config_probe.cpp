// config-probe DATABASE COMMAND: another program on the configuration database, for the tests.
//   every-operation  makes a manager on DATABASE, runs each of its operations once and prints
//                    "log: <line>" for each line the framework logs, then "done".
//   die-mid-write    opens DATABASE with SQLite itself, changes every feature switch, clears
//                    the active profile and writes enough for pages to reach the file inside a
//                    transaction, and is killed (SIGKILL) before the transaction ends, as a
//                    writer that crashes would be.
//   hold-in-wal-mode switches DATABASE to write-ahead-log mode, reads from it, prints "holding"
//                    and keeps it open until the process is stopped.
//   hold-read-in-wal-mode  the same, but keeps a read transaction open, as a database browser
//                    or a backup does.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/persistence_manager.h"
#include "common/system_log.h"

namespace {

int every_operation(const std::string& path) {
    irvos::common::set_system_log_sink([](int, const std::string& line) { std::printf("log: %s\n", line.c_str()); });
    const auto manager = PersistenceManager::create(path);
    manager->setSelectedDisplayForTracker("S", 1, 2, 3, 4.0f);
    manager->getSelectedDisplayFor("S");
    manager->getCalibrationFor("Ada", 0, "S", 1);
    manager->setCalibrationFor("Ada", 0, "S", 1, {1});
    manager->getActiveProfile();
    manager->setActiveProfile(Profile("Ada", 0));
    manager->clearActiveProfile();
    manager->listProfiles();
    manager->createProfile("Ada", 0);
    manager->deleteProfile("Ada", 0);
    manager->getFeatureEnabled("web_sockets");
    manager->setFeatureEnabled("touch_warp", false);
    std::printf("done\n");
    return 0;
}

int die_mid_write(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::printf("cannot open %s\n", path.c_str());
        return 1;
    }
    char* error = nullptr;
    // More than the small page cache holds, so that SQLite makes its journal valid on disk and
    // writes uncommitted pages into the file before the end, as a long transaction does.
    if (sqlite3_exec(db,
                     "PRAGMA cache_size = 10; BEGIN IMMEDIATE; UPDATE Features SET enabled = 1 - enabled; "
                     "DELETE FROM ActiveProfile; CREATE TABLE Spill (data BLOB); "
                     "INSERT INTO Spill VALUES (zeroblob(1000000));",
                     nullptr, nullptr, &error) != SQLITE_OK) {
        std::printf("cannot write: %s\n", error != nullptr ? error : "");
        return 1;
    }
    std::fflush(stdout);
    raise(SIGKILL);
    return 1;
}

// Holds the database open in write-ahead-log mode until the process is stopped, with a read
// transaction open when `reading`.
int hold_in_wal_mode(const std::string& path, bool reading) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA journal_mode = WAL; SELECT COUNT(*) FROM Features;", nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        (reading && sqlite3_exec(db, "BEGIN; SELECT COUNT(*) FROM Features;", nullptr, nullptr, nullptr) != SQLITE_OK)) {
        std::printf("cannot switch %s\n", path.c_str());
        return 1;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: config-probe DATABASE "
                             "every-operation|die-mid-write|hold-in-wal-mode|hold-read-in-wal-mode\n");
        return 2;
    }
    const std::string command = argv[2];
    if (command == "every-operation") {
        return every_operation(argv[1]);
    }
    if (command == "die-mid-write") {
        return die_mid_write(argv[1]);
    }
    if (command == "hold-in-wal-mode") {
        return hold_in_wal_mode(argv[1], false);
    }
    if (command == "hold-read-in-wal-mode") {
        return hold_in_wal_mode(argv[1], true);
    }
    return 2;
}
