// The alpha of a step's view and its fades: a view is drawn with an opacity (0 transparent,
// 1 opaque), and a fade moves that opacity to a target over 1.0 s of the Clock, updated on
// each FrameClock tick, then calls its completion on the GUI thread.
#pragma once

#include <QPointer>
#include <functional>

#include "apps/qt_support/clock.h"
#include "apps/qt_support/frame_clock.h"

class QWidget;

namespace irvos::config {

// 1.0 for a view that was never given an alpha.
double viewAlpha(const QWidget& view);
void setViewAlpha(QWidget& view, double alpha);

class ViewFader {
public:
    static constexpr double kDuration = 1.0;  // seconds

    ViewFader(irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock);

    // Fades `view` from its alpha now to `target`; `completion` runs on the tick at which the
    // fade has lasted its duration (also when the view went meanwhile). One fade at a time:
    // a new fade replaces one still running, whose completion then never runs.
    void fade(QWidget& view, double target, std::function<void()> completion);

    bool fading() const { return frames_.active(); }

private:
    irvos::qt::Clock& clock_;
    irvos::qt::FrameClock& frameClock_;
    irvos::qt::FrameClock::Subscription frames_;
};

}  // namespace irvos::config
