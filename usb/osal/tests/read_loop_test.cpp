// The bulk-IN read loop on the read thread: delivery, empty and failed reads, stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "usb/osal/osal.h"
#include "usb/osal/tests/sim_fixture.h"

namespace irvos::osal::testing {
namespace {

using irvos::testing::UsbTrackerSim;
using usbhost::Status;

// Runs osal_usb_read_loop on a thread recorded in the context and keeps what its callback
// delivers. The thread works on this object through raw pointers, so it has to be joined before
// reader_ is destroyed; osal_clean, called at the latest from TearDown, does that.
class ReadLoop : public SimulatedTrackerTest {
protected:
    struct Reader {
        std::mutex mutex;
        std::vector<std::vector<uint8_t>> reads;
        // Stays -1 until the loop has returned, so a test can tell a running loop from one that
        // ended with its own result.
        std::atomic<int> result{-1};
    };

    void start_reader() {
        attach();
        make_context();
        // Set before the thread exists, so the loop cannot begin with the old value of the flag.
        std::atomic_ref<int32_t>(context_->read_loop_flag).store(1);
        context_->read_thread = sif_thread_create(
            context_->sif,
            [](sif_thread*, const char*, void* user) {
                auto* self = static_cast<ReadLoop*>(user);
                self->reader_.result.store(osal_usb_read_loop(self->context_, on_read, &self->reader_));
            },
            nullptr, "read_thread", this);
        ASSERT_NE(context_->read_thread, nullptr);
    }

    // Called on the read thread while the test thread polls reads(), hence the lock. Each call
    // becomes its own entry, which keeps the boundaries between reads for the tests that count
    // them.
    static void on_read(ilc_t*, const uint8_t* bytes, int64_t count, void* user) {
        auto* reader = static_cast<Reader*>(user);
        std::lock_guard lock(reader->mutex);
        reader->reads.emplace_back(bytes, bytes + count);
    }

    // Returns a copy, so callers can walk it without holding up the read thread.
    std::vector<std::vector<uint8_t>> reads() {
        std::lock_guard lock(reader_.mutex);
        return reader_.reads;
    }

    std::string delivered() {
        std::string all;
        for (const auto& read : reads()) {
            all.append(read.begin(), read.end());
        }
        return all;
    }

    // Compares the joined text for equality, so surplus bytes do not match, and how the text was
    // split into reads does not matter.
    bool wait_for_text(const std::string& text) {
        return UsbTrackerSim::wait_until([&] { return delivered() == text; });
    }

    static std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

    Reader reader_;
};

TEST_F(ReadLoop, EachReadIsHandedOverAsItCame) {
    start_reader();
    // Twelve bytes in chunks of at most five must arrive as reads of 5, 5 and 2.
    sim_->set_in_chunk_size(5);
    sim_->inject_in(bytes("0123456789ab"));
    ASSERT_TRUE(wait_for_text("0123456789ab"));
    std::vector<size_t> sizes;
    for (const auto& read : reads()) {
        sizes.push_back(read.size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{5, 5, 2}));
    EXPECT_TRUE(log_.system_log().empty());
}

TEST_F(ReadLoop, AnEmptyReadIsLoggedAndNotDelivered) {
    start_reader();
    sim_->inject_in_completion(Status::kSuccess);
    // The text queued behind the empty completion shows that the loop went on, and waiting for it
    // ensures the empty read was already handled when the log is checked.
    sim_->inject_in(bytes("abc"));
    ASSERT_TRUE(wait_for_text("abc"));
    EXPECT_EQ(reads().size(), 1u);
    EXPECT_EQ(log_.system_log(),
              std::vector<std::string>{"handle_packet_mac: reached here successfully, but with 0 packet size!"});
}

TEST_F(ReadLoop, AFailedReadIsLoggedAndReadingGoesOn) {
    start_reader();
    sim_->inject_in_completion(Status::kStall);
    sim_->inject_in(bytes("after"));
    ASSERT_TRUE(wait_for_text("after"));
    // One stall gives two lines in this order, and the data behind it is still delivered.
    EXPECT_EQ(log_.system_log(), (std::vector<std::string>{
                                     "break_on_return ERROR: other error occurred (kIOUSBPipeStalled)",
                                     "handle_packet_mac ERROR: error kIOUSBPipeStalled returned"}));
}

TEST_F(ReadLoop, CleanStopsTheLoopWhileItWaitsForData) {
    start_reader();
    sim_->inject_in(bytes("x"));
    ASSERT_TRUE(wait_for_text("x"));
    // The loop now waits for the next read; clean-up must end it and join the thread.
    osal_clean(context_);
    // The context is gone after osal_clean; null keeps TearDown from cleaning it a second time.
    context_ = nullptr;
    // No polling is needed, since the thread that stores the result has been joined.
    EXPECT_EQ(reader_.result.load(), 1);
}

TEST_F(ReadLoop, TheTrackerLeavingEndsTheLoopQuietly) {
    start_reader();
    sim_->inject_in(bytes("x"));
    ASSERT_TRUE(wait_for_text("x"));
    sim_->unplug();
    // Unplugging does not join the thread, so the test waits for the result to leave -1.
    ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return reader_.result.load() != -1; }));
    EXPECT_EQ(reader_.result.load(), 1);
    EXPECT_TRUE(log_.system_log().empty());
}

TEST_F(ReadLoop, AStopBeforeTheLoopStartsIsNotLost) {
    attach();
    make_context();
    std::atomic_ref<int32_t>(context_->read_loop_flag).store(1);
    osal_stop_read_loop(context_);
    // The loop is called directly on the test's thread: if the earlier stop were lost, this call
    // would wait for data instead of returning.
    EXPECT_EQ(osal_usb_read_loop(context_, on_read, &reader_), 1);
    std::atomic_ref<int32_t>(context_->read_loop_flag).store(1);
    EXPECT_EQ(osal_usb_read_loop(context_, on_read, &reader_), 1);  // the interface stays stopped
    EXPECT_TRUE(reads().empty());
}

}  // namespace
}  // namespace irvos::osal::testing
