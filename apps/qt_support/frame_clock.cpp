/*
 * Keeps weak pointers to callbacks that the subscribers own, so dropping a Subscription ends it
 * without telling the clock. Expired entries stay listed until the next subscribe() or tick()
 * sweeps them out, and the timer stops at the first tick that leaves the list empty. Nothing here
 * locks, so all calls belong on one thread.
 */
#include "apps/qt_support/frame_clock.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace irvos::qt {

FrameClock::Subscription FrameClock::subscribe(Tick tick) {
    auto shared = std::make_shared<Tick>(std::move(tick));
    // After this sweep firstSubscribed() can run twice with no lastUnsubscribed() between;
    // QTimer::start() then just restarts.
    dropEnded();
    const bool first = ticks_.empty();
    ticks_.push_back(shared);
    if (first) {
        firstSubscribed();
    }
    return Subscription(std::move(shared));
}

std::size_t FrameClock::subscribers() const {
    return static_cast<std::size_t>(
        std::count_if(ticks_.begin(), ticks_.end(), [](const auto& tick) { return !tick.expired(); }));
}

void FrameClock::tick() {
    // A copy: ticks may subscribe and cancel while they run.
    const std::vector<std::weak_ptr<Tick>> current = ticks_;
    for (const auto& weak : current) {
        // The locked pointer keeps the callback alive while it runs, even if it cancels its own
        // subscription.
        if (const std::shared_ptr<Tick> tick = weak.lock()) {
            (*tick)();
        }
    }
    dropEnded();
    if (ticks_.empty()) {
        lastUnsubscribed();
    }
}

void FrameClock::dropEnded() {
    ticks_.erase(std::remove_if(ticks_.begin(), ticks_.end(), [](const auto& tick) { return tick.expired(); }),
                 ticks_.end());
}

DisplayFrameClock::DisplayFrameClock() : timer_(std::make_unique<QTimer>()) {
    double rate = 60.0;
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr && screen->refreshRate() > 1.0) {
        rate = screen->refreshRate();
    }
    timer_->setTimerType(Qt::PreciseTimer);
    // 60 Hz gives 1000 / 60 = 16.67, rounded to 17 ms; the minimum of 1 matters above 2000 Hz,
    // where rounding gives 0.
    timer_->setInterval(std::max(1, static_cast<int>(std::lround(1000.0 / rate))));
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { tick(); });
}

DisplayFrameClock::~DisplayFrameClock() = default;

void DisplayFrameClock::firstSubscribed() { timer_->start(); }

void DisplayFrameClock::lastUnsubscribed() { timer_->stop(); }

FrameClock& displayFrameClock() {
    // Never destroyed: its timer must not outlive the application object at exit.
    static DisplayFrameClock* const clock = new DisplayFrameClock;
    return *clock;
}

}  // namespace irvos::qt
