/*
 * Builds a centred message with two buttons and turns the first press of a run into one bool. Both
 * buttons end in answer(), which calls the stored handler only while the step is armed;
 * runWithCompletionHandler arms it and answer() disarms it. The view exists from construction on,
 * but presses before the first run have no effect.
 */
#include "apps/config/calibration_failed_view_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

#include "apps/config/dark_theme_button.h"
#include "apps/config/palette.h"

namespace irvos::config {
namespace {

QLabel* makeText(const QString& text, int pixelSize) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

}  // namespace

CalibrationFailedViewController::CalibrationFailedViewController(irvos::qt::Clock& clock,
                                                                 irvos::qt::FrameClock* frameClock)
    : view_(new QWidget) {
    view_->setAutoFillBackground(true);
    QPalette colours = view_->palette();
    colours.setColor(QPalette::Window, Palette::calibrationBackgroundColor());
    colours.setColor(QPalette::WindowText, Palette::whitishColor());
    view_->setPalette(colours);

    tryAgainButton_ = new DarkThemeButton("Try again", nullptr, clock, frameClock);
    cancelButton_ = new DarkThemeButton("Cancel", nullptr, clock, frameClock);
    // The view is the context of both connections, so they end with it. The destructor deletes the
    // view, and no click can then reach a controller that is gone.
    QObject::connect(tryAgainButton_, &QPushButton::clicked, view_, [this] { tryAgain(); });
    QObject::connect(cancelButton_, &QPushButton::clicked, view_, [this] { cancel(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addSpacing(16);
    buttons->addWidget(tryAgainButton_);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(view_);
    layout->addStretch();
    layout->addWidget(makeText("Calibration failed", 32));
    layout->addSpacing(12);
    layout->addWidget(makeText("The tracker could not calibrate from what it saw. Sit still, keep your eyes on each "
                               "dot until it bursts, and try again.",
                               16));
    layout->addSpacing(32);
    layout->addLayout(buttons);
    layout->addStretch();
}

// The pointer is null when a parent widget has already deleted the view, and deleting null does
// nothing.
CalibrationFailedViewController::~CalibrationFailedViewController() { delete view_.data(); }

QWidget* CalibrationFailedViewController::view() { return view_; }

void CalibrationFailedViewController::runWithCompletionHandler(std::function<void(bool)> completionHandler) {
    completionHandler_ = std::move(completionHandler);
    armed_ = true;
}

void CalibrationFailedViewController::tryAgain() { answer(true); }

void CalibrationFailedViewController::cancel() { answer(false); }

void CalibrationFailedViewController::answer(bool tryAgain) {
    if (!armed_ || !completionHandler_) {
        return;
    }
    // Cleared before the call: the handler may start the next run, which arms the step again, and
    // clearing afterwards would leave that run without an answer.
    armed_ = false;
    // A copy: the handler may run this step again, replacing the stored one.
    const std::function<void(bool)> handler = completionHandler_;
    handler(tryAgain);
}

QAbstractButton* CalibrationFailedViewController::tryAgainButton() const { return tryAgainButton_; }

QAbstractButton* CalibrationFailedViewController::cancelButton() const { return cancelButton_; }

}  // namespace irvos::config
