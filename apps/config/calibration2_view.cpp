/*
 * Carries targets from their showing to the end of their burst. Gaze samples cross to the GUI
 * thread through GazeForwarder and go to the animating targets; update() turns enough gaze into a
 * collection on the global queue; collected() bursts the target or frees it for another try;
 * draw() hides it after the burst and calls advanceWave(), which shows the next wave or ends the
 * run. run() must come before start(), which does nothing without a device. update() and draw()
 * must both keep being called, as each moves the run on.
 */
#include "apps/config/calibration2_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "apps/config/alerts.h"
#include "apps/config/app_log.h"
#include "apps/config/mouse_cursor.h"
#include "apps/config/palette.h"
#include "platform/dispatch/queue.h"

namespace irvos::config {
namespace {

// The gap between the two limits keeps small lapses from spoiling data: a collection started at
// 0.75 stays good when the value drops to 0.5, and is spoilt at 0.15.
constexpr double kCollectAbove = 0.7;    // seconds of gaze that start a collection
constexpr double kLookedAwayBelow = 0.2;  // ... below which a running collection is spoilt

// The shortest decimal form that reads back as the same number: 0.1, 0.5, 0.9.
std::string shortest(double value) {
    // to_chars writes no terminating null, so the returned end bounds the string. The shortest
    // form of a double takes at most 24 characters, so the buffer is large enough.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string point(const Stimulus& stimulus) {
    return shortest(stimulus.targetX) + ", " + shortest(stimulus.targetY);
}

QColor colourOf(const Rgba& rgba) {
    // The clamps matter for computed colours: the burst's alpha, 0.99 - d, is below zero in its
    // last moments, and d = 0.995 would give -0.005.
    return QColor::fromRgbF(static_cast<float>(std::clamp(rgba.red, 0.0, 1.0)),
                            static_cast<float>(std::clamp(rgba.green, 0.0, 1.0)),
                            static_cast<float>(std::clamp(rgba.blue, 0.0, 1.0)),
                            static_cast<float>(std::clamp(rgba.alpha, 0.0, 1.0)));
}

}  // namespace

// Posted work holds the link weakly; the view empties it when it goes, on the GUI thread, so
// work that finds the link there finds the view alive.
struct Calibration2View::Link {
    Calibration2View* view;
};

// The view's gaze delegate: stamps each sample with its arrival time and hands it to the GUI
// thread. Held by the device while registered, so it must not hold the view.
class Calibration2View::GazeForwarder : public GazePointDelegate {
public:
    GazeForwarder(std::weak_ptr<Link> link, irvos::qt::Clock& clock) : link_(std::move(link)), clock_(clock) {}
    void gazePointUpdated(std::int64_t, bool valid, float x, float y) override {
        // Just an early way out. The view may still go after this test, so the block locks the
        // link again on the GUI thread.
        if (link_.expired()) {
            return;  // the view went
        }
        // Read before the hop, so a busy GUI thread does not shift the sample's time.
        const double now = clock_.now();
        irvos::dispatch::main_queue().async([link = link_, valid, x, y, now] {
            if (const auto alive = link.lock()) {
                alive->view->gazeArrived(valid, x, y, now);
            }
        });
    }

private:
    std::weak_ptr<Link> link_;
    irvos::qt::Clock& clock_;
};

Calibration2View::Calibration2View(irvos::qt::Clock& clock, QWidget* parent)
    : QWidget(parent),
      clock_(clock),
      link_(std::make_shared<Link>(Link{this})),
      gazeDelegate_(std::make_shared<GazeForwarder>(link_, clock)),
      fragments_(makeFragments()),
      stimuli_(makeStimuli()) {
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Palette::calibrationBackgroundColor());
    setPalette(colours);
}

Calibration2View::~Calibration2View() {
    // Comes first: from here on the forwarder drops new samples and queued blocks find no view,
    // even while the delegate is still registered.
    link_.reset();
    if (gazeRegistered_ && device_) {
        device_->unregisterGazePointDelegate(gazeDelegate_);
    }
}

void Calibration2View::run(std::shared_ptr<CalibrationDevice> device, int countWaves,
                           std::function<void(bool)> completionHandler) {
    // device_ is still the earlier run's device here, the one that holds the delegate; it is
    // replaced further down.
    if (gazeRegistered_) {
        // A run that ended without its ending (the connection was lost): start registers anew.
        device_->unregisterGazePointDelegate(gazeDelegate_);
        gazeRegistered_ = false;
    }
    completionHandler_ = std::move(completionHandler);
    countWaves_ = countWaves;
    currentWave_ = 0;
    // New objects rather than reset ones, so that a late result of the earlier run fails the test
    // in current() and cannot touch this run.
    stimuli_ = makeStimuli();
    showStimulus(*stimuli_[0], clock_.now());
    device_ = std::move(device);
    hideMouseCursor();
}

void Calibration2View::start() {
    if (!device_) {
        return;
    }
    // A repeated start() restarts the calibration without registering the delegate twice.
    if (!gazeRegistered_) {
        if (device_->registerGazePointDelegate(gazeDelegate_) != IRVOS_ERROR_NO_ERROR) {
            connectionLost();
            return;
        }
        // Set only after success, because endRun(), run() and the destructor unregister by this
        // flag.
        gazeRegistered_ = true;
    }
    if (device_->calibrationStart() != IRVOS_ERROR_NO_ERROR || device_->calibrationClear() != IRVOS_ERROR_NO_ERROR) {
        connectionLost();
    }
}

void Calibration2View::update() {
    for (const std::shared_ptr<Stimulus>& stimulus : stimuli_) {
        if (stimulus->currentState != Stimulus::State::animating) {
            continue;
        }
        if (!stimulus->collecting && stimulus->gazeProgress > kCollectAbove) {
            // Looks at all targets, since only one collection may run. If a second target reaches
            // 0.8 meanwhile, it is left alone and tried again on a later frame.
            const bool busy = std::any_of(stimuli_.begin(), stimuli_.end(),
                                          [](const std::shared_ptr<Stimulus>& other) { return other->collecting; });
            if (!busy) {
                // Set before the work is posted, so the next frame does not start the same
                // collection again.
                stimulus->collecting = true;
                collect(stimulus);
            }
        }
        // The mark stays even if the gaze returns; it is cleared only once the tracker has
        // answered.
        if (stimulus->collecting && stimulus->gazeProgress < kLookedAwayBelow) {
            stimulus->lookedAwayWhenCollecting = true;
        }
    }
}

void Calibration2View::gazePointUpdated(std::int64_t timestamp, bool valid, float x, float y) {
    // Takes the same path as the device's samples, with its time stamping and its hop to the GUI
    // thread.
    gazeDelegate_->gazePointUpdated(timestamp, valid, x, y);
}

void Calibration2View::gazeArrived(bool valid, double x, double y, double now) {
    if (!valid) {
        return;
    }
    for (const std::shared_ptr<Stimulus>& stimulus : stimuli_) {
        if (stimulus->currentState == Stimulus::State::animating) {
            stimulus->gazed(x, y, now);
        }
    }
}

void Calibration2View::showStimulus(Stimulus& stimulus, double now) {
    if (stimulus.currentState != Stimulus::State::hidden) {
        // Logged only; the target is shown from the start all the same.
        appLog("State error: calling show when stimulus not hidden");
    }
    stimulus.displayedAt = now;
    // Each target sets out from the middle of the display, whatever its own position.
    stimulus.currentX = 0.5;
    stimulus.currentY = 0.5;
    stimulus.currentState = Stimulus::State::moving;
}

void Calibration2View::collect(const std::shared_ptr<Stimulus>& stimulus) {
    // The closure shares ownership of the device and the stimulus, so both last until the tracker
    // answers, but holds the view weakly. The coordinates are copied here because the stimulus's
    // fields may be read on the GUI thread only.
    irvos::dispatch::global_queue().async([device = device_, link = std::weak_ptr<Link>(link_), stimulus,
                                           x = static_cast<float>(stimulus->targetX),
                                           y = static_cast<float>(stimulus->targetY)] {
        const irvos_error_t result = device->calibrationCollectData2d(x, y);
        irvos::dispatch::main_queue().async([link, stimulus, result] {
            if (const auto alive = link.lock()) {
                alive->view->collected(stimulus, result);
            }
        });
    });
}

bool Calibration2View::current(const std::shared_ptr<Stimulus>& stimulus) const {
    // Compares pointers, not positions: a new run has a target at the same place, but it is a
    // different object.
    return std::find(stimuli_.begin(), stimuli_.end(), stimulus) != stimuli_.end();
}

void Calibration2View::collected(const std::shared_ptr<Stimulus>& stimulus, irvos_error_t result) {
    if (!current(stimulus)) {
        return;  // a collection of an earlier run
    }
    switch (result) {
        // Goes on to the resets at the end. If the gaze progress is still above 0.7, the next
        // update() collects again.
        case IRVOS_ERROR_OPERATION_FAILED:
            // Not reported: the target stays and is collected again.
            break;
        case IRVOS_ERROR_NO_ERROR:
            if (stimulus->lookedAwayWhenCollecting) {
                // The data may not show the target: remove it on the tracker, then the target
                // may be collected again. It stays collecting until the tracker has answered.
                irvos::dispatch::global_queue().async([device = device_, link = std::weak_ptr<Link>(link_), stimulus,
                                                       x = static_cast<float>(stimulus->targetX),
                                                       y = static_cast<float>(stimulus->targetY)] {
                    device->calibrationDiscardData2d(x, y);
                    irvos::dispatch::main_queue().async([link, stimulus] {
                        if (const auto alive = link.lock()) {
                            alive->view->discarded(stimulus);
                        }
                    });
                });
                // Skips the resets below. As the target still counts as collecting, update()
                // starts no other collection until discarded() has run.
                return;
            }
            appLog("Successfully calibrated " + point(*stimulus));
            stimulus->currentState = Stimulus::State::exploding;
            stimulus->explosionStarted = clock_.now();
            break;
        default:
            connectionLost();
            return;
    }
    stimulus->lookedAwayWhenCollecting = false;
    stimulus->collecting = false;
}

void Calibration2View::discarded(const std::shared_ptr<Stimulus>& stimulus) {
    appLog("Deleted failed collection for " + point(*stimulus));
    stimulus->lookedAwayWhenCollecting = false;
    stimulus->collecting = false;
}

// Called each time a burst ends, so it mostly returns early: in a wave of three, the first two
// calls find a target still visible and the third goes on.
void Calibration2View::advanceWave() {
    const int wave = currentWave_;
    if (wave < 0 || wave > 2 || !device_) {
        return;
    }
    for (const int index : stimuliOfWave(wave)) {
        if (stimuli_[index]->currentState != Stimulus::State::hidden) {
            return;
        }
    }
    // Throws before currentWave_ changes or the run is ended, so the caller chooses the ending.
    if (const irvos_error_t result = device_->calibrationComputeAndApply(); result != IRVOS_ERROR_NO_ERROR) {
        throw VeyraError::from(result);
    }
    // With countWaves_ 1 the run is over after wave 0; with 2, wave 0 goes on and wave 1 ends it;
    // with 3 or more, wave 2 ends it, being the last there is.
    const bool over = wave == 2 || (wave == 1 && countWaves_ <= 2) || (wave == 0 && countWaves_ < 2);
    if (over) {
        device_->calibrationStop();
        appLog("Calibration finished");
        // Must be the last step, since the handler may already have started another run.
        endRun(true);
        return;
    }
    currentWave_ = wave + 1;
    // One time for the whole wave, so its targets set out together.
    const double now = clock_.now();
    for (const int index : stimuliOfWave(currentWave_)) {
        showStimulus(*stimuli_[index], now);
    }
}

void Calibration2View::failCalibration() {
    if (!device_) {
        return;
    }
    // A failure here is only logged; the calibration is still stopped and the handler still
    // called.
    if (const irvos_error_t result = device_->calibrationClear(); result != IRVOS_ERROR_NO_ERROR) {
        appLog("Error cleaning calibration: " + std::to_string(result));
    }
    device_->calibrationStop();
    appLog("Calibration failed");
    endRun(false);
}

void Calibration2View::endRun(bool success) {
    if (gazeRegistered_) {
        device_->unregisterGazePointDelegate(gazeDelegate_);
        gazeRegistered_ = false;
    }
    unhideMouseCursor();
    // Once per run.
    if (auto handler = std::exchange(completionHandler_, nullptr)) {
        // The member was emptied before this call, so a handler that starts a new run can set its
        // own without losing it.
        handler(success);
    }
}

void Calibration2View::connectionLost() {
    completionHandler_ = nullptr;  // the application ends; the run reports nothing
    showConnectionLostAlert();
}

void Calibration2View::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!painter.isActive()) {
        return;  // nothing to draw on: no transition either
    }
    draw(painter);
}

// Works in two passes, bursts before targets, so fragments lie beneath the visible targets. All
// state changes use the one time read at the top.
void Calibration2View::draw(QPainter& painter) {
    const double now = clock_.now();
    const double width = this->width();
    const double height = this->height();
    painter.save();
    painter.fillRect(rect(), Palette::calibrationBackgroundColor());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // A handler or a wave may change the run: work on this frame's stimuli.
    const std::vector<std::shared_ptr<Stimulus>> stimuli = stimuli_;
    for (const std::shared_ptr<Stimulus>& stimulus : stimuli) {
        if (stimulus->currentState != Stimulus::State::exploding || !stimulus->explosionStarted ||
            !(now - *stimulus->explosionStarted > stimulus->explosionTime)) {
            continue;
        }
        // The fragments appear once explosionTime has passed, and d then runs from 0 to 1 in half
        // a second: 0.25 s later it is 0.5.
        const double d = 2.0 * (now - *stimulus->explosionStarted - stimulus->explosionTime);
        if (d >= 1.0) {
            // Hidden before advanceWave() is called, which would otherwise find this target still
            // visible and return.
            stimulus->currentState = Stimulus::State::hidden;
            try {
                advanceWave();
            } catch (const VeyraError& error) {
                // A failed computation ends the run as unsuccessful; other errors are taken as a
                // lost connection. That alert is queued, not blocking, because this code runs
                // inside a paint event.
                if (error.value() == VeyraError::operationFailed) {
                    failCalibration();
                } else {
                    showConnectionLostAlertAsync();
                }
                // Balances the save at the top, and the rest of the frame is left out.
                painter.restore();
                return;
            }
            continue;
        }
        painter.setBrush(colourOf({1.0, 0.8, 0.8, 0.99 - d}));
        // Fast at first, then slow: at d = 0.1 the fragments have covered half their way, at d =
        // 0.5 about 97 percent.
        const double spread = 1.0 - std::pow(2.0, -10.0 * d);  // exponential ease-out
        for (const Fragment& fragment : fragments_) {
            const QPointF centre((stimulus->targetX + fragment.x * spread) * width,
                                 (stimulus->targetY + fragment.y * spread) * height);
            painter.drawEllipse(centre, fragment.diameter / 2.0, fragment.diameter / 2.0);
        }
    }

    for (const std::shared_ptr<Stimulus>& stimulus : stimuli) {
        if (stimulus->currentState == Stimulus::State::hidden) {
            continue;
        }
        // Comes before the test for visibility, so a target that is still transparent moves on as
        // well.
        stimulus->update(now);
        if (stimulus->currentColor.alpha <= 0.0) {
            continue;  // invisible
        }
        painter.save();
        painter.setBrush(colourOf(stimulus->currentColor));
        // Moving the origin to the target first makes the rotation turn the ellipse about its own
        // centre. rot is in radians: a quarter turn, pi / 2, becomes -90 degrees.
        painter.translate(stimulus->currentX * width, stimulus->currentY * height);
        // Counter-clockwise on the screen: Qt's angles turn clockwise with y downwards.
        painter.rotate(-stimulus->rot * 180.0 / std::numbers::pi);
        painter.drawEllipse(QPointF(0, 0), stimulus->currentWidth / 2.0, stimulus->currentHeight / 2.0);
        painter.restore();
    }
    painter.restore();
}

}  // namespace irvos::config
