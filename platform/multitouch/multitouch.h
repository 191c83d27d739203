// The multitouch layer: the fingers on the computer's touchpads, one record per finger in each
// frame the pad reports. Two sources: evdev touchpads under /dev/input (libevdev), and a
// simulated source that tests feed. See docs/multitouch.md for the records' units.
#pragma once

#include <linux/input.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace irvos::multitouch {

// Touch states: a finger on the surface, or the record of a finger that has just left it.
inline constexpr std::int32_t kTouching = 4;
inline constexpr std::int32_t kLifted = 7;

struct Touch {
    std::int32_t finger = -1;  // the same number for one contact from touch-down to lift
    std::int32_t state = kLifted;
    float velocity_x = 0;  // surface widths per second, positive to the right
    float velocity_y = 0;  // surface heights per second, positive downwards
    friend bool operator==(const Touch&, const Touch&) = default;
};

// Called once per record, in record order, on the source's thread; a capturing function
// carries whatever context its owner needs.
using TouchHandler = std::function<void(const Touch&)>;

class TouchSource {
public:
    virtual ~TouchSource() = default;
    // Starts delivering records to `handler`, replacing a running delivery.
    virtual void start(TouchHandler handler) = 0;
    // Stops delivering; no call of the handler is running or starts after it returns.
    virtual void stop() = 0;
};

// Frames that a test sends; each goes to the handler on the sender's thread while started.
class SimulatedTouchSource final : public TouchSource {
public:
    void start(TouchHandler handler) override;
    void stop() override;
    bool running() const;
    int starts() const;
    void send_frame(std::span<const Touch> frame);
    void send(const Touch& touch) { send_frame({&touch, 1}); }

private:
    mutable std::mutex mutex_;
    TouchHandler handler_;
    int starts_ = 0;
};

// Every multitouch touchpad in `folder` (event devices that report slotted contacts and are
// pointers, not screens). When none can be read, starting logs that once and delivers nothing.
std::unique_ptr<TouchSource> make_evdev_touch_source(std::string folder = "/dev/input");

// Turns one device's event stream into frames of records: fingers touching get a record in every
// frame, a finger that left gets one record with kLifted. Velocity is the position change of the
// finger since its previous frame divided by the time between the frames, over the axis range;
// 0 in a finger's first frame.
class FrameAssembler {
public:
    FrameAssembler(int x_min, int x_max, int y_min, int y_max, int slots);
    // The frame that a SYN_REPORT completes; nothing for other events. A SYN_DROPPED forgets
    // the half-read frame (the device's state is then read again through the following events).
    std::optional<std::vector<Touch>> feed(const input_event& event);

private:
    struct Slot {
        std::int32_t finger = -1;
        std::int32_t lifted_finger = -1;  // the finger that left in the current frame
        int x = 0;
        int y = 0;
        bool has_previous = false;
        int previous_x = 0;
        int previous_y = 0;
        double previous_time = 0;
    };
    double x_range_;
    double y_range_;
    std::vector<Slot> slots_;
    std::size_t current_ = 0;
};

// The layer's log lines go to `sink` instead of the system log; null restores the system log.
using LogSink = void (*)(const std::string& line);
void set_log_sink(LogSink sink);

}  // namespace irvos::multitouch
