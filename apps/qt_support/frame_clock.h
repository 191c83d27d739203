// One tick per display refresh, on the GUI thread: what drives the apps' animations and
// per-frame work. Work subscribes and is called on every tick until its subscription ends.
// DisplayFrameClock ticks from a timer at the primary screen's refresh rate while anything is
// subscribed; tests tick a ManualFrameClock (apps/qt_support/testing) themselves.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace irvos::qt {

class FrameClock {
public:
    using Tick = std::function<void()>;

    // Held by the subscriber: its tick stops when the last copy goes or cancel() is called,
    // also from inside a tick.
    class Subscription {
    public:
        Subscription() = default;
        void cancel() { tick_.reset(); }
        bool active() const { return tick_ != nullptr; }

    private:
        friend class FrameClock;
        explicit Subscription(std::shared_ptr<Tick> tick) : tick_(std::move(tick)) {}
        std::shared_ptr<Tick> tick_;
    };

    virtual ~FrameClock() = default;

    // GUI thread only. A subscription made during a tick is first called on the next one.
    [[nodiscard]] Subscription subscribe(Tick tick);

    // Subscriptions that are still held.
    std::size_t subscribers() const;

protected:
    // Calls every subscription held when the tick begins (each once, in subscription order),
    // unless it ended meanwhile.
    void tick();
    // Told when the first subscription is made and when none is left at a tick.
    virtual void firstSubscribed() {}
    virtual void lastUnsubscribed() {}

private:
    void dropEnded();

    std::vector<std::weak_ptr<Tick>> ticks_;
};

// Ticks on a timer of the GUI thread at the primary screen's refresh rate (60 Hz when the
// screen reports none), only while something is subscribed.
class DisplayFrameClock : public FrameClock {
public:
    DisplayFrameClock();
    ~DisplayFrameClock() override;

private:
    void firstSubscribed() override;
    void lastUnsubscribed() override;

    std::unique_ptr<QTimer> timer_;
};

// The process's DisplayFrameClock, made on first use (GUI thread, after the QApplication).
FrameClock& displayFrameClock();

}  // namespace irvos::qt
