// Test fixture: the tracker emulator in this test's process, in a run folder of the test's own,
// and a tracker connected to it through the Harness; plus collectors for the listing receivers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "modules/discovery/tests/run_dir.h"
#include "modules/tracker/tests/tracker_harness.h"
#include "testing/tracker_emulator/tracker_emulator.h"

namespace irvos::tracker::testing {

class EmulatorTracker : public ::testing::Test {
protected:
    void start(irvos::testing::TrackerEmulatorConfig config = {}) {
        emulator = std::make_unique<irvos::testing::TrackerEmulator>(std::move(config));
        std::string error;
        ASSERT_TRUE(emulator->start(&error)) << error;
    }
    void connect(const tracker_custom_alloc_t* alloc = nullptr) {
        const std::string url = emulator->tcp_url().empty() ? emulator->itp_url() : emulator->tcp_url();
        ASSERT_EQ(harness.create(url, nullptr, nullptr, alloc), TRACKER_ERROR_NO_ERROR) << harness.log.all();
    }
    // Requests the tracker sent after connecting (the version request not counted).
    size_t requests_after_connecting() const {
        size_t n = 0;
        for (const auto& entry : emulator->log().entries()) {
            n += entry.kind == irvos::testing::EntryKind::kRequest && entry.operation != 1000 ? 1 : 0;
        }
        return n;
    }
    // The newest request of `operation`; an empty entry when there is none.
    irvos::testing::LogEntry last_request(uint32_t operation) const {
        const auto requests = emulator->log().requests(operation);
        return requests.empty() ? irvos::testing::LogEntry{} : requests.back();
    }
    void forget_log_lines() {
        std::lock_guard lock(harness.log.mutex);
        harness.log.lines.clear();
    }
    size_t log_line_count() const {
        std::lock_guard lock(harness.log.mutex);
        return harness.log.lines.size();
    }

    // An operation that a tracker agreeing on a protocol version below `gate` does not have.
    struct GatedOperation {
        const char* name;
        uint32_t gate;
        std::function<tracker_error_t(tracker_t*)> call;
    };
    // For each version: a tracker agreeing on it refuses every operation gated above it as not
    // supported, without a request and without a log line.
    void expect_refused_below_gate(std::initializer_list<uint32_t> versions, std::span<const GatedOperation> rows) {
        for (const uint32_t version : versions) {
            SCOPED_TRACE(version);
            irvos::testing::TrackerEmulatorConfig config;
            config.protocol_version = version;
            start(config);
            connect();
            for (const GatedOperation& row : rows) {
                if (version >= row.gate) continue;
                SCOPED_TRACE(row.name);
                EXPECT_EQ(row.call(harness.tracker), TRACKER_ERROR_NOT_SUPPORTED);
            }
            EXPECT_EQ(requests_after_connecting(), 0u);
            EXPECT_EQ(harness.log.all(), "");
            harness.destroy();
            emulator.reset();
        }
    }

    irvos::testing::TempRunDir run_dir;  // before the emulator: it reads the run folder
    std::unique_ptr<irvos::testing::TrackerEmulator> emulator;
    Harness harness;
};

// Receivers of the listing operations that append what they get to the vector `user_data`
// points to.
template <typename T>
void collect(const T* item, void* user_data) {
    static_cast<std::vector<T>*>(user_data)->push_back(*item);
}
inline void collect_float(float value, void* user_data) {
    static_cast<std::vector<float>*>(user_data)->push_back(value);
}
inline void collect_pair(uint32_t first, uint32_t second, void* user_data) {
    static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(user_data)->emplace_back(first, second);
}
inline void collect_name(const char* name, void* user_data) {
    static_cast<std::vector<std::string>*>(user_data)->emplace_back(name);
}
inline void collect_blob(const void* data, size_t size, void* user_data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<std::vector<std::vector<uint8_t>>*>(user_data)->emplace_back(bytes, bytes + size);
}

}  // namespace irvos::tracker::testing
