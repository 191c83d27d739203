// The display-setup step: the user moves the full-screen window from display to display, drags
// the two markers of the adjustment view onto the ends of the tracker and accepts. Accepting
// measures the tracker's width and horizontal offset from the markers and the display's
// physical size, stores the display for the tracker and, when the tracker accepts one, writes
// the display area to it. GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/config/device_specification.h"
#include "apps/config/steps.h"
#include "apps/config/tracker_edge_adjustment_view.h"
#include "apps/config/window_protocol.h"
#include "apps/qt_support/clock.h"
#include "apps/qt_support/frame_clock.h"
#include "apps/qt_support/screens.h"
#include "common/display_manager.h"
#include "common/persistence_manager.h"
#include "kit/veyra.h"

class QAbstractButton;
class QLabel;

namespace irvos::config {

// What the step asks of the tracker; tests stand in for it. Results are irvos_error_t codes.
class DisplaySetupDevice {
public:
    virtual ~DisplaySetupDevice() = default;
    virtual const VeyraDeviceInfo& info() const = 0;
    virtual irvos_error_t displayAreaWritable(bool* writable) = 0;
    virtual irvos_error_t geometryMounting(irvos_geometry_mounting_t* mounting) = 0;
    // Millimetres; throws VeyraError.
    virtual void setDisplayArea(float width, float height, float offsetX) = 0;
};

// The tracker behind `device`.
std::shared_ptr<DisplaySetupDevice> displaySetupDeviceOf(std::shared_ptr<VeyraDevice> device);

class DisplaySetupController : public DisplaySetupStep {
public:
    // The display's size is unknown (no width in points or millimetres): it cannot be measured on.
    static constexpr char kUnknownDisplaySize[] = "The size of this display is unknown. Choose another display.";
    // No display is listed: there is nothing to choose, and the application ends.
    static constexpr char kNoDisplay[] = "No display was found. Connect a display and try again.";
    // The database refused the display's row: nothing is written to the tracker, and the
    // application ends.
    static constexpr char kDisplayNotStored[] = "Unable to save the display for this eye tracker.";
    // Under the title until the user accepts, then the note that the choice is being stored.
    static constexpr char kMoveHint[] = "If the tracker is on another display, move this window there.";
    static constexpr char kStoringDisplay[] = "Saving this display for the eye tracker...";

    // Lists the displays once; `clock`, `frameClock` and `screens` (Qt's when null) outlive the
    // controller.
    DisplaySetupController(std::shared_ptr<DisplaySetupDevice> device, const DisplayManager& displayManager,
                           std::shared_ptr<PersistenceManager> persistence, WindowProtocol& window,
                           irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock,
                           const irvos::qt::Screens* screens = nullptr);
    ~DisplaySetupController() override;
    DisplaySetupController(const DisplaySetupController&) = delete;
    DisplaySetupController& operator=(const DisplaySetupController&) = delete;

    // The first call reads what the tracker offers (DeviceSpecification) and preselects a display
    // (viewDidLoad).
    QWidget* view() override;
    void run(std::function<void()> completionHandler) override;
    std::optional<std::int64_t> activeDisplayId() const override { return activeDisplayId_; }
    std::optional<DisplayInfo> selectedDisplay() const override { return selectedDisplay_; }

    void viewDidLoad();
    // Puts the markers back where the stored display area says the tracker is, then sets the
    // adjustment view up.
    void setupAdjustmentView();
    void updateMoveButtons();
    // Nothing once accepted: the accepted display stays selected.
    void moveSelectionLeft();
    void moveSelectionRight();
    // Once: measures the display area, disables the buttons and says that the display is being
    // saved, stores its row (off the GUI thread, which stays responsive while the database is
    // busy), then writes the area to the tracker and completes. A refused row ends the
    // application as a failure.
    void accept();
    // Space, Return and keypad Enter accept; every key is taken.
    void keyDown(int key);

    const std::optional<DeviceSpecification>& deviceSpecification() const { return deviceSpecification_; }
    TrackerEdgeAdjustmentView* adjustmentView() const { return adjustmentView_; }
    QAbstractButton* closeButton() const;
    QAbstractButton* moveLeftButton() const;
    QAbstractButton* moveRightButton() const;
    // The line under the title: kMoveHint, or kStoringDisplay once accepted.
    QString hint() const;
    bool accepted() const { return accepted_; }
    // True while the accepted display's row is being stored.
    bool storing() const { return storing_; }
    const std::vector<DisplayInfo>& displays() const { return displays_; }

private:
    class KeyWatch;

    void loadView(irvos::qt::Clock& clock, irvos::qt::FrameClock& frameClock);
    void showSelectedDisplay();
    std::vector<DisplayInfo> sortedDisplays() const;
    std::optional<std::size_t> selectedIndex(const std::vector<DisplayInfo>& sorted) const;
    void moveSelection(int step);
    // The second half of accept, on the GUI thread once the database answered.
    struct Measured {
        float width;
        float height;
        float offsetX;
    };
    void displayStored(bool stored, Measured area);
    std::string serialNumber() const { return device_->info().serialNumber; }

    std::shared_ptr<PersistenceManager> persistenceManager_;
    std::shared_ptr<DisplaySetupDevice> device_;
    std::optional<DeviceSpecification> deviceSpecification_;
    WindowProtocol& window_;
    std::vector<DisplayInfo> displays_;
    std::function<void()> completionHandler_;
    bool needsAdjustmentViewSetup_ = true;
    QPointer<QWidget> view_;
    QPointer<TrackerEdgeAdjustmentView> adjustmentView_;
    QPointer<QAbstractButton> closeButton_;
    QPointer<QAbstractButton> moveLeftButton_;
    QPointer<QAbstractButton> moveRightButton_;
    QPointer<QLabel> hint_;
    std::optional<std::int64_t> activeDisplayId_;
    std::optional<DisplayInfo> selectedDisplay_;
    bool accepted_ = false;
    bool storing_ = false;
    bool loaded_ = false;
    // Answers of the database reach this object through the main queue only while it lives.
    std::shared_ptr<DisplaySetupController*> self_;
};

}  // namespace irvos::config
