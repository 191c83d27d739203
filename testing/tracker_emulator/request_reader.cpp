// Reading request fields.
#include "testing/tracker_emulator/internal/request_reader.h"

namespace irvos::testing {

// The largest u32 vector a request may carry (column lists, offered protocol versions).
constexpr uint32_t kMaxVector = 256;

// The pattern of all the readers here: the value is logged only if the read succeeded, otherwise a
// zero or empty value is returned. A returned 0 may thus be a real field or a failure, and callers
// that care check ok().
uint32_t RequestReader::u32() {
    uint32_t value = 0;
    if (!take([&] { return eqp_ipq_read_u32(&queue_, &value); })) {
        return 0;
    }
    entry_.numbers.push_back(value);
    return value;
}

double RequestReader::f22() {
    double value = 0;
    if (!take([&] { return eqp_ipq_read_f22x42(&queue_, &value); })) {
        return 0;
    }
    entry_.numbers.push_back(value);
    return value;
}

float RequestReader::f16() {
    float value = 0;
    if (!take([&] { return eqp_ipq_read_f16x16(&queue_, &value); })) {
        return 0;
    }
    entry_.numbers.push_back(value);
    return value;
}

// The queue hands out a pointer to the text; the log entry and the caller each get a copy of their
// own.
std::string RequestReader::string() {
    const char* text = nullptr;
    if (!take([&] { return eqp_ipq_read_string(&queue_, &text); })) {
        return {};
    }
    entry_.texts.emplace_back(text);
    return text;
}

std::vector<uint8_t> RequestReader::blob() {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!take([&] { return eqp_ipq_read_blob(&queue_, &data, &size); })) {
        return {};
    }
    // Replaces any earlier content, so for a request with several blobs the entry keeps the last
    // one.
    entry_.blob.assign(data, data + size);
    return entry_.blob;
}

std::vector<uint32_t> RequestReader::u32_vector() {
    // Sized to the maximum up front because the C reader writes straight into this storage, with
    // kMaxVector as its limit; afterwards it shrinks to the count actually read.
    std::vector<uint32_t> values(kMaxVector);
    uint32_t count = 0;
    if (!take([&] { return eqp_ipq_read_u32_arr(&queue_, values.data(), &count, kMaxVector); })) {
        return {};
    }
    values.resize(count);
    entry_.numbers.insert(entry_.numbers.end(), values.begin(), values.end());
    return values;
}

Point3 RequestReader::point3d() {
    Point3 p;
    if (!take([&] { return eqp_ipq_read_point3d(&queue_, &p.x, &p.y, &p.z); })) {
        // Returns a fresh point, not p, which a failed read may have partly filled.
        return {};
    }
    entry_.numbers.insert(entry_.numbers.end(), {p.x, p.y, p.z});
    return p;
}

uint32_t RequestReader::list() {
    uint32_t items = 0;
    uint32_t attribute = 0;
    if (!take([&] { return eqp_ipq_read_list(&queue_, &items, &attribute); })) {
        return 0;
    }
    // Only the attribute is logged; the item count goes to the caller alone. A list of 3 items
    // with attribute 7 adds just 7 to the numbers.
    entry_.numbers.push_back(attribute);
    return items;
}

std::pair<uint32_t, uint32_t> RequestReader::u32_pair() {
    uint32_t first = 0;
    uint32_t second = 0;
    if (!take([&] { return eqp_ipq_read_u32_pair(&queue_, &first, &second); })) {
        return {0, 0};
    }
    // The casts are required: a braced list of doubles does not accept uint32_t variables, as that
    // conversion counts as narrowing.
    entry_.numbers.insert(entry_.numbers.end(), {static_cast<double>(first), static_cast<double>(second)});
    return {first, second};
}

}  // namespace irvos::testing
