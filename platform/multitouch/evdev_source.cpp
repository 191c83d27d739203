// Evdev touchpads: each device is opened read-only and read on one thread per started source,
// which waits on the devices and on an event descriptor that `stop` signals. Event times are
// asked for on the monotonic clock, so velocities do not jump when the system time is set.
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <thread>

#include "platform/multitouch/multitouch.h"

namespace irvos::multitouch {
namespace internal {
// Finds the touchpads in a folder and passes their touches to a handler. start opens the devices
// and moves them into a reader thread, which from then on is the only one to use and close them.
// There, read_loop waits for input and drain feeds the events to each device's FrameAssembler,
// calling the handler for each touch of a frame. stop wakes the thread, joins it and only then
// closes the event descriptor. No lock guards the members, so calls of start and stop must not
// overlap.
void log_line(const std::string& line);
}  // namespace internal

namespace {

// Has no destructor that closes anything: whoever drops a Device must call close_device on it
// exactly once before.
struct Device {
    int fd = -1;
    libevdev* evdev = nullptr;
    FrameAssembler frames;
};

void close_device(Device& device) {
    // libevdev_free leaves the descriptor open, so it is closed separately, after the libevdev
    // object that uses it.
    libevdev_free(device.evdev);
    close(device.fd);
}

// Asks for numbered slots with tracking ids and positions, which tell the fingers apart. The
// pointer property without the direct one singles out pads that move a cursor, leaving out
// touchscreens.
bool is_touchpad(const libevdev* evdev) {
    return libevdev_has_event_code(evdev, EV_ABS, ABS_MT_SLOT) &&
           libevdev_has_event_code(evdev, EV_ABS, ABS_MT_TRACKING_ID) &&
           libevdev_has_event_code(evdev, EV_ABS, ABS_MT_POSITION_X) &&
           libevdev_has_event_code(evdev, EV_ABS, ABS_MT_POSITION_Y) &&
           libevdev_has_property(evdev, INPUT_PROP_POINTER) && !libevdev_has_property(evdev, INPUT_PROP_DIRECT);
}

std::vector<Device> open_touchpads(const std::string& folder) {
    std::vector<Device> devices;
    std::error_code error;
    // Given an error_code, a folder that cannot be opened yields an empty range instead of an
    // exception, and start then reports that there is no touchpad.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().rfind("event", 0) != 0) {
            continue;
        }
        // Non-blocking, so that drain can read until nothing is left and return to poll. A device
        // that may not be read is passed over.
        const int fd = open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        libevdev* evdev = nullptr;
        if (libevdev_new_from_fd(fd, &evdev) != 0 || !is_touchpad(evdev)) {
            // evdev is still null when libevdev_new_from_fd failed; libevdev_free accepts that.
            libevdev_free(evdev);
            close(fd);
            continue;
        }
        libevdev_set_clock_id(evdev, CLOCK_MONOTONIC);
        // Neither pointer can be null here, because is_touchpad has required both axes.
        const input_absinfo* x = libevdev_get_abs_info(evdev, ABS_MT_POSITION_X);
        const input_absinfo* y = libevdev_get_abs_info(evdev, ABS_MT_POSITION_Y);
        devices.push_back(Device{fd, evdev,
                                 FrameAssembler(x->minimum, x->maximum, y->minimum, y->maximum,
                                                libevdev_get_num_slots(evdev))});
    }
    return devices;
}

class EvdevTouchSource final : public TouchSource {
public:
    explicit EvdevTouchSource(std::string folder) : folder_(std::move(folder)) {}
    ~EvdevTouchSource() override { stop(); }

    void start(TouchHandler handler) override {
        // At most one reader exists at a time: assigning to a std::thread that is still joinable
        // would end the process.
        stop();
        std::vector<Device> devices = open_touchpads(folder_);
        if (devices.empty()) {
            // Said once per source, however often start is tried without a touchpad.
            if (!logged_) {
                logged_ = true;
                internal::log_line("Multitouch: no readable touchpad in " + folder_ + "; touches are not followed");
            }
            return;
        }
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) {
            for (Device& device : devices) {
                close_device(device);
            }
            internal::log_line("Multitouch: cannot create a wake-up descriptor; touches are not followed");
            return;
        }
        reader_ = std::thread([this, devices = std::move(devices), handler = std::move(handler)]() mutable {
            read_loop(devices, handler);
            // Closes what is still open when the loop ends; unplugged devices have already been
            // closed and erased.
            for (Device& device : devices) {
                close_device(device);
            }
        });
    }

    void stop() override {
        // A reader that ended by itself, say after the last touchpad was unplugged, is still
        // joinable, so it is joined and its event descriptor closed here as well.
        if (!reader_.joinable()) {
            return;
        }
        // An eventfd takes writes of an 8-byte integer, hence the 64-bit type.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
        // The join comes before the close because the thread still polls wake_. The handler runs
        // on that thread, so it must not call stop or start: the thread would be joining itself.
        reader_.join();
        close(wake_);
        wake_ = -1;
    }

private:
    void read_loop(std::vector<Device>& devices, const TouchHandler& handler) const {
        std::vector<pollfd> waits;
        while (!devices.empty()) {
            // Built anew each round, since devices may have gone. Entry 0 is the wake-up
            // descriptor and device i has entry i + 1.
            waits.assign(1, pollfd{wake_, POLLIN, 0});
            for (const Device& device : devices) {
                waits.push_back(pollfd{device.fd, POLLIN, 0});
            }
            if (poll(waits.data(), waits.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (waits[0].revents != 0) {
                return;
            }
            // Runs backwards so that erasing shifts only devices already handled. If device 1 of
            // 0, 1 and 2 is unplugged, 2 has been read before it moves down, and 0 still matches
            // waits[1].
            for (std::size_t i = devices.size(); i-- > 0;) {
                // Hang-ups and errors count as well as input: drain then finds out whether the
                // device is gone.
                if (waits[i + 1].revents == 0) {
                    continue;
                }
                if (!drain(devices[i], handler)) {
                    close_device(devices[i]);  // unplugged
                    devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
    }

    // Reads what the device has; false when the device is gone.
    static bool drain(Device& device, const TouchHandler& handler) {
        unsigned int flags = LIBEVDEV_READ_FLAG_NORMAL;
        for (;;) {
            input_event event{};
            const int status = libevdev_next_event(device.evdev, flags, &event);
            if (status == -EAGAIN) {
                if (flags == LIBEVDEV_READ_FLAG_SYNC) {
                    flags = LIBEVDEV_READ_FLAG_NORMAL;  // resynchronised; back to the live stream
                    continue;
                }
                return true;
            }
            // This status has two meanings. In normal mode it says that events were lost, and
            // reading switches to sync mode. In sync mode it marks each event that makes up the
            // difference to the device's present state; those go on to feed below like live ones,
            // until -EAGAIN ends them.
            if (status == LIBEVDEV_READ_STATUS_SYNC) {
                if (flags == LIBEVDEV_READ_FLAG_NORMAL) {
                    device.frames.feed(event);  // the SYN_DROPPED itself
                    flags = LIBEVDEV_READ_FLAG_SYNC;
                    continue;
                }
            } else if (status != LIBEVDEV_READ_STATUS_SUCCESS) {
                // Only -ENODEV counts as unplugged; after another error the device is kept and
                // polled again.
                return status != -ENODEV;
            }
            if (auto frame = device.frames.feed(event)) {
                for (const Touch& touch : *frame) {
                    // Called between two reads, so a slow handler holds up every device and also
                    // stop.
                    handler(touch);
                }
            }
        }
    }

    std::string folder_;
    std::thread reader_;
    // Open from a successful start until stop has joined the reader, otherwise -1.
    int wake_ = -1;
    bool logged_ = false;
};

}  // namespace

std::unique_ptr<TouchSource> make_evdev_touch_source(std::string folder) {
    return std::make_unique<EvdevTouchSource>(std::move(folder));
}

}  // namespace irvos::multitouch
