// Copying an answer out of the parser's memory, which the next parsed packet reuses, so that
// the operation reads its own copy however large the answer is.
#include <cstring>

#include "modules/tracker/src/itp_tracker/tracker_itp.h"

namespace {

size_t align_up(size_t offset, size_t alignment) { return (offset + alignment - 1) / alignment * alignment; }

// Whether copies other than blobs may go to the spill buffer. In the research build only blobs
// do: any other copy that would pass the area's limit fails the whole copy.
#if defined(IRVOS_RESEARCH_BUILD)
constexpr bool kEveryCopySpills = false;
#else
constexpr bool kEveryCopySpills = true;
#endif

// Hands out aligned pieces: from the response area while they fit within its limit, then from
// the spill buffer (pieces that may not spill mark the arena as overflowed instead). Without
// memory (the measuring pass) it only counts what the spill needs.
class CopyArena {
public:
    CopyArena(uint8_t* area, size_t area_limit, uint8_t* spill) : area_(area), area_limit_(area_limit), spill_(spill) {}

    uint8_t* take(size_t size, size_t alignment, bool spillable) {
        const size_t in_area = align_up(area_used_, alignment);
        if (in_area <= area_limit_ && size <= area_limit_ - in_area) {
            area_used_ = in_area + size;
            return area_ != nullptr ? area_ + in_area : nullptr;
        }
        if (!spillable) {
            overflowed_ = true;
            return nullptr;
        }
        const size_t in_spill = align_up(spill_used_, alignment);
        spill_used_ = in_spill + size;
        return spill_ != nullptr ? spill_ + in_spill : nullptr;
    }

    size_t spill_used() const { return spill_used_; }
    bool overflowed() const { return overflowed_; }

private:
    uint8_t* area_;
    size_t area_limit_;
    size_t area_used_ = 0;
    uint8_t* spill_;
    size_t spill_used_ = 0;
    bool overflowed_ = false;
};

// Copies `count` records into the arena; null in the measuring pass (or for nothing to copy).
template <typename T>
T* place(CopyArena& arena, const T* source, size_t count, bool spillable = kEveryCopySpills) {
    if (source == nullptr || count == 0) return nullptr;
    uint8_t* at = arena.take(sizeof(T) * count, alignof(T), spillable);
    if (at != nullptr) std::memcpy(static_cast<void*>(at), source, sizeof(T) * count);
    return reinterpret_cast<T*>(at);
}

template <typename T>
void relink(const T*& pointer, const T* copy) {
    if (copy != nullptr) pointer = copy;
}

const char* place_text(CopyArena& arena, const char* text) {
    return text != nullptr ? place(arena, text, std::strlen(text) + 1) : nullptr;
}

// Columns of a stream row may hold only these types (the platform module's revision takes 2D
// points where the stack takes float arrays).
bool column_type_copyable(uint32_t type) {
    switch (type) {
        case ITP_VALUE_TYPE_U32:
        case ITP_VALUE_TYPE_S32:
        case ITP_VALUE_TYPE_U64:
        case ITP_VALUE_TYPE_S64:
        case ITP_VALUE_TYPE_FLOAT:
#if defined(IRVOS_PLATMOD_BUILD)
        case ITP_VALUE_TYPE_POINT2D:
#else
        case ITP_VALUE_TYPE_FLOAT_ARRAY:
#endif
        case ITP_VALUE_TYPE_POINT3D: return true;
        default: return false;
    }
}

bool copy_value(CopyArena& arena, itp_value_t& value);

bool copy_row(CopyArena& arena, itp_value_t& value) {
    auto& row = value.data.row;
    if (row.columns == nullptr) return true;
    itp_column_value_t* columns = place(arena, row.columns, row.count);
    for (uint32_t i = 0; i < row.count; ++i) {
        itp_value_t column = row.columns[i].value;
        if (!column_type_copyable(column.type) || !copy_value(arena, column)) return false;
        if (columns != nullptr) columns[i].value = column;
    }
    relink(row.columns, static_cast<const itp_column_value_t*>(columns));
    return true;
}

// Copies what `value` points to and points it at the copies.
bool copy_value(CopyArena& arena, itp_value_t& value) {
    auto& d = value.data;
    switch (value.type) {
        case ITP_VALUE_TYPE_STRING:
            relink(d.string, place_text(arena, d.string));
            return true;
        case ITP_VALUE_TYPE_STRING_ARRAY: {
            if (d.string_array.values == nullptr) return true;
            const char** texts = place(arena, d.string_array.values, d.string_array.count);
            for (uint32_t i = 0; i < d.string_array.count; ++i) {
                const char* text = place_text(arena, d.string_array.values[i]);
                if (texts != nullptr && text != nullptr) texts[i] = text;
            }
            relink(d.string_array.values, static_cast<const char* const*>(texts));
            return true;
        }
        case ITP_VALUE_TYPE_FLOAT_ARRAY:
            relink(d.float_array.values, place(arena, d.float_array.values, d.float_array.count));
            return true;
        case ITP_VALUE_TYPE_BLOB:
            relink(d.blob.data, place(arena, d.blob.data, d.blob.size, true));
            return true;
        case ITP_VALUE_TYPE_STREAM_TYPE_LIST:
            relink(d.stream_types.items, place(arena, d.stream_types.items, d.stream_types.count));
            return true;
        case ITP_VALUE_TYPE_STREAM_COLUMN_LIST:
            relink(d.stream_columns.items, place(arena, d.stream_columns.items, d.stream_columns.count));
            return true;
        case ITP_VALUE_TYPE_EXTENSION_LIST:
            relink(d.extensions.items, place(arena, d.extensions.items, d.extensions.count));
            return true;
        case ITP_VALUE_TYPE_KEY_VALUE_PAIRS:
        case ITP_VALUE_TYPE_KEY_VALUE_LIST:
            relink(d.key_values.items, place(arena, d.key_values.items, d.key_values.count));
            return true;
        case ITP_VALUE_TYPE_U32_PAIR_LIST:
            relink(d.u32_pairs.items, place(arena, d.u32_pairs.items, d.u32_pairs.count));
            return true;
        case ITP_VALUE_TYPE_ROW: return copy_row(arena, value);
#if defined(IRVOS_RESEARCH_BUILD)
        case ITP_VALUE_TYPE_CONFIG_KEY:
            relink(d.config_key, place(arena, d.config_key, ITP_CONFIG_KEY_AREA_SIZE));
            return true;
#endif
#if defined(IRVOS_PLATMOD_BUILD)
        case ITP_VALUE_TYPE_LED_CONFIGURATION_LIST:
            relink(d.led_configurations.items, place(arena, d.led_configurations.items, d.led_configurations.count));
            return true;
#endif
        default: return true;  // the value is all in its data area
    }
}

// The value array first, then what each value points to, in order.
bool copy_values(CopyArena& arena, itp_package_t& package) {
    itp_value_t* values = place(arena, package.values, package.value_count);
    for (uint32_t i = 0; i < package.value_count; ++i) {
        itp_value_t value = package.values[i];
        if (!copy_value(arena, value)) return false;
        if (values != nullptr) values[i] = value;
    }
    if (values != nullptr) package.values = values;
    return true;
}

#if defined(IRVOS_PLATMOD_BUILD)
// The revision's 520-byte values must all lie in the response area itself: at most seven.
constexpr size_t kMostValues = irvos::tracker::kResponseAreaLimit / sizeof(itp_value_t);
static_assert(kMostValues == 7);
#elif defined(IRVOS_RESEARCH_BUILD)
// The research build takes at most fifteen values (no answer of the protocol has more than eight).
constexpr size_t kMostValues = 15;
#endif

}  // namespace

tracker_error_t tracker_itp_t::copy_package_data(itp_package_t* package) {
    if (package->value_count == 0 || package->values == nullptr) return TRACKER_ERROR_NO_ERROR;
#if defined(IRVOS_PLATMOD_BUILD) || defined(IRVOS_RESEARCH_BUILD)
    if (package->value_count > kMostValues) return TRACKER_ERROR_INTERNAL;
#endif
    // A measuring pass first, so that the spill buffer is grown once, before anything is copied.
    itp_package_t measured = *package;
    CopyArena measuring(nullptr, irvos::tracker::kResponseAreaLimit, nullptr);
    if (!copy_values(measuring, measured) || measuring.overflowed()) return TRACKER_ERROR_INTERNAL;
    const size_t spill_needed = measuring.spill_used();
    if (spill_needed > spill_capacity_) {
        if (spill_needed > UINT32_MAX) return TRACKER_ERROR_ALLOCATION_FAILED;
        auto* grown = static_cast<uint8_t*>(internal_malloc(spill_needed));
        if (grown == nullptr) return TRACKER_ERROR_ALLOCATION_FAILED;
        internal_free(spill_);
        spill_ = grown;
        spill_capacity_ = static_cast<uint32_t>(spill_needed);
    }
    CopyArena arena(response_area_, irvos::tracker::kResponseAreaLimit, spill_);
    copy_values(arena, *package);
    return TRACKER_ERROR_NO_ERROR;
}
