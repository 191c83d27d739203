// The request cycle: transaction ids, refusals, answers that come too late, data met while a
// request waits, waiters woken by requests, and answers that outgrow the response area.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "modules/tracker/src/itp/itp_request_builders.h"
#include "modules/tracker/src/itp_tracker/tracker_itp.h"
#include "modules/tracker/tests/fake_tracker.h"
#include "modules/tracker/tests/tracker_harness.h"

namespace irvos::tracker::testing {
namespace {

using irvos::itp::testing::Fields;
using irvos::itp::testing::gaze_row;
using irvos::itp::testing::response;
using irvos::itp::testing::stream_packet;

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

class RequestCycle : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(harness.create(fake.url()), TRACKER_ERROR_NO_ERROR) << harness.log.all(); }
    tracker_itp_t& itp() { return *dynamic_cast<tracker_itp_t*>(harness.tracker); }

    FakeTracker fake;
    Harness harness;
};

TEST_F(RequestCycle, TransactionIdsCountFromOne) {
    ASSERT_EQ(tracker_gaze_start(harness.tracker), TRACKER_ERROR_NO_ERROR);
    ASSERT_EQ(tracker_gaze_stop(harness.tracker), TRACKER_ERROR_NO_ERROR);
    const std::vector<Request> requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].transaction_id, 1u);
    EXPECT_EQ(requests[1].transaction_id, 2u);
    EXPECT_EQ(requests[1].operation_id, 1220u);
    EXPECT_EQ(requests[2].transaction_id, 3u);
    EXPECT_EQ(requests[2].operation_id, 1230u);
}

TEST_F(RequestCycle, RefusalsBecomeTrackerErrors) {
    const std::pair<uint32_t, tracker_error_t> cases[] = {
        {0x20000501, TRACKER_ERROR_NOT_SUPPORTED},          {0x20000506, TRACKER_ERROR_NOT_SUPPORTED},
        {0x20000502, TRACKER_ERROR_OPERATION_FAILED},       {0x20000508, TRACKER_ERROR_BAD_STATE},
        {0x20000509, TRACKER_ERROR_INVALID_PARAMETER},      {0x20000516, TRACKER_ERROR_TOO_MANY_SUBSCRIBERS},
        {0x20000505, TRACKER_ERROR_INTERNAL},               {0x2000050B, TRACKER_ERROR_INTERNAL},
    };
    for (const auto& [status, expected] : cases) {
        SCOPED_TRACE(status);
        fake.answer_with([status = status](const Request& r) {
            return response(r.transaction_id, r.operation_id, {}, status);
        });
        EXPECT_EQ(tracker_gaze_start(harness.tracker), expected);
    }
}

TEST_F(RequestCycle, LateAnswerFailsTheRequestAndIsDroppedAfterwards) {
    std::vector<Request> unanswered;
    std::mutex mutex;
    fake.answer_with([&](const Request& r) {
        std::lock_guard lock(mutex);
        if (unanswered.empty()) {
            unanswered.push_back(r);
            return Bytes{};
        }
        return FakeTracker::empty_answer(r);
    });
    EXPECT_EQ(tracker_gaze_start(harness.tracker), TRACKER_ERROR_FIRMWARE_NO_RESPONSE);
    EXPECT_TRUE(harness.log.has(
        failure_line("tracker_itp", TRACKER_ERROR_FIRMWARE_NO_RESPONSE, "process_until_response")));

    // The late answer (a refusal, so that taking it by mistake would show) arrives first.
    uint32_t late_id = 0;
    {
        std::lock_guard lock(mutex);
        late_id = unanswered.at(0).transaction_id;
    }
    fake.send(response(late_id, 1220, {}, 0x20000508));
    EXPECT_EQ(tracker_gaze_stop(harness.tracker), TRACKER_ERROR_NO_ERROR);
}

// The waiter finds the tracker busy (this thread holds it), so it waits on the data wake-up;
// the request's thread signals it for the gaze row it meets, and delivers that row itself.
TEST_F(RequestCycle, DataMetWhileWaitingIsDeliveredOnTheRequestingThreadAndWakesWaiters) {
    fake.answer_with([](const Request& r) {
        return joined({stream_packet(1280, gaze_row(7)), FakeTracker::empty_answer(r)});
    });
    tracker_transports_t held{};
    ASSERT_EQ(tracker_acquire_transports(harness.tracker, &held), TRACKER_ERROR_NO_ERROR);
    std::atomic<int> waiter_id{0};
    tracker_time_out_info_t info{};
    std::thread waiter([&] {
        waiter_id = current_thread_id();
        EXPECT_EQ(tracker_wait_for_data(harness.tracker, 30'000'000, &info, nullptr), TRACKER_ERROR_NO_ERROR);
    });
    ASSERT_TRUE(eventually([&] { return waiter_id != 0 && thread_is_sleeping(waiter_id); }));
    ASSERT_EQ(tracker_release_transports(harness.tracker), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(tracker_gaze_start(harness.tracker), TRACKER_ERROR_NO_ERROR);
    waiter.join();
    EXPECT_EQ(info.timed_out, 0u);
    std::lock_guard lock(harness.received.mutex);
    ASSERT_EQ(harness.received.gaze.size(), 1u);
    EXPECT_EQ(harness.received.gaze_threads[0], std::this_thread::get_id());
}

// A thread waiting with the lock held (nobody else wants it when it starts) is woken by a
// request, lets it run, and returns when the request's thread has handled a stream row.
TEST_F(RequestCycle, WaiterHoldingTheLockIsWokenByARequest) {
    fake.answer_with([](const Request& r) {
        return joined({stream_packet(1280, gaze_row(9)), FakeTracker::empty_answer(r)});
    });
    std::atomic<int> waiter_id{0};
    tracker_time_out_info_t info{};
    std::thread waiter([&] {
        waiter_id = current_thread_id();
        EXPECT_EQ(tracker_wait_for_data(harness.tracker, 30'000'000, &info, nullptr), TRACKER_ERROR_NO_ERROR);
    });
    ASSERT_TRUE(eventually([&] { return waiter_id != 0 && thread_is_sleeping(waiter_id); }));
    EXPECT_EQ(tracker_gaze_start(harness.tracker), TRACKER_ERROR_NO_ERROR);
    waiter.join();
    EXPECT_EQ(info.timed_out, 0u);
    EXPECT_EQ(harness.received.count(&Received::gaze), 1u);
}

// While a request holds the tracker, process_data leaves the data to it and returns 0: the row
// sent meanwhile is delivered by the requesting thread.
TEST_F(RequestCycle, ProcessDataDuringARequestReturnsAtOnce) {
    std::mutex gate;
    gate.lock();
    fake.answer_with([&](const Request& r) {
        std::lock_guard wait(gate);
        return FakeTracker::empty_answer(r);
    });
    std::thread::id requester;
    std::thread request([&] { EXPECT_EQ(tracker_gaze_start(harness.tracker), TRACKER_ERROR_NO_ERROR); });
    requester = request.get_id();
    ASSERT_TRUE(eventually([&] { return fake.requests().size() == 2; }));
    fake.send(stream_packet(1280, gaze_row(1)));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(tracker_process_data(harness.tracker), TRACKER_ERROR_NO_ERROR);
    gate.unlock();
    request.join();
    std::lock_guard lock(harness.received.mutex);
    ASSERT_EQ(harness.received.gaze.size(), 1u);
    EXPECT_EQ(harness.received.gaze_threads[0], requester);
}

// The waiter gave the lock up for a request that met no data; when the request ends it reads
// the connection again instead of sleeping on the data wake-up until its time-out.
TEST_F(RequestCycle, WaiterThatGaveWayReturnsWhenTheRequestEnds) {
    std::atomic<int> waiter_id{0};
    tracker_time_out_info_t info{};
    std::thread waiter([&] {
        waiter_id = current_thread_id();
        EXPECT_EQ(tracker_wait_for_data(harness.tracker, 10'000'000, &info, nullptr), TRACKER_ERROR_NO_ERROR);
    });
    ASSERT_TRUE(eventually([&] { return waiter_id != 0 && thread_is_sleeping(waiter_id); }));
    EXPECT_EQ(tracker_gaze_start(harness.tracker), TRACKER_ERROR_NO_ERROR);
    fake.send(stream_packet(1280, gaze_row(4)));
    waiter.join();
    EXPECT_EQ(info.timed_out, 0u);
}

// A request that ran while nobody waited leaves its wake-up signalled; the next waiter takes
// the lock without giving it up to nobody, and a row already on the connection ends its wait.
TEST_F(RequestCycle, ARequestThatNobodyWaitedForDoesNotHideLaterData) {
    EXPECT_EQ(tracker_gaze_start(harness.tracker), TRACKER_ERROR_NO_ERROR);
    fake.send(stream_packet(1280, gaze_row(5)));
    for (int wait = 0; wait < 3 && harness.received.count(&Received::gaze) == 0; ++wait) {
        tracker_time_out_info_t info{};
        ASSERT_EQ(tracker_wait_for_data(harness.tracker, 10'000'000, &info, nullptr), TRACKER_ERROR_NO_ERROR);
        EXPECT_EQ(info.timed_out, 0u);
        ASSERT_EQ(tracker_process_data(harness.tracker), TRACKER_ERROR_NO_ERROR);
    }
    EXPECT_EQ(harness.received.count(&Received::gaze), 1u);
}

TEST_F(RequestCycle, WaitTimesOutQuietly) {
    tracker_time_out_info_t info{};
    EXPECT_EQ(tracker_wait_for_data(harness.tracker, 20'000, &info, nullptr), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(info.timed_out, 1u);
    EXPECT_EQ(tracker_wait_for_data(harness.tracker, 20'000, nullptr, nullptr), TRACKER_ERROR_INTERNAL);
}

// An answer read through the request cycle, with the stream row that followed it in the same read.
class LargeAnswers : public RequestCycle {
protected:
    void answer_file(const std::string& name, const Bytes& content) {
        fake.answer_with([=](const Request& r) {
            Fields f(1 << 20);
            field_encode_string(&f.cursor, name.c_str());
            field_encode_blob(&f.cursor, content.data(), static_cast<uint32_t>(content.size()));
            return joined({response(r.transaction_id, r.operation_id, f.bytes()), stream_packet(1280, gaze_row(3))});
        });
    }
    tracker_error_t read_file(std::string& name, Bytes& content) {
        return itp().run_request(
            kRequestTimeoutUs,
            [](uint32_t id, uint8_t* buffer, uint32_t size) {
                return itp_persistent_file_read(id, "calibration", buffer, size, nullptr);
            },
            [&](const itp_package_t& answer) {
                if (itp().validate_package(&answer, ITP_VALUE_TYPE_STRING, ITP_VALUE_TYPE_BLOB) != 0) {
                    return TRACKER_ERROR_INTERNAL;
                }
                name = answer.values[0].data.string;
                const itp_value_t& blob = answer.values[1];
                content.assign(blob.data.blob.data, blob.data.blob.data + blob.data.blob.size);
                return TRACKER_ERROR_NO_ERROR;
            });
    }
};

TEST_F(LargeAnswers, AnswersBeyondTheResponseAreaAreTheOperationsOwnCopy) {
    const struct {
        size_t name_length, content_size;
    } cases[] = {{10, 100}, {10, 5000}, {4090, 10}, {5000, 70000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.name_length) + " " + std::to_string(c.content_size));
        const std::string name(c.name_length, 'n');
        Bytes content(c.content_size);
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
        answer_file(name, content);
        std::string read_name;
        Bytes read_content;
        ASSERT_EQ(read_file(read_name, read_content), TRACKER_ERROR_NO_ERROR) << harness.log.all();
        EXPECT_EQ(read_name, name);
        EXPECT_EQ(read_content, content);
    }
    EXPECT_EQ(harness.received.count(&Received::gaze), std::size(cases));
}

TEST(LargeAnswerAllocation, FailingSpillAllocationFailsTheRequest) {
    FakeTracker fake;
    Harness harness;
    // The spill buffer for a 5,000-byte blob behind a short name is the only 5,000-byte block.
    static std::atomic<bool> refuse{false};
    const tracker_custom_alloc_t alloc{
        nullptr, [](void*, size_t size) { return refuse && size == 5000 ? nullptr : std::malloc(size); },
        [](void*, void* memory) { std::free(memory); }};
    ASSERT_EQ(harness.create(fake.url(), nullptr, nullptr, &alloc), TRACKER_ERROR_NO_ERROR);
    fake.answer_with([](const Request& r) {
        Fields f(8192);
        field_encode_string(&f.cursor, "calibration");
        const Bytes content(5000, 0xAB);
        field_encode_blob(&f.cursor, content.data(), 5000);
        return response(r.transaction_id, r.operation_id, f.bytes());
    });
    auto& itp = *dynamic_cast<tracker_itp_t*>(harness.tracker);
    const auto build = [](uint32_t id, uint8_t* buffer, uint32_t size) {
        return itp_persistent_file_read(id, "calibration", buffer, size, nullptr);
    };
    const auto read = [](const itp_package_t& answer) {
        return answer.values[1].data.blob.size == 5000 ? TRACKER_ERROR_NO_ERROR : TRACKER_ERROR_INTERNAL;
    };
    refuse = true;
    EXPECT_EQ(itp.run_request(kRequestTimeoutUs, build, read), TRACKER_ERROR_ALLOCATION_FAILED);
    refuse = false;
    EXPECT_EQ(itp.run_request(kRequestTimeoutUs, build, read), TRACKER_ERROR_NO_ERROR);
}

}  // namespace
}  // namespace irvos::tracker::testing
