/*
 * Builds per-finger touch records from slotted evdev events, passes test frames to a handler and
 * routes the layer's log lines. Slot, contact and position events only update the assembler's
 * state; a SYN_REPORT then walks the slots and emits the frame, so events must be fed in device
 * order. The simulated source skips that step and hands over finished records, its state guarded
 * by a mutex, while the assembler has no lock of its own.
 */
#include "platform/multitouch/multitouch.h"

#include <syslog.h>

#include <algorithm>
#include <atomic>

namespace irvos::multitouch {
namespace {
std::atomic<LogSink> log_sink{nullptr};
}  // namespace

void set_log_sink(LogSink sink) { log_sink.store(sink); }

namespace internal {
void log_line(const std::string& line) {
    // One load serves both the null test and the call, so a sink cleared in between by another
    // thread cannot become a null call.
    if (const LogSink sink = log_sink.load()) {
        sink(line);
        return;
    }
    // The fixed format keeps percent signs in the line from being read as conversions.
    syslog(LOG_WARNING, "%s", line.c_str());
}
}  // namespace internal

void SimulatedTouchSource::start(TouchHandler handler) {
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    ++starts_;
}

void SimulatedTouchSource::stop() {
    const std::lock_guard lock(mutex_);
    handler_ = nullptr;
}

bool SimulatedTouchSource::running() const {
    const std::lock_guard lock(mutex_);
    return handler_ != nullptr;
}

int SimulatedTouchSource::starts() const {
    const std::lock_guard lock(mutex_);
    return starts_;
}

void SimulatedTouchSource::send_frame(std::span<const Touch> frame) {
    TouchHandler handler;
    {
        const std::lock_guard lock(mutex_);
        handler = handler_;
    }
    // Called outside the lock, so a handler may stop or restart the source.
    if (handler) {
        for (const Touch& touch : frame) {
            handler(touch);
        }
    }
}

// A range of at least 1 keeps the velocity divisions defined when an axis reports no extent, and
// at least one slot makes the initial slot 0 valid.
FrameAssembler::FrameAssembler(int x_min, int x_max, int y_min, int y_max, int slots)
    : x_range_(std::max(1, x_max - x_min)),
      y_range_(std::max(1, y_max - y_min)),
      slots_(static_cast<std::size_t>(std::clamp(slots, 1, 64))) {}

std::optional<std::vector<Touch>> FrameAssembler::feed(const input_event& event) {
    if (event.type == EV_ABS) {
        if (event.code == ABS_MT_SLOT) {
            // A slot the device did not announce is ignored until the next slot event.
            current_ = event.value >= 0 && static_cast<std::size_t>(event.value) < slots_.size()
                           ? static_cast<std::size_t>(event.value)
                           : slots_.size();
            return std::nullopt;
        }
        // An index equal to the slot count marks an unannounced slot, whose events are dropped
        // here.
        if (current_ >= slots_.size()) {
            return std::nullopt;
        }
        Slot& slot = slots_[current_];
        if (event.code == ABS_MT_TRACKING_ID) {
            // The old finger is kept until the report, so a slot that changes from 7 to 9 within
            // one frame still yields the lift of 7.
            if (slot.finger >= 0 && slot.finger != event.value) {
                slot.lifted_finger = slot.finger;
            }
            slot.finger = event.value < 0 ? -1 : event.value;
            slot.has_previous = false;
        } else if (event.code == ABS_MT_POSITION_X) {
            slot.x = event.value;
        } else if (event.code == ABS_MT_POSITION_Y) {
            slot.y = event.value;
        }
        return std::nullopt;
    }
    if (event.type != EV_SYN) {
        return std::nullopt;
    }
    if (event.code == SYN_DROPPED) {
        for (Slot& slot : slots_) {
            slot.has_previous = false;
        }
        return std::nullopt;
    }
    if (event.code != SYN_REPORT) {
        return std::nullopt;
    }
    const double now = static_cast<double>(event.input_event_sec) + static_cast<double>(event.input_event_usec) / 1e6;
    std::vector<Touch> frame;
    for (Slot& slot : slots_) {
        if (slot.lifted_finger >= 0) {
            frame.push_back(Touch{slot.lifted_finger, kLifted, 0, 0});
            slot.lifted_finger = -1;
        }
        if (slot.finger < 0) {
            continue;
        }
        Touch touch{slot.finger, kTouching, 0, 0};
        const double elapsed = now - slot.previous_time;
        // Two reports with the same time stamp would divide by zero, so such a frame keeps
        // velocity 0.
        if (slot.has_previous && elapsed > 0) {
            touch.velocity_x = static_cast<float>((slot.x - slot.previous_x) / x_range_ / elapsed);
            touch.velocity_y = static_cast<float>((slot.y - slot.previous_y) / y_range_ / elapsed);
        }
        slot.has_previous = true;
        slot.previous_x = slot.x;
        slot.previous_y = slot.y;
        slot.previous_time = now;
        frame.push_back(touch);
    }
    return frame;
}

}  // namespace irvos::multitouch
