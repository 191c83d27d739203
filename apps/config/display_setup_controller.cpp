/*
 * Lets the user choose a display and mark the tracker's ends on it, then stores the measured area
 * and sends it to the tracker. The first view() reads the tracker's data and selects a display, so
 * it must come before run(), which restores the markers and takes the completion handler. accept()
 * measures on the GUI thread, writes the row on the global queue and comes back through the main
 * queue to displayStored(), which continues the flow. These steps share selectedDisplay_, which
 * accepted_ freezes once the choice is made.
 */
#include "apps/config/display_setup_controller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "apps/config/alerts.h"
#include "apps/config/app_log.h"
#include "apps/config/dark_theme_button.h"
#include "apps/config/palette.h"
#include "apps/config/termination.h"
#include "platform/dispatch/queue.h"
#include "src/api/irvos_capabilities.h"

namespace irvos::config {
namespace {

constexpr int kAdjustmentViewHeight = 260;

class VeyraDisplaySetupDevice : public DisplaySetupDevice {
public:
    explicit VeyraDisplaySetupDevice(std::shared_ptr<VeyraDevice> device) : device_(std::move(device)) {}
    const VeyraDeviceInfo& info() const override { return device_->info(); }
    irvos_error_t displayAreaWritable(bool* writable) override {
        irvos_supported_t supported = 0;
        const irvos_error_t result =
            irvos_capability_supported(device_->context(), IRVOS_CAPABILITY_DISPLAY_AREA_WRITABLE, &supported);
        *writable = supported == 1;
        // *writable is assigned whether or not the call succeeded, so the caller has to look at
        // this code before using it.
        return result;
    }
    irvos_error_t geometryMounting(irvos_geometry_mounting_t* mounting) override {
        return irvos_get_geometry_mounting(device_->context(), mounting);
    }
    void setDisplayArea(float width, float height, float offsetX) override {
        device_->setDisplayArea(width, height, offsetX);
    }

private:
    std::shared_ptr<VeyraDevice> device_;
};

}  // namespace

std::shared_ptr<DisplaySetupDevice> displaySetupDeviceOf(std::shared_ptr<VeyraDevice> device) {
    return std::make_shared<VeyraDisplaySetupDevice>(std::move(device));
}

// Keys pressed on the view accept or are dropped.
class DisplaySetupController::KeyWatch : public QObject {
public:
    // Holds a plain reference to the controller. The filter is a child of the view, which the
    // controller's destructor deletes, so it does not outlive the controller.
    KeyWatch(DisplaySetupController& controller, QObject* parent) : QObject(parent), controller_(controller) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            controller_.keyDown(static_cast<QKeyEvent*>(event)->key());
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    DisplaySetupController& controller_;
};

DisplaySetupController::DisplaySetupController(std::shared_ptr<DisplaySetupDevice> device,
                                               const DisplayManager& displayManager,
                                               std::shared_ptr<PersistenceManager> persistence, WindowProtocol& window,
                                               irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock,
                                               const irvos::qt::Screens* screens)
    : persistenceManager_(std::move(persistence)),
      device_(std::move(device)),
      window_(window),
      self_(std::make_shared<DisplaySetupController*>(this)) {
    // Comes first because the adjustment view is added to the layout that loadView creates.
    loadView(clock, frameClock);
    adjustmentView_ = new TrackerEdgeAdjustmentView(screens);
    adjustmentView_->setFixedHeight(kAdjustmentViewHeight);
    // Hidden (a tracker without a display area), it keeps the display's width: its markers
    // then still measure from the display's left edge.
    QSizePolicy policy = adjustmentView_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    adjustmentView_->setSizePolicy(policy);
    static_cast<QVBoxLayout*>(view_->layout())->addWidget(adjustmentView_);
    // The displays are listed once, here. Selection, sorting and the move buttons all work on this
    // list, so a display connected later does not appear in it.
    displays_ = displayManager.listDisplays();
}

DisplaySetupController::~DisplaySetupController() { delete view_.data(); }

void DisplaySetupController::loadView(irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock) {
    view_ = new QWidget;
    view_->setAutoFillBackground(true);
    QPalette colours = view_->palette();
    colours.setColor(QPalette::Window, Palette::backgroundColor());
    colours.setColor(QPalette::WindowText, Palette::whitishColor());
    view_->setPalette(colours);
    view_->setFocusPolicy(Qt::StrongFocus);

    auto* title = new QLabel("Drag the two markers to the ends of the eye tracker.");
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    QFont font = title->font();
    font.setPixelSize(20);
    title->setFont(font);
    hint_ = new QLabel(kMoveHint);
    hint_->setAlignment(Qt::AlignCenter);

    auto makeButton = [&](const QString& text, void (DisplaySetupController::*action)()) {
        auto* button = new DarkThemeButton(text, nullptr, clock, &frameClock);
        button->setFocusPolicy(Qt::NoFocus);  // keys stay with the step
        QObject::connect(button, &QPushButton::clicked, view_, [this, action] { (this->*action)(); });
        return button;
    };
    moveLeftButton_ = makeButton("Move left", &DisplaySetupController::moveSelectionLeft);
    closeButton_ = makeButton("Done", &DisplaySetupController::accept);
    moveRightButton_ = makeButton("Move right", &DisplaySetupController::moveSelectionRight);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(moveLeftButton_);
    buttons->addSpacing(24);
    buttons->addWidget(closeButton_);
    buttons->addSpacing(24);
    buttons->addWidget(moveRightButton_);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(view_);
    layout->setContentsMargins(0, 0, 0, 0);  // the adjustment view spans the whole width
    layout->addStretch();
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(hint_);
    layout->addSpacing(24);
    layout->addLayout(buttons);
    layout->addStretch();
    view_->installEventFilter(new KeyWatch(*this, view_));
}

QWidget* DisplaySetupController::view() {
    if (!loaded_) {
        // Set before loading, so that a call of view() made while viewDidLoad runs returns the
        // view and does not load a second time.
        loaded_ = true;
        viewDidLoad();
    }
    return view_;
}

QAbstractButton* DisplaySetupController::closeButton() const { return closeButton_; }
QAbstractButton* DisplaySetupController::moveLeftButton() const { return moveLeftButton_; }
QAbstractButton* DisplaySetupController::moveRightButton() const { return moveRightButton_; }
QString DisplaySetupController::hint() const { return hint_->text(); }

// Reads the tracker first and then selects a display. The mounting is asked for only when the
// display area is writable; otherwise it stays all zero, which later makes accept() skip its width
// correction. If either query fails, the method returns before a specification or a display is
// set.
void DisplaySetupController::viewDidLoad() {
    bool writable = false;
    if (device_->displayAreaWritable(&writable) != IRVOS_ERROR_NO_ERROR) {
        showConnectionLostAlert();
        return;
    }
    irvos_geometry_mounting_t mounting{};
    if (writable && device_->geometryMounting(&mounting) != IRVOS_ERROR_NO_ERROR) {
        showConnectionLostAlert();
        return;
    }
    deviceSpecification_ = DeviceSpecification{device_->info(), mounting, writable};
    adjustmentView_->deviceSpecification = deviceSpecification_;
    if (!writable) {
        adjustmentView_->hide();
    }

    if (const auto stored = persistenceManager_->getSelectedDisplayFor(serialNumber())) {
        // The stored id stays the active one even when its display is not in the list and the
        // primary display is selected instead; accept() then replaces it.
        activeDisplayId_ = stored->id();
        const auto found = std::find_if(displays_.begin(), displays_.end(),
                                        [&](const DisplayInfo& display) { return display.id == stored->id(); });
        if (found != displays_.end()) {
            selectedDisplay_ = *found;
            showSelectedDisplay();
        }
    }
    if (!selectedDisplay_) {
        const auto primary =
            std::find_if(displays_.begin(), displays_.end(), [](const DisplayInfo& display) { return display.primary; });
        if (primary != displays_.end()) {
            selectedDisplay_ = *primary;
            showSelectedDisplay();
        }
        // Keeps setupAdjustmentView from restoring markers: no stored area belongs to the display
        // selected here, and one measured on another display would put them in the wrong place.
        needsAdjustmentViewSetup_ = false;
    }
}

void DisplaySetupController::run(std::function<void()> completionHandler) {
    if (!selectedDisplay_) {
        // Without a listed display nothing could be chosen, and the step could never end.
        showFatalAlert(kNoDisplay);
        return;
    }
    completionHandler_ = std::move(completionHandler);
    setupAdjustmentView();
    // The key filter sits on the view, so Space and Return reach the step only while the view has
    // the focus.
    view_->setFocus();
}

void DisplaySetupController::setupAdjustmentView() {
    if (needsAdjustmentViewSetup_ && deviceSpecification_ && deviceSpecification_->displayAreaWritable &&
        selectedDisplay_) {
        const auto area = persistenceManager_->getSelectedDisplayFor(serialNumber());
        const double displayWidth = selectedDisplay_->bounds.width;
        // A stored width of 0 (or a display without a width) gives no scale to restore with.
        if (area && area->width() > 0 && displayWidth > 0) {
            // Turns the stored millimetres back into points, the reverse of accept(). With a
            // display 1920 points wide, a stored width of 480, a tracker width of 200 and an
            // offset of 10, ppm is 4 and half is 400, so the left marker goes to 960 - 400 + 40 =
            // 600.
            const double w = deviceSpecification_->geometryMounting.width_mm;
            const double ppm = displayWidth / static_cast<double>(area->width());
            const double half = static_cast<float>(w * 0.5f) * ppm;
            adjustmentView_->setLeftX(displayWidth * 0.5 - half + area->offsetX() * ppm);
            // Keeps the left marker at least 5 points from the edge, where it can still be seen
            // and dragged.
            if (adjustmentView_->leftX() < 5.0) {
                adjustmentView_->setLeftX(5.0);
            }
            if (adjustmentView_->leftX() > displayWidth) {
                adjustmentView_->setLeftX(displayWidth - half);
            }
            // One tracker width to the right of the left marker, 600 + 800 = 1400 in the example,
            // but at least 2 points inside the view. It reads leftX() again, so it must follow the
            // limits applied above.
            adjustmentView_->moveRightKnob(
                std::min(ppm * w + adjustmentView_->leftX(), adjustmentView_->width() - 2.0));
        }
    }
    // Runs in every case, with restored markers or without them.
    adjustmentView_->setup();
}

std::vector<DisplayInfo> DisplaySetupController::sortedDisplays() const {
    std::vector<DisplayInfo> sorted = displays_;
    // Orders the displays from left to right and, at the same x, from top to bottom. The sort is
    // stable, so displays at the same position keep their listed order and an index means the same
    // display on each call.
    std::stable_sort(sorted.begin(), sorted.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
        if (a.bounds.x != b.bounds.x) {
            return a.bounds.x < b.bounds.x;
        }
        return a.bounds.y < b.bounds.y;
    });
    return sorted;
}

std::optional<std::size_t> DisplaySetupController::selectedIndex(const std::vector<DisplayInfo>& sorted) const {
    if (!selectedDisplay_) {
        return std::nullopt;
    }
    // Compares whole DisplayInfo values and not just ids, so the selection has to be an unchanged
    // copy of a listed entry.
    const auto found = std::find(sorted.begin(), sorted.end(), *selectedDisplay_);
    if (found == sorted.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - sorted.begin());
}

void DisplaySetupController::updateMoveButtons() {
    const std::vector<DisplayInfo> sorted = sortedDisplays();
    if (const auto index = selectedIndex(sorted)) {
        // Hides the button that would lead past an end of the row. With a single display the index
        // is 0 and the size 1, so both are hidden.
        moveLeftButton_->setHidden(*index == 0);
        moveRightButton_->setHidden(*index + 1 == sorted.size());
    }
}

void DisplaySetupController::showSelectedDisplay() {
    updateMoveButtons();
    window_.moveToDisplay(*selectedDisplay_);
}

void DisplaySetupController::moveSelectionLeft() { moveSelection(-1); }

void DisplaySetupController::moveSelectionRight() { moveSelection(1); }

void DisplaySetupController::moveSelection(int step) {
    // From the accept on, the accepted display is the one stored for the tracker and the one
    // the calibration is filed under: the selection stays.
    if (accepted_) {
        return;
    }
    const std::vector<DisplayInfo> sorted = sortedDisplays();
    const auto index = selectedIndex(sorted);
    // The index is unsigned, so the left end has to be ruled out before 1 is subtracted below; at
    // index 0 the result would wrap round to a huge number.
    if (!index || (step < 0 && *index == 0) || (step > 0 && *index + 1 >= sorted.size())) {
        return;
    }
    selectedDisplay_ = sorted[step < 0 ? *index - 1 : *index + 1];
    showSelectedDisplay();
    // Marker positions are in points of the display they were set on, so they start afresh with
    // the new display's width.
    adjustmentView_->setInitialXValues(selectedDisplay_->bounds.width);
}

void DisplaySetupController::accept() {
    if (accepted_ || !selectedDisplay_ || !completionHandler_) {
        return;
    }
    // The tests below are written as !(x > 0) because that is also true for NaN, which x <= 0
    // would let through.
    const double displayWidth = selectedDisplay_->bounds.width;  // W, points
    const double physicalWidth = selectedDisplay_->size.width;   // Sw, millimetres
    const double physicalHeight = selectedDisplay_->size.height;
    // Without both widths nothing can be measured: the user picks another display.
    if (!(displayWidth > 0) || !(physicalWidth > 0) || !std::isfinite(displayWidth) ||
        !std::isfinite(physicalWidth) || !std::isfinite(physicalHeight)) {
        // Returns before accepted_ is set, so the user can still move to another display and
        // accept there.
        showAlert(kUnknownDisplaySize);
        return;
    }
    // From here on a second press or a repeated key returns at the top of this method, so the row
    // is queued once. Nothing in this class's methods clears the flag again.
    accepted_ = true;
    activeDisplayId_ = selectedDisplay_->id;
    // The database may keep the answer for a while: the user sees that the choice was taken.
    moveLeftButton_->setEnabled(false);
    closeButton_->setEnabled(false);
    moveRightButton_->setEnabled(false);
    hint_->setText(kStoringDisplay);

    const double left = adjustmentView_->leftX();
    const double right = adjustmentView_->rightX();
    const double k = physicalWidth / displayWidth;  // millimetres per point
    // The distance between the markers in millimetres, by the display's reported size. With 400 mm
    // over 1600 points, k is 0.25, and markers at 500 and 1300 measure 200 mm. For a tracker 250
    // mm wide that is 50 off, over the limit of 20, so the ratio is 0.8 and the display's width is
    // corrected to 400 / 0.8 = 500 mm.
    const float measured = static_cast<float>((right - left) * k);
    float width = static_cast<float>(physicalWidth);
    float height = static_cast<float>(physicalHeight);
    const float trackerWidth = deviceSpecification_ ? deviceSpecification_->geometryMounting.width_mm : 0.0f;
    // A tracker without a width, or markers on one spot, give no ratio to correct by.
    if (trackerWidth != 0 && std::fabs(measured - trackerWidth) > 20.0f) {
        std::cout << "There is a significant difference between measured and actual eye tracker width" << std::endl;
        const float ratio = measured / trackerWidth;
        // Markers on one spot give 0 and swapped ones a negative ratio; the reported size is then
        // kept, as dividing would give an infinite or negative one.
        if (ratio > 0 && std::isfinite(ratio)) {
            width = width / ratio;
            height = height / ratio;
        }
    }
    // How far the middle between the markers lies from the display's middle, positive to the
    // right. In the example the middle is at 900 and the display's at 800, so 100 points become 25
    // mm.
    const float offsetX = static_cast<float>(((left + (right - left) * 0.5) - displayWidth * 0.5) * k);

    // The database may be busy for seconds (another program writing): the row is stored on
    // the global queue, and the step goes on when the answer is back on the GUI thread.
    storing_ = true;
    // The task captures copies and a share of the persistence manager but not the controller,
    // which may be destroyed while the write is waiting.
    irvos::dispatch::global_queue().async([persistence = persistenceManager_, serial = serialNumber(),
                                           displayId = selectedDisplay_->id, area = Measured{width, height, offsetX},
                                           weak = std::weak_ptr<DisplaySetupController*>(self_)] {
        // The casts cut off the fraction, so a height of 281.25 is stored as 281, while the
        // tracker is later given the uncut values. Only a result above 0 counts as stored.
        const bool stored = persistence->setSelectedDisplayForTracker(serial, displayId,
                                                                      static_cast<std::int64_t>(area.width),
                                                                      static_cast<std::int64_t>(area.height),
                                                                      area.offsetX) > 0;
        irvos::dispatch::main_queue().async([weak, stored, area] {
            // Locking keeps the small pointer object alive, not the controller. It is enough
            // because the check and the call run in one go on the GUI thread, where the view and
            // its controller are used.
            if (const auto self = weak.lock()) {
                (*self)->displayStored(stored, area);
            }
        });
    });
}

void DisplaySetupController::displayStored(bool stored, Measured area) {
    // Cleared before the checks below, so that it no longer reports a pending write on any of the
    // paths out of here.
    storing_ = false;
    if (terminationRequested()) {
        return;
    }
    if (!stored) {
        // The tracker keeps its area, so tracker and database still agree.
        showFatalAlert(kDisplayNotStored);
        return;
    }
    // A tracker without a writable area is skipped and the flow still goes on, with the display
    // stored in the database alone.
    if (deviceSpecification_ && deviceSpecification_->displayAreaWritable) {
        try {
            device_->setDisplayArea(area.width, area.height, area.offsetX);
        } catch (const VeyraError& error) {
            appLog(std::string("Setting display area failed with error ") + error.what());
            // The application ends: the flow must not go on with a tracker that has no area.
            showFatalAlert("Unable to set display area. Click Ok to close");
            return;
        }
    }
    // Reached only when the row is stored and the tracker, if it takes an area, has accepted it.
    // The failing paths above return without calling the handler, so the flow stops at this step.
    completionHandler_();
}

void DisplaySetupController::keyDown(int key) {
    // Return is the main key and Enter the one on the keypad. Presses before run() do nothing,
    // since accept() needs the completion handler.
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        accept();
    }
}

}  // namespace irvos::config
