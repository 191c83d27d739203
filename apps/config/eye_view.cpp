/*
 * Turns eye-position samples into white discs on black. Each sample stores the centres in view
 * coordinates and one distance shared by both eyes, from which painting derives size and opacity.
 * Resizing changes the base size and sideways shift, but stored centres keep the old geometry
 * until the next sample.
 */
#include "apps/config/eye_view.h"

#include <QPainter>
#include <QResizeEvent>

namespace irvos::config {

EyeView::Disc EyeView::discFor(float distance, double eyeSize) {
    // The limits compare in single precision, the sizes are computed in double.
    const float d = distance;
    if (d < 0.2f) {
        return {2.0 * eyeSize, 0.5};
    }
    // f runs from 0 to 1 across this band, so it joins its neighbours without a jump: 0.275 gives
    // f = 0.5, 1.5 times the base size and alpha 0.75.
    if (d >= 0.2f && d < 0.35f) {
        const double f = (static_cast<double>(d) - 0.2) / 0.15;
        return {eyeSize * (2.0 - f), 0.5 * f + 0.5};
    }
    if (d > 0.8f) {
        return {0.5 * eyeSize, 0.5};
    }
    // g falls from 1 to 0.5 and scales both values: 0.725 gives 0.75.
    if (d > 0.65f && d <= 0.8f) {
        const double g = (static_cast<double>(d) - 0.65) / -0.15 * 0.5 + 1.0;
        return {eyeSize * g, g};
    }
    // In range, or not a number: the base size, opaque.
    return {eyeSize, 1.0};
}

EyeView::EyeView(QWidget* parent) : QWidget(parent) {}

void EyeView::eyePositionNormalizedUpdated(const VeyraEye& left, const VeyraEye& right, std::int64_t) {
    const double width = this->width();
    const double height = this->height();
    // Mirrored, y = (1 - y) * height counts from the bottom edge; Qt counts from the top.
    const auto fromTop = [height](double y) { return height - (1.0 - y) * height; };
    // An absent eye keeps its last centre; only its visible flag drops.
    if (left) {
        const auto& [x, y, z] = *left;
        leftEye_ = QPointF(width * (1.0 - x) - eyeOffsetX_, fromTop(y));
        distance_ = z;
    }
    leftEyeVisible_ = left.has_value();
    if (right) {
        const auto& [x, y, z] = *right;
        rightEye_ = QPointF(eyeOffsetX_ + width * (1.0 - x), fromTop(y));
        // Distances 0.3 and 0.5 give 0.4; with neither eye present the old distance stays.
        distance_ = left ? ((*left)[2] + z) * 0.5f : z;
    }
    rightEyeVisible_ = right.has_value();
}

void EyeView::resizeEvent(QResizeEvent* event) {
    eyeSize_ = event->size().height() / 10.0;
    eyeOffsetX_ = eyeSize_ * 0.25;
    QWidget::resizeEvent(event);
}

void EyeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!painter.isActive()) {
        return;
    }
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const Disc disc = discFor(distance_, eyeSize_);
    // Set after the background fill, which must stay opaque.
    painter.setOpacity(disc.alpha);
    for (const auto& [visible, centre] : {std::pair{leftEyeVisible_, leftEye_}, std::pair{rightEyeVisible_, rightEye_}}) {
        if (visible) {
            painter.drawEllipse(QRectF(centre.x() - disc.size / 2, centre.y() - disc.size / 2, disc.size, disc.size));
        }
    }
}

}  // namespace irvos::config
