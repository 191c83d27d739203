// The calibration step's full-screen surface. A run shows up to seven targets (stimuli) in
// three waves: the centre, then three, then three more. It measures from the tracker's gaze
// points how long the user has looked at each target; once that passes 0.7 s it asks the
// tracker, on a background queue, to collect data for the target (one collection at a time);
// a target whose data was taken bursts and is hidden 0.85 s later. When every target of a
// wave is hidden the tracker computes and applies a calibration from all data so far, and the
// next wave is shown or the run ends. The run ends once: finished (handler true), failed
// (handler false), or with the lost-connection alert, which ends the application.
//
// Threads: gazePointUpdated may be called on any thread (the device's callback queue); it only
// stamps the sample with the time it arrived and hands it to the GUI thread. Collections run on
// the global queue and hand their results to the GUI thread. Everything else, and every field
// of the view and its stimuli, is the GUI thread's. Tracker calls other than the collection
// and discard block the GUI thread until the tracker answers.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "apps/config/calibration_device.h"
#include "apps/config/stimulus.h"
#include "apps/qt_support/clock.h"

class QPainter;

namespace irvos::config {

class Calibration2View : public QWidget {
public:
    // `clock` (read on any thread) times the targets and the gaze; it outlives the view.
    explicit Calibration2View(irvos::qt::Clock& clock, QWidget* parent = nullptr);
    ~Calibration2View() override;
    Calibration2View(const Calibration2View&) = delete;
    Calibration2View& operator=(const Calibration2View&) = delete;

    // Prepares a run on `device` of `countWaves` waves (below 2: the centre only; 2: the centre
    // and wave 1; 3 or more: all seven targets) and shows the centre target at once; hides the
    // mouse cursor until the run ends. The handler replaces an earlier one; gaze input does not
    // begin here.
    void run(std::shared_ptr<CalibrationDevice> device, int countWaves, std::function<void(bool)> completionHandler);

    // Begins gaze input and the calibration on the tracker: registers for gaze points, starts
    // the calibration for both eyes and clears it. The first call that fails ends the
    // application with the lost-connection alert.
    void start();

    // The per-frame collection step (QWidget::update() still asks Qt for a repaint): starts a
    // collection for an animating target gazed at for more than 0.7 s when none runs, and marks
    // a running collection's target as looked away from when its gaze time fell below 0.2 s.
    void update();

    // The per-frame draw step: ends finished bursts (which may end a wave or the run), draws
    // the fragments of bursts in progress, then advances and draws every visible target.
    void draw(QPainter& painter);

    // A gaze point normalized to the display; any thread. The time stamp is not used.
    void gazePointUpdated(std::int64_t timestamp, bool valid, float x, float y);

    // Ends the current wave when all of its targets are hidden: computes and applies the
    // calibration, then shows the next wave or ends the run with success. Throws the VeyraError
    // of a failing compute-and-apply (nothing else happens then).
    void advanceWave();

    // The failed ending: clears and stops the calibration, stops gaze input, shows the cursor,
    // logs "Calibration failed" and hands false to the handler.
    void failCalibration();

    const std::vector<std::shared_ptr<Stimulus>>& stimuli() const { return stimuli_; }
    const std::vector<Fragment>& fragments() const { return fragments_; }
    int currentWave() const { return currentWave_; }
    int countWaves() const { return countWaves_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class GazeForwarder;
    struct Link;

    void showStimulus(Stimulus& stimulus, double now);
    void gazeArrived(bool valid, double x, double y, double now);
    void collect(const std::shared_ptr<Stimulus>& stimulus);
    void collected(const std::shared_ptr<Stimulus>& stimulus, irvos_error_t result);
    void discarded(const std::shared_ptr<Stimulus>& stimulus);
    bool current(const std::shared_ptr<Stimulus>& stimulus) const;
    void endRun(bool success);
    // Logs the lost connection, shows its alert and ends the application.
    void connectionLost();

    irvos::qt::Clock& clock_;
    std::shared_ptr<Link> link_;  // how posted work finds the view while it lives
    std::shared_ptr<GazeForwarder> gazeDelegate_;
    bool gazeRegistered_ = false;

    std::shared_ptr<CalibrationDevice> device_;
    std::function<void(bool)> completionHandler_;
    std::vector<Fragment> fragments_;
    std::vector<std::shared_ptr<Stimulus>> stimuli_;
    int currentWave_ = 0;
    int countWaves_ = 0;
};

}  // namespace irvos::config
