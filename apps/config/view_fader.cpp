/*
 * Fades a widget by stepping the opacity of a QGraphicsOpacityEffect set on it. A frame tick
 * computes the alpha from elapsed clock time, not from a tick count, so late or skipped ticks do
 * not slow the fade.
 */
#include "apps/config/view_fader.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>
#include <algorithm>

namespace irvos::config {

double viewAlpha(const QWidget& view) {
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(view.graphicsEffect());
    return effect != nullptr ? effect->opacity() : 1.0;
}

void setViewAlpha(QWidget& view, double alpha) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view.graphicsEffect());
    if (effect == nullptr) {
        effect = new QGraphicsOpacityEffect(&view);
        view.setGraphicsEffect(effect);  // the view owns it
    }
    effect->setOpacity(alpha);
}

ViewFader::ViewFader(irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock)
    : clock_(clock), frameClock_(frameClock) {}

void ViewFader::fade(QWidget& view, double target, std::function<void()> completion) {
    const double start = clock_.now();
    const double from = viewAlpha(view);
    // The clamp makes a late last tick land on the target instead of passing it. Fading from 0.2
    // to 1.0, a tick at 0.5 s sets 0.2 + 0.8 * 0.5 = 0.6.
    frames_ = frameClock_.subscribe([this, target, start, from, completion = std::move(completion),
                                     faded = QPointer<QWidget>(&view)] {
        const double progress = std::clamp((clock_.now() - start) / kDuration, 0.0, 1.0);
        if (faded != nullptr) {
            setViewAlpha(*faded, from + (target - from) * progress);
        }
        if (progress >= 1.0) {
            // Ends the subscription (and this closure's copy with it) only after the call.
            auto done = completion;
            // Cancelled before the completion runs, so that a new fade started by the completion
            // is not cancelled here.
            frames_.cancel();
            if (done) {
                done();
            }
        }
    });
}

}  // namespace irvos::config
