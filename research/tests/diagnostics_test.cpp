// The diagnostics package against the emulator: the two-call fetch with the blob kept per tracker,
// the image dump that a non-zero selector asks for, and the gaze subscription held for one model.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "research/irvos_research.h"
#include "research/tests/tracker_fixture.h"

namespace irvos::research::testing {
namespace {

using irvos::testing::LogEntry;
using irvos::testing::TrackerState;

constexpr uint32_t kDumpImages = 1500;
constexpr uint32_t kGetData = 1510;
constexpr uint32_t kSubscribe = 1220;
constexpr uint32_t kUnsubscribe = 1230;
// A double because the emulator's log holds the numbers of a request as doubles, and gaze_request
// compares this with the first of them directly.
constexpr double kGazeStream = 1280;

// Byte i is seed + 7 * i modulo 256, so pattern(300, 1) starts 1, 8, 15 and wraps at i = 37, where
// 260 becomes 4. Since 7 shares no factor with 256, no value comes back within 256 bytes, and a
// shifted or cut copy compares unequal.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

class DiagnosticsTest : public EmulatedTrackerTest {
protected:
    void connect_with(const std::string& serial, const std::vector<uint8_t>& data) {
        connect(serial, [&](TrackerState& s) { s.diagnostics_data = data; });
    }

    // Clears the record first, so no data size or pointer survives from an earlier call. An empty
    // vector becomes a null buffer of size 0, the form that asks only for the size. The reported
    // size ends up in package_, where the tests read it after the call.
    IrvosResearchStatus fetch(std::vector<uint8_t>& buffer, int32_t selector = 0, int32_t first = 0,
                              int32_t second = 0) {
        package_ = {};
        package_.image_dump_first = first;
        package_.image_dump_second = second;
        package_.data_selector = selector;
        package_.buffer = buffer.empty() ? nullptr : buffer.data();
        package_.buffer_size = buffer.size();
        return irvos_research_get_diagnostics_package(tracker_, &package_);
    }

    // Counts over the emulator's whole log, so tests compare running totals or take a count
    // beforehand.
    size_t requests(uint32_t operation) const { return emulator_->log().count(operation); }

    IrvosResearchDiagnosticsPackage package_{};
};

TEST_F(DiagnosticsTest, SizeFirstThenTheKeptBytesThenFreshDataFromTheTracker) {
    const std::vector<uint8_t> first = pattern(300, 1);
    connect_with("MRV40-000000140", first);

    std::vector<uint8_t> none;
    ASSERT_EQ(fetch(none), QALVO_STATUS_OK) << log().all();
    EXPECT_EQ(package_.data_size, first.size());
    EXPECT_EQ(requests(kGetData), 1u);

    std::vector<uint8_t> exact(first.size(), 0xEE);
    ASSERT_EQ(fetch(exact), QALVO_STATUS_OK);
    EXPECT_EQ(exact, first);
    EXPECT_EQ(requests(kGetData), 1u) << "the kept blob answers the second call";

    // Shorter than the first data: 200 bytes read into a 300-byte buffer leave the 0xEE filler in
    // place from index 200 on, which shows a write past the end.
    const std::vector<uint8_t> second = pattern(200, 9);
    emulator_->update_state([&](TrackerState& s) { s.diagnostics_data = second; });
    std::vector<uint8_t> again(first.size(), 0xEE);
    ASSERT_EQ(fetch(again), QALVO_STATUS_OK);
    EXPECT_EQ(requests(kGetData), 2u) << "the blob went with the second call";
    EXPECT_EQ(package_.data_size, second.size());
    EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.begin() + 200), second);
    EXPECT_EQ(again[200], 0xEE) << "nothing written past the data";
}

TEST_F(DiagnosticsTest, ABufferOneByteShortAnswersBufferTooSmallAndDropsTheBlob) {
    const std::vector<uint8_t> data = pattern(64, 3);
    connect_with("MRV40-000000140", data);
    std::vector<uint8_t> none;
    ASSERT_EQ(fetch(none), QALVO_STATUS_OK) << log().all();
    ASSERT_EQ(package_.data_size, data.size());

    // 63 bytes for 64 of data. The request count stays at 1, so the kept blob decides the refusal
    // without asking the tracker, and the refusal also uses the blob up: the exact-size call below
    // needs a second request.
    std::vector<uint8_t> short_one(data.size() - 1, 0xEE);
    EXPECT_EQ(fetch(short_one), QALVO_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(short_one, std::vector<uint8_t>(data.size() - 1, 0xEE)) << "nothing copied";
    EXPECT_EQ(requests(kGetData), 1u);

    std::vector<uint8_t> exact(data.size());
    ASSERT_EQ(fetch(exact), QALVO_STATUS_OK);
    EXPECT_EQ(requests(kGetData), 2u) << "no blob was left: the tracker is asked again";
    EXPECT_EQ(exact, data);
}

// A program that asks for the size again with the record of its last call (data size still set)
// gets the size again, and the newest data is the one kept.
TEST_F(DiagnosticsTest, AskingForTheSizeAgainKeepsOnlyTheNewestBlob) {
    const std::vector<uint8_t> older = pattern(40, 5);
    const std::vector<uint8_t> newer = pattern(30, 6);
    connect_with("MRV40-000000140", older);
    // A local record instead of fetch(), which would clear data_size between the calls and so lose
    // the case under test.
    IrvosResearchDiagnosticsPackage package{};
    ASSERT_EQ(irvos_research_get_diagnostics_package(tracker_, &package), QALVO_STATUS_OK) << log().all();
    ASSERT_EQ(package.data_size, older.size());
    emulator_->update_state([&](TrackerState& s) { s.diagnostics_data = newer; });
    // The record still has data_size 40 and a null buffer here; the answer must be 30, from a
    // second request to the tracker.
    ASSERT_EQ(irvos_research_get_diagnostics_package(tracker_, &package), QALVO_STATUS_OK);
    ASSERT_EQ(package.data_size, newer.size());

    std::vector<uint8_t> buffer(newer.size());
    package.buffer = buffer.data();
    package.buffer_size = buffer.size();
    ASSERT_EQ(irvos_research_get_diagnostics_package(tracker_, &package), QALVO_STATUS_OK);
    EXPECT_EQ(buffer, newer);
    EXPECT_EQ(requests(kGetData), 2u);
    // The third call used up the 30-byte blob, so this one has to reach the tracker. Had the
    // 40-byte blob been kept beside it, that would answer here and the count would stay at 2.
    ASSERT_EQ(irvos_research_get_diagnostics_package(tracker_, &package), QALVO_STATUS_OK);
    EXPECT_EQ(requests(kGetData), 3u) << "no older blob was left behind";
}

// A fresh fetch into a large enough buffer keeps nothing. Only a non-zero selector asks for the image
// dump, with both numbers passed through unchanged; the tracker sees the selector itself too.
TEST_F(DiagnosticsTest, TheSelectorDecidesTheImageDump) {
    connect_with("MRV40-000000140", {});
    struct Case {
        int32_t selector, first, second;
        bool dump;
    };
    // Selector 0 with non-zero numbers shows that the numbers alone start no dump; -1 shows that a
    // negative selector counts as non-zero.
    const Case cases[] = {{0, 5, 6, false}, {3, 7, 8, true}, {-1, 0, -2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        const uint64_t before = emulator_->log().last_sequence();
        // The log grows across the cases, so each case compares with counts taken just before its
        // own call.
        const size_t dumps = requests(kDumpImages);
        const size_t reads = requests(kGetData);
        std::vector<uint8_t> buffer(256);
        ASSERT_EQ(fetch(buffer, c.selector, c.first, c.second), QALVO_STATUS_OK) << log().all();
        // The selector is expected back as an unsigned 32-bit number: -1 becomes 4294967295, and
        // "diagnostics 4294967295" is 22 bytes long, well within the 256-byte buffer.
        const std::string expected = "diagnostics " + std::to_string(static_cast<uint32_t>(c.selector));
        EXPECT_EQ(package_.data_size, expected.size());
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(expected.size())), expected);
        EXPECT_EQ(requests(kGetData), reads + 1);
        ASSERT_EQ(requests(kDumpImages), dumps + (c.dump ? 1 : 0));
        if (c.dump) {
            const LogEntry dump = emulator_->log().requests(kDumpImages).back();
            EXPECT_GT(dump.sequence, before);
            // The log keeps the arguments as doubles of their unsigned values, so second = -2 is
            // expected as 4294967294.
            EXPECT_EQ(dump.numbers, (std::vector<double>{static_cast<double>(static_cast<uint32_t>(c.first)),
                                                         static_cast<double>(static_cast<uint32_t>(c.second))}));
            EXPECT_LT(dump.sequence, emulator_->log().requests(kGetData).back().sequence) << "dump first";
        }
    }
}

TEST_F(DiagnosticsTest, AFailedImageDumpFetchesNothing) {
    connect_with("MRV40-000000140", {});
    // The fault applies to one dump request only. The call must return the failure before it sends
    // kGetData, and data_size stays at the 0 that fetch() set.
    emulator_->set_fault(kDumpImages, {.status = 0x20000509, .times = 1});
    std::vector<uint8_t> buffer(64);
    EXPECT_NE(fetch(buffer, 1), QALVO_STATUS_OK);
    EXPECT_EQ(requests(kGetData), 0u);
    EXPECT_EQ(package_.data_size, 0u);
}

TEST_F(DiagnosticsTest, BadArguments) {
    connect_with("MRV40-000000140", {});
    uint8_t byte = 0;
    IrvosResearchDiagnosticsPackage no_buffer{};
    no_buffer.buffer_size = 16;
    IrvosResearchDiagnosticsPackage fine{};
    fine.buffer = &byte;
    fine.buffer_size = 1;
    EXPECT_EQ(irvos_research_get_diagnostics_package(nullptr, &fine), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(irvos_research_get_diagnostics_package(tracker_, nullptr), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(irvos_research_get_diagnostics_package(tracker_, &no_buffer), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(requests(kGetData), 0u);
    // Has to come last: after stop() even the well-formed record is answered with NOT_INITIALIZED.
    ASSERT_EQ(stop(), QALVO_STATUS_OK);
    EXPECT_EQ(qalvo_get_diagnostics_package(tracker_, &fine), QALVO_STATUS_NOT_INITIALIZED);
}

// ---- The model whose data is read while its gaze is subscribed (setting diagnostics_gaze_model). ----

std::optional<LogEntry> gaze_request(const std::vector<LogEntry>& entries, uint32_t operation, uint64_t after) {
    // Takes the first gaze request for the operation with a sequence number above `after`; callers
    // pass 0 to search from the start. The empty check has to precede numbers[0], which does not
    // exist for an entry without numbers.
    for (const LogEntry& e : entries) {
        if (e.kind == irvos::testing::EntryKind::kRequest && e.operation == operation && e.sequence > after &&
            !e.numbers.empty() && e.numbers[0] == kGazeStream) {
            return e;
        }
    }
    return std::nullopt;
}

TEST_F(DiagnosticsTest, TheGazeModelIsSubscribedOnlyWhileItsDataIsRead) {
    connect_with("MRV44-000000001", {});
    std::vector<uint8_t> buffer(64);
    ASSERT_EQ(fetch(buffer), QALVO_STATUS_OK) << log().all();
    // The unsubscribe request may be logged after fetch() has returned, so the test waits for it.
    // Only then is the log copied, which is why unsubscribed can be dereferenced below without a
    // check of its own.
    ASSERT_TRUE(eventually([&] { return gaze_request(emulator_->log().entries(), kUnsubscribe, 0).has_value(); }))
        << "the temporary subscription ends";
    const std::vector<LogEntry> entries = emulator_->log().entries();
    const std::optional<LogEntry> subscribed = gaze_request(entries, kSubscribe, 0);
    const std::optional<LogEntry> unsubscribed = gaze_request(entries, kUnsubscribe, 0);
    const LogEntry read = emulator_->log().requests(kGetData).at(0);
    ASSERT_TRUE(subscribed.has_value());
    EXPECT_LT(subscribed->sequence, read.sequence);
    EXPECT_GT(unsubscribed->sequence, read.sequence);
    EXPECT_TRUE(eventually([&] { return emulator_->subscribers(1280) == 0; }));
}

TEST_F(DiagnosticsTest, OtherModelsAreReadWithoutAGazeSubscription) {
    connect_with("MRV40-000000140", {});
    std::vector<uint8_t> buffer(64);
    ASSERT_EQ(fetch(buffer), QALVO_STATUS_OK) << log().all();
    EXPECT_FALSE(gaze_request(emulator_->log().entries(), kSubscribe, 0).has_value());
}

// At file scope because the callback is registered with a null user_data; atomic because the test
// polls it while samples arrive. It outlives a test, hence the reset before subscribing.
std::atomic<int> gaze_samples{0};
void count_gaze(IrvosResearchGazeData*, void*) { ++gaze_samples; }

TEST_F(DiagnosticsTest, TheProgramsOwnGazeSubscriptionIsUndisturbed) {
    connect_with("MRV44-000000001", {});
    gaze_samples = 0;
    ASSERT_EQ(irvos_research_subscribe_to_gaze_data(tracker_, count_gaze, nullptr), QALVO_STATUS_OK);
    ASSERT_TRUE(eventually([] { return gaze_samples >= 3; })) << log().all();
    // Taken once samples flow, so the program's own subscribe request lies at or before this point
    // and the searches below see only what came later.
    const uint64_t before = emulator_->log().last_sequence();

    std::vector<uint8_t> buffer(64);
    ASSERT_EQ(fetch(buffer), QALVO_STATUS_OK) << log().all();
    const int after_read = gaze_samples;
    EXPECT_TRUE(eventually([&] { return gaze_samples >= after_read + 10; })) << "samples go on arriving";
    const std::vector<LogEntry> entries = emulator_->log().entries();
    EXPECT_FALSE(gaze_request(entries, kSubscribe, before).has_value()) << "subscribed already";
    EXPECT_FALSE(gaze_request(entries, kUnsubscribe, before).has_value());
    // One subscriber means the read neither left one of its own nor ended the program's.
    EXPECT_EQ(emulator_->subscribers(1280), 1u);
    EXPECT_EQ(irvos_research_unsubscribe_from_gaze_data(tracker_, count_gaze), QALVO_STATUS_OK);
}

}  // namespace
}  // namespace irvos::research::testing
