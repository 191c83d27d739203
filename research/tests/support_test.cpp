// The research layer's support layer: events, the linked list, task contexts and library loading.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "research/internal/clock.h"
#include "research/internal/lib.h"
#include "research/internal/linked_list.h"
#include "research/internal/tasks.h"
#include "research/internal/threads.h"

namespace {

// Upper bound for the polling in wait_for_runs. It is long because a busy machine must not fail a
// test, and a passing test stops polling as soon as the runs are there.
constexpr std::chrono::seconds kPatience{30};

TEST(ResearchEvent, ASignalBeforeTheWaitIsKeptForOneWait) {
    irvos_threads_cond_t* event = irvos_threads_cond_create();
    ASSERT_NE(event, nullptr);
    irvos_threads_cond_signal(event);
    EXPECT_EQ(irvos_threads_cond_wait(event, 0), 1);
    // The wait above used up the signal, so this one runs into its timeout and returns 0.
    EXPECT_EQ(irvos_threads_cond_wait(event, 20), 0);
    irvos_threads_cond_signal(event);
    // Asking is not a pure query: it takes the signal as a wait would, so the same question gives
    // 1 and then 0.
    EXPECT_EQ(irvos_threads_cond_is_signaled(event), 1);
    EXPECT_EQ(irvos_threads_cond_is_signaled(event), 0);
    irvos_threads_cond_destroy(event);
    EXPECT_EQ(irvos_threads_cond_is_signaled(nullptr), 0);
    EXPECT_EQ(irvos_threads_cond_wait(nullptr, 10), 0);
}

TEST(ResearchEvent, AnEndlessWaitReturnsOnlyOnceSignalled) {
    irvos_threads_cond_t* event = irvos_threads_cond_create();
    std::atomic<bool> returned{false};
    // The thread function gets a single pointer, so both things it needs travel in this struct. It
    // lives on the test's stack, and the thread must be joined before the test returns.
    struct Waiter {
        irvos_threads_cond_t* event;
        std::atomic<bool>* returned;
    } waiter{event, &returned};
    irvos_threads_t* thread = irvos_threads_create(
        [](void* argument) {
            auto* self = static_cast<Waiter*>(argument);
            irvos_threads_cond_wait_infinite(self->event);
            self->returned->store(true);
        },
        &waiter);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(irvos_threads_cond_wait(event, 50), 0);  // nothing signalled: the waiter still waits
    EXPECT_FALSE(returned.load());
    irvos_threads_cond_signal(event);
    // The join makes the load below certain to see the thread's store, and it keeps the event from
    // being destroyed while the thread may still be waiting on it.
    irvos_threads_join(thread);
    irvos_threads_release(thread);
    EXPECT_TRUE(returned.load());
    irvos_threads_cond_destroy(event);
}

TEST(ResearchLinkedList, NewestFirstAndTheWalkStaysAtItsEnd) {
    irvos_linked_list_t* list = irvos_linked_list_create();
    int a = 1;
    int b = 2;
    int c = 3;
    std::vector<int> released;
    // The release callback receives only the data pointer, and a lambda with captures would not
    // convert to a plain function pointer. A static can be used without a capture, so it carries
    // the address of this run's vector.
    static std::vector<int>* sink = nullptr;
    sink = &released;
    const auto release = [](void* data) { sink->push_back(*static_cast<int*>(data)); };
    EXPECT_EQ(irvos_linked_list_is_empty(list), 1);
    irvos_linked_list_add(list, &a, release);
    // b has no release function, so its removal further down leaves nothing in `released`.
    irvos_linked_list_add(list, &b, nullptr);
    irvos_linked_list_add(list, &c, release);
    irvos_linked_list_add(list, nullptr, release);  // ignored
    EXPECT_EQ(irvos_linked_list_get_first(list), &c);
    EXPECT_EQ(irvos_linked_list_get_next(list), &b);
    EXPECT_EQ(irvos_linked_list_get_next(list), &a);
    EXPECT_EQ(irvos_linked_list_get_next(list), nullptr);
    // A second call past the end still gives null: the walk does not wrap round to the newest
    // node.
    EXPECT_EQ(irvos_linked_list_get_next(list), nullptr);

    const auto is_two = [](void* data, void*) { return *static_cast<int*>(data) == 2 ? 1 : 0; };
    EXPECT_EQ(irvos_linked_list_get(list, is_two, nullptr), &b);
    // Removing the node the walk would hand out next moves the walk on to the one after it.
    EXPECT_EQ(irvos_linked_list_get_first(list), &c);
    // c was handed out last, so b is the node due next. A walk holding a plain pointer to b would
    // be left with a removed node here.
    irvos_linked_list_remove(list, &b);
    EXPECT_EQ(irvos_linked_list_get_next(list), &a);
    // c was added with a release function, yet this form of removal skips it, which is why
    // `released` is still empty on the next line.
    irvos_linked_list_remove_dont_free(list, &c);
    EXPECT_EQ(released, std::vector<int>{});
    // Only a is left by now, so destroying the list calls release once and records the value 1.
    irvos_linked_list_destroy(list);
    EXPECT_EQ(released, std::vector<int>{1});
    EXPECT_EQ(irvos_linked_list_is_empty(nullptr), 1);
}

// A task context with a record of what its tasks did, in order.
class TaskContextTest : public ::testing::Test {
protected:
    struct Run {
        std::string name;
        int64_t at_ms;
    };

    void SetUp() override {
        context_ = irvos_tasks_context_create();
        ASSERT_NE(context_, nullptr);
    }
    // A test that destroys the context itself has to set context_ to null, or the same context
    // would be destroyed twice here.
    void TearDown() override { irvos_tasks_context_destroy(context_); }

    // Task callback, run on the context's worker. The argument is a pair of fixture and name owned
    // by the test, so the pair must outlive the last run of its task. The lock is needed because
    // the test thread reads runs_ meanwhile.
    static void record(void* argument) {
        auto* task = static_cast<std::pair<TaskContextTest*, std::string>*>(argument);
        const std::lock_guard lock(task->first->mutex_);
        task->first->runs_.push_back({task->second, get_time_ms()});
    }

    // Returns a copy made under the lock, so callers can loop over it or index into it while the
    // worker goes on appending.
    std::vector<Run> runs() {
        const std::lock_guard lock(mutex_);
        return runs_;
    }
    size_t count(const std::string& name) {
        size_t n = 0;
        for (const Run& run : runs()) {
            n += run.name == name ? 1 : 0;
        }
        return n;
    }
    // Polls every 2 ms until at least `wanted` runs of that name are recorded, and gives false
    // once kPatience has passed. More runs than wanted also count as success, so callers that need
    // an exact number must check it themselves.
    bool wait_for_runs(const std::string& name, size_t wanted) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (count(name) < wanted) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            sleep_ms(2);
        }
        return true;
    }

    irvos_tasks_context_t* context_ = nullptr;
    // Guards runs_, which the worker writes in record and the test thread reads through runs().
    std::mutex mutex_;
    std::vector<Run> runs_;
};

TEST_F(TaskContextTest, APeriodicTaskRunsAtOnceThenEveryPeriodAfterOneShotsAddedMeanwhile) {
    std::pair<TaskContextTest*, std::string> periodic{this, "periodic"};
    std::pair<TaskContextTest*, std::string> once{this, "once"};
    // Taken before the task is added, so the delay checked below includes all the time the worker
    // needed to pick it up.
    const int64_t added_ms = get_time_ms();
    irvos_tasks_task_t* task = irvos_tasks_task_add_periodic(context_, record, &periodic, 2000);
    ASSERT_TRUE(wait_for_runs("periodic", 1));
    irvos_tasks_task_t* one_shot = irvos_tasks_task_add(context_, record, &once);
    // Waiting here puts "once" on record well inside the 2000 ms gap, which fixes the expected
    // order: periodic, once, periodic.
    irvos_tasks_task_wait(one_shot);
    irvos_tasks_task_release(context_, one_shot);
    ASSERT_TRUE(wait_for_runs("periodic", 2));
    // Remove, wait, release, in that order: removal stops further periods, the wait covers a run
    // still under way, and then the handle can go. With the task over, the list read below can no
    // longer grow.
    irvos_tasks_task_remove(context_, task);
    irvos_tasks_task_wait(task);
    irvos_tasks_task_release(context_, task);

    const std::vector<Run> seen = runs();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "periodic");
    EXPECT_LT(seen[0].at_ms - added_ms, 1000);  // at once, not one period later
    EXPECT_EQ(seen[1].name, "once");
    EXPECT_EQ(seen[2].name, "periodic");
    // A period is counted from one start to the next. A run's record is taken a little after
    // the worker picked it, and the first pick's delay may exceed the second's on a busy machine.
    EXPECT_GE(seen[2].at_ms - seen[0].at_ms, 2000 - 100);
    // Together the two bounds accept a gap from 1900 ms up to just under 7000 ms. The upper side
    // is generous because a loaded machine can delay the second run.
    EXPECT_LT(seen[2].at_ms - seen[0].at_ms, 2000 + 5000);
}

// Holds the worker until released.
struct Blocker {
    irvos_threads_cond_t* started = irvos_threads_cond_create();
    irvos_threads_cond_t* release = irvos_threads_cond_create();
    ~Blocker() {
        irvos_threads_cond_destroy(started);
        irvos_threads_cond_destroy(release);
    }
    // Signals `started` before blocking, so a test that has waited for it knows the worker is
    // really occupied and the task is not merely queued. The Blocker must outlive this call, since
    // its destructor destroys both events.
    static void run(void* argument) {
        auto* self = static_cast<Blocker*>(argument);
        irvos_threads_cond_signal(self->started);
        irvos_threads_cond_wait_infinite(self->release);
    }
};

TEST_F(TaskContextTest, OneShotTasksRunBeforeAnOverduePeriodicOne) {
    std::pair<TaskContextTest*, std::string> periodic{this, "periodic"};
    std::pair<TaskContextTest*, std::string> once{this, "once"};
    Blocker blocker;
    irvos_tasks_task_t* task = irvos_tasks_task_add_periodic(context_, record, &periodic, 20);
    ASSERT_TRUE(wait_for_runs("periodic", 1));
    // The worker is held while the periodic task falls due; a one-shot task queued meanwhile
    // still goes first.
    irvos_tasks_task_t* held = irvos_tasks_task_add(context_, Blocker::run, &blocker);
    irvos_threads_cond_wait_infinite(blocker.started);
    // The worker is stuck in the Blocker, so this number cannot change before the release. It is
    // also the index of the next run to be recorded: after 3 periodic runs, seen[3] has to be
    // "once".
    const size_t periodic_runs = count("periodic");
    // Three periods of 20 ms, so the periodic task is clearly overdue when the one-shot is queued.
    sleep_ms(60);
    irvos_tasks_task_t* one_shot = irvos_tasks_task_add(context_, record, &once);
    irvos_threads_cond_signal(blocker.release);
    irvos_tasks_task_wait(one_shot);
    // The overdue periodic run comes after it (and may have come already).
    const std::vector<Run> seen = runs();
    // Stops the test before the next line could index past the end.
    ASSERT_GT(seen.size(), periodic_runs);
    EXPECT_EQ(seen[periodic_runs].name, "once");
    // The periodic task must be over before the test returns, because record reads the `periodic`
    // pair on this stack.
    irvos_tasks_task_remove(context_, task);
    irvos_tasks_task_wait(task);
    for (irvos_tasks_task_t* added : {task, held, one_shot}) {
        irvos_tasks_task_release(context_, added);
    }
}

TEST_F(TaskContextTest, RemovingARunningPeriodicTaskLetsTheRunFinishBeforeTheWaitReturns) {
    struct Slow {
        irvos_threads_cond_t* started;
        std::atomic<bool> finished{false};
    } slow{irvos_threads_cond_create()};
    // With a period of 10 seconds the first run is the one under test; a second would not fall due
    // while the test is going on.
    irvos_tasks_task_t* task = irvos_tasks_task_add_periodic(
        context_,
        [](void* argument) {
            auto* self = static_cast<Slow*>(argument);
            irvos_threads_cond_signal(self->started);
            // Keeps the run in progress long enough for the removal to arrive in the middle of it.
            sleep_ms(100);
            self->finished.store(true);
        },
        &slow, 10'000);
    // Without this wait the removal could come before the run began, and `finished` would then
    // stay false.
    irvos_threads_cond_wait_infinite(slow.started);
    irvos_tasks_task_remove(context_, task);
    // Has to last until the callback has returned. An early return would show as `finished` being
    // false, and the callback would go on using `slow` after the test had left.
    irvos_tasks_task_wait(task);
    EXPECT_TRUE(slow.finished.load());
    irvos_tasks_task_release(context_, task);
    irvos_threads_cond_destroy(slow.started);
}

TEST_F(TaskContextTest, TasksStillQueuedAtTheEndWakeTheirWaiter) {
    Blocker blocker;
    irvos_tasks_task_t* held = irvos_tasks_task_add(context_, Blocker::run, &blocker);
    irvos_threads_cond_wait_infinite(blocker.started);
    // A local counter that hides the fixture's runs() in this test; the periodic task counts here
    // instead of calling record.
    std::atomic<int> runs{0};
    // Due now but behind the held worker; the end comes before the worker is free.
    irvos_tasks_task_t* periodic = irvos_tasks_task_add_periodic(
        context_, [](void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }, &runs, 60'000);
    // Blocker::run waits without a limit, so the worker stays stuck until this signal comes.
    irvos_threads_cond_signal(blocker.release);
    irvos_tasks_context_destroy(context_);
    // Keeps TearDown from destroying the context a second time.
    context_ = nullptr;
    irvos_tasks_task_wait(periodic);  // returns: the task left the queue
    // Once freed, the worker may or may not pick the task before the context ends, so both 0 and 1
    // are right. The period of 60 seconds rules out a second run.
    EXPECT_LE(runs.load(), 1);
    // The context is gone, so null stands in its place; task handles outlive their context and
    // still have to be released.
    irvos_tasks_task_release(nullptr, periodic);
    irvos_tasks_task_release(nullptr, held);
}

TEST(ResearchLibraryLoading, OnlyAbsolutePathsOfOwnerControlledFilesAreLoaded) {
    EXPECT_EQ(irvos_lib_function(nullptr, "anything"), nullptr);
    EXPECT_EQ(irvos_lib_load("libirvos_firmware_upgrade.so"), nullptr);
    std::string reason;
    // Same refusal as the plain load, but this form also writes the cause into the string.
    EXPECT_EQ(irvos_lib_load_explained("relative/lib.so", &reason), nullptr);
    EXPECT_EQ(reason, "not an absolute path");

    irvos_lib_t* library = irvos_lib_load(TEST_LIBRARY);
    ASSERT_NE(library, nullptr) << TEST_LIBRARY;
    using Which = int (*)();
    // The lookup returns an untyped pointer, so nothing checks the cast: Which has to match the
    // function's real signature.
    auto which = reinterpret_cast<Which>(irvos_lib_function(library, "which_library"));
    ASSERT_NE(which, nullptr);
    EXPECT_EQ(which(), 1);
    EXPECT_EQ(irvos_lib_function(library, "no_such_function"), nullptr);
    // Comes last because `which` points into the library and must not be called once it is
    // unloaded.
    irvos_lib_free(library);
}

}  // namespace
