/*
 * Paints a pill-shaped button and blends its background when the pointer enters or leaves.
 * animate() records the two colours and the start time, a frame subscription keeps asking for
 * repaints, and paintEvent takes the colour of the moment from currentBackground(). The colour
 * follows from the clock and not from a count of frames, so missed ticks do not lengthen the
 * animation.
 */
#include "apps/config/dark_theme_button.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPointer>
#include <algorithm>

#include "apps/config/palette.h"

namespace irvos::config {
namespace {

QColor mix(const QColor& from, const QColor& to, double progress) {
    const auto channel = [progress](float a, float b) { return static_cast<float>(a + (b - a) * progress); };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                            channel(from.blueF(), to.blueF()), 1.0f);
}

}  // namespace

DarkThemeButton::DarkThemeButton(const QString& title, QWidget* parent, irvos::qt::Clock& clock,
                                 irvos::qt::FrameClock* frameClock)
    : QPushButton(title, parent), clock_(clock), frameClock_(frameClock), background_(Palette::accentColor()) {
    QFont titleFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    titleFont.setPixelSize(kTitlePixelSize);
    setFont(titleFont);  // so that the size hint measures the title as it is drawn
    setFlat(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
}

void DarkThemeButton::setFrameSize(const QSize& requested) { setFixedSize(requested.width() + kExtraWidth, kHeight); }

QSize DarkThemeButton::sizeHint() const { return {QPushButton::sizeHint().width() + kExtraWidth, kHeight}; }

QSize DarkThemeButton::minimumSizeHint() const { return sizeHint(); }

bool DarkThemeButton::animating() const {
    return animation_.has_value() && clock_.now() - animation_->start < kHoverSeconds;
}

QColor DarkThemeButton::currentBackground() const {
    if (!isEnabled()) {
        return Palette::buttonBackgroundColor();
    }
    if (!animating()) {
        return background_;
    }
    // The clock is read again after animating() and may have passed the end by now, so progress is
    // held to 1 at most.
    const double progress = std::clamp((clock_.now() - animation_->start) / kHoverSeconds, 0.0, 1.0);
    return mix(animation_->from, animation_->to, progress);
}

void DarkThemeButton::animate(const QColor& from, const QColor& to) {
    animation_ = Animation{from, to, clock_.now()};
    // Set at the start already, so that the colour shown once the animation is over is the one the
    // blend ends on.
    background_ = to;
    irvos::qt::FrameClock& frames = frameClock_ != nullptr ? *frameClock_ : irvos::qt::displayFrameClock();
    repaint_ = frames.subscribe([this] {
        // update() only schedules a paint. On the last tick that paint comes after the animation
        // has been dropped below, and so draws the final colour.
        update();
        if (!animating()) {
            animation_.reset();
            repaint_.cancel();
        }
    });
    update();
}

void DarkThemeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = rect();
    const double radius = frame.height() / 2.0;  // a pill
    painter.setPen(Qt::NoPen);
    painter.setBrush(currentBackground());
    painter.drawRoundedRect(frame, radius, radius);
    QColor title = Palette::whitishColor();
    if (!isEnabled()) {
        title.setAlphaF(0.5f);  // greyed: a press does nothing
    }
    painter.setPen(title);
    painter.setFont(font());
    painter.drawText(frame.translated(0, kTitleDrop), Qt::AlignCenter, text());
}

void DarkThemeButton::enterEvent(QEnterEvent*) { animate(Palette::accentColor(), Palette::accentHighlightColor()); }

void DarkThemeButton::leaveEvent(QEvent*) { animate(Palette::accentHighlightColor(), Palette::accentColor()); }

void DarkThemeButton::mousePressEvent(QMouseEvent* event) {
    QPushButton::mousePressEvent(event);
    // A hover animation that is still running takes precedence in currentBackground(), so the
    // pressed colour shows only once it has ended.
    background_ = Palette::accentPressedColor();
    update();
}

void DarkThemeButton::mouseReleaseEvent(QMouseEvent* event) {
    // The base runs the click handler, which may show a modal alert or let go of the button.
    const QPointer<DarkThemeButton> self(this);
    QPushButton::mouseReleaseEvent(event);
    if (self) {
        background_ = Palette::accentColor();
        update();
    }
}

}  // namespace irvos::config
