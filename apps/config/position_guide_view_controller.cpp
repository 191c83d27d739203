/*
 * Shows the user's eye positions live and ends the step on a timeout, a key press or the button.
 * Each sample passes through two Forwarders, which stamp it and post it to the main queue; there
 * one copy feeds the EyeView and the other drives the timer in eyePositionArrived. The ways of
 * ending meet in finish, where completed_ limits the handler to one call per run. run registers
 * the forwarders and starts the redraws, and viewDidDisappear stops both.
 */
#include "apps/config/position_guide_view_controller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

#include "apps/config/alerts.h"
#include "apps/config/dark_theme_button.h"
#include "apps/config/palette.h"
#include "platform/dispatch/queue.h"

namespace irvos::config {
namespace {

constexpr char kCouldNotGetData[] = "Could not get data from device";

}  // namespace

// Posted work holds the link weakly; the controller empties it when it goes.
struct PositionGuideViewController::Link {
    // Dereferenced only in work on the main queue; the clock below is the part used on the
    // device's callback queue.
    PositionGuideViewController* controller;
    irvos::qt::Clock& clock;
};

// A delegate registered on the device (its callback queue) for the eye view or the controller:
// stamps each sample with its arrival time and hands it to the GUI thread.
class PositionGuideViewController::Forwarder : public EyePositionNormalizedDelegate {
public:
    // toEyeView picks the receiver, so one class serves as two separately registered delegates.
    Forwarder(std::weak_ptr<Link> link, bool toEyeView) : link_(std::move(link)), toEyeView_(toEyeView) {}
    void eyePositionNormalizedUpdated(const VeyraEye& left, const VeyraEye& right, std::int64_t timestamp) override {
        const auto alive = link_.lock();
        if (!alive) {
            return;
        }
        // Read before posting, so that a busy main queue does not distort the time measured
        // between samples.
        const double now = alive->clock.now();
        // Captures copies of the link, the eyes and the flag instead of this, so the queued work
        // does not need the Forwarder to exist any more.
        irvos::dispatch::main_queue().async([link = link_, toEyeView = toEyeView_, left, right, timestamp, now] {
            const auto target = link.lock();
            if (!target) {
                return;
            }
            // The timer gets only the arrival time and the eye view only the device's timestamp,
            // so the two time bases are not mixed.
            if (!toEyeView) {
                target->controller->eyePositionArrived(left, right, now);
            } else if (EyeView* eyeView = target->controller->eyeView()) {
                eyeView->eyePositionNormalizedUpdated(left, right, timestamp);
            }
        });
    }

private:
    std::weak_ptr<Link> link_;
    bool toEyeView_;
};

// Keys pressed on the view end the step; hiding the view stops its input.
class PositionGuideViewController::ViewWatch : public QObject {
public:
    ViewWatch(PositionGuideViewController& controller, QObject* parent) : QObject(parent), controller_(controller) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            controller_.keyDown();
        } else if (event->type() == QEvent::Hide) {
            controller_.viewDidDisappear();
        }
        // The base class returns false, so the view still handles the event itself. Key
        // auto-repeat can bring further presses here; finish ignores them.
        return QObject::eventFilter(watched, event);
    }

private:
    PositionGuideViewController& controller_;
};

PositionGuideViewController::PositionGuideViewController(std::shared_ptr<CalibrationDevice> device,
                                                         irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock)
    : frameClock_(frameClock),
      device_(std::move(device)),
      link_(std::make_shared<Link>(Link{this, clock})),
      eyeViewDelegate_(std::make_shared<Forwarder>(link_, true)),
      controllerDelegate_(std::make_shared<Forwarder>(link_, false)) {
    loadView(clock, frameClock);
}

PositionGuideViewController::~PositionGuideViewController() {
    link_.reset();
    // Unregisters while the members still exist. A Hide event during the delete below finds
    // registered_ false and does not unregister again.
    viewDidDisappear();
    delete view_.data();
}

void PositionGuideViewController::loadView(irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock) {
    view_ = new QWidget;
    view_->setAutoFillBackground(true);
    QPalette colours = view_->palette();
    colours.setColor(QPalette::Window, Qt::black);
    colours.setColor(QPalette::WindowText, Palette::whitishColor());
    view_->setPalette(colours);
    // Lets the view take the keyboard back by Tab or a click after the button has had it, so that
    // key presses reach the filter again.
    view_->setFocusPolicy(Qt::StrongFocus);

    instructionLabel_ = new QLabel("Move until both eyes are in the middle of the screen and look their normal size.");
    instructionLabel_->setAlignment(Qt::AlignCenter);
    instructionLabel_->setWordWrap(true);
    QFont font = instructionLabel_->font();
    font.setPixelSize(20);
    instructionLabel_->setFont(font);
    eyeView_ = new EyeView;
    acceptButton_ = new DarkThemeButton("Continue", nullptr, clock, &frameClock);
    QObject::connect(acceptButton_, &QPushButton::clicked, view_, [this] { accepted(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(acceptButton_);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(view_);
    layout->addWidget(instructionLabel_);
    layout->addWidget(eyeView_, 1);
    layout->addLayout(buttons);
    // Owned by the view, so the watch and its reference to this controller go when the view does.
    view_->installEventFilter(new ViewWatch(*this, view_));
}

QWidget* PositionGuideViewController::view() { return view_; }

QAbstractButton* PositionGuideViewController::acceptButton() const { return acceptButton_; }

void PositionGuideViewController::run(std::function<void()> completionHandler) {
    firstValidEyePositionNormalized_.reset();
    invalidSamples_ = 0;
    completed_ = false;
    completionHandler_ = std::move(completionHandler);
    displayLink_ = frameClock_.subscribe([this] { update(); });
    // Still true when run is called again without a hide in between; the delegates then stay
    // registered and are not added twice.
    if (!registered_) {
        // Both refusals return with registered_ false, which makes viewDidDisappear skip the
        // unregistering, so each branch takes back its delegates itself.
        if (device_->registerEyePositionNormalizedDelegate(eyeViewDelegate_) != IRVOS_ERROR_NO_ERROR) {
            device_->unregisterEyePositionNormalizedDelegate(eyeViewDelegate_);
            showFatalAlert(kCouldNotGetData);
            return;
        }
        if (device_->registerEyePositionNormalizedDelegate(controllerDelegate_) != IRVOS_ERROR_NO_ERROR) {
            device_->unregisterEyePositionNormalizedDelegate(controllerDelegate_);
            device_->unregisterEyePositionNormalizedDelegate(eyeViewDelegate_);
            showFatalAlert(kCouldNotGetData);
            return;
        }
        registered_ = true;
    }
    view_->setFocus();
}

// Takes the same route as samples from the device, so the effect shows only once the main queue
// has run the posted work.
void PositionGuideViewController::eyePositionNormalizedUpdated(const VeyraEye& left, const VeyraEye& right,
                                                               std::int64_t timestamp) {
    eyeViewDelegate_->eyePositionNormalizedUpdated(left, right, timestamp);
    controllerDelegate_->eyePositionNormalizedUpdated(left, right, timestamp);
}

void PositionGuideViewController::eyePositionArrived(const VeyraEye& left, const VeyraEye& right, double now) {
    // One eye is enough for a valid sample. Samples without eyes are counted in total, not in a
    // row: a valid one does not clear the count, and the 61st clears both the count and the start
    // time.
    if (!left && !right) {
        if (++invalidSamples_ > kInvalidSamplesBeforeReset) {
            invalidSamples_ = 0;
            firstValidEyePositionNormalized_.reset();
        }
        return;
    }
    if (!firstValidEyePositionNormalized_) {
        firstValidEyePositionNormalized_ = now;
        return;
    }
    // Tested only when a sample with an eye arrives, and strictly: with the first eye at 10.0 s, a
    // sample at 15.0 s does not end the step but one at 15.1 s does.
    if (now - *firstValidEyePositionNormalized_ > autoContinueDelayTime_) {
        finish();
    }
}

void PositionGuideViewController::update() {
    if (eyeView_) {
        eyeView_->update();
    }
}

void PositionGuideViewController::keyDown() { finish(); }

void PositionGuideViewController::accepted() { finish(); }

void PositionGuideViewController::finish() {
    if (completed_) {
        return;
    }
    // Set before the call, so that a key press or sample handled while the handler runs cannot
    // call it a second time.
    completed_ = true;
    if (completionHandler_) {
        completionHandler_();
    }
}

// Stops input without calling the completion handler: hiding the view is not an ending of the
// step. A repeated call finds registered_ false and leaves the device alone.
void PositionGuideViewController::viewDidDisappear() {
    displayLink_.cancel();
    if (registered_) {
        registered_ = false;
        device_->unregisterEyePositionNormalizedDelegate(eyeViewDelegate_);
        device_->unregisterEyePositionNormalizedDelegate(controllerDelegate_);
    }
}

}  // namespace irvos::config
