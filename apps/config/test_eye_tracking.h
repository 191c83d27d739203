// The test step: nine fixed targets over the whole display and a dot at the user's latest
// valid gaze point, redrawn on every display refresh, so that the user can check the
// calibration. "Close" ends the application, "Recalibrate" goes back to a calibration of three
// waves.
//
// Threads: gaze points arrive on the device's callback queue and are handed to the GUI thread;
// the points and the target outlines are touched on the GUI thread alone.
#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "apps/config/calibration_device.h"
#include "apps/config/steps.h"
#include "apps/qt_support/clock.h"
#include "apps/qt_support/frame_clock.h"

class QAbstractButton;

namespace irvos::config {

// A point in the view with y upward from the bottom edge, in points.
struct PointWithOpacity {
    double x = 0;
    double y = 0;
    double alpha = 0;
};

// The targets and the gaze dot.
class TestEyeTracking : public QWidget {
public:
    static constexpr std::size_t kCapacity = 1;  // the trace is the latest point alone

    explicit TestEyeTracking(QWidget* parent = nullptr);

    // Stores (x, y) (view coordinates, y upward) with opacity 1, replacing the previous point.
    void addPoint(double x, double y);
    // Rebuilds the target outlines for the current size.
    void setupLayers();

    const std::array<PointWithOpacity, kCapacity>& points() const { return points_; }
    std::size_t oldestPointIndex() const { return oldestPointIndex_; }
    const QPainterPath& ringPath() const { return ringPath_; }
    const QPainterPath& dotPath() const { return dotPath_; }
    int layerBuilds() const { return layerBuilds_; }
    // Overwrites the stored points (drawing tests).
    void setPointsForTesting(const std::array<PointWithOpacity, kCapacity>& points) { points_ = points; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::array<PointWithOpacity, kCapacity> points_{};
    std::size_t oldestPointIndex_ = 0;
    QPainterPath ringPath_;
    QPainterPath dotPath_;
    int layerBuilds_ = 0;
};

class TestEyeTrackingController : public TestStep {
public:
    TestEyeTrackingController(std::shared_ptr<CalibrationDevice> device, irvos::qt::Clock& clock,
                              irvos::qt::FrameClock& frameClock);
    ~TestEyeTrackingController() override;
    TestEyeTrackingController(const TestEyeTrackingController&) = delete;
    TestEyeTrackingController& operator=(const TestEyeTrackingController&) = delete;

    QWidget* view() override;
    // Stores `recalibrateFunc`, starts the redraws and registers for gaze points (a refusal
    // ends the application after the alert "Could not get data from device").
    void run(std::function<void(int waves)> recalibrateFunc) override;

    // One gaze sample, normalized to the display with y downward; any thread.
    void gazePointUpdated(std::int64_t timestamp, bool valid, float x, float y);
    // One display refresh: redraws the view.
    void update();
    // The buttons.
    void close();
    void recalibrate();
    // The view was hidden: gaze points and redraws stop.
    void viewDidDisappear();

    TestEyeTracking* testEyeTracking() const { return testEyeTracking_; }
    QAbstractButton* closeButton() const;
    QAbstractButton* recalibrateButton() const;
    bool running() const { return displayLink_.active(); }

private:
    class Forwarder;
    class ViewWatch;
    struct Link;

    void loadView(irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock);
    void addGazePoint(float x, float y);

    irvos::qt::FrameClock& frameClock_;
    irvos::qt::FrameClock::Subscription displayLink_;
    std::shared_ptr<CalibrationDevice> device_;
    std::function<void(int)> recalibrateFunc_;
    std::shared_ptr<Link> link_;
    std::shared_ptr<Forwarder> delegate_;
    bool registered_ = false;
    QPointer<QWidget> view_;
    QPointer<TestEyeTracking> testEyeTracking_;
    QPointer<QAbstractButton> closeButton_;
    QPointer<QAbstractButton> recalibrateButton_;
};

}  // namespace irvos::config
