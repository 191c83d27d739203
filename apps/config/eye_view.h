// The position guide's picture of the user's eyes: white discs on black, each at its eye's
// normalized position in the track box mirrored in both axes (the user sees themselves as in a
// mirror), drawn larger and fainter when the user is too close, smaller and fainter when too
// far. GUI thread: eye positions that arrive on a device's queue are handed over first.
#pragma once

#include <QPointF>
#include <QWidget>
#include <cstdint>

#include "kit/veyra.h"

namespace irvos::config {

class EyeView : public QWidget {
public:
    // The disc's diameter and alpha at a distance (z normalized to the track box).
    struct Disc {
        double size;
        double alpha;
    };
    static Disc discFor(float distance, double eyeSize);

    explicit EyeView(QWidget* parent = nullptr);

    // One eye-position sample; an absent eye is not drawn. GUI thread.
    void eyePositionNormalizedUpdated(const VeyraEye& left, const VeyraEye& right, std::int64_t timestamp);

    double eyeSize() const { return eyeSize_; }
    double eyeOffsetX() const { return eyeOffsetX_; }
    bool leftEyeVisible() const { return leftEyeVisible_; }
    bool rightEyeVisible() const { return rightEyeVisible_; }
    QPointF leftEye() const { return leftEye_; }
    QPointF rightEye() const { return rightEye_; }
    float distance() const { return distance_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double eyeSize_ = 50.0;     // base diameter: a tenth of the height
    double eyeOffsetX_ = 50.0;  // each eye's shift outwards: a quarter of eyeSize
    bool leftEyeVisible_ = false;
    QPointF leftEye_;  // view coordinates as Qt draws them: y from the top edge
    bool rightEyeVisible_ = false;
    QPointF rightEye_;
    float distance_ = 0;
};

}  // namespace irvos::config
