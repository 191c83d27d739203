// Writing calibration blobs.
#include "testing/tracker_emulator/internal/calibration_blob.h"

#include <bit>
#include <cstring>

namespace irvos::testing {
namespace {

// Lowest byte first, whatever the host's byte order: 0x12345678 is written as 78 56 34 12.
void put_le32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Writes the float's bit pattern, not its rounded value: 1.0f is 0x3F800000, written as 00 00 80
// 3F.
void put_float(std::vector<uint8_t>& out, float value) { put_le32(out, std::bit_cast<uint32_t>(value)); }

// Four words, 16 bytes for each eye.
void put_eye(std::vector<uint8_t>& out, const CalibrationEye& eye) {
    put_float(out, eye.x);
    put_float(out, eye.y);
    put_le32(out, static_cast<uint32_t>(eye.status));
    put_le32(out, 0);
}

}  // namespace

// The offset word, eight letters and two words take 20 bytes, and the point count follows. Each
// point adds 8 + 16 + 16 = 40 bytes, so two points give 24 + 80 = 104 bytes and an empty span
// gives 24.
std::vector<uint8_t> make_calibration_blob(std::span<const CalibrationPoint> points) {
    std::vector<uint8_t> blob;
    blob.reserve(kCalibrationTableOffset + 8 + points.size() * kCalibrationRecordSize);
    put_le32(blob, kCalibrationTableOffset);
    for (char c : {'I', 'R', 'V', 'O', 'S', 'C', 'A', 'L'}) {
        blob.push_back(static_cast<uint8_t>(c));
    }
    put_le32(blob, 1);
    put_le32(blob, 0);
    put_le32(blob, static_cast<uint32_t>(points.size()));
    for (const CalibrationPoint& p : points) {
        put_float(blob, p.x);
        put_float(blob, p.y);
        put_eye(blob, p.left);
        put_eye(blob, p.right);
    }
    return blob;
}

}  // namespace irvos::testing
