/*
 * Draws the user's gaze over nine fixed targets. The device reports points on its callback queue;
 * the forwarder posts the valid ones to the GUI thread, where they are scaled to the screen and
 * stored for painting. A frame clock subscription repaints the widget, independently of the
 * arrival of points. run() starts both the subscription and the device registration, and hiding
 * the view or destroying the controller ends both, so run() is needed again after a hide.
 */
#include "apps/config/test_eye_tracking.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <utility>

#include "apps/config/alerts.h"
#include "apps/config/dark_theme_button.h"
#include "apps/config/palette.h"
#include "apps/config/termination.h"
#include "platform/dispatch/queue.h"

namespace irvos::config {
namespace {

constexpr char kCouldNotGetData[] = "Could not get data from device";

// Target centres as fractions of the width (from the left) and height (from the bottom).
constexpr std::array<std::array<double, 2>, 9> kTargets{{{0.15, 0.2},
                                                         {0.15, 0.5},
                                                         {0.15, 0.8},
                                                         {0.5, 0.2},
                                                         {0.5, 0.5},
                                                         {0.5, 0.8},
                                                         {0.85, 0.2},
                                                         {0.85, 0.5},
                                                         {0.85, 0.8}}};

}  // namespace

TestEyeTracking::TestEyeTracking(QWidget* parent) : QWidget(parent) {}

void TestEyeTracking::addPoint(double x, double y) {
    // The index moves before the write, so after a call it names the newest point, and the next
    // slot is the one to be overwritten next.
    oldestPointIndex_ = (oldestPointIndex_ + 1) % kCapacity;
    points_[oldestPointIndex_] = {x, y, 1.0};
}

// Builds the target shapes for the current size, so that painting a frame only has to draw stored
// paths. At a height of 1000 the rings are 150 across and the dots 8, and a target at 0.2 from the
// bottom has its centre at y = 800.
void TestEyeTracking::setupLayers() {
    const double w = width();
    const double h = height();
    QPainterPath rings;
    QPainterPath dots;
    const double ring = 0.15 * h;
    const double dot = 0.008 * h;
    for (const auto& [fx, fy] : kTargets) {
        const double cx = fx * w;
        const double cy = h - fy * h;  // Qt's y runs downward
        rings.addEllipse(QRectF(cx - ring / 2, cy - ring / 2, ring, ring));
        dots.addEllipse(QRectF(cx - dot / 2, cy - dot / 2, dot, dot));
    }
    ringPath_ = rings;
    dotPath_ = dots;
    ++layerBuilds_;
}

void TestEyeTracking::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    setupLayers();
}

void TestEyeTracking::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Back to front: the gaze dot, the target dots, the rings.
    const double d = 0.1 * height();
    for (const PointWithOpacity& point : points_) {
        if (point.alpha > 0.01) {
            QColor colour = Palette::accentPressedColor();
            colour.setAlphaF(static_cast<float>(point.alpha));
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            // Stored points count y from the bottom, unlike Qt: at a height of 1000, a point with
            // y = 800 is centred 200 below the top edge.
            painter.drawEllipse(QRectF(point.x - d / 2, height() - point.y - d / 2, d, d));
        }
    }
    painter.fillPath(dotPath_, Palette::fromNetHex(0xFFFFFF));
    QPen pen(Palette::fromNetHex(0xFFFFFF));
    pen.setWidthF(2.0);
    pen.setCapStyle(Qt::FlatCap);
    pen.setDashPattern({1.0, 1.0});  // in line widths: 2 points drawn, 2 points gap
    painter.strokePath(ringPath_, pen);
}

// Posted work holds the link weakly; the controller empties it when it goes.
struct TestEyeTrackingController::Link {
    // Usable only while the link is locked on the GUI thread; the controller drops its strong
    // reference first when it is destroyed.
    TestEyeTrackingController* controller;
};

// The delegate registered on the device (its callback queue): hands valid points to the GUI thread.
class TestEyeTrackingController::Forwarder : public GazePointDelegate {
public:
    explicit Forwarder(std::weak_ptr<Link> link) : link_(std::move(link)) {}
    void gazePointUpdated(int64_t, bool valid, float x, float y) override {
        if (!valid) {
            return;
        }
        // Runs on the device's queue, so no widget is touched here. The block captures the weak
        // link instead of this, and so does not depend on the forwarder still existing when it
        // runs.
        irvos::dispatch::main_queue().async([link = link_, x, y] {
            if (const auto target = link.lock()) {
                target->controller->addGazePoint(x, y);
            }
        });
    }

private:
    std::weak_ptr<Link> link_;
};

class TestEyeTrackingController::ViewWatch : public QObject {
public:
    ViewWatch(TestEyeTrackingController& controller, QObject* parent) : QObject(parent), controller_(controller) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A stacked widget hides the page it leaves, so a change of tab also stops the gaze
        // updates. The event is only observed and goes on to the view.
        if (event->type() == QEvent::Hide) {
            controller_.viewDidDisappear();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TestEyeTrackingController& controller_;
};

// The delegate is built from link_, and members are initialised in declaration order, so link_
// must stay declared before delegate_.
TestEyeTrackingController::TestEyeTrackingController(std::shared_ptr<CalibrationDevice> device,
                                                     irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock)
    : frameClock_(frameClock),
      device_(std::move(device)),
      link_(std::make_shared<Link>(Link{this})),
      delegate_(std::make_shared<Forwarder>(link_)) {
    loadView(clock, frameClock);
}

TestEyeTrackingController::~TestEyeTrackingController() {
    // The link goes first, so that points already posted find no controller. The subscription and
    // registration end next, while the members they use still exist, and the view is deleted last.
    link_.reset();
    viewDidDisappear();
    delete view_.data();
}

void TestEyeTrackingController::loadView(irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock) {
    view_ = new QWidget;
    view_->setAutoFillBackground(true);
    QPalette colours = view_->palette();
    colours.setColor(QPalette::Window, Palette::backgroundColor());
    view_->setPalette(colours);

    // The targets cover the whole view, so that they and the gaze (mapped on the screen) agree.
    testEyeTracking_ = new TestEyeTracking;
    auto* layout = new QVBoxLayout(view_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(testEyeTracking_);

    closeButton_ = new DarkThemeButton("Close", nullptr, clock, &frameClock);
    recalibrateButton_ = new DarkThemeButton("Recalibrate", nullptr, clock, &frameClock);
    // With view_ as the context object, the connections end when the view is destroyed.
    QObject::connect(closeButton_, &QPushButton::clicked, view_, [this] { close(); });
    QObject::connect(recalibrateButton_, &QPushButton::clicked, view_, [this] { recalibrate(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(recalibrateButton_);
    buttons->addSpacing(24);
    buttons->addWidget(closeButton_);
    buttons->addStretch();
    // This layout belongs to the target widget itself, so the buttons lie over the targets and
    // take no height from them, which would shift the targets against the gaze.
    auto* overlay = new QVBoxLayout(testEyeTracking_);
    overlay->addStretch();
    overlay->addLayout(buttons);
    overlay->addSpacing(24);
    view_->installEventFilter(new ViewWatch(*this, view_));
}

QWidget* TestEyeTrackingController::view() { return view_; }
QAbstractButton* TestEyeTrackingController::closeButton() const { return closeButton_; }
QAbstractButton* TestEyeTrackingController::recalibrateButton() const { return recalibrateButton_; }

void TestEyeTrackingController::run(std::function<void(int)> recalibrateFunc) {
    recalibrateFunc_ = std::move(recalibrateFunc);
    // Cancelled when the view is hidden, hence renewed on each run, whereas the device
    // registration below is skipped while one is still in force.
    displayLink_ = frameClock_.subscribe([this] { update(); });
    if (!registered_) {
        // Registered until the view disappears, also when the device refused it.
        registered_ = true;
        if (device_->registerGazePointDelegate(delegate_) != IRVOS_ERROR_NO_ERROR) {
            showFatalAlert(kCouldNotGetData);
        }
    }
}

void TestEyeTrackingController::gazePointUpdated(std::int64_t timestamp, bool valid, float x, float y) {
    // Takes the same path as a point from the device: an invalid one is dropped, and a valid one
    // is only posted, so it is not yet stored when this returns.
    delegate_->gazePointUpdated(timestamp, valid, x, y);
}

void TestEyeTrackingController::addGazePoint(float x, float y) {
    if (!testEyeTracking_) {
        return;
    }
    // The native window handle is null until the top-level window has been created; points that
    // arrive before then are dropped.
    const QWindow* window = testEyeTracking_->window()->windowHandle();
    const QScreen* screen = window ? window->screen() : nullptr;
    if (!screen) {
        return;
    }
    const QRect frame = screen->geometry();
    const double width = frame.width();
    const double height = frame.height();
    // Turns y from a fraction measured from the top into points measured from the bottom, as
    // paintEvent() expects. On a 1920 by 1080 screen, (0.5, 0.25) becomes (960, 810). The widget
    // must fill the screen for the dot to land where the user looks.
    testEyeTracking_->addPoint(x * width, height - y * height);
}

void TestEyeTrackingController::update() {
    if (testEyeTracking_) {
        testEyeTracking_->update();
    }
}

void TestEyeTrackingController::close() {
    if (closeButton_) {
        // Quitting is queued by default, so the event loop can still deliver clicks after this
        // one.
        closeButton_->setEnabled(false);
    }
    terminateApplication();
}

void TestEyeTrackingController::recalibrate() {
    if (recalibrateFunc_) {
        // The argument is a wave count; three corresponds to waves 0 to 2, the ones for which
        // stimuliOfWave() has targets.
        recalibrateFunc_(3);
    }
}

// Can run more than once, from the hide event and again from the destructor; the flag makes sure
// that one registration is undone only once.
void TestEyeTrackingController::viewDidDisappear() {
    displayLink_.cancel();
    if (registered_) {
        registered_ = false;
        device_->unregisterGazePointDelegate(delegate_);
    }
}

}  // namespace irvos::config
