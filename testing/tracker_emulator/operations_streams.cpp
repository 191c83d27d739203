// Streams: the stream list (1200), a stream's columns (1210), subscribing (1220) and
// unsubscribing (1230) a connection.
#include <algorithm>
#include <array>

#include "testing/tracker_emulator/internal/command_session.h"
#include "testing/tracker_emulator/internal/emulator_core.h"
#include "testing/tracker_emulator/internal/operations.h"
#include "testing/tracker_emulator/internal/status_codes.h"
#include "testing/tracker_emulator/internal/stream_catalog.h"

namespace irvos::testing {
namespace {

bool offered(EmulatorCore& core, uint32_t xds_id) {
    return core.with_state([&](const TrackerState& s) {
        return std::find(s.offered_streams.begin(), s.offered_streams.end(), xds_id) != s.offered_streams.end();
    });
}

// 1200: every offered stream, also one the emulator cannot produce (it is only listed).
uint32_t stream_types(Request& r) {
    const std::vector<uint32_t> streams = r.core.with_state([](const TrackerState& s) { return s.offered_streams; });
    r.out.list(static_cast<uint32_t>(streams.size()));
    for (uint32_t xds_id : streams) {
        const StreamInfo* info = find_stream(xds_id);
        r.out.stream_type(xds_id, info != nullptr ? info->name : "stream", info != nullptr ? info->description : "",
                          0);
    }
    return status::kOk;
}

// 1210: the columns of an offered stream (none for one the emulator cannot produce).
uint32_t stream_columns(Request& r) {
    const uint32_t xds_id = r.in.u32();
    if (!offered(r.core, xds_id)) {
        return status::kUnknownId;
    }
    const StreamInfo* info = find_stream(xds_id);
    if (info == nullptr) {
        r.out.list(0);
        return status::kOk;
    }
    r.out.list(static_cast<uint32_t>(info->columns.size()));
    for (const ColumnInfo& c : info->columns) {
        r.out.stream_column(c.id, c.name, c.type, c.field_type, 0);
    }
    return status::kOk;
}

// 1220: stream id and the wanted columns; rows always carry every column of the stream.
uint32_t subscribe(Request& r) {
    const uint32_t xds_id = r.in.u32();
    r.in.u32_vector();
    const int bit = stream_bit(xds_id);
    if (bit < 0 || !offered(r.core, xds_id)) {
        return status::kUnknownId;
    }
    if (r.in.ok()) {
        r.session.subscribe(bit);
    }
    return status::kOk;
}

uint32_t unsubscribe(Request& r) {
    const uint32_t xds_id = r.in.u32();
    const int bit = stream_bit(xds_id);
    if (bit < 0) {
        return status::kUnknownId;
    }
    r.session.unsubscribe(bit);
    return status::kOk;
}

constexpr std::array kOperations{
    Operation{1200, stream_types},
    Operation{1210, stream_columns},
    Operation{1220, subscribe},
    Operation{1230, unsubscribe},
};

}  // namespace

std::span<const Operation> stream_operations() { return kOperations; }

}  // namespace irvos::testing
