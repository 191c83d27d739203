/*
 * Runs the research library inside the test process and collects what it logs. SetUp makes a
 * temporary folder, sets the two environment variables and moves the working folder before a test
 * calls start, which subscribes the log receiver and then initializes the library; TearDown
 * terminates the library if it still runs, then puts the folder and environment back. Log lines go
 * into one process-wide LogLines under its mutex, and each arrival wakes wait_for, while
 * eventually polls for conditions that have no such signal.
 */
#include "research/tests/library_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <thread>

#include "research/internal/eyetracker_cache.h"

namespace irvos::research::testing {

// One object for the process, because the receiver is a plain function without user data to find
// another by.
LogLines& LogLines::instance() {
    static LogLines lines;
    return lines;
}

void LogLines::receive(int64_t time_stamp, int32_t source, int32_t level, const char* text) {
    LogLines& lines = instance();
    {
        const std::lock_guard lock(lines.mutex_);
        lines.lines_.push_back({time_stamp, source, level, text});
    }
    lines.changed_.notify_all();
}

// Returns a copy, so all and count_containing walk the lines without holding the mutex.
std::vector<LogLine> LogLines::lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
}

std::string LogLines::all() const {
    std::string text;
    for (const LogLine& line : lines()) {
        text.append("[").append(std::to_string(line.source)).append("/").append(std::to_string(line.level));
        text.append("] ").append(line.text).append("\n");
    }
    return text;
}

size_t LogLines::count_containing(const std::string& text) const {
    size_t count = 0;
    for (const LogLine& line : lines()) {
        count += line.text.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

bool LogLines::wait_for(const std::function<bool(const std::vector<LogLine>&)>& predicate,
                        std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate runs with the mutex held: it must use the lines it is given, as calling
    // lines() or all() in it would deadlock. Lines already there count at once.
    return changed_.wait_for(lock, timeout, [&] { return predicate(lines_); });
}

bool LogLines::wait_for_line(const std::string& text, std::chrono::milliseconds timeout) {
    return wait_for(
        [&](const std::vector<LogLine>& lines) {
            for (const LogLine& line : lines) {
                if (line.text.find(text) != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        timeout);
}

void LogLines::clear() {
    const std::lock_guard lock(mutex_);
    lines_.clear();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tried before the clock, so even a timeout of 0 looks once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

HeldTracker::HeldTracker(const char* address) : eyetracker_(eyetrackercache_use_by_address(address)) {}

HeldTracker::~HeldTracker() {
    if (eyetracker_ != nullptr) {
        eyetrackercache_done_using(eyetracker_, false);
    }
}

size_t thread_count() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

void ResearchLibraryTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "irvos-research-XXXXXX").string();
    // mkdtemp replaces the six X in place, hence the writable string.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    run_dir_ = folder_ / "run";
    std::filesystem::create_directory(run_dir_);
    setenv("IRVOS_RUN_DIR", run_dir_.c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder_ / "no-bus").string()).c_str(), 1);
    previous_folder_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    LogLines::instance().clear();
}

void ResearchLibraryTest::TearDown() {
    if (started_) {
        EXPECT_EQ(qalvo_terminate(), QALVO_STATUS_OK);
    }
    std::filesystem::current_path(previous_folder_);
    unsetenv("IRVOS_RUN_DIR");
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void ResearchLibraryTest::write_tracker_list(const std::string& text) const {
    std::ofstream(folder_ / "eyetrackers.txt") << text;
}

void ResearchLibraryTest::start() {
    // The receiver goes in first: the search thread starts with the library and may log its first
    // lines (a skipped tracker-list entry) before a receiver set afterwards would be there.
    ASSERT_EQ(qalvo_logging_subscribe(LogLines::receive), QALVO_STATUS_OK);
    const IrvosResearchStatus initialized = qalvo_initialize();
    if (initialized != QALVO_STATUS_OK) {
        // One receiver is held at a time; without this a failed start would make the next test's
        // subscription fail too.
        qalvo_logging_unsubscribe();
    }
    ASSERT_EQ(initialized, QALVO_STATUS_OK);
    started_ = true;
}

IrvosResearchStatus ResearchLibraryTest::stop() {
    // Cleared first, so TearDown does not terminate a second time, whatever the result.
    started_ = false;
    return qalvo_terminate();
}

}  // namespace irvos::research::testing
