// File-system sources on inotify: the run folder seeing tracker sockets come and go, a
// database file being written or replaced, suspension, coalescing and cancellation.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dispatch/file_source.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/tests/event_counter.h"
#include "platform/paths/paths.h"

namespace irvos::dispatch {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::EventCounter;

// A temporary run folder; IRVOS_RUN_DIR points at it while the fixture lives.
class FileSourceTest : public ::testing::Test {
protected:
    FileSourceTest() {
        std::string pattern = (fs::temp_directory_path() / "irvos-dispatch-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        setenv("IRVOS_RUN_DIR", pattern.c_str(), 1);
        run_dir_ = paths::run_dir();
    }
    ~FileSourceTest() override {
        unsetenv("IRVOS_RUN_DIR");
        std::error_code ignored;
        fs::remove_all(run_dir_, ignored);
    }

    // Binds a Unix socket at `path`, as the USB service does for a tracker; closes it again
    // but leaves the socket file in place.
    static void bind_socket(const fs::path& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.string().size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const int error = errno;
        close(fd);
        ASSERT_EQ(bound, 0) << std::strerror(error);
    }

    static void append(const fs::path& path, const char* text) { std::ofstream(path, std::ios::app) << text; }

    // `source`, resumed, with a handler that counts its runs.
    static FileSource counting(FileSource source, EventCounter& runs) {
        source.set_event_handler([&runs] { runs.add(); });
        source.resume();
        return source;
    }

    fs::path run_dir_;
};

// What the handler saw on its latest run, so that a test can wait for a run that came
// after a given change rather than a late run left over from an earlier one.
class Observation {
public:
    void record(std::string seen) {
        std::lock_guard lock(mutex_);
        seen_ = std::move(seen);
        changed_.notify_all();
    }
    [[nodiscard]] bool wait_for(const std::string& expected) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, testing::kPatience, [&] { return seen_ == expected; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string seen_;
};

std::string contents(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(FileSourceTest, RunFolderReportsASocketCreatedAndDeletedOnTheChosenQueue) {
    const fs::path socket_path = paths::in_run_dir("IRVOS-TEST0001");
    Queue queue = make_serial_queue("com.irvos.test.sockets");
    Observation observed;
    std::atomic<bool> off_queue{false};
    FileSource source = FileSource::watch_folder(paths::run_dir(), queue);
    source.set_event_handler([&] {
        off_queue = off_queue || !queue.is_current();
        observed.record(fs::exists(socket_path) ? "socket" : "none");
    });
    source.resume();

    bind_socket(socket_path);
    EXPECT_TRUE(observed.wait_for("socket"));
    fs::remove(socket_path);
    EXPECT_TRUE(observed.wait_for("none"));
    EXPECT_FALSE(off_queue);
}

TEST_F(FileSourceTest, FileReportsWritesAndAReplacementAndFollowsTheNewFile) {
    const fs::path database = run_dir_ / "profiles.sqlite3";
    append(database, "header");
    Queue queue = make_serial_queue("com.irvos.test.database");
    Observation observed;
    FileSource source = FileSource::watch_file(database, queue);
    source.set_event_handler([&] { observed.record(contents(database)); });
    source.resume();

    append(database, "+row");
    EXPECT_TRUE(observed.wait_for("header+row"));

    append(run_dir_ / "profiles.sqlite3.new", "replacement");
    fs::rename(run_dir_ / "profiles.sqlite3.new", database);
    EXPECT_TRUE(observed.wait_for("replacement"));

    append(database, "+row");
    EXPECT_TRUE(observed.wait_for("replacement+row"));
}

TEST_F(FileSourceTest, WritesToOtherFilesBesideTheWatchedFileDoNotCount) {
    const fs::path database = run_dir_ / "profiles.sqlite3";
    append(database, "header");
    Queue queue = make_serial_queue("com.irvos.test.journal");
    EventCounter runs;
    FileSource source = counting(FileSource::watch_file(database, queue), runs);
    append(run_dir_ / "profiles.sqlite3-journal", "journal");
    EXPECT_EQ(runs.settled_count(queue), 0);
}

// A database's write-ahead log is made and removed by its readers; only writes to it count,
// each when its writer closes the log, whether or not it existed when the watch began.
TEST_F(FileSourceTest, WritesToACompanionCountWhenClosedButItsComingAndGoingDoesNot) {
    const fs::path database = run_dir_ / "profiles.sqlite3";
    const fs::path log = run_dir_ / "profiles.sqlite3-wal";
    append(database, "header");
    Queue queue = make_serial_queue("com.irvos.test.companion");
    EventCounter runs;
    FileSource source = counting(FileSource::watch_file(database, queue, {log.filename().string()}), runs);

    close(open(log.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));  // made by a reader, not written
    EXPECT_EQ(runs.settled_count(queue), 0);
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "frame", 5), 5);
    EXPECT_EQ(runs.settled_count(queue), 0);  // the writer has not finished
    close(fd);
    EXPECT_TRUE(runs.wait_for(1));
    EXPECT_EQ(runs.settled_count(queue), 1);

    fs::remove(log);
    append(run_dir_ / "profiles.sqlite3-shm", "index");  // not a companion
    EXPECT_EQ(runs.settled_count(queue), 1);
    append(log, "frame");  // a log made anew after the watch began
    EXPECT_TRUE(runs.wait_for(2));
    EXPECT_EQ(runs.settled_count(queue), 2);
}

TEST_F(FileSourceTest, AWritersBurstCountsOnceWhenItClosesTheFile) {
    const fs::path database = run_dir_ / "profiles.sqlite3";
    append(database, "header");
    Queue queue = make_serial_queue("com.irvos.test.burst");
    EventCounter runs;
    FileSource source = counting(FileSource::watch_file(database, queue), runs);
    const int fd = open(database.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int page = 0; page < 3; ++page) {
        ASSERT_EQ(write(fd, "page", 4), 4);
        EXPECT_EQ(runs.settled_count(queue), 0);  // the writer has not finished
    }
    close(fd);
    EXPECT_TRUE(runs.wait_for(1));
    EXPECT_EQ(runs.settled_count(queue), 1);

    // Opening for writing and closing without a write is no write.
    close(open(database.c_str(), O_WRONLY | O_CLOEXEC));
    EXPECT_EQ(runs.settled_count(queue), 1);
}

TEST_F(FileSourceTest, SuspendedSourceHoldsEventsUntilResumed) {
    Queue queue = make_serial_queue("com.irvos.test.suspended");
    EventCounter runs;
    FileSource source = FileSource::watch_folder(run_dir_, queue);
    source.set_event_handler([&runs] { runs.add(); });
    append(run_dir_ / "early", "x");
    EXPECT_EQ(runs.settled_count(queue), 0);
    source.resume();
    EXPECT_TRUE(runs.wait_for(1));
}

TEST_F(FileSourceTest, BurstOnTheGlobalQueueNeverRunsTheHandlerTwiceAtOnce) {
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    EventCounter saw_last;
    const fs::path last = run_dir_ / "last";
    FileSource source = FileSource::watch_folder(run_dir_, global_queue());
    source.set_event_handler([&] {
        if (running.fetch_add(1) != 0) {
            overlapped = true;
        }
        std::this_thread::sleep_for(milliseconds(1));  // widens any overlap
        if (fs::exists(last)) {
            saw_last.add();
        }
        running.fetch_sub(1);
    });
    source.resume();
    for (int i = 0; i < 200; ++i) {
        append(run_dir_ / ("entry" + std::to_string(i)), "x");
    }
    append(last, "x");
    ASSERT_TRUE(saw_last.wait_for(1));
    source.cancel();
    EXPECT_FALSE(overlapped);
}

TEST_F(FileSourceTest, CancelledSourceStopsRunningTheHandler) {
    Queue queue = make_serial_queue("com.irvos.test.cancel");
    EventCounter runs;
    FileSource source = counting(FileSource::watch_folder(run_dir_, queue), runs);
    append(run_dir_ / "first", "x");
    ASSERT_TRUE(runs.wait_for(1));

    source.cancel();
    const int at_cancel = runs.count();  // cancel waited for a run under way
    append(run_dir_ / "second", "x");
    fs::remove(run_dir_ / "first");
    EXPECT_EQ(runs.settled_count(queue), at_cancel);
    source.cancel();  // a second cancel is harmless
}

TEST_F(FileSourceTest, CancelFromInsideTheHandlerStopsIt) {
    Queue queue = make_serial_queue("com.irvos.test.self-cancel");
    EventCounter runs;
    FileSource source = FileSource::watch_folder(run_dir_, queue);
    source.set_event_handler([&] {
        runs.add();
        source.cancel();
    });
    source.resume();
    append(run_dir_ / "first", "x");
    ASSERT_TRUE(runs.wait_for(1));
    append(run_dir_ / "second", "x");
    EXPECT_EQ(runs.settled_count(queue), 1);
}

TEST_F(FileSourceTest, WhatCannotBeWatchedIsRefusedWithTheReason) {
    const Queue queue = global_queue();
    EXPECT_THROW(FileSource::watch_file(run_dir_ / "missing.sqlite3", queue), std::system_error);
    EXPECT_THROW(FileSource::watch_folder(run_dir_ / "missing", queue), std::system_error);
    EXPECT_THROW(FileSource::watch_file(run_dir_, queue), std::system_error);
    append(run_dir_ / "plain", "x");
    EXPECT_THROW(FileSource::watch_folder(run_dir_ / "plain", queue), std::system_error);
}

}  // namespace
}  // namespace irvos::dispatch
