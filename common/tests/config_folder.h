// Test fixtures of the framework: a temporary folder for a database file, and the framework's
// log lines captured instead of going to the system log.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace irvos::common::testing {

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // "profiles.sqlite3" in the folder.
    std::string database() const { return (path_ / "profiles.sqlite3").string(); }
    // Runs SQL on that database file on a connection of its own, as another program would; a
    // failure fails the running test.
    void execute(const std::string& sql) const;

private:
    std::filesystem::path path_;
};

// Takes the framework's log lines while it lives (one capture at a time).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Lines that begin with `prefix`.
    std::vector<std::string> starting_with(const std::string& prefix) const;
    void clear();
};

}  // namespace irvos::common::testing
