/*
 * Frames a calibration run with two fading texts. The instruction fades in and out, and only then
 * does the view start gaze input; on success the closing text does the same before the caller's
 * handler gets true, while a failure is reported at once. Two frame subscriptions drive this:
 * displayLink_ runs the view's collection step and repaint, labelFade_ the one current fade. The
 * view and its labels are held through guarded pointers, because frame callbacks can find them
 * gone.
 */
#include "apps/config/calibration2_view_controller.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "apps/config/palette.h"

namespace irvos::config {
namespace {

constexpr char kInstruction[] = "Look at each dot until it bursts.";
constexpr char kFinished[] = "Calibration complete.";

QLabel* makeLabel(const char* text, QWidget& parent) {
    auto* label = new QLabel(QString::fromUtf8(text), &parent);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(28);
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, Palette::whitishColor());
    label->setPalette(colours);
    // Stays hidden, and so takes no room in the layout, until fadeInThenOut() shows it.
    label->hide();
    return label;
}

}  // namespace

// Tells the controller when the view is hidden (another step's tab is shown).
class Calibration2ViewController::HideWatch : public QObject {
public:
    // A child of the view, so it goes with it; the controller deletes the view in its destructor
    // and so outlives this reference.
    HideWatch(Calibration2ViewController& controller, QObject* parent) : QObject(parent), controller_(controller) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide) {
            controller_.viewDidDisappear();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    Calibration2ViewController& controller_;
};

Calibration2ViewController::Calibration2ViewController(std::shared_ptr<CalibrationDevice> device,
                                                       irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock)
    : frameClock_(frameClock), device_(std::move(device)), clock_(clock) {
    loadView();
}

Calibration2ViewController::~Calibration2ViewController() {
    // Both subscriptions end before the view is deleted, so no frame callback runs into a
    // controller being destroyed. If the view is already gone, the delete gets null and does
    // nothing.
    displayLink_.cancel();
    labelFade_.cancel();
    delete calibrationView_.data();
}

void Calibration2ViewController::loadView() {
    calibrationView_ = new Calibration2View(clock_);
    calibrationView_->setFocusPolicy(Qt::StrongFocus);
    instructionLabel_ = makeLabel(kInstruction, *calibrationView_);
    calibrationFinishedLabel_ = makeLabel(kFinished, *calibrationView_);
    // The texts sit above the centre target, clear of the first wave's targets.
    auto* layout = new QVBoxLayout(calibrationView_);
    // Splits the free height 3 to 5: of 800 spare pixels, 300 lie above the text and 500 below.
    layout->addStretch(3);
    layout->addWidget(instructionLabel_);
    layout->addWidget(calibrationFinishedLabel_);
    layout->addStretch(5);
    hideWatch_ = new HideWatch(*this, calibrationView_);
    calibrationView_->installEventFilter(hideWatch_);
}

QWidget* Calibration2ViewController::view() { return calibrationView_; }

void Calibration2ViewController::runWithCountWaves(int countWaves, std::function<void(bool)> completionHandler) {
    // Subscribed anew for each run, since viewDidDisappear() cancels it.
    displayLink_ = frameClock_.subscribe([this] { update(); });
    // Must precede the instruction's fade, whose end calls start(), as start() needs the device
    // set here. The centre target is thus visible during the instruction, but no gaze counts yet.
    calibrationView_->run(device_, countWaves, [this, handler = std::move(completionHandler)](bool success) {
        if (!success) {
            handler(false);
            return;
        }
        fadeInThenOut(*calibrationFinishedLabel_, [handler] { handler(true); });
    });
    fadeInThenOut(*instructionLabel_, [view = calibrationView_] {
        if (view) {
            view->start();
        }
    });
    calibrationView_->setFocus();
}

void Calibration2ViewController::update() {
    if (calibrationView_) {
        calibrationView_->update();
        // The view's own update() hides QWidget's, hence the qualified name. Without this repaint
        // draw() would not run, and bursts and waves would never end.
        calibrationView_->QWidget::update();
    }
}

// Stops collections and requested repaints; a text's fade has its own subscription and continues.
void Calibration2ViewController::viewDidDisappear() { displayLink_.cancel(); }

void Calibration2ViewController::fadeInThenOut(QLabel& label, std::function<void()> continuation) {
    label.show();
    fade(label, 0.0, 1.0, kFadeInSeconds,
         [this, faded = QPointer<QLabel>(&label), continuation = std::move(continuation)] {
             // With the label gone the sequence ends here, and the continuation is not called.
             if (!faded) {
                 return;
             }
             fade(*faded, 1.0, 0.0, kFadeOutSeconds, [faded, continuation] {
                 if (faded) {
                     faded->hide();
                 }
                 continuation();
             });
         });
}

double Calibration2ViewController::textAlpha(const QLabel& label) {
    return label.palette().color(QPalette::WindowText).alphaF();
}

namespace {

// The texts fade by their colour: an opacity effect inside the view, which has one of its own
// for the window's fades, would not draw.
void setTextAlpha(QLabel& label, double alpha) {
    // Changes a copy of the palette, and of the text colour only the alpha.
    QPalette colours = label.palette();
    QColor text = colours.color(QPalette::WindowText);
    text.setAlphaF(static_cast<float>(alpha));
    colours.setColor(QPalette::WindowText, text);
    label.setPalette(colours);
}

}  // namespace

// There is one labelFade_ for both texts, so starting a fade replaces the one before.
void Calibration2ViewController::fade(QLabel& label, double from, double to, double duration,
                                      std::function<void()> continuation) {
    const double start = clock_.now();
    setTextAlpha(label, from);
    labelFade_ = frameClock_.subscribe([this, from, to, duration, start, faded = QPointer<QLabel>(&label),
                                        continuation = std::move(continuation)] {
        // Depends on elapsed time, not on the number of frames. The clamp makes a late frame land
        // exactly on the final value; halfway through a fade from 1 to 0 the alpha is 0.5.
        const double progress = std::clamp((clock_.now() - start) / duration, 0.0, 1.0);
        if (faded) {
            setTextAlpha(*faded, from + (to - from) * progress);
        }
        if (progress >= 1.0) {
            // Ends the subscription (and this closure's copy with it) only after the call.
            auto next = continuation;
            // Must come before next(), which may store the following fade in labelFade_;
            // cancelling afterwards would stop that one.
            labelFade_.cancel();
            next();
        }
    });
}

}  // namespace irvos::config
