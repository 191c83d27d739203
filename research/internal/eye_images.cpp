// The eye image stream: the tracker's diagnostics images as raw records or as GIF files. Raw and GIF
// callbacks of a tracker share one client subscription; each image is copied once and encoded at
// most once, for the first GIF callback met.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "research/internal/boundary.h"
#include "research/internal/eyetracker.h"
#include "research/internal/logging.h"
#include "research/internal/modules.h"
#include "research/internal/no_destructor.h"
#include "research/internal/status.h"
#include "research/internal/stream_errors.h"
#include "research/internal/stream_registry.h"
#include "research/internal/subscriptions.h"
#include "research/internal/time_synchronization.h"
#include "research/internal/tracker_work.h"
#include "research/qalvo.h"
#include "src/api/irvos_internal.h"

using irvos::research::NoDestructor;

// Both records are handed to the program by pointer, so a field moved or resized by accident must
// stop the build rather than shift what callbacks read.
static_assert(sizeof(IrvosResearchEyeImage) == 56);
static_assert(offsetof(IrvosResearchEyeImage, bits_per_pixel) == 16);
static_assert(offsetof(IrvosResearchEyeImage, type) == 32);
static_assert(offsetof(IrvosResearchEyeImage, data_size) == 40);
static_assert(offsetof(IrvosResearchEyeImage, data) == 48);
static_assert(sizeof(IrvosResearchEyeImageGif) == 40);
static_assert(offsetof(IrvosResearchEyeImageGif, type) == 16);
static_assert(offsetof(IrvosResearchEyeImageGif, image_size) == 24);
static_assert(offsetof(IrvosResearchEyeImageGif, image_data) == 32);

namespace {

// The GIF encoder takes its sides as uint16_t: a side of 65536 would become 0 in the cast.
constexpr int32_t kLargestGifSide = 65535;

// What each registered callback carries: which record it takes and the program's user data.
struct Context {
    // 0 for a raw callback, 1 for a GIF callback. It is the only record of the function type the
    // stored pointer must be cast back to.
    int32_t gif;
    void* user_data;
};
// Four bytes, four of padding and an 8-byte pointer; a build with 4-byte pointers fails here.
static_assert(sizeof(Context) == 16);

NoDestructor<StreamRegistry> registry;

// Matches the new in subscribe; the registry calls it through the meta data's release pointer.
void free_context(void* context) { delete static_cast<Context*>(context); }

// The pixel bytes the record describes; never negative.
uint64_t data_size_of(const irvos_diagnostics_image_t& image) {
    // Widened before multiplying, so the product is not computed in 32 bits. With 640 x 480 pixels
    // of 10 bits and 6 bits of padding, 307200 * 16 / 8 gives 614400 bytes. A side or a bit count
    // of zero or less gives 0, and on_image then copies nothing.
    const int64_t pixels = static_cast<int64_t>(image.width) * image.height;
    const int64_t bits = static_cast<int64_t>(image.bits_per_pixel) + image.padding_per_pixel;
    if (image.width <= 0 || image.height <= 0 || bits <= 0) {
        return 0;
    }
    return static_cast<uint64_t>(pixels) * static_cast<uint64_t>(bits) / 8;
}

// Only one byte per pixel and sides that fit the file's 16-bit fields make a GIF.
bool gif_possible(const IrvosResearchEyeImage& image) {
    // With 8 bits and no padding the copied block holds exactly width * height bytes, one for each
    // pixel. The pointer is null when no pixels were copied, and then there is nothing to encode.
    return image.bits_per_pixel == 8 && image.padding_per_pixel == 0 && image.width >= 1 &&
           image.width <= kLargestGifSide && image.height >= 1 && image.height <= kLargestGifSide &&
           image.data != nullptr;
}

// Hands one image to every callback of the tracker: raw records as they are, one GIF made for the
// first GIF callback and lent to all of them.
void deliver(int32_t callback_id, IrvosResearchEyeImage& raw, uint8_t* pixels) {
    IrvosResearchEyeImageGif gif{};
    gif.device_time_stamp = raw.device_time_stamp;
    gif.system_time_stamp = raw.system_time_stamp;
    gif.type = raw.type;
    gif.camera_id = raw.camera_id;
    uint8_t* file = nullptr;
    // `encoded` says that an attempt was made, `encodable` whether GIF callbacks are to be called
    // at all. For a raw callback followed by two GIF callbacks, the encoder runs at the second and
    // the third gets the same file. After a failed attempt `encodable` is false, so the remaining
    // GIF callbacks are skipped without a retry, while raw callbacks still get the image.
    bool encoded = false;
    bool encodable = gif_possible(raw);

    stream_deliver(*registry, callback_id, [&](stream_callback_t callback, void* context_pointer) {
        const Context context = *static_cast<const Context*>(context_pointer);
        if (context.gif == 0) {
            reinterpret_cast<IrvosResearchEyeImageCallback>(callback)(&raw, context.user_data);
            return;
        }
        if (!encoded && encodable) {
            encoded = true;
            uint64_t size = 0;
            if (irvos_create_gray_scale_gif(pixels, static_cast<uint16_t>(raw.width), static_cast<uint16_t>(raw.height),
                                            &file, &size) != QALVO_STATUS_OK) {
                // Null marks the failure for the next line and makes the final free do nothing.
                file = nullptr;
            }
            encodable = file != nullptr;
            gif.image_size = size;
            gif.image_data = file;
        }
        if (encodable) {
            reinterpret_cast<IrvosResearchEyeImageGifCallback>(callback)(&gif, context.user_data);
        }
    });
    // Freed once the last callback has returned, so a program that wants to keep the GIF must copy
    // it in its callback. Without a GIF the pointer is null, which free accepts.
    std::free(file);
}

// Called by the client runtime with the callback id as user data; an image whose registration has
// gone is dropped before anything is copied.
void on_image(const irvos_diagnostics_image_t* client, void* user_data) {
    const auto callback_id = static_cast<int32_t>(reinterpret_cast<intptr_t>(user_data));
    QalvoEyeTracker* eyetracker = stream_get_callback_eyetracker(*registry, callback_id);
    if (eyetracker == nullptr) {
        return;
    }
    IrvosResearchEyeImage raw{};
    raw.device_time_stamp = client->device_time_us;
    raw.system_time_stamp =
        time_synchronization_calculate_system_time_stamp(eyetracker, client->device_time_us, client->system_time_us);
    raw.bits_per_pixel = client->bits_per_pixel;
    raw.padding_per_pixel = client->padding_per_pixel;
    raw.width = client->width;
    raw.height = client->height;
    raw.type = convert_vy_eye_image_type(client->image_type);
    raw.camera_id = client->camera_id;
    // An image without pixels gets size 0 and, below, a null data pointer. Raw callbacks still
    // receive its other fields; GIF callbacks are not called.
    raw.data_size = client->data != nullptr ? data_size_of(*client) : 0;
    // No exception may pass from here into the client runtime that made the call.
    try {
        // The client runtime lends the pixels for its own call only.
        std::shared_ptr<uint8_t[]> pixels;
        if (raw.data_size != 0) {
            pixels = std::make_shared<uint8_t[]>(raw.data_size);
            std::memcpy(pixels.get(), client->data, raw.data_size);
        }
        raw.data = pixels.get();
        // Copying `raw` copies only its data pointer, so the shared pointer is captured beside it:
        // the pixels live as long as the delivery does, and copies of the delivery share one
        // block.
        deliver_after_processing([callback_id, raw, pixels]() mutable { deliver(callback_id, raw, pixels.get()); });
    } catch (...) {
        // Without memory for the copy the image is dropped.
    }
}

// Expects a format with three %s: address, serial number and status text.
void log_failure(const char* format, QalvoEyeTracker* eyetracker, IrvosResearchStatus status) {
    log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, format, eyetracker_get_address(eyetracker).c_str(),
                eyetracker_get_serial_number(eyetracker).c_str(), convert_status_to_string(status));
}

IrvosResearchStatus subscribe_item(QalvoEyeTracker* eyetracker, irvos_device_t** device, int32_t callback_id) {
    const IrvosResearchStatus status = convert_vy_error_code(irvos_diagnostics_image_subscribe(
        *device, on_image, reinterpret_cast<void*>(static_cast<intptr_t>(callback_id))));
    // The failure goes two ways, to the log and as a stream error that names this stream as its
    // source, and the status is returned as well.
    if (status != QALVO_STATUS_OK) {
        log_failure("Failed to subscribe to eye images for eye tracker %s (%s) Error: %s", eyetracker, status);
        report_stream_error(eyetracker, status, IRVOS_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_EYE_IMAGE,
                            "Failed to subscribe to eye image.");
    }
    return status;
}

// Takes no id because the client subscription belongs to the device and is shared by raw and GIF
// callbacks.
IrvosResearchStatus unsubscribe_item(QalvoEyeTracker* eyetracker, irvos_device_t** device, int32_t) {
    const IrvosResearchStatus status = convert_vy_error_code(irvos_diagnostics_image_unsubscribe(*device));
    if (status != QALVO_STATUS_OK) {
        log_failure("Failed to unsubscribe from eye images for eye tracker %s (%s) Error: %s", eyetracker, status);
    }
    return status;
}

void release_item(int32_t callback_id) { stream_data_remove(*registry, callback_id); }

// Common to raw and GIF callbacks, which differ only in the `gif` flag. The handle check also
// learns whether a callback was given, and `acting` is used only after it succeeded.
IrvosResearchStatus subscribe(IrvosResearchEyeTracker eyetracker, stream_callback_t callback, void* user_data,
                              int32_t gif) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, callback != nullptr, &acting);
        if (checked != QALVO_STATUS_OK) {
            return checked;
        }
        // The registry owns the context from here on: it is freed with the callback's registration,
        // and at once when the callback is registered already or the subscription fails.
        auto meta = std::make_unique<StreamMetaData>();
        meta->deliver = callback;
        meta->release = free_context;
        // If this allocation throws, `meta` still owns its record and the registry has not been
        // touched. deliver reads the user data from this context.
        meta->context = new Context{gif, user_data};
        return stream_subscription_add_with_meta_data(*registry, acting, callback, subscribe_item, unsubscribe_item,
                                                      release_item, user_data, meta.release());
    });
}

// The callback pointer alone identifies the registration, so no GIF flag is needed here.
IrvosResearchStatus unsubscribe(IrvosResearchEyeTracker eyetracker, stream_callback_t callback) {
    return at_boundary([&]() -> IrvosResearchStatus {
        QalvoEyeTracker* acting = nullptr;
        const IrvosResearchStatus checked = eyetracker_check_handle(eyetracker, callback != nullptr, &acting);
        return checked != QALVO_STATUS_OK ? checked
                                          : stream_subscription_remove(*registry, acting, callback, unsubscribe_item);
    });
}

}  // namespace

void eye_image_stream_initialize() {}
// Drops the registrations; an image that arrives afterwards finds no tracker for its id.
void eye_image_stream_terminate() { stream_data_clear(*registry); }

extern "C" {

IrvosResearchStatus qalvo_subscribe_to_eye_image(IrvosResearchEyeTracker eyetracker,
                                                 IrvosResearchEyeImageCallback callback, void* user_data) {
    // The cast only gives both callback types one storage type. deliver casts the pointer back
    // before calling it, as a call through a different function type would be undefined.
    return subscribe(eyetracker, reinterpret_cast<stream_callback_t>(callback), user_data, 0);
}

IrvosResearchStatus qalvo_subscribe_to_eye_image_as_gif(IrvosResearchEyeTracker eyetracker,
                                                        IrvosResearchEyeImageGifCallback callback, void* user_data) {
    // The 1 makes deliver treat the pointer as a GIF callback; a raw callback passed here would be
    // called with the wrong record.
    return subscribe(eyetracker, reinterpret_cast<stream_callback_t>(callback), user_data, 1);
}

IrvosResearchStatus qalvo_unsubscribe_from_eye_image(IrvosResearchEyeTracker eyetracker,
                                                     IrvosResearchEyeImageCallback callback) {
    return unsubscribe(eyetracker, reinterpret_cast<stream_callback_t>(callback));
}

IrvosResearchStatus qalvo_unsubscribe_from_eye_image_as_gif(IrvosResearchEyeTracker eyetracker,
                                                            IrvosResearchEyeImageGifCallback callback) {
    return unsubscribe(eyetracker, reinterpret_cast<stream_callback_t>(callback));
}

}  // extern "C"
