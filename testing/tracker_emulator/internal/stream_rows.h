// Builds the stream packets ('S', operation id = xds stream id, one xds_row) of each stream the
// emulated tracker produces, and the rows a client must refuse.
#pragma once

#include <cstdint>
#include <vector>

#include "testing/tracker_emulator/faults.h"
#include "testing/tracker_emulator/gaze_script.h"
#include "testing/tracker_emulator/tracker_state.h"

namespace irvos::testing {

// What one row is made of.
struct RowInputs {
    int64_t time_us = 0;  // the tracker clock; column 1 of every row that has one
    uint64_t index = 0;   // the row's number since the emulator started
    GazeSample gaze;
    Point3 head;  // the normalized track-box position between the eyes
    DisplayArea display_area;
    int32_t presence_status = 0;
    const ImageSpec* image = nullptr;
    const WearableValues* wearable = nullptr;
    const std::vector<uint8_t>* custom_data = nullptr;
};

// The packet of one row of stream `xds_id`; empty for a stream the emulator cannot produce.
std::vector<uint8_t> build_stream_row(uint32_t xds_id, const RowInputs& in);
std::vector<uint8_t> build_negative_row(NegativeRow kind, const RowInputs& in);

}  // namespace irvos::testing
