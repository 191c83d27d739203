// The configuration application's button: a pill in the accent colour with a whitish title,
// animated to the highlight colour (0.3 s) while the pointer is over it and back when it
// leaves, in the pressed colour while pressed, grey while disabled. Sizes are in logical
// pixels, which stand for the points of a display at scale 1.
#pragma once

#include <QPushButton>
#include <optional>

#include "apps/qt_support/clock.h"
#include "apps/qt_support/frame_clock.h"

namespace irvos::config {

class DarkThemeButton : public QPushButton {
public:
    static constexpr int kHeight = 28;            // every button's height
    static constexpr int kExtraWidth = 10;        // added to the width asked for
    static constexpr double kHoverSeconds = 0.3;  // hover animation
    static constexpr int kTitlePixelSize = 16;
    static constexpr double kTitleDrop = 2.5;  // the title sits this much below the centre

    // The animation reads `clock` and repaints on `frameClock` ticks (null: the display's).
    explicit DarkThemeButton(const QString& title, QWidget* parent = nullptr,
                             irvos::qt::Clock& clock = irvos::qt::steadyClock(),
                             irvos::qt::FrameClock* frameClock = nullptr);

    // Sizes the button to the width asked for plus 10 and a height of 28, whatever height is
    // asked for. Layouts keep that size.
    void setFrameSize(const QSize& requested);
    // What layouts give the button without setFrameSize: the title's width plus 10, by 28.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The background colour shown now: the button background colour while disabled (the
    // title is then drawn at half opacity); else the running hover animation's colour, else
    // the button's colour (accent at rest, highlight after the pointer entered, pressed while
    // pressed).
    QColor currentBackground() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Animation {
        QColor from;
        QColor to;
        double start = 0;
    };

    // Animates from fixed colours, replacing a running animation; the button keeps `to`.
    void animate(const QColor& from, const QColor& to);
    bool animating() const;

    irvos::qt::Clock& clock_;
    irvos::qt::FrameClock* frameClock_;
    QColor background_;
    std::optional<Animation> animation_;
    irvos::qt::FrameClock::Subscription repaint_;
};

}  // namespace irvos::config
