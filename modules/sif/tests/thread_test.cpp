/*
 * Starts threads from a pool with a single slot and checks what their procedures receive, how they
 * are found by name and which attributes are refused. One procedure records its call in a Seen,
 * which the test reads after joining; the other keeps the slot occupied until an event is
 * signalled. Joining both ends the thread's use of the test's data and frees the slot for the next
 * creation.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "modules/sif/sif.h"

namespace {

// Written by the started thread and read by the test after sif_thread_join, which orders the two
// without a lock. It must outlive the thread.
struct Seen {
    sif_thread* thread = nullptr;
    std::string name;
    bool signals_blocked = false;
};

int record_call(sif_thread* thread, const char* name, void* user_data) {
    auto* seen = static_cast<Seen*>(user_data);
    seen->thread = thread;
    // Copies the text, because joining resets the slot that holds the name.
    seen->name = name;
    sigset_t mask;
    // With a null set nothing is changed; the call only reads the current mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    seen->signals_blocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGQUIT) == 1 &&
                            sigismember(&mask, SIGTERM) == 1;
    return 0;
}

// Blocks until the test releases it through the event in user data.
int wait_for_release(sif_thread*, const char*, void* user_data) {
    sif_simp_event_wait(static_cast<sif_event*>(user_data), 0);
    return 0;
}

class SifThreadTest : public testing::Test {
protected:
    void SetUp() override {
        // One event for holding a thread back, and one thread slot so that exhaustion and reuse
        // show at the first attempt.
        context_ = sif_context_create(0, 1, 1, nullptr, 0);
        ASSERT_NE(context_, nullptr);
    }
    void TearDown() override { sif_context_destroy(context_); }

    sif_context* context_ = nullptr;
};

TEST_F(SifThreadTest, ProcedureGetsItsRecordNameAndUserDataWithSignalsBlocked) {
    Seen seen;
    sif_thread* thread = sif_thread_create(context_, record_call, nullptr, "worker", &seen);
    ASSERT_NE(thread, nullptr);
    // Asked before the join, which resets the fields of the slot. The pointer comparison further
    // down needs only the address.
    EXPECT_EQ(sif_thread_get_context(thread), context_);
    sif_thread_join(thread);
    EXPECT_EQ(seen.thread, thread);
    EXPECT_EQ(seen.name, "worker");
    EXPECT_TRUE(seen.signals_blocked);
}

TEST_F(SifThreadTest, LongNameIsKeptAsItsFirst31CharactersAndFoundByThem) {
    sif_event* release = sif_event_create(context_, 1);
    const std::string name(40, 'n');
    sif_thread* thread = sif_thread_create(context_, wait_for_release, nullptr, name.c_str(), release);
    ASSERT_NE(thread, nullptr);
    // The lookup compares whole strings, so only the 31 stored characters match; the full 40 and a
    // prefix of 30 do not.
    EXPECT_EQ(sif_thread_get(context_, name.substr(0, 31).c_str()), thread);
    EXPECT_EQ(sif_thread_get(context_, name.c_str()), nullptr);
    EXPECT_EQ(sif_thread_get(context_, name.substr(0, 30).c_str()), nullptr);
    // The only slot is taken while the thread runs.
    EXPECT_EQ(sif_thread_create(context_, wait_for_release, nullptr, "other", release), nullptr);
    // The signal is counted, so it releases the thread even if that has not reached its wait yet.
    sif_simp_event_signal(release);
    sif_thread_join(thread);
    EXPECT_EQ(sif_thread_get(context_, name.substr(0, 31).c_str()), nullptr);
}

TEST_F(SifThreadTest, JoinedSlotIsClaimedAgain) {
    Seen seen;
    sif_thread* first = sif_thread_create(context_, record_call, nullptr, "a", &seen);
    ASSERT_NE(first, nullptr);
    sif_thread_join(first);
    sif_thread* second = sif_thread_create(context_, record_call, nullptr, "b", &seen);
    // With a single slot in the pool, a second thread can only start in the one the join freed.
    EXPECT_EQ(second, first);
    sif_thread_join(second);
    EXPECT_EQ(seen.name, "b");
}

TEST_F(SifThreadTest, MissingArgumentsGiveNull) {
    // One argument is missing at a time. The null user data is never followed, since record_call
    // does not run when creation is refused.
    EXPECT_EQ(sif_thread_create(nullptr, record_call, nullptr, "a", nullptr), nullptr);
    EXPECT_EQ(sif_thread_create(context_, nullptr, nullptr, "a", nullptr), nullptr);
    EXPECT_EQ(sif_thread_create(context_, record_call, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(SifThreadTest, AttributesAreValidated) {
    const int32_t cpus = sif_get_cpu_count(context_);
    ASSERT_GE(cpus, 1);
    struct Case {
        const char* what;
        sif_thread_attributes attributes;
        bool starts;
    };
    // The last mask leaves out each online processor: with 4 of them, (1 << 4) - 1 is 15 and its
    // inverse is 0xFFFFFFF0. From 32 processors on the shift would be undefined, so the empty mask
    // is used. Priority -1 becomes a huge value in the unsigned range check and fails like 7.
    const Case cases[] = {
        {"priority 7", {0, 7, SIF_CPU_MASK_ANY, 0}, false},
        {"priority -1", {0, -1, SIF_CPU_MASK_ANY, 0}, false},
        {"highest level, any processor", {0, 6, SIF_CPU_MASK_ANY, 0}, true},
        {"lowest level, processor 0, own stack", {256 * 1024, 0, 1u, 0}, true},
        {"only processors above the online count", {0, 3, cpus >= 32 ? 0u : ~((1u << cpus) - 1u), 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        sif_thread* thread = sif_thread_create(context_, record_call, &c.attributes, "t", &seen);
        EXPECT_EQ(thread != nullptr, c.starts);
        if (thread != nullptr) {
            sif_thread_join(thread);
            EXPECT_EQ(seen.name, "t");
        }
    }
}

// Without superuser rights the real-time flag is not an error: the thread runs under the
// ordinary policy. Run as root, the check happens in a child that gives up its rights.
TEST_F(SifThreadTest, RealTimeFlagWithoutSuperuserStillStartsTheThread) {
    // Reports by return value rather than by assertion, because the forked child can pass its
    // verdict on only through its exit status.
    const auto start_realtime = [](sif_context* context) {
        const sif_thread_attributes attributes{0, 6, SIF_CPU_MASK_ANY, 1};
        Seen seen;
        sif_thread* thread = sif_thread_create(context, record_call, &attributes, "rt", &seen);
        if (thread == nullptr) {
            return false;
        }
        sif_thread_join(thread);
        return seen.name == "rt";
    };
    if (getuid() != 0) {
        EXPECT_TRUE(start_realtime(context_));
        return;
    }
    // The child gets its own copy of the context, so what it does there leaves the parent's pool
    // untouched.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // For root, setuid changes the real user id too, so the getuid check in thread creation
        // takes the ordinary path. If it fails, no thread is started.
        const bool ok = setuid(65534) == 0 && start_realtime(context_);
        // Leaves without running exit handlers or the rest of the test program a second time in
        // the child.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
