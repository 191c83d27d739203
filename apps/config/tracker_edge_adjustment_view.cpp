/*
 * Lets the user mark the tracker's two ends with draggable vertical markers while a picture of the
 * tracker follows their spacing. setup turns the device's measurements into overflow fractions and
 * a starting distance, places markers that still stand at 0, then sizes the knobs and loads the
 * picture. From then on a drag changes a marker's x, and layoutImageView derives the picture's
 * frame from both positions. That frame counts y from the bottom edge, so a resize has to convert
 * it to Qt's downward y again.
 */
#include "apps/config/tracker_edge_adjustment_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "apps/config/palette.h"
#include "common/display_manager.h"

namespace irvos::config {
namespace {

// The smallest rectangle with whole-point origin and size that holds `rect`.
QRectF integral(const QRectF& rect) {
    // Both edges are rounded outward before the size is taken: x from 10.4 to 110.2 becomes 10 to
    // 111, so a width of 99.8 grows to 101.
    const double left = std::floor(rect.left());
    const double top = std::floor(rect.top());
    return {left, top, std::ceil(rect.right()) - left, std::ceil(rect.bottom()) - top};
}

// A tracker body across the whole picture: a dark bar with rounded ends, a lighter top edge and
// the sensor window in the middle.
QPixmap drawTracker(int width, int height, int windowWidth) {
    QPixmap picture(width, height);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2c, 0x2c, 0x2e));
    painter.drawRoundedRect(QRectF(0, 0, width, height), height * 0.45, height * 0.45);
    painter.setBrush(QColor(0x4a, 0x4a, 0x4e));
    painter.drawRoundedRect(QRectF(height * 0.3, 2, width - height * 0.6, height * 0.18), 2, 2);
    painter.setBrush(QColor(0x0c, 0x0c, 0x0e));
    painter.drawRoundedRect(QRectF((width - windowWidth) / 2.0, height * 0.35, windowWidth, height * 0.4), 4, 4);
    return picture;
}

}  // namespace

TrackerKnobView::TrackerKnobView(QWidget* parent) : QWidget(parent) {
    // Its mouse events go on to the parent, which drags the markers.
    setCursor(Qt::SizeHorCursor);
}

void TrackerKnobView::setX(double x) {
    // The unrounded value is kept because drags add their steps to it; reading the position back
    // from the widget would lose fractions. With a width of 100, x = 250.3 puts the widget at
    // ceil(200.3) = 201.
    x_ = x;
    move(static_cast<int>(std::ceil(x - width() * 0.5)), pos().y());
}

void TrackerKnobView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds = rect();
    const double h = bounds.height();
    const double cx = std::ceil(bounds.x() + bounds.width() * 0.5);
    QPen pen(Palette::whitishColor());
    pen.setWidthF(lineWidth);
    pen.setCapStyle(Qt::FlatCap);
    pen.setDashPattern({4 / lineWidth, 4 / lineWidth});  // in line widths: 4 points on, 4 off
    painter.setPen(pen);
    painter.drawLine(QPointF(cx, 0), QPointF(cx, h));
    // The drawing is symmetric about h / 2, so Qt's downward y draws it as given upward.
    QPainterPath triangles;
    triangles.setFillRule(Qt::WindingFill);
    triangles.moveTo(cx - 30, h / 2);
    triangles.lineTo(cx - 10, h / 2 + 20);
    triangles.lineTo(cx - 10, h / 2 - 20);
    triangles.closeSubpath();
    triangles.moveTo(cx + 30, h / 2);
    triangles.lineTo(cx + 10, h / 2 - 20);
    triangles.lineTo(cx + 10, h / 2 + 20);
    triangles.closeSubpath();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(triangles, Palette::whitishColor());
}

QPixmap trackerPicture(const QString& name) {
    if (name == "Morv-Small") {
        return drawTracker(600, 36, 120);
    }
    if (name == "MorvL-v2") {
        return drawTracker(1000, 48, 200);
    }
    return {};
}

TrackerEdgeAdjustmentView::TrackerEdgeAdjustmentView(const irvos::qt::Screens* screens, QWidget* parent)
    : QWidget(parent),
      screens_(screens),
      imageView_(new QLabel(this)),
      leftKnob_(new TrackerKnobView(this)),
      rightKnob_(new TrackerKnobView(this)) {
    imageView_->setScaledContents(true);  // its frame keeps the picture's aspect ratio
    imageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    imageView_->hide();
    leftKnob_->setGeometry(0, 0, 0, 0);
    rightKnob_->setGeometry(0, 0, 0, 0);
    leftKnob_->hide();
    rightKnob_->hide();
}

void TrackerEdgeAdjustmentView::setLeftX(double value) { leftKnob_->setX(value > 0 ? value : 0); }

void TrackerEdgeAdjustmentView::setRightX(double value) { rightKnob_->setX(std::min(value, width() - 2.0)); }

void TrackerEdgeAdjustmentView::moveRightKnob(double value) { rightKnob_->setX(value); }

double TrackerEdgeAdjustmentView::pointsPerMillimetre() const {
    const QWindow* handle = window()->windowHandle();
    const QScreen* screen = handle ? handle->screen() : nullptr;
    if (!screen) {
        return 1.0;
    }
    const irvos::qt::QtScreens qtScreens;
    const irvos::qt::Screens& screens = screens_ ? *screens_ : qtScreens;
    const auto listed = screens.list();
    if (!listed) {
        return 1.0;
    }
    for (const irvos::qt::ScreenInfo& info : *listed) {
        if (info.screen != screen || !info.id) {
            continue;
        }
        // The displays layer's millimetres: Qt's physical size is made up on some platforms.
        const std::optional<DisplayInfo> display = DisplayManager().findById(*info.id);
        // Written as !(width > 0) so that NaN is turned away along with zero and negative widths;
        // infinity needs the second test.
        if (!display || !(display->size.width > 0) || !std::isfinite(display->size.width)) {
            return 1.0;
        }
        return info.frame.width() / display->size.width;
    }
    return 1.0;
}

void TrackerEdgeAdjustmentView::setup() {
    if (!deviceSpecification) {
        return;
    }
    const irvos_geometry_mounting_t& mounting = deviceSpecification->geometryMounting;
    const float w = mounting.width_mm;
    if (mounting.guides < 2) {
        leftImageOverflowFraction_ = 0;
        rightImageOverflowFraction_ = 0;
    } else {
        // The body sticks out by t - w in total, shared equally by both ends. With t = 250 and w =
        // 200 the fraction is 0.2, so each side gets 0.1 of the picture's width.
        const float t = deviceSpecification->trackerWidth();
        // A body width of 0 has no overflow to show.
        const float fraction = t != 0 ? (t - w) / t : 0.0f;
        leftImageOverflowFraction_ = fraction * 0.5;
        rightImageOverflowFraction_ = fraction * 0.5;
    }
    initialWidth_ = pointsPerMillimetre() * w;
    // An x of 0 counts as never placed, so other positions set before setup survive. The overflow
    // fractions and initialWidth_ must be ready by now, since the default placement and its layout
    // use them.
    if (leftX() == 0) {
        setInitialXValues(width());
    }
    // The knobs start with no size, so earlier setX calls did not shift them by half a knob. Their
    // frames are rebuilt here from the stored x: 250 gives 200 to 300.
    for (TrackerKnobView* knob : {leftKnob_.data(), rightKnob_.data()}) {
        const QRectF frame = integral(QRectF(knob->x() - knobSize_.width() * 0.5, 0, knobSize_.width(),
                                             knobSize_.height()));
        knob->setGeometry(static_cast<int>(frame.x()), height() - static_cast<int>(frame.bottom()),
                          static_cast<int>(frame.width()), static_cast<int>(frame.height()));
        knob->show();
    }
    imageName_ = mounting.guides < 2 ? "Morv-Small" : "MorvL-v2";
    const QPixmap picture = trackerPicture(imageName_);
    imageAspectRatio_ = picture.height() > 0 ? static_cast<double>(picture.width()) / picture.height() : 1.0;
    imageView_->setPixmap(picture);
    layoutImageView();
    imageView_->raise();
    imageView_->show();
}

void TrackerEdgeAdjustmentView::setInitialXValues(double displayWidth) {
    // With 4 points per millimetre and a 200 mm span, half is 400, so a 1920-point width puts the
    // markers at 560 and 1360.
    const double half = initialWidth_ ? *initialWidth_ * 0.5 : 100;
    setLeftX(displayWidth * 0.5 - half);
    moveRightKnob(std::min(displayWidth * 0.5 + half, width() - 2.0));
    layoutImageView();
}

void TrackerEdgeAdjustmentView::layoutImageView() {
    const double left = leftX();
    const double right = rightX();
    const double fl = leftImageOverflowFraction_;
    const double fr = rightImageOverflowFraction_;
    // The marked span is this share of the picture. With 0.1 overflow per side and markers at 100
    // and 500, the share is 0.8, the picture 400 / 0.8 = 500 wide, and its left edge 100 - 50 =
    // 50. A share of 0 or less gives a width of 0.
    const double spanShare = 1 - (fr + fl);
    const double picture = spanShare > 0 ? (right - left) / spanShare : 0;
    imageFrame_ = integral(QRectF(left - fl * picture, knobSize_.height(), picture, picture / imageAspectRatio_));
    placeImageView();
}

void TrackerEdgeAdjustmentView::placeImageView() {
    imageView_->setGeometry(static_cast<int>(imageFrame_.x()), height() - static_cast<int>(imageFrame_.bottom()),
                            static_cast<int>(imageFrame_.width()), static_cast<int>(imageFrame_.height()));
}

void TrackerEdgeAdjustmentView::placeKnobFrame(TrackerKnobView& knob) {
    knob.move(knob.pos().x(), height() - knob.height());
}

void TrackerEdgeAdjustmentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Frames are kept from the bottom edge up.
    placeKnobFrame(*leftKnob_);
    placeKnobFrame(*rightKnob_);
    placeImageView();
}

double TrackerEdgeAdjustmentView::viewX(QPointF windowPosition) const {
    return mapFrom(window(), windowPosition).x();
}

void TrackerEdgeAdjustmentView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    const double x = viewX(event->scenePosition());
    const double reach = knobSize_.width() * 0.5;
    // Only x decides, so the height of the press does not matter. The left marker is tested first
    // and wins when both are within 50 points; a press out of reach of both starts no drag.
    if (std::abs(leftX() - x) < reach) {
        dragStatus_ = DragStatus::leftMarker;
        dragEvent_ = event->scenePosition();
    } else if (std::abs(rightX() - x) < reach) {
        dragStatus_ = DragStatus::rightMarker;
        dragEvent_ = event->scenePosition();
    }
}

void TrackerEdgeAdjustmentView::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    if (dragStatus_ == DragStatus::none) {
        return;
    }
    // Both positions are converted now, so if the view has moved within the window since the last
    // event, the shift cancels out and dx is the mouse's own travel.
    const double dx = viewX(event->scenePosition()) - viewX(dragEvent_);
    if (dragStatus_ == DragStatus::rightMarker) {
        double r = rightX() + dx;
        // The edge limit comes last and so wins over the minimum gap: with the left marker at 950
        // in a view 1000 wide, r is raised to 1050, then cut to 998.
        r = std::max(r, leftX() + minimumDistanceBetweenKnobs_);
        r = std::min(r, width() - 2.0);
        moveRightKnob(r);
    } else {
        double l = leftX() + dx;
        l = std::min(l, rightX() - minimumDistanceBetweenKnobs_);
        setLeftX(l);
    }
    layoutImageView();
    // Advances even when a limit held the marker back, so the marker follows as soon as the mouse
    // turns round.
    dragEvent_ = event->scenePosition();
}

void TrackerEdgeAdjustmentView::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    dragStatus_ = DragStatus::none;
}

void TrackerEdgeAdjustmentView::paintEvent(QPaintEvent*) {
    if (deviceSpecification) {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::backgroundColor());
    }
}

}  // namespace irvos::config
