// Feeds the firmware status stream of an image push to the record reader twice: whole, and cut
// into pieces whose sizes the input's first bytes choose. Both must hear the same states in the
// same order and end alike, as a record-by-record reading of the bytes says: every whole
// 10-byte record's bState mapped, "changed" when it differs from the state before it (at first
// "other"), and the reading ends at the first record that reports finished or failed, or at
// a first record that is the service's busy refusal (which is not heard).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "vys/modules/fw_upgrade/internal/dfu_status_stream.h"

namespace {

using irvos::fwupgrade::DfuStatusStream;

struct Reading {
    std::vector<std::pair<irvos_fwupgrade_state_t, bool>> heard;
    bool ended = false;
    bool refused_busy = false;
    irvos_fwupgrade_state_t final = IRVOS_FWUPGRADE_STATE_OTHER;
    bool operator==(const Reading&) const = default;
};

Reading read_in_pieces(std::span<const uint8_t> stream, std::span<const uint8_t> cuts) {
    Reading reading;
    DfuStatusStream records;
    const DfuStatusStream::Heard heard = [&](irvos_fwupgrade_state_t state, bool changed) {
        if (reading.ended) {
            std::abort();  // nothing is heard after the final record
        }
        reading.heard.emplace_back(state, changed);
    };
    size_t cut = 0;
    while (!stream.empty()) {
        const size_t piece =
            cuts.empty() ? stream.size() : std::min<size_t>(stream.size(), cuts[cut++ % cuts.size()] + 1u);
        reading.ended = records.feed(stream.first(piece), heard) || reading.ended;
        stream = stream.subspan(piece);
    }
    reading.final = records.final();
    reading.refused_busy = records.refused_busy();
    return reading;
}

Reading model(std::span<const uint8_t> stream) {
    Reading reading;
    irvos_fwupgrade_state_t previous = IRVOS_FWUPGRADE_STATE_OTHER;
    using irvos::fwupgrade::kDfuBusyRefusal;
    using irvos::fwupgrade::kDfuStateOffset;
    using irvos::fwupgrade::kDfuStatusSize;
    if (stream.size() >= kDfuStatusSize && std::equal(stream.begin(), stream.begin() + kDfuStatusSize, kDfuBusyRefusal)) {
        reading.ended = true;
        reading.refused_busy = true;
        return reading;
    }
    for (size_t at = 0; at + kDfuStatusSize <= stream.size(); at += kDfuStatusSize) {
        const irvos_fwupgrade_state_t state = irvos::fwupgrade::state_of_dfu(stream[at + kDfuStateOffset]);
        reading.heard.emplace_back(state, state != previous);
        previous = state;
        if (state == IRVOS_FWUPGRADE_STATE_FINISHED || state == IRVOS_FWUPGRADE_STATE_FAILED) {
            reading.ended = true;
            reading.final = state;
            break;
        }
    }
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t cut_count = data[0] % 8;
    if (size < 1 + cut_count) {
        return 0;
    }
    const std::span<const uint8_t> cuts(data + 1, cut_count);
    const std::span<const uint8_t> stream(data + 1 + cut_count, size - 1 - cut_count);
    const Reading whole = read_in_pieces(stream, {});
    if (!(read_in_pieces(stream, cuts) == whole) || !(model(stream) == whole)) {
        std::abort();
    }
    return 0;
}
