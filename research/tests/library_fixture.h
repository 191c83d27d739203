// The research library started inside the test process, in a folder of the test's own: it is the
// working folder (where the search reads "eyetrackers.txt") and holds the run folder
// (IRVOS_RUN_DIR); the system bus points at a socket nobody listens on, so the zero-configuration
// browser never reaches the machine's network. Log lines are collected for the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "research/qalvo.h"

namespace irvos::research::testing {

// Generous: other engineers build on this machine while tests run.
inline constexpr std::chrono::seconds kPatience{30};

struct LogLine {
    int64_t time_stamp;
    int32_t source;
    int32_t level;
    std::string text;
};

// Every line the library's log receiver was handed.
class LogLines {
public:
    static LogLines& instance();
    // The receiver to subscribe: adds to instance().
    static void receive(int64_t time_stamp, int32_t source, int32_t level, const char* text);

    std::vector<LogLine> lines() const;
    std::string all() const;
    size_t count_containing(const std::string& text) const;
    // Waits until `predicate` holds for the lines, within the deadline.
    bool wait_for(const std::function<bool(const std::vector<LogLine>&)>& predicate,
                  std::chrono::milliseconds timeout = kPatience);
    // Waits for a line holding `text`.
    bool wait_for_line(const std::string& text, std::chrono::milliseconds timeout = kPatience);
    void clear();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LogLine> lines_;
};

// Waits until `condition` holds, looking every few milliseconds, within the deadline.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience);

// A tracker object of the cache held as a program's call holds it (qalvo_get_eyetracker): the cache
// does not free it while the holder lives, even though it never answers.
class HeldTracker {
public:
    explicit HeldTracker(const char* address);
    ~HeldTracker();
    HeldTracker(const HeldTracker&) = delete;
    HeldTracker& operator=(const HeldTracker&) = delete;
    QalvoEyeTracker* get() const { return eyetracker_; }

private:
    QalvoEyeTracker* eyetracker_;
};

// The threads of this process now.
size_t thread_count();

class ResearchLibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes "eyetrackers.txt" into the working folder (before start(), which reads it).
    void write_tracker_list(const std::string& text) const;
    // Starts the library and subscribes the log receiver.
    void start();
    // Stops it; the result of qalvo_terminate.
    IrvosResearchStatus stop();

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& run_dir() const { return run_dir_; }
    LogLines& log() { return LogLines::instance(); }

private:
    std::filesystem::path folder_;
    std::filesystem::path run_dir_;
    std::filesystem::path previous_folder_;
    bool started_ = false;
};

}  // namespace irvos::research::testing
