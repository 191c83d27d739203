// The step shown after a failed calibration: try again or cancel. The choice goes to the
// completion handler as one bool (true: try again). One answer per run: the first press
// after runWithCompletionHandler calls the handler, later presses do nothing until the next
// run, so a double click cannot start two calibrations.
#pragma once

#include <QPointer>
#include <functional>

#include "apps/config/steps.h"
#include "apps/qt_support/clock.h"
#include "apps/qt_support/frame_clock.h"

class QAbstractButton;

namespace irvos::config {

class DarkThemeButton;

class CalibrationFailedViewController : public CalibrationFailedStep {
public:
    // Loads the view. `clock` and `frameClock` time the buttons' hover animations.
    explicit CalibrationFailedViewController(irvos::qt::Clock& clock = irvos::qt::steadyClock(),
                                             irvos::qt::FrameClock* frameClock = nullptr);
    ~CalibrationFailedViewController() override;
    CalibrationFailedViewController(const CalibrationFailedViewController&) = delete;
    CalibrationFailedViewController& operator=(const CalibrationFailedViewController&) = delete;

    QWidget* view() override;
    void runWithCompletionHandler(std::function<void(bool)> completionHandler) override;

    // The buttons' actions.
    void tryAgain();
    void cancel();

    QAbstractButton* tryAgainButton() const;
    QAbstractButton* cancelButton() const;

private:
    void answer(bool tryAgain);

    std::function<void(bool)> completionHandler_;
    bool armed_ = false;  // a run is waiting for its answer
    QPointer<QWidget> view_;
    QPointer<DarkThemeButton> tryAgainButton_;
    QPointer<DarkThemeButton> cancelButton_;
};

}  // namespace irvos::config
