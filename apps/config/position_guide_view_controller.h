// The position-guide step: shows where the tracker sees the user's eyes (EyeView) so that the
// user can move into a good position, redrawn on every display refresh. It ends by itself
// 5.0 s after the first eye position, or earlier on a key press or the accept button; more
// than 60 updates without any eye since the last reset start the 5.0 s again.
//
// Threads: eye positions arrive on the device's callback queue and are handed to the GUI
// thread with their arrival time; everything else runs on the GUI thread.
#pragma once

#include <QLabel>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "apps/config/calibration_device.h"
#include "apps/config/eye_view.h"
#include "apps/config/steps.h"
#include "apps/qt_support/clock.h"
#include "apps/qt_support/frame_clock.h"

class QAbstractButton;

namespace irvos::config {

class DarkThemeButton;

class PositionGuideViewController : public PositionGuideStep {
public:
    static constexpr double kAutoContinueDelayTime = 5.0;
    static constexpr int kInvalidSamplesBeforeReset = 60;

    // Loads the view. `clock` and `frameClock` outlive the controller.
    PositionGuideViewController(std::shared_ptr<CalibrationDevice> device, irvos::qt::Clock& clock,
                                irvos::qt::FrameClock& frameClock);
    ~PositionGuideViewController() override;
    PositionGuideViewController(const PositionGuideViewController&) = delete;
    PositionGuideViewController& operator=(const PositionGuideViewController&) = delete;

    QWidget* view() override;

    // Resets the timer, starts the redraws and registers the eye view and the controller for
    // eye positions (a refusal ends the application after the alert "Could not get data from
    // device"), then takes the keyboard.
    void run(std::function<void()> completionHandler) override;

    // One eye-position sample; any thread.
    void eyePositionNormalizedUpdated(const VeyraEye& left, const VeyraEye& right, std::int64_t timestamp);
    // One display refresh: redraws the eye view.
    void update();
    // A key press and the accept button end the step (once per run).
    void keyDown();
    void accepted();
    // The view was hidden: eye positions and redraws stop.
    void viewDidDisappear();

    EyeView* eyeView() const { return eyeView_; }
    QLabel* instructionLabel() const { return instructionLabel_; }
    QAbstractButton* acceptButton() const;
    bool completed() const { return completed_; }
    int invalidSamples() const { return invalidSamples_; }
    std::optional<double> firstValidEyePositionNormalized() const { return firstValidEyePositionNormalized_; }

private:
    class Forwarder;
    class ViewWatch;
    struct Link;

    void loadView(irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock);
    void eyePositionArrived(const VeyraEye& left, const VeyraEye& right, double now);
    void finish();

    QPointer<EyeView> eyeView_;
    QPointer<QLabel> instructionLabel_;
    double autoContinueDelayTime_ = kAutoContinueDelayTime;
    irvos::qt::FrameClock& frameClock_;
    irvos::qt::FrameClock::Subscription displayLink_;
    std::shared_ptr<CalibrationDevice> device_;
    std::function<void()> completionHandler_;
    std::optional<double> firstValidEyePositionNormalized_;
    int invalidSamples_ = 0;
    bool completed_ = false;

    std::shared_ptr<Link> link_;
    std::shared_ptr<Forwarder> eyeViewDelegate_;
    std::shared_ptr<Forwarder> controllerDelegate_;
    bool registered_ = false;
    QPointer<QWidget> view_;
    QPointer<DarkThemeButton> acceptButton_;
};

}  // namespace irvos::config
