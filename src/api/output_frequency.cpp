// The tracker's output frequency. Trackers of protocol versions above 0x10005 describe each
// frequency as a pair (whole hertz and a companion value that selecting it needs); older ones
// as a float in hertz. Each call reads the protocol version first to choose.
#include <cmath>
#include <cstdint>

#include "src/api/internal/family_entry.h"
#include "src/api/internal/source.h"
#include "src/api/irvos_config.h"

using irvos::api::fail;
using irvos::api::from_tracker;
using irvos::api::Here;
using irvos::api::kConfigSource;
using irvos::api::refusal;
using irvos::core::SifLock;

namespace {

constexpr uint32_t kLastFloatFormVersion = 0x10005;
// Frequencies the pair form hands out at most; later pairs are dropped.
constexpr int kMaxFrequencies = 20;
// The first float that no unsigned 32-bit whole number reaches.
constexpr float kBeyondUnsigned = 4294967296.0f;

enum class Form { kPairs, kFloat, kUnknown };

// Which operations the tracker speaks; kUnknown when its version cannot be read.
Form frequency_form(tracker_t* tracker) {
    uint32_t version = 0;
    if (tracker_get_protocol_version(tracker, &version) != TRACKER_ERROR_NO_ERROR) return Form::kUnknown;
    return version > kLastFloatFormVersion ? Form::kPairs : Form::kFloat;
}

// The distinct frequencies of the pairs, in arrival order.
struct FrequencyList {
    float values[kMaxFrequencies] = {};
    int count = 0;

    static void add(uint32_t frequency_hz, uint32_t /*companion*/, void* self) {
        auto* list = static_cast<FrequencyList*>(self);
        const auto value = static_cast<float>(frequency_hz);
        for (int i = 0; i < list->count; ++i) {
            if (list->values[i] == value) return;
        }
        if (list->count < kMaxFrequencies) list->values[list->count++] = value;
    }
};

// The companion value of the first pair of the wanted frequency.
struct PairSearch {
    bool representable = false;  // false: the wanted frequency is beyond every pair's
    uint32_t wanted_hz = 0;
    bool found = false;
    uint32_t companion = 0;

    static void look_at(uint32_t frequency_hz, uint32_t companion, void* self) {
        auto* search = static_cast<PairSearch*>(self);
        if (!search->representable || search->found || frequency_hz != search->wanted_hz) return;
        search->found = true;
        search->companion = companion;
    }
};

// Every frequency function: the first checks, the API lock, the form; a version that cannot be
// read answers IRVOS_ERROR_CONNECTION_FAILED without a log line. `body` answers a result that
// is logged when it is a failure.
template <typename Body>
irvos_error_t with_form(irvos_device_t* device, const Here& here, Body body) {
    SifLock lock(device->api_lock);
    const Form form = frequency_form(device->tracker);
    if (form == Form::kUnknown) return IRVOS_ERROR_CONNECTION_FAILED;
    const irvos_error_t result = body(form);
    return result == IRVOS_ERROR_NO_ERROR ? result : fail(device, here, result);
}

// The answer of the setting operation. The research build reads the tracker's bad-state answer
// (it cannot switch now) as a failed operation.
irvos_error_t from_set_answer(tracker_error_t answer) {
#if defined(IRVOS_RESEARCH_BUILD)
    if (answer == TRACKER_ERROR_BAD_STATE) return IRVOS_ERROR_OPERATION_FAILED;
#endif
    return from_tracker(answer);
}

irvos_error_t set_pair(tracker_t* tracker, float frequency_hz) {
    // Pairs carry whole hertz: the fraction is dropped. A frequency beyond every whole number a
    // pair can carry matches none.
    PairSearch search;
    search.representable = frequency_hz < kBeyondUnsigned;
    search.wanted_hz = search.representable ? static_cast<uint32_t>(frequency_hz) : 0;
    const irvos_error_t listed = from_tracker(tracker_enumerate_frequencies(tracker, PairSearch::look_at, &search));
    if (listed != IRVOS_ERROR_NO_ERROR) return listed;
    if (!search.found) return IRVOS_ERROR_INVALID_PARAMETER;
    return from_set_answer(tracker_set_frequencies(tracker, search.wanted_hz, search.companion));
}

}  // namespace

extern "C" irvos_error_t irvos_enumerate_output_frequencies(irvos_device_t* device,
                                                            irvos_output_frequency_receiver_t receiver,
                                                            void* user_data) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here, receiver); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return with_form(device, here, [&](Form form) {
        if (form == Form::kFloat) {
            return from_tracker(tracker_enumerate_output_frequencies(device->tracker, receiver, user_data));
        }
        FrequencyList list;
        const tracker_error_t listed = tracker_enumerate_frequencies(device->tracker, FrequencyList::add, &list);
        // What the tracker listed before a failure is handed out as well.
        for (int i = 0; i < list.count; ++i) receiver(list.values[i], user_data);
        return from_tracker(listed);
    });
}

extern "C" irvos_error_t irvos_set_output_frequency(irvos_device_t* device, float frequency_hz) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (device == nullptr) return IRVOS_ERROR_INVALID_PARAMETER;
    // A NaN is no frequency either (and could not be turned into whole hertz).
    if (frequency_hz < 0.0f || std::isnan(frequency_hz)) return IRVOS_ERROR_INVALID_PARAMETER;
    if (const irvos_error_t refused = refusal(device, here); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return with_form(device, here, [&](Form form) {
        if (form == Form::kFloat) return from_set_answer(tracker_set_output_frequency(device->tracker, frequency_hz));
        return set_pair(device->tracker, frequency_hz);
    });
}

extern "C" irvos_error_t irvos_get_output_frequency(irvos_device_t* device, float* frequency_hz) {
    const Here here = IRVOS_HERE(kConfigSource);
    if (const irvos_error_t refused = refusal(device, here, frequency_hz); refused != IRVOS_ERROR_NO_ERROR) {
        return refused;
    }
    return with_form(device, here, [&](Form form) {
        if (form == Form::kFloat) return from_tracker(tracker_get_output_frequency(device->tracker, frequency_hz));
        uint32_t frequency = 0;
        uint32_t companion = 0;
        const irvos_error_t read = from_tracker(tracker_get_frequencies(device->tracker, &frequency, &companion));
        if (read == IRVOS_ERROR_NO_ERROR) *frequency_hz = static_cast<float>(frequency);
        return read;
    });
}
