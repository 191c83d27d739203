// The research function interface: arguments checked, public records converted, the internal
// layer called.
#include <cstdlib>
#include <cstring>
#include <new>

#include "research/internal/boundary.h"
#include "research/internal/gaze_data.h"
#include "research/irvos_research.h"
#include "research/qalvo.h"

namespace {

// What a converting subscription carries to its wrapper: the program's callback and user data.
template <typename Callback>
struct Wrapped {
    Callback callback;
    void* user_data;
};
static_assert(sizeof(Wrapped<IrvosResearchGazeDataCallback>) == 16);

template <typename Callback>
void release_wrapped(void* context) {
    delete static_cast<Wrapped<Callback>*>(context);
}

void gaze_wrapper(QalvoGazeData* sample, void* context) {
    const auto* wrapped = static_cast<Wrapped<IrvosResearchGazeDataCallback>*>(context);
    IrvosResearchGazeData data;
    gaze_data_to_public(*sample, &data);
    wrapped->callback(&data, wrapped->user_data);
}

void hmd_gaze_wrapper(QalvoHMDGazeData* sample, void* context) {
    const auto* wrapped = static_cast<Wrapped<IrvosResearchHMDGazeDataCallback>*>(context);
    IrvosResearchHMDGazeData data;
    hmd_gaze_data_to_public(*sample, &data);
    wrapped->callback(&data, wrapped->user_data);
}

template <typename Callback, typename Internal, typename Subscribe>
IrvosResearchStatus subscribe_wrapped(IrvosResearchEyeTracker eyetracker, Callback callback, void* user_data,
                                      Internal wrapper, Subscribe subscribe) {
    if (eyetracker == nullptr || callback == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    auto* wrapped = new (std::nothrow) Wrapped<Callback>{callback, user_data};
    if (wrapped == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    const QalvoCallbackKey key{reinterpret_cast<void (*)(void)>(callback), release_wrapped<Callback>};
    // From here on the subscription releases the record, also when it fails.
    return subscribe(eyetracker, wrapper, wrapped, &key);
}

// A property as a new string of its length.
IrvosResearchStatus property_string(IrvosResearchEyeTracker eyetracker, int32_t property, char** out) {
    if (eyetracker == nullptr || out == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    char value[IRVOS_RESEARCH_PROPERTY_SIZE] = {0};
    const IrvosResearchStatus status = qalvo_get_property(eyetracker, property, value);
    if (status != QALVO_STATUS_OK) {
        return status;
    }
    const size_t length = std::strlen(value);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    std::memcpy(copy, value, length + 1);
    *out = copy;
    return QALVO_STATUS_OK;
}

}  // namespace

extern "C" {

IrvosResearchStatus irvos_research_logging_subscribe(IrvosResearchLogCallback receiver) {
    return qalvo_logging_subscribe(receiver);
}

IrvosResearchStatus irvos_research_logging_unsubscribe(void) { return qalvo_logging_unsubscribe(); }

IrvosResearchStatus irvos_research_get_system_time_stamp(int64_t* time_stamp_us) {
    return qalvo_get_system_time_stamp(time_stamp_us);
}

IrvosResearchStatus irvos_research_find_all_eyetrackers(IrvosResearchEyeTrackers** eyetrackers) {
    if (eyetrackers == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    *eyetrackers = nullptr;
    auto* list = static_cast<IrvosResearchEyeTrackers*>(std::calloc(1, sizeof(IrvosResearchEyeTrackers)));
    if (list == nullptr) {
        return QALVO_STATUS_FATAL_ERROR;
    }
    uint64_t count = 0;
    IrvosResearchStatus status = qalvo_find_all_eyetrackers(nullptr, 0, &count);
    if (status == QALVO_STATUS_OK && count > 0) {
        list->eyetrackers = static_cast<IrvosResearchEyeTracker*>(std::calloc(count, sizeof(IrvosResearchEyeTracker)));
        if (list->eyetrackers == nullptr) {
            status = QALVO_STATUS_FATAL_ERROR;
        } else {
            uint64_t now = 0;
            status = qalvo_find_all_eyetrackers(list->eyetrackers, count, &now);
            // The second call copied the smaller of the two counts.
            list->count = now < count ? now : count;
        }
    }
    if (status != QALVO_STATUS_OK) {
        irvos_research_free_eyetrackers(list);
        return status;
    }
    *eyetrackers = list;
    return QALVO_STATUS_OK;
}

void irvos_research_free_eyetrackers(IrvosResearchEyeTrackers* eyetrackers) {
    if (eyetrackers != nullptr) {
        std::free(eyetrackers->eyetrackers);
        std::free(eyetrackers);
    }
}

IrvosResearchStatus irvos_research_get_eyetracker(const char* address, IrvosResearchEyeTracker* eyetracker) {
    return qalvo_get_eyetracker(address, eyetracker);
}

IrvosResearchStatus irvos_research_get_sdk_version(IrvosResearchSDKVersion* version) {
    return qalvo_get_sdk_version(version);
}

void irvos_research_free_string(char* string) { std::free(string); }

IrvosResearchStatus irvos_research_get_address(IrvosResearchEyeTracker eyetracker, char** address) {
    return property_string(eyetracker, IRVOS_RESEARCH_PROPERTY_ADDRESS, address);
}

IrvosResearchStatus irvos_research_get_serial_number(IrvosResearchEyeTracker eyetracker, char** serial_number) {
    return property_string(eyetracker, IRVOS_RESEARCH_PROPERTY_SERIAL_NUMBER, serial_number);
}

IrvosResearchStatus irvos_research_get_device_name(IrvosResearchEyeTracker eyetracker, char** device_name) {
    return property_string(eyetracker, IRVOS_RESEARCH_PROPERTY_DEVICE_NAME, device_name);
}

IrvosResearchStatus irvos_research_get_model(IrvosResearchEyeTracker eyetracker, char** model) {
    return property_string(eyetracker, IRVOS_RESEARCH_PROPERTY_MODEL, model);
}

IrvosResearchStatus irvos_research_get_firmware_version(IrvosResearchEyeTracker eyetracker, char** firmware_version) {
    return property_string(eyetracker, IRVOS_RESEARCH_PROPERTY_FIRMWARE_VERSION, firmware_version);
}

IrvosResearchStatus irvos_research_get_capabilities(IrvosResearchEyeTracker eyetracker,
                                                    IrvosResearchCapabilities* capabilities) {
    return qalvo_get_capabilities(eyetracker, capabilities);
}

IrvosResearchStatus irvos_research_subscribe_to_gaze_data(IrvosResearchEyeTracker eyetracker,
                                                          IrvosResearchGazeDataCallback callback, void* user_data) {
    return at_boundary([&] {
        return subscribe_wrapped(eyetracker, callback, user_data, gaze_wrapper, qalvo_subscribe_to_gaze_data_full);
    });
}

IrvosResearchStatus irvos_research_unsubscribe_from_gaze_data(IrvosResearchEyeTracker eyetracker,
                                                              IrvosResearchGazeDataCallback callback) {
    return qalvo_unsubscribe_from_gaze_data(eyetracker, reinterpret_cast<void (*)(void)>(callback));
}

IrvosResearchStatus irvos_research_subscribe_to_hmd_gaze_data(IrvosResearchEyeTracker eyetracker,
                                                              IrvosResearchHMDGazeDataCallback callback,
                                                              void* user_data) {
    return at_boundary([&] {
        return subscribe_wrapped(eyetracker, callback, user_data, hmd_gaze_wrapper,
                                 qalvo_subscribe_to_hmd_gaze_data_full);
    });
}

IrvosResearchStatus irvos_research_unsubscribe_from_hmd_gaze_data(IrvosResearchEyeTracker eyetracker,
                                                                  IrvosResearchHMDGazeDataCallback callback) {
    return qalvo_unsubscribe_from_hmd_gaze_data(eyetracker, reinterpret_cast<void (*)(void)>(callback));
}

IrvosResearchStatus irvos_research_subscribe_to_time_synchronization_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchTimeSynchronizationDataCallback callback, void* user_data) {
    return qalvo_subscribe_to_time_synchronization_data(eyetracker, callback, user_data);
}

IrvosResearchStatus irvos_research_unsubscribe_from_time_synchronization_data(
    IrvosResearchEyeTracker eyetracker, IrvosResearchTimeSynchronizationDataCallback callback) {
    return qalvo_unsubscribe_from_time_synchronization_data(eyetracker, callback);
}

IrvosResearchStatus irvos_research_subscribe_to_stream_errors(IrvosResearchEyeTracker eyetracker,
                                                              IrvosResearchStreamErrorCallback callback,
                                                              void* user_data) {
    return qalvo_subscribe_to_stream_errors(eyetracker, callback, user_data);
}

IrvosResearchStatus irvos_research_unsubscribe_from_stream_errors(IrvosResearchEyeTracker eyetracker,
                                                                  IrvosResearchStreamErrorCallback callback) {
    return qalvo_unsubscribe_from_stream_errors(eyetracker, callback);
}

}  // extern "C"
