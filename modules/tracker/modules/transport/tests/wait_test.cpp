// transport_wait over several transports, wake-ups and cancels.
#include <signal.h>

#include <atomic>
#include <future>
#include <thread>

#include "modules/tracker/modules/transport/internal/transport_socket.h"
#include "modules/tracker/modules/transport/tests/transport_fixture.h"

namespace transport_test {
namespace {

// Runs transport_wait over signal transports and client sockets joined to one local listener, and
// checks the result, the fired index and what a later wait still finds. A wake-up comes from
// transport_cancel_wait, data from the accepted peer end. Waits that should fire get 10 seconds,
// so a slow machine does not fail them, while many that should find nothing get 20 ms or zero. A
// second wait after the first shows whether a wake-up was consumed or left pending.
class WaitTest : public RunDirTest {
protected:
    // Connects before accepting, on one thread, so the connect has to complete from the listener's
    // backlog. The caller keeps the peer open during its waits, because a hang-up would also make
    // the socket ready.
    transport_t* connected_socket(Fd* peer) {
        if (listener_.get() < 0) {
            listener_ = unix_listener(path_of("IRVOS-wait"));
        }
        transport_t* transport = make("irvos-itp://IRVOS-wait");
        EXPECT_EQ(transport_connect(transport, 1, 1'000'000), TRANSPORT_ERROR_NO_ERROR);
        *peer = accept_one(listener_.get());
        return transport;
    }
    Fd listener_;
};

TEST_F(WaitTest, ThreeCancelsWakeOneWaitOnce) {
    Fd peer;
    for (transport_t* transport : {make_signal(), connected_socket(&peer)}) {
        SCOPED_TRACE(transport_get_client_id(transport));
        // All three cancels come before the wait. The first wait has to clear them together, or
        // the 20 ms wait below would fire on a leftover.
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(transport_cancel_wait(transport), TRANSPORT_ERROR_NO_ERROR);
        }
        int fired = -1;
        EXPECT_EQ(transport_wait(&transport, 1, 10'000'000, &fired), TRANSPORT_ERROR_NO_ERROR);
        EXPECT_EQ(fired, 0);
        EXPECT_EQ(transport_wait(&transport, 1, 20'000, &fired), TRANSPORT_ERROR_TIMED_OUT);
    }
}

TEST_F(WaitTest, AWakeupTakenByAWaitLeavesRoomForTheNext) {
    transport_t* signal = make_signal();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int fired = -1;
        // With a zero time-out and only signal transports, transport_wait can answer from the
        // pending state without a system call. The same call after the cancel must then see the
        // wake-up, in each of the three rounds.
        EXPECT_EQ(transport_wait(&signal, 1, 0, &fired), TRANSPORT_ERROR_TIMED_OUT);
        ASSERT_EQ(transport_cancel_wait(signal), TRANSPORT_ERROR_NO_ERROR);
        EXPECT_EQ(transport_wait(&signal, 1, 0, &fired), TRANSPORT_ERROR_NO_ERROR);
        EXPECT_EQ(fired, 0);
    }
    transport_disconnect(signal);
    EXPECT_EQ(transport_cancel_wait(signal), TRANSPORT_ERROR_CONNECTION_FAILED);
}

// A producer counts and signals; the waiter must always come to see the last count. A wake-up
// skipped while the waiter takes the one before would leave it waiting out its time-out.
TEST_F(WaitTest, NoWakeupIsLostWhenSignalsMeetTheWaitThatTakesThem) {
    constexpr int kSignals = 20'000;
    transport_t* signal = make_signal();
    std::atomic<int> count{0};
    std::thread producer([&] {
        for (int i = 0; i < kSignals; ++i) {
            // The count goes up before the signal, so a waiter that takes this wake-up and then
            // loads the count sees at least this increment. Several signals may merge into one
            // wake-up, so there can be far fewer waits than signals.
            count.fetch_add(1);
            transport_cancel_wait(signal);
        }
    });
    int seen = 0;
    while (seen < kSignals) {
        const transport_error_t waited = transport_wait(&signal, 1, 10'000'000, nullptr);
        seen = count.load();
        if (waited == TRANSPORT_ERROR_TIMED_OUT) break;
    }
    // The producer holds references to count and signal, so it must end before they go out of
    // scope.
    producer.join();
    EXPECT_EQ(seen, kSignals);
}

TEST_F(WaitTest, LaterFiredTransportIsReportedAndEveryPipeDrained) {
    transport_t* signals[] = {make_signal(), make_signal(), make_signal()};
    transport_cancel_wait(signals[0]);
    transport_cancel_wait(signals[1]);
    int fired = -1;
    EXPECT_EQ(transport_wait(signals, 3, 10'000'000, &fired), TRANSPORT_ERROR_NO_ERROR);
    // The index is overwritten for each fired transport in array order: 0 is written, then 1, and
    // the quiet third leaves it at 1. Both wake-ups are drained on the way, so the next wait times
    // out.
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(transport_wait(signals, 3, 20'000, &fired), TRANSPORT_ERROR_TIMED_OUT);
}

TEST_F(WaitTest, DataOnASocketFiresItAndKeepsItsWakeupPending) {
    Fd peer;
    transport_t* transports[] = {make_signal(), connected_socket(&peer)};
    write_bytes(peer.get(), "d", 1);
    transport_cancel_wait(transports[1]);
    int fired = -1;
    EXPECT_EQ(transport_wait(transports, 2, 10'000'000, &fired), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(fired, 1);
    size_t size = 0;
    const uint8_t* data = nullptr;
    // Takes the byte off the socket, so that only the wake-up can fire the next wait.
    ASSERT_EQ(transport_receive(transports[1], &size, &data, nullptr), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(size, 1u);
    // Reset, so that the 1 expected below cannot be left over from the first wait.
    fired = -1;
    EXPECT_EQ(transport_wait(transports, 2, 10'000'000, &fired), TRANSPORT_ERROR_NO_ERROR) << "the wake-up";
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(transport_wait(transports, 2, 20'000, &fired), TRANSPORT_ERROR_TIMED_OUT);
}

TEST_F(WaitTest, CancelFromAnotherThreadEndsABlockedWait) {
    transport_t* transport = make_signal();
    auto waited = std::async(std::launch::async, [&] {
        int fired = -1;
        const transport_error_t result = transport_wait(&transport, 1, 60'000'000, &fired);
        return std::make_pair(result, fired);
    });
    // Cancelling again every 50 ms needs no agreement on when the wait starts: a cancel that comes
    // early stays pending and ends the wait as soon as it begins.
    while (waited.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        transport_cancel_wait(transport);
    }
    EXPECT_EQ(waited.get(), std::make_pair(TRANSPORT_ERROR_NO_ERROR, 0));
}

TEST_F(WaitTest, RefusedArrays) {
    std::vector<transport_t*> many;
    for (int i = 0; i < 17; ++i) {
        many.push_back(make_signal());
    }
    // 17 is one above TRANSPORT_WAIT_MAX. This refusal is reported through the first transport and
    // so is logged, whereas the null and zero-count refusals below return before any transport is
    // used.
    EXPECT_EQ(transport_wait(many.data(), 17, 0, nullptr), TRANSPORT_ERROR_INTERNAL);
    EXPECT_TRUE(log_.contains("in function \"transport_wait\""));
    EXPECT_EQ(transport_wait(many.data(), 0, 0, nullptr), TRANSPORT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(transport_wait(nullptr, 1, 0, nullptr), TRANSPORT_ERROR_INVALID_PARAMETER);
    transport_t* with_hole[] = {many[0], nullptr};
    EXPECT_EQ(transport_wait(with_hole, 2, 0, nullptr), TRANSPORT_ERROR_INVALID_PARAMETER);

    // Signal transports that were never connected give nothing to wait on.
    Region regions[2] = {Region(32), Region(32)};
    transport_t* idle[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(transport_signal_create(&idle[i], regions[i].data(), 32, LogSink::callback, &log_),
                  TRANSPORT_ERROR_NO_ERROR);
    }
    // Without descriptors the short cut for a zero time-out does not apply and the set to wait on
    // stays empty, which is an internal error and not a time-out.
    EXPECT_EQ(transport_wait(idle, 2, 0, nullptr), TRANSPORT_ERROR_INTERNAL);
}

// SIGUSR1 ends the process by default, so a handler is needed even though it does nothing.
void ignore_signal(int) {}

TEST_F(WaitTest, InterruptedWaitGoesOnAndDisconnectsNothing) {
    struct sigaction action {};
    action.sa_handler = ignore_signal;  // no SA_RESTART: the wait really is interrupted
    ASSERT_EQ(::sigaction(SIGUSR1, &action, nullptr), 0);
    Fd peer;
    transport_t* transports[] = {make_signal(), connected_socket(&peer)};
    std::promise<pthread_t> waiter;
    auto waited = std::async(std::launch::async, [&] {
        waiter.set_value(::pthread_self());
        return transport_wait(transports, 2, 1'000'000, nullptr);
    });
    // Blocks until the waiting thread has published its id, which pthread_kill needs.
    const pthread_t thread = waiter.get_future().get();
    while (waited.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        ::pthread_kill(thread, SIGUSR1);
    }
    // Signals come every 20 ms against a one-second wait, so about 50 interrupt it. A wait that
    // began its full time-out again after each would never let the loop above end.
    EXPECT_EQ(waited.get(), TRANSPORT_ERROR_TIMED_OUT);
    // A successful send shows that the interruptions left the socket connected.
    EXPECT_EQ(transport_send(transports[1], "x", 1, 0), TRANSPORT_ERROR_NO_ERROR);
    transport_cancel_wait(transports[0]);
    int fired = -1;
    EXPECT_EQ(transport_wait(transports, 2, 10'000'000, &fired), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(fired, 0);
}

TEST_F(WaitTest, ClosedDescriptorFailsOnlyItsOwnTransport) {
    Fd peer;
    transport_t* transports[] = {make_signal(), connected_socket(&peer)};
    // Something closed the socket behind the transport's back.
    ::close(static_cast<transport_socket_t*>(transports[1])->socket_descriptor());
    // The closed descriptor is reported as invalid, so the wait disconnects that transport and
    // returns before it looks at what fired.
    EXPECT_EQ(transport_wait(transports, 2, 10'000'000, nullptr), TRANSPORT_ERROR_CONNECTION_FAILED);
    EXPECT_EQ(static_cast<transport_socket_t*>(transports[1])->socket_descriptor(), -1);
    transport_cancel_wait(transports[0]);
    int fired = -1;
    // The disconnected transport is still in the array, yet the signal transport beside it must go
    // on working and be the one reported.
    EXPECT_EQ(transport_wait(transports, 2, 10'000'000, &fired), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace transport_test
