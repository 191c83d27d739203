// The band across the bottom of the display-setup step: a picture of the tracker above two
// vertical markers that the user drags onto the ends of the span the tracker reports as its
// width. A marker's x is its distance in points from the view's left edge; the picture is
// scaled and placed so that the tracker's body (which may be wider than the marked span) lines
// up with the markers.
//
// Geometry is given as on a display with y upward from the bottom edge: the markers fill the
// band from y = 0 to the knob height, the picture stands on top of it. GUI thread only.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <optional>

#include "apps/config/device_specification.h"
#include "apps/qt_support/screens.h"

namespace irvos::config {

// One marker: a dashed vertical line with two triangles pointing outward; the left-right
// resize cursor over its whole bounds.
class TrackerKnobView : public QWidget {
public:
    static constexpr double lineWidth = 2;

    explicit TrackerKnobView(QWidget* parent = nullptr);

    // The marker's centre line in the parent's coordinates. Setting it moves the frame so that
    // its origin is ceil(x - frame width / 2); the value is stored as given.
    double x() const { return x_; }
    void setX(double x);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double x_ = 0;
};

// The tracker pictures by name ("Morv-Small", "MorvL-v2"): the body spans the picture's whole
// width. A null pixmap for other names.
QPixmap trackerPicture(const QString& name);

class TrackerEdgeAdjustmentView : public QWidget {
public:
    enum class DragStatus { none, leftMarker, rightMarker };

    // `screens` (outliving the view) tells which display the view is on; Qt's own when null.
    explicit TrackerEdgeAdjustmentView(const irvos::qt::Screens* screens = nullptr, QWidget* parent = nullptr);

    std::optional<DeviceSpecification> deviceSpecification;

    // The markers' positions. Setting leftX clamps at 0, rightX at the view's width - 2.
    double leftX() const { return leftKnob_->x(); }
    void setLeftX(double value);
    double rightX() const { return rightKnob_->x(); }
    void setRightX(double value);
    // Moves the right marker to `value` as it is (the display-setup step's restore).
    void moveRightKnob(double value);

    // Adds the markers and the picture for the tracker of `deviceSpecification` (nothing
    // without one); markers never placed go to their default positions.
    void setup();
    // Places the markers the tracker's marked span apart (200 points before the first setup),
    // centred on half of `displayWidth`.
    void setInitialXValues(double displayWidth);
    // Scales and places the picture on the markers.
    void layoutImageView();
    // Points per millimetre of the display the view is on; 1.0 without a window, a known
    // display or a physical width.
    double pointsPerMillimetre() const;

    QSizeF knobSize() const { return knobSize_; }
    double minimumDistanceBetweenKnobs() const { return minimumDistanceBetweenKnobs_; }
    std::optional<double> initialWidth() const { return initialWidth_; }
    double leftImageOverflowFraction() const { return leftImageOverflowFraction_; }
    double rightImageOverflowFraction() const { return rightImageOverflowFraction_; }
    double imageAspectRatio() const { return imageAspectRatio_; }
    QString imageName() const { return imageName_; }
    // The picture's frame with y upward from the bottom edge.
    QRectF imageFrame() const { return imageFrame_; }
    QLabel* imageView() const { return imageView_; }
    TrackerKnobView* leftKnob() const { return leftKnob_; }
    TrackerKnobView* rightKnob() const { return rightKnob_; }
    DragStatus dragStatus() const { return dragStatus_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // x of a mouse position kept in window coordinates, in the view's coordinates now.
    double viewX(QPointF windowPosition) const;
    void placeKnobFrame(TrackerKnobView& knob);
    void placeImageView();

    const irvos::qt::Screens* screens_;
    QSizeF knobSize_{100, 100};
    double minimumDistanceBetweenKnobs_ = 100;
    std::optional<double> initialWidth_;
    double leftImageOverflowFraction_ = 0.1;
    double rightImageOverflowFraction_ = 0.1;
    QPointer<QLabel> imageView_;
    double imageAspectRatio_ = 1.0;
    QString imageName_;
    QRectF imageFrame_;
    QPointer<TrackerKnobView> leftKnob_;
    QPointer<TrackerKnobView> rightKnob_;
    DragStatus dragStatus_ = DragStatus::none;
    QPointF dragEvent_;  // the drag's last mouse position, window coordinates
};

}  // namespace irvos::config
