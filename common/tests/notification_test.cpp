// Change notification on the main queue: every manager on a file tells its subscribers once
// per burst of writes, never for reads, and works on the subscriber list as it was when the
// notification began.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/persistence_manager.h"
#include "common/tests/config_folder.h"
#include "platform/dispatch/main_loop.h"
#include "usb/daemon/tests/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using irvos::common::testing::LogCapture;
using irvos::common::testing::TempFolder;

constexpr auto kPatience = 30s;

// Counts its notifications, with the moment of each, and checks they come on the main thread.
class Counter : public ConfigUpdatedDelegate {
public:
    void configUpdated() override {
        EXPECT_TRUE(irvos::dispatch::is_main_thread());
        times.push_back(Clock::now());
    }
    std::vector<Clock::time_point> times;  // main thread only
};

// Runs the main queue until `count` notifications came (false after the patience).
bool notified(const Counter& counter, size_t count) {
    return irvos::dispatch::run_main_loop_until([&] { return counter.times.size() >= count; }, Clock::now() + kPatience);
}

// Runs the main queue for a while, for notifications that must not come.
void settle(std::chrono::milliseconds quiet = 1500ms) { irvos::dispatch::run_main_loop_until(Clock::now() + quiet); }

class NotificationTest : public ::testing::Test {
protected:
    // A manager on a database that exists already, after the notification of its making.
    std::shared_ptr<PersistenceManager> quiet_manager(const std::shared_ptr<Counter>& counter) {
        auto manager = PersistenceManager::create(folder_.database());
        manager->subscribeConfigUpdates(counter);
        EXPECT_TRUE(notified(*counter, 1));  // the tables of the new file were a write
        settle(1200ms);                       // more than a second after that notification
        counter->times.clear();
        return manager;
    }

    // Three writes, each more than a second after the last notification, each notified.
    static void expect_three_writes_notified(PersistenceManager& manager, Counter& counter) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            settle(1200ms);
            counter.times.clear();
            EXPECT_TRUE(manager.setFeatureEnabled("touch_warp", round % 2 == 0));
            EXPECT_TRUE(notified(counter, 1));
        }
    }

    TempFolder folder_;
    LogCapture log_;
};

TEST_F(NotificationTest, OneWriteNotifiesEverySubscriberOfEveryManagerOnceOnTheMainQueue) {
    const auto mine = std::make_shared<Counter>();
    const auto manager = quiet_manager(mine);
    const auto theirs = std::make_shared<Counter>();
    const auto other = PersistenceManager::create(folder_.database());
    other->subscribeConfigUpdates(theirs);
    settle(1200ms);  // the other manager's first second

    log_.clear();
    EXPECT_GE(manager->createProfile("Ada", 0), 1);
    ASSERT_TRUE(notified(*mine, 1));
    ASSERT_TRUE(notified(*theirs, 1));
    settle();
    EXPECT_EQ(mine->times.size(), 1u);
    EXPECT_EQ(theirs->times.size(), 1u);
    EXPECT_EQ(log_.starting_with("Config database updated").size(), 2u);
}

TEST_F(NotificationTest, TenWritesWithinAFewHundredMillisecondsGiveTwoNotificationsASecondApart) {
    const auto counter = std::make_shared<Counter>();
    const auto manager = quiet_manager(counter);
    std::atomic<bool> first_seen{false};
    Clock::time_point writes_ended;
    std::thread writer([&] {
        const Clock::time_point start = Clock::now();
        manager->setFeatureEnabled("touch_warp", true);
        while (!first_seen && Clock::now() < start + kPatience) {
            std::this_thread::sleep_for(5ms);
        }
        for (int i = 1; i < 10; ++i) {
            manager->setFeatureEnabled("touch_warp", i % 2 == 0);
            std::this_thread::sleep_for(15ms);
        }
        writes_ended = Clock::now();
    });
    const bool first = notified(*counter, 1);
    first_seen = true;
    const bool second = notified(*counter, 2);
    writer.join();
    ASSERT_TRUE(first && second);
    settle();
    // The nine writes take about 150 ms; on a machine so busy that they outlast the second's
    // window, a third notification is right, and this case cannot be judged.
    if (writes_ended - counter->times[0] > 900ms) {
        GTEST_SKIP() << "the writes outlasted the notification window on this machine";
    }
    ASSERT_EQ(counter->times.size(), 2u);
    EXPECT_GE(counter->times[1] - counter->times[0], 950ms);
}

TEST_F(NotificationTest, ReadsAndOperationsWithoutAConnectionNeverNotify) {
    const auto counter = std::make_shared<Counter>();
    const auto manager = quiet_manager(counter);
    manager->listProfiles();
    manager->getActiveProfile();
    manager->getSelectedDisplayFor("S");
    manager->getCalibrationFor("Ada", 0, "S", 1);
    manager->getFeatureEnabled("web_sockets");
    settle();
    EXPECT_TRUE(counter->times.empty());

    // A manager whose folder is missing never notifies, whatever it is asked.
    const auto lost = PersistenceManager::create((folder_.path() / "missing" / "db.sqlite3").string());
    const auto lost_counter = std::make_shared<Counter>();
    lost->subscribeConfigUpdates(lost_counter);
    lost->createProfile("Ada", 0);
    settle();
    EXPECT_TRUE(lost_counter->times.empty());
}

std::string journal_mode(const std::string& path) {
    std::string mode;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "PRAGMA journal_mode",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "";
                return 0;
            },
            &mode, nullptr);
    }
    sqlite3_close(db);
    return mode;
}

// The journal mode is stored in the file, and another program may switch it to a write-ahead
// log, whose writes leave the watched file untouched while that program has it open.
TEST_F(NotificationTest, EveryWriteNotifiesAlsoAfterAnotherProgramSwitchedTheFileToAWriteAheadLog) {
    const auto counter = std::make_shared<Counter>();
    const auto manager = quiet_manager(counter);
    {
        irvos::usbd::testing::ChildProcess other(IRVOS_CONFIG_PROBE, {folder_.database(), "hold-in-wal-mode"});
        ASSERT_EQ(other.read_line(), "holding");
        ASSERT_EQ(journal_mode(folder_.database()), "wal");
        // The first write after the switch also carries the switch's own change to the file.
        expect_three_writes_notified(*manager, *counter);
        EXPECT_EQ(other.stop(SIGTERM), 128 + SIGTERM);
    }
    // With nobody else holding the file, a write brings back the rollback journal.
    EXPECT_TRUE(manager->setFeatureEnabled("touch_warp", true));
    EXPECT_EQ(journal_mode(folder_.database()), "delete");
    EXPECT_EQ(manager->getFeatureEnabled("touch_warp"), true);
    EXPECT_TRUE(log_.starting_with("Error").empty());
}

// A program that reads the file in write-ahead-log mode and keeps its read transaction open (a
// database browser, a backup) holds off every checkpoint past what it reads, so that writes
// stay in the log and never reach the database file while it reads.
TEST_F(NotificationTest, EveryWriteNotifiesWhileAnotherProgramKeepsAReadOpenInWriteAheadLogMode) {
    const auto counter = std::make_shared<Counter>();
    const auto manager = quiet_manager(counter);
    irvos::usbd::testing::ChildProcess reader(IRVOS_CONFIG_PROBE, {folder_.database(), "hold-read-in-wal-mode"});
    ASSERT_EQ(reader.read_line(), "holding");
    ASSERT_EQ(journal_mode(folder_.database()), "wal");
    expect_three_writes_notified(*manager, *counter);
    EXPECT_EQ(manager->getFeatureEnabled("touch_warp"), true);
    EXPECT_EQ(reader.stop(SIGTERM), 128 + SIGTERM);
    EXPECT_TRUE(log_.starting_with("Error").empty());
}

// Unsubscribes itself (or another subscriber) from inside its notification.
class Leaver : public ConfigUpdatedDelegate {
public:
    explicit Leaver(PersistenceManager& manager) : manager_(manager) {}
    void configUpdated() override {
        ++calls;
        if (const std::shared_ptr<ConfigUpdatedDelegate> target = std::move(leave)) {
            manager_.unsubscribeConfigUpdates(target);
        }
    }
    int calls = 0;
    std::shared_ptr<ConfigUpdatedDelegate> leave;

private:
    PersistenceManager& manager_;
};

TEST_F(NotificationTest, SubscriptionsCountPerEntryAndChangesTakeEffectFromTheNextNotification) {
    const auto counter = std::make_shared<Counter>();
    const auto manager = quiet_manager(counter);
    manager->unsubscribeConfigUpdates(counter);
    manager->unsubscribeConfigUpdates(std::make_shared<Counter>());  // never subscribed: nothing

    const auto twice = std::make_shared<Counter>();
    manager->subscribeConfigUpdates(twice);
    manager->subscribeConfigUpdates(twice);
    const auto leaver = std::make_shared<Leaver>(*manager);
    leaver->leave = leaver;
    const auto after = std::make_shared<Counter>();
    manager->subscribeConfigUpdates(leaver);
    manager->subscribeConfigUpdates(after);

    manager->createProfile("Ada", 0);
    ASSERT_TRUE(notified(*after, 1));
    EXPECT_EQ(twice->times.size(), 2u);
    EXPECT_EQ(leaver->calls, 1);
    EXPECT_TRUE(counter->times.empty());

    manager->unsubscribeConfigUpdates(twice);  // one of its two entries
    settle(1100ms);
    const size_t after_before = after->times.size();
    const size_t twice_before = twice->times.size();
    manager->createProfile("Bob", 0);
    ASSERT_TRUE(notified(*after, after_before + 1));
    EXPECT_EQ(twice->times.size(), twice_before + 1);
    EXPECT_EQ(leaver->calls, 1);
}

}  // namespace
