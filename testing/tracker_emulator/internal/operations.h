// The operations the emulated tracker answers, one handler per itp operation id, in five
// families: device information and settings, streams, calibration, maintenance (extensions,
// custom command, diagnostics, files, power) and face types. A handler reads the request's
// fields, changes the tracker's state, writes the answer's fields and returns the answer's
// status; the session frames the answer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "testing/tracker_emulator/internal/field_writer.h"
#include "testing/tracker_emulator/internal/request_reader.h"

namespace irvos::testing {

class EmulatorCore;
class CommandSession;

struct Request {
    EmulatorCore& core;
    CommandSession& session;
    RequestReader& in;
    FieldWriter& out;
    // A packet for every command connection, sent once the answer has left (a notification of
    // the change the request made).
    std::vector<uint8_t> after_answer{};
};

using Handler = uint32_t (*)(Request&);

struct Operation {
    uint32_t id;
    Handler handle;
};

std::span<const Operation> device_operations();
std::span<const Operation> stream_operations();
std::span<const Operation> calibration_operations();
std::span<const Operation> maintenance_operations();
std::span<const Operation> face_type_operations();

// Null for an operation the tracker does not know.
Handler find_operation(uint32_t id);

}  // namespace irvos::testing
