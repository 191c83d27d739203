// The calibration step: shows the calibration view, drives it once per display refresh while
// it is shown (collection step, then a repaint, which runs the draw step), fades an
// instruction in (2.0 s) and out (1.0 s) before gaze input begins, and after a finished
// calibration fades a closing text the same way before it reports success. A failed
// calibration is reported at once; a lost connection ends the application.
#pragma once

#include <QLabel>
#include <QPointer>
#include <functional>
#include <memory>

#include "apps/config/calibration2_view.h"
#include "apps/config/calibration_device.h"
#include "apps/config/steps.h"
#include "apps/qt_support/clock.h"
#include "apps/qt_support/frame_clock.h"

class QObject;

namespace irvos::config {

class Calibration2ViewController : public CalibrationStep {
public:
    static constexpr double kFadeInSeconds = 2.0;
    static constexpr double kFadeOutSeconds = 1.0;

    // Loads the view. `clock` and `frameClock` outlive the controller.
    Calibration2ViewController(std::shared_ptr<CalibrationDevice> device, irvos::qt::Clock& clock,
                               irvos::qt::FrameClock& frameClock);
    ~Calibration2ViewController() override;
    Calibration2ViewController(const Calibration2ViewController&) = delete;
    Calibration2ViewController& operator=(const Calibration2ViewController&) = delete;

    QWidget* view() override;

    // Starts the frame ticks, shows the first target, fades the instruction in and out, then
    // begins gaze input and the calibration. The handler is called once: false at once when the
    // calibration failed, true after the closing text when it finished.
    void runWithCountWaves(int countWaves, std::function<void(bool)> completionHandler) override;

    // One display refresh: the view's collection step, then a repaint.
    void update();
    // The view was hidden: no ticks until the next run.
    void viewDidDisappear();

    Calibration2View* calibrationView() const { return calibrationView_; }
    QLabel* instructionLabel() const { return instructionLabel_; }
    QLabel* calibrationFinishedLabel() const { return calibrationFinishedLabel_; }
    bool ticking() const { return displayLink_.active(); }
    // A text's alpha as drawn (its text colour's; the view's own alpha is the window's fade).
    static double textAlpha(const QLabel& label);

private:
    class HideWatch;

    void loadView();
    void fadeInThenOut(QLabel& label, std::function<void()> continuation);
    // Moves the text's alpha from `from` to `to` over `duration` seconds, then continues.
    void fade(QLabel& label, double from, double to, double duration, std::function<void()> continuation);

    irvos::qt::FrameClock& frameClock_;
    irvos::qt::FrameClock::Subscription displayLink_;
    std::shared_ptr<CalibrationDevice> device_;
    irvos::qt::Clock& clock_;
    QPointer<Calibration2View> calibrationView_;
    QPointer<QLabel> instructionLabel_;
    QPointer<QLabel> calibrationFinishedLabel_;
    irvos::qt::FrameClock::Subscription labelFade_;
    HideWatch* hideWatch_ = nullptr;  // owned by the view
};

}  // namespace irvos::config
