// Reads the fields of one assembled request from the input queue with the codec's readers,
// noting each value in the request's log entry. A read that fails (wrong type, missing bytes)
// makes ok() false for good and yields zero values, so a handler reads on and its answer is
// replaced by the invalid-payload status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules/tracker/src/itp/eqp.h"
#include "testing/tracker_emulator/request_log.h"
#include "testing/tracker_emulator/tracker_state.h"

namespace irvos::testing {

class RequestReader {
public:
    RequestReader(eqp_ipq_t& queue, bool has_payload, LogEntry& entry)
        : queue_(queue), ok_(true), has_payload_(has_payload), entry_(entry) {}

    uint32_t u32();
    double f22();
    float f16();
    std::string string();
    std::vector<uint8_t> blob();
    std::vector<uint32_t> u32_vector();
    Point3 point3d();
    // A list node's item count (its attribute is noted as a number).
    uint32_t list();
    std::pair<uint32_t, uint32_t> u32_pair();

    bool ok() const { return ok_; }

private:
    // Runs one codec read while everything before it went well; false (and ok() false for
    // good) when it fails.
    template <typename Read>
    bool take(Read&& read) {
        if (ok_ && has_payload_ && read() == 0) {
            return true;
        }
        ok_ = false;
        return false;
    }

    eqp_ipq_t& queue_;
    bool ok_;
    bool has_payload_;
    LogEntry& entry_;
};

}  // namespace irvos::testing
