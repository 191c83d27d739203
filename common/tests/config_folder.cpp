/*
 * Gives tests a private folder on disk and a record of logged lines. The record is one global list
 * behind a mutex, because the log sink is a plain function pointer that can't carry an object. A
 * new capture empties the list before installing the sink.
 */
#include "common/tests/config_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <mutex>
#include <system_error>

#include "common/system_log.h"

namespace irvos::common::testing {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;  // guarded by g_mutex

void keep(int, const std::string& line) {
    const std::lock_guard lock(g_mutex);
    g_lines.push_back(line);
}

}  // namespace

TempFolder::TempFolder() {
    // mkdtemp overwrites the six X characters in place, so path_ can be set only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "irvos-common-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error code, a failed removal doesn't throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempFolder::execute(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    // This check doesn't return on failure, so the message is still freed and the connection
    // closed.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

LogCapture::LogCapture() {
    clear();
    set_system_log_sink(&keep);
}

LogCapture::~LogCapture() { set_system_log_sink(nullptr); }

std::vector<std::string> LogCapture::lines() const {
    const std::lock_guard lock(g_mutex);
    return g_lines;
}

std::vector<std::string> LogCapture::starting_with(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

void LogCapture::clear() {
    const std::lock_guard lock(g_mutex);
    g_lines.clear();
}

}  // namespace irvos::common::testing
