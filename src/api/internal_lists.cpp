// The internal family's lists: the tracker's stream types and their columns, its extensions.
// Receivers run on the calling thread as callbacks (no device function from inside them).
#include "src/api/internal/family_entry.h"
#include "src/api/internal/source.h"
#include "src/api/irvos_internal.h"
#include "src/core/string_copy.h"

using irvos::api::from_tracker;
using irvos::api::Here;
using irvos::api::kInternalSource;
using irvos::api::locked;
using irvos::api::refusal;

namespace {

// The caller's receiver of public records, behind the tracker's receiver of tracker records.
template <typename Receiver>
struct Forward {
    // Not null: enumerate() builds this record after refusal() has tested the receiver.
    Receiver receiver;
    // Handed back to the receiver as it came; null is allowed, since it is not among the required
    // pointers.
    void* user_data;
};

// Called by the tracker with the record that enumerate() passed along as a plain pointer. The cast
// is unchecked, so the receiver type named here must be the one the entry point gave to
// enumerate(); a mismatch would compile and then call through the wrong function type.
void forward_stream_type(const tracker_stream_type_t* type, void* forward) {
    const auto* to = static_cast<const Forward<irvos_stream_type_receiver_t>*>(forward);
    // The public record is zeroed first, so a field that is not filled below reads as zero. It
    // lives on this stack frame, so the receiver must copy what it wants to keep before it
    // returns.
    irvos_stream_type_t record{};
    // The tracker numbers its streams differently from the public interface, so the number is
    // translated here; irvos_enumerate_stream_type_columns translates it back the other way.
    record.stream_id = static_cast<irvos_stream_id_t>(irvos_stream_id_from_tracker_stream_id(type->stream_id));
    record.info = type->info;
    // The limit is the size of the public field, not of the tracker's, so a longer text cannot run
    // past the record.
    terminated_string_copy(record.first_text, type->first_text, sizeof record.first_text);
    terminated_string_copy(record.second_text, type->second_text, sizeof record.second_text);
    to->receiver(&record, to->user_data);
}

// Same contract as forward_stream_type, for a column receiver. The column number and the two
// values pass through untranslated.
void forward_column(const tracker_stream_type_column_t* column, void* forward) {
    const auto* to = static_cast<const Forward<irvos_stream_type_column_receiver_t>*>(forward);
    irvos_stream_type_column_t record{};
    record.column_id = column->column_id;
    record.second_value = column->second_value;
    record.third_value = column->third_value;
    terminated_string_copy(record.first_text, column->first_text, sizeof record.first_text);
    terminated_string_copy(record.second_text, column->second_text, sizeof record.second_text);
    to->receiver(&record, to->user_data);
}

// Serves both extension lists, which share one receiver type. The tracker's name field ends up in
// the public record's text field.
void forward_extension(const tracker_extension_t* extension, void* forward) {
    const auto* to = static_cast<const Forward<irvos_extension_receiver_t>*>(forward);
    irvos_extension_t record{};
    record.first_value = extension->first_value;
    record.second_value = extension->second_value;
    terminated_string_copy(record.text, extension->name, sizeof record.text);
    record.third_value = extension->third_value;
    to->receiver(&record, to->user_data);
}

// The frame of a list: the receiver is required; `list` gets the tracker and the forwarding
// record and runs with the callback flag set. `gate` may refuse the list first (API lock held).
template <typename Receiver, typename List, typename Gate>
irvos_error_t enumerate(irvos_device_t* device, const Here& here, Receiver receiver, void* user_data, List list,
                        Gate gate) {
    // Done before the lock is taken, so a receiver that calls back into a list is turned away
    // without touching the API lock.
    if (const irvos_error_t refused = refusal(device, here, receiver); refused != IRVOS_ERROR_NO_ERROR) return refused;
    return locked(device, here, [&] {
        // A refusal by the gate returns before the callback flag is set and before the tracker is
        // asked; locked() logs it like any other failure.
        if (const irvos_error_t closed = gate(); closed != IRVOS_ERROR_NO_ERROR) return closed;
        // The record is a local of this body, so its address is good just until the list call
        // returns. That suffices because the receivers run during that call.
        Forward<Receiver> forward{receiver, user_data};
        // Set after the gate and held until the body ends, so device functions called by the
        // receiver answer IRVOS_ERROR_CALLBACK_IN_PROGRESS. The scope ends before locked() logs a
        // failure and releases the API lock.
        CallbackInProgressScope in_callback(device->api);
        return from_tracker(list(device->tracker, &forward));
    });
}

// For lists that nothing but the tracker can refuse: the gate passed on lets the call through.
template <typename Receiver, typename List>
irvos_error_t enumerate(irvos_device_t* device, const Here& here, Receiver receiver, void* user_data, List list) {
    return enumerate(device, here, receiver, user_data, list, [] { return IRVOS_ERROR_NO_ERROR; });
}

}  // namespace

extern "C" irvos_error_t irvos_enumerate_stream_types(irvos_device_t* device, irvos_stream_type_receiver_t receiver,
                                                      void* user_data) {
    return enumerate(device, IRVOS_HERE(kInternalSource), receiver, user_data, [](tracker_t* tracker, void* to) {
        return tracker_enumerate_stream_types(tracker, forward_stream_type, to);
    });
}

extern "C" irvos_error_t irvos_enumerate_stream_type_columns(irvos_device_t* device, irvos_stream_id_t stream,
                                                             irvos_stream_type_column_receiver_t receiver,
                                                             void* user_data) {
    // The gate runs before the list, so a head pose request ends there and its number never
    // reaches the translation to a tracker stream. Other stream numbers are translated and left to
    // the tracker to judge.
    return enumerate(
        device, IRVOS_HERE(kInternalSource), receiver, user_data,
        [stream](tracker_t* tracker, void* to) {
            return tracker_enumerate_stream_type_columns(tracker, tracker_stream_id_from_irvos_stream_id(stream),
                                                         forward_column, to);
        },
        // Head pose has no number of the tracker's.
        [stream] { return stream == IRVOS_STREAM_ID_HEAD_POSE ? IRVOS_ERROR_NOT_SUPPORTED : IRVOS_ERROR_NO_ERROR; });
}

extern "C" irvos_error_t irvos_enumerate_extensions(irvos_device_t* device, irvos_extension_receiver_t receiver,
                                                    void* user_data) {
    return enumerate(device, IRVOS_HERE(kInternalSource), receiver, user_data, [](tracker_t* tracker, void* to) {
        return tracker_enumerate_extensions(tracker, forward_extension, to);
    });
}

extern "C" irvos_error_t irvos_enumerate_enabled_extensions(irvos_device_t* device, irvos_extension_receiver_t receiver,
                                                            void* user_data) {
    return enumerate(device, IRVOS_HERE(kInternalSource), receiver, user_data, [](tracker_t* tracker, void* to) {
        return tracker_enumerate_enabled_extensions(tracker, forward_extension, to);
    });
}

// No receiver is involved, so this uses the plain tracker frame and leaves the callback flag
// alone. The extension number is not checked here; the tracker's answer decides.
extern "C" irvos_error_t irvos_enable_extension(irvos_device_t* device, uint32_t extension) {
    return irvos::api::tracker_call(
        device, IRVOS_HERE(kInternalSource),
        [extension](tracker_t* tracker) { return tracker_enable_extension(tracker, extension); }, from_tracker);
}
