// The libusb-1.0 backend: real devices. Interface 0 is claimed when a device is opened, so a
// device that another program holds reports kBusy at open, as an exclusive open would.
#include <libusb-1.0/libusb.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/usbhost/usbhost.h"

namespace irvos::usbhost {
namespace {

// Finds, opens and watches attached devices through libusb and turns its result codes into Status
// values. The host knows a device by a bus-and-address key and looks that key up afresh for each
// open or one-off request. Opening claims interface 0 and puts the handle into a shared Handle,
// which the device and its interfaces keep alive; the Handle keeps the Context alive in turn. Read
// loops and watches both handle libusb events in slices of kEventPollMs, so that they notice a
// stop flag between slices.
constexpr int kEventPollMs = 100;

// Takes zero or a negative code only. Calls that return a count on success must be checked first:
// a count of 8 would fall to the default and read as an I/O error.
Status from_libusb(int rc) {
    switch (rc) {
        case LIBUSB_SUCCESS: return Status::kSuccess;
        case LIBUSB_ERROR_NO_DEVICE: return Status::kNoDevice;
        case LIBUSB_ERROR_TIMEOUT: return Status::kTimeout;
        case LIBUSB_ERROR_PIPE: return Status::kStall;
        case LIBUSB_ERROR_BUSY: return Status::kBusy;
        case LIBUSB_ERROR_OVERFLOW: return Status::kOverflow;
        case LIBUSB_ERROR_INVALID_PARAM: return Status::kInvalid;
        case LIBUSB_ERROR_NO_MEM: return Status::kNoMemory;
        case LIBUSB_ERROR_ACCESS: return Status::kNotPermitted;
        case LIBUSB_ERROR_NOT_FOUND: return Status::kNotFound;
        case LIBUSB_ERROR_NOT_SUPPORTED: return Status::kUnsupported;
        case LIBUSB_ERROR_INTERRUPTED: return Status::kAborted;
        default: return Status::kIoError;
    }
}

// The final state of an asynchronous transfer is a different enum from the return codes above, and
// the two overlap in value, so they need separate mappings.
Status from_transfer(libusb_transfer_status status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED: return Status::kSuccess;
        case LIBUSB_TRANSFER_CANCELLED: return Status::kAborted;
        case LIBUSB_TRANSFER_NO_DEVICE: return Status::kNoDevice;
        case LIBUSB_TRANSFER_STALL: return Status::kStall;
        case LIBUSB_TRANSFER_TIMED_OUT: return Status::kTimeout;
        case LIBUSB_TRANSFER_OVERFLOW: return Status::kOverflow;
        default: return Status::kIoError;
    }
}

// Bus 1, address 12 gives "libusb:001-012". The address is assigned when a device is attached, so
// a key stands for one attachment and may differ after a replug.
std::string key_of(libusb_device* device) {
    char key[32];
    std::snprintf(key, sizeof key, "libusb:%03u-%03u", libusb_get_bus_number(device),
                  libusb_get_device_address(device));
    return key;
}

// The last field is the index of the serial number's string descriptor, not the serial itself; by
// the USB standard, 0 means that there is none.
DeviceInfo info_of(libusb_device* device, const libusb_device_descriptor& descriptor) {
    return DeviceInfo{key_of(device), descriptor.idVendor, descriptor.idProduct, descriptor.iSerialNumber};
}

// The libusb context, shared by the host and everything opened through it.
struct Context {
    libusb_context* context = nullptr;
    ~Context() {
        // Null after a failed libusb_init. Without the check, libusb_exit(nullptr) would act on
        // libusb's default context instead.
        if (context != nullptr) {
            libusb_exit(context);
        }
    }
};

// An open handle with interface 0 claimed.
struct Handle {
    // The destructor body runs before this member is released, so the handle is closed while its
    // context still exists.
    std::shared_ptr<Context> context;
    libusb_device_handle* handle = nullptr;
    ~Handle() {
        libusb_release_interface(handle, 0);
        libusb_close(handle);
    }
};

// Finds an attached device by key and opens it (not claimed).
Status open_by_key(libusb_context* context, const std::string& key, libusb_device_handle** handle) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) {
        return from_libusb(static_cast<int>(count));
    }
    // Remains the answer when no key matches, for example because the device was unplugged after
    // it was listed.
    Status status = Status::kNoDevice;
    for (ssize_t i = 0; i < count; ++i) {
        if (key_of(list[i]) == key) {
            status = from_libusb(libusb_open(list[i], handle));
            break;
        }
    }
    // The 1 also drops the list's reference to each device. The device just opened survives this,
    // because libusb_open takes a reference of its own.
    libusb_free_device_list(list, 1);
    return status;
}

// Transfers on the claimed interface. Pipes are numbered from 1 in the order of the endpoint
// descriptors, so pipe 1 is pipes_[0] and pipe 0 is refused. The shared Handle keeps the claim
// while this object lives, even after the device object is gone.
class LibusbInterface final : public Interface {
public:
    LibusbInterface(std::shared_ptr<Handle> handle, std::vector<PipeProperties> pipes)
        : handle_(std::move(handle)), pipes_(std::move(pipes)) {}

    Status endpoint_count(uint8_t* count) const override {
        *count = static_cast<uint8_t>(pipes_.size());
        return Status::kSuccess;
    }

    Status pipe_properties(uint8_t pipe, PipeProperties* properties) const override {
        if (pipe == 0 || pipe > pipes_.size()) {
            return Status::kNotFound;
        }
        *properties = pipes_[pipe - 1];
        return Status::kSuccess;
    }

    Status control(const ControlSetup& setup, std::span<uint8_t> data, Timeouts timeouts, size_t* done) override {
        // libusb reads or fills setup.length bytes at data, so a shorter span would be overrun. A
        // longer one is accepted and its tail left alone.
        if (data.size() < setup.length) {
            return Status::kInvalid;
        }
        const int rc = libusb_control_transfer(handle_->handle, setup.request_type, setup.request, setup.value,
                                               setup.index, data.data(), setup.length, timeouts.completion_ms);
        if (rc < 0) {
            return from_libusb(rc);
        }
        if (done != nullptr) {
            *done = static_cast<size_t>(rc);
        }
        return Status::kSuccess;
    }

    Status write_pipe(uint8_t pipe, std::span<const uint8_t> data, Timeouts timeouts) override {
        // The range tests must come before the direction test, which indexes the vector. An IN
        // pipe (direction 1) is answered like one that does not exist.
        if (pipe == 0 || pipe > pipes_.size() || pipes_[pipe - 1].direction != 0) {
            return Status::kNotFound;
        }
        int transferred = 0;
        // An OUT address has its top bit clear, so the bare number serves as the address. The
        // const_cast is needed because libusb has one buffer type for both directions; an OUT
        // transfer only reads from it.
        const int rc = libusb_bulk_transfer(handle_->handle, pipes_[pipe - 1].number, const_cast<uint8_t*>(data.data()),
                                            static_cast<int>(data.size()), &transferred, timeouts.completion_ms);
        if (rc != 0) {
            return from_libusb(rc);
        }
        return static_cast<size_t>(transferred) == data.size() ? Status::kSuccess : Status::kIoError;
    }

    // Runs on the caller's thread and submits the same transfer again for each read. Failed
    // completions go to the handler too, which decides whether to continue; only a refused submit
    // is returned in the status. If a stop was requested beforehand, a valid pipe gives kSuccess
    // with started false.
    ReadLoopEnd read_loop(uint8_t pipe, std::span<uint8_t> buffer, const ReadHandler& handler) override {
        if (pipe == 0 || pipe > pipes_.size() || pipes_[pipe - 1].direction != 1) {
            return {Status::kNotFound, false};
        }
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (transfer == nullptr) {
            return {Status::kNoMemory, false};
        }
        // Lives in this stack frame and is written by the callback, which runs on whichever thread
        // is handling the context's events, possibly a watch's. The function must therefore not
        // return while a transfer is pending.
        struct Completion {
            int done = 0;
        } completion;
        auto on_complete = [](libusb_transfer* t) { static_cast<Completion*>(t->user_data)->done = 1; };
        // Setting 0x80 makes it an IN address: endpoint 1 becomes 0x81. The final 0 means no
        // timeout, so a silent device leaves the transfer pending until it is cancelled.
        libusb_fill_bulk_transfer(transfer, handle_->handle, static_cast<unsigned char>(0x80 | pipes_[pipe - 1].number),
                                  buffer.data(), static_cast<int>(buffer.size()), on_complete, &completion, 0);
        ReadLoopEnd end{Status::kSuccess, false};
        while (!stop_.load()) {
            // Cleared before the submit, because the completion may come on another thread as soon
            // as the transfer is queued.
            completion.done = 0;
            const int rc = libusb_submit_transfer(transfer);
            if (rc != 0) {
                end.status = from_libusb(rc);
                break;
            }
            end.started = true;
            bool cancelled = false;
            // Keeps waiting after a cancel as well. Cancelling is only a request, and until the
            // callback has run libusb still uses the transfer, the buffer and the completion.
            while (completion.done == 0) {
                timeval tv{0, kEventPollMs * 1000};
                // Passing the done flag lets the call return when another thread has already
                // handled this completion. Without it, this thread could sleep out the rest of its
                // 100 ms slice.
                libusb_handle_events_timeout_completed(handle_->context->context, &tv, &completion.done);
                if (stop_.load() && !cancelled) {
                    libusb_cancel_transfer(transfer);
                    cancelled = true;
                }
            }
            const Status status = from_transfer(transfer->status);
            // After a cancel the handler is not called, even if the transfer completed with data
            // before the cancel took effect.
            if (cancelled || !handler(status, static_cast<size_t>(transfer->actual_length))) {
                break;
            }
        }
        libusb_free_transfer(transfer);
        return end;
    }

    // Sets a flag and does not wait for the loop to end. The flag is never cleared, so a later
    // read_loop on this object submits nothing.
    void stop_read_loop() override { stop_.store(true); }

private:
    std::shared_ptr<Handle> handle_;
    std::vector<PipeProperties> pipes_;
    std::atomic<bool> stop_{false};
};

class LibusbDevice final : public Device {
public:
    LibusbDevice(std::shared_ptr<Handle> handle, uint16_t product_id)
        : handle_(std::move(handle)), product_id_(product_id) {}

    uint16_t product_id() const override { return product_id_; }

    // Does no claiming, since LibusbHost::open has already done that. It only reads the active
    // configuration's endpoints, and `out` stays untouched on failure.
    Status open_interface0(std::unique_ptr<Interface>* out) override {
        libusb_config_descriptor* config = nullptr;
        const int rc = libusb_get_active_config_descriptor(libusb_get_device(handle_->handle), &config);
        if (rc != 0) {
            return from_libusb(rc);
        }
        std::vector<PipeProperties> pipes;
        Status status = Status::kNotFound;
        // The counts are tested before the arrays are indexed. Only the first entry is considered,
        // so interface 0 listed elsewhere gives kNotFound.
        if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0 &&
            config->interface[0].altsetting[0].bInterfaceNumber == 0) {
            const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
            for (int i = 0; i < alt.bNumEndpoints; ++i) {
                const libusb_endpoint_descriptor& e = alt.endpoint[i];
                // Address 0x81 becomes direction 1, number 1, and 0x02 becomes direction 0, number
                // 2. The low two bits of bmAttributes are the transfer type, where 2 is bulk.
                pipes.push_back(PipeProperties{static_cast<uint8_t>((e.bEndpointAddress & 0x80) != 0 ? 1 : 0),
                                               static_cast<uint8_t>(e.bEndpointAddress & 0x0F),
                                               static_cast<uint8_t>(e.bmAttributes & 0x03), e.wMaxPacketSize,
                                               e.bInterval});
            }
            status = Status::kSuccess;
        }
        libusb_free_config_descriptor(config);
        if (status == Status::kSuccess) {
            *out = std::make_unique<LibusbInterface>(handle_, std::move(pipes));
        }
        return status;
    }

private:
    std::shared_ptr<Handle> handle_;
    uint16_t product_id_;
};

// Reports arrivals and departures from libusb's hotplug events. The callbacks run on whichever
// thread is handling the context's events: this watch's own, or that of a read loop on the same
// context. libusb holds a pointer to this object, so it must stay at one address while registered.
class LibusbWatch final : public Watch {
public:
    LibusbWatch(std::shared_ptr<Context> context, WatchCallbacks callbacks)
        : context_(std::move(context)), callbacks_(std::move(callbacks)) {}

    Status start(uint16_t vendor_id) {
        // With no flags, devices already attached are not announced; only later arrivals are.
        const int rc = libusb_hotplug_register_callback(
            context_->context,
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_NO_FLAGS, vendor_id, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, on_event, this,
            &registration_);
        if (rc != LIBUSB_SUCCESS) {
            return from_libusb(rc);
        }
        registered_ = true;
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                timeval tv{0, kEventPollMs * 1000};
                libusb_handle_events_timeout_completed(context_->context, &tv, nullptr);
            }
        });
        return Status::kSuccess;
    }

    // The order matters: the thread is joined and the callback deregistered while the context and
    // callbacks still exist. The join can take one poll slice. A watch must not be destroyed from
    // its own thread, which would then join itself.
    ~LibusbWatch() override {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
        if (registered_) {
            libusb_hotplug_deregister_callback(context_->context, registration_);
        }
    }

private:
    static int LIBUSB_CALL on_event(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* user) {
        auto* self = static_cast<LibusbWatch*>(user);
        if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
            if (self->callbacks_.removed) {
                self->callbacks_.removed(key_of(device));
            }
            return 0;
        }
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(device, &descriptor) == 0 && self->callbacks_.arrived) {
            self->callbacks_.arrived(info_of(device, descriptor));
        }
        // Zero keeps the callback registered; libusb drops a callback that returns 1.
        return 0;
    }

    std::shared_ptr<Context> context_;
    WatchCallbacks callbacks_;
    libusb_hotplug_callback_handle registration_{};
    bool registered_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class LibusbHost final : public Host {
public:
    explicit LibusbHost(std::shared_ptr<Context> context) : context_(std::move(context)) {}

    Status list(uint16_t vendor_id, std::vector<DeviceInfo>* devices) override {
        devices->clear();
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_->context, &list);
        if (count < 0) {
            return from_libusb(static_cast<int>(count));
        }
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor{};
            // A device whose descriptor cannot be read is skipped, so it does not make the whole
            // listing fail.
            if (libusb_get_device_descriptor(list[i], &descriptor) == 0 && descriptor.idVendor == vendor_id) {
                devices->push_back(info_of(list[i], descriptor));
            }
        }
        libusb_free_device_list(list, 1);
        return Status::kSuccess;
    }

    Status device_request(const DeviceInfo& device, const ControlSetup& setup, std::span<uint8_t> data,
                          Timeouts timeouts, size_t* done) override {
        if (data.size() < setup.length) {
            return Status::kInvalid;
        }
        libusb_device_handle* handle = nullptr;
        Status status = open_by_key(context_->context, device.key, &handle);
        if (status != Status::kSuccess) {
            return status;
        }
        const int rc = libusb_control_transfer(handle, setup.request_type, setup.request, setup.value, setup.index,
                                               data.data(), setup.length, timeouts.completion_ms);
        // Closed before the result is examined, so that success and failure both give the handle
        // back.
        libusb_close(handle);
        if (rc < 0) {
            return from_libusb(rc);
        }
        if (done != nullptr) {
            *done = static_cast<size_t>(rc);
        }
        return Status::kSuccess;
    }

    Status open(const DeviceInfo& device, std::unique_ptr<Device>* out) override {
        libusb_device_handle* handle = nullptr;
        Status status = open_by_key(context_->context, device.key, &handle);
        if (status != Status::kSuccess) {
            return status;
        }
        // Lets libusb detach a kernel driver at the claim and attach it again at the release, so
        // it must come first. Its result is ignored because the claim below decides the outcome.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        const int rc = libusb_claim_interface(handle, 0);
        if (rc != 0) {
            // Closed by hand because no Handle exists yet: its destructor would also release an
            // interface that was never claimed.
            libusb_close(handle);
            return from_libusb(rc);
        }
        auto owned = std::make_shared<Handle>();
        owned->context = context_;
        owned->handle = handle;
        *out = std::make_unique<LibusbDevice>(std::move(owned), device.product_id);
        return Status::kSuccess;
    }

    std::unique_ptr<Watch> watch(uint16_t vendor_id, WatchCallbacks callbacks, Status* status) override {
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) {
            *status = Status::kUnsupported;
            return nullptr;
        }
        auto watch = std::make_unique<LibusbWatch>(context_, std::move(callbacks));
        *status = watch->start(vendor_id);
        // Returning destroys the watch. Its destructor copes with a failed start, since there is
        // no thread to join and registered_ is still false.
        if (*status != Status::kSuccess) {
            return nullptr;
        }
        return watch;
    }

private:
    std::shared_ptr<Context> context_;
};

}  // namespace

std::unique_ptr<Host> create_libusb_host(Status* status) {
    auto context = std::make_shared<Context>();
    const int rc = libusb_init(&context->context);
    if (rc != 0) {
        context->context = nullptr;
        *status = from_libusb(rc);
        return nullptr;
    }
    *status = Status::kSuccess;
    return std::make_unique<LibusbHost>(std::move(context));
}

}  // namespace irvos::usbhost
