/*
 * Checks the palette's named colours and the size, colours and hover animation of the dark push
 * button. The fixture places the button in a dark holder and feeds it a manual clock and a manual
 * frame clock, so no test waits in real time. Tests send pointer events, move the clock and tick
 * one frame, then read currentBackground or pixels grabbed from the drawn button. Both ways of
 * reading are reduced to 8-bit red, green and blue before they are compared.
 */
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <functional>
#include <string>

#include "apps/config/dark_theme_button.h"
#include "apps/config/palette.h"
#include "apps/qt_support/testing/manual_clock.h"
#include "apps/qt_support/testing/manual_frame_clock.h"
#include "apps/qt_support/testing/screenshots.h"

namespace irvos::config {
namespace {

using irvos::qt::testing::ManualClock;
using irvos::qt::testing::ManualFrameClock;

// Leaves out alpha and the finer precision that QColor keeps per channel, so two colours are equal
// here when they look the same in 8 bits.
struct Rgb {
    int red;
    int green;
    int blue;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

Rgb rgb(const QColor& color) { return {color.red(), color.green(), color.blue()}; }

// GoogleTest finds this by argument lookup, so a failed comparison prints "0, 172, 233" instead of
// raw bytes.
void PrintTo(const Rgb& value, std::ostream* out) {
    *out << value.red << ", " << value.green << ", " << value.blue;
}

TEST(PaletteTest, NetHexTakesTheLow24BitsAsRedGreenBlue) {
    struct Case {
        std::int64_t value;
        Rgb expected;
    };
    // The second value has a bit set above the low 24. It must be dropped, giving the same 0, 172,
    // 233 as the first (0xAC is 172, 0xE9 is 233).
    for (const Case& c : {Case{0x00ACE9, {0, 172, 233}}, Case{0x100ACE9, {0, 172, 233}}, Case{0x121212, {18, 18, 18}},
                          Case{0xFFFFFF, {255, 255, 255}}, Case{0, {0, 0, 0}}}) {
        SCOPED_TRACE(c.value);
        const QColor color = Palette::fromNetHex(c.value);
        EXPECT_EQ(rgb(color), c.expected);
        // Opaque in each case: the bits above the colour must not end up as alpha.
        EXPECT_EQ(color.alphaF(), 1.0f);
    }
}

TEST(PaletteTest, NamedColoursAreMadeOnceWithTheirValues) {
    struct Case {
        const char* name;
        const QColor& (*colour)();
        Rgb expected;
    };
    for (const Case& c : {Case{"background", &Palette::backgroundColor, {18, 18, 18}},
                          Case{"calibrationBackground", &Palette::calibrationBackgroundColor, {18, 18, 18}},
                          Case{"buttonBackground", &Palette::buttonBackgroundColor, {50, 50, 50}},
                          Case{"theme", &Palette::themeColor, {0, 0, 255}},
                          Case{"whitish", &Palette::whitishColor, {238, 238, 238}},
                          Case{"accent", &Palette::accentColor, {0, 141, 191}},
                          Case{"accentHighlight", &Palette::accentHighlightColor, {0, 172, 233}},
                          Case{"accentPressed", &Palette::accentPressedColor, {0, 190, 255}}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rgb(c.colour()), c.expected);
        // Compares addresses, not values: two calls have to hand out the same object.
        EXPECT_EQ(&c.colour(), &c.colour());
    }
}

class DarkThemeButtonTest : public ::testing::Test {
protected:
    // The layout makes holder_ the button's parent, so holder_ deletes it and the fixture must
    // not.
    DarkThemeButtonTest() {
        // A dark surround, as in the application's window.
        holder_.setAutoFillBackground(true);
        QPalette colours = holder_.palette();
        colours.setColor(QPalette::Window, Palette::backgroundColor());
        holder_.setPalette(colours);
        auto* layout = new QHBoxLayout(&holder_);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(button_);
    }

    // sendEvent delivers before it returns, so the button has already handled the hover when the
    // next line of a test runs.
    void enter() {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(button_, &event);
    }
    void leave() {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(button_, &event);
    }
    // Advances the clock, then one display refresh.
    void after(double seconds) {
        // The clock moves first, so that the tick finds the new time. The other way round, the
        // frame would still belong to the old time.
        clock_.advance(seconds);
        frames_.tick();
    }

    // The clocks are declared before holder_ and so outlive it, and with it the button that was
    // given references to them.
    ManualClock clock_;
    ManualFrameClock frames_;
    QWidget holder_;
    DarkThemeButton* button_ = new DarkThemeButton("Create profile", nullptr, clock_, &frames_);
};

// The width asked for gains ten (100 becomes 110) and the height asked for is ignored: 40 still
// gives 28.
TEST_F(DarkThemeButtonTest, IsTheWidthAskedForPlusTenBy28AndKeepsItUnderRelayout) {
    button_->setFrameSize(QSize(100, 40));
    EXPECT_EQ(button_->size(), QSize(110, 28));
    holder_.resize(600, 300);
    holder_.show();
    // Runs the layout now instead of at the next event, so a layout that stretched the button
    // would show in the size check below.
    holder_.layout()->activate();
    holder_.resize(640, 320);
    holder_.layout()->activate();
    EXPECT_EQ(button_->size(), QSize(110, 28));
    // Asked again for its own size, it grows by ten again.
    button_->setFrameSize(button_->size());
    EXPECT_EQ(button_->size(), QSize(120, 28));
}

TEST_F(DarkThemeButtonTest, LayoutsGiveItTheTitlesWidthPlusTenBy28) {
    // An ordinary button with the same title and font is the yardstick, which keeps the test
    // independent of the font installed.
    QPushButton plain("Create profile");
    plain.setFont(button_->font());
    EXPECT_EQ(button_->sizeHint(), QSize(plain.sizeHint().width() + 10, 28));
    holder_.show();
    holder_.layout()->activate();
    EXPECT_EQ(button_->size(), button_->sizeHint());
}

TEST_F(DarkThemeButtonTest, RestsInTheAccentColourWithAWhitishTitle) {
    holder_.show();
    EXPECT_EQ(rgb(button_->currentBackground()), rgb(Palette::accentColor()));
    const QImage image = button_->grab().toImage();
    bool whitish = false;
    // Glyph edges blend with the background, so one pixel of the exact title colour is enough.
    for (int y = 0; y < image.height() && !whitish; ++y) {
        for (int x = 0; x < image.width() && !whitish; ++x) {
            whitish = rgb(image.pixelColor(x, y)) == rgb(Palette::whitishColor());
        }
    }
    EXPECT_TRUE(whitish);
    // A pill: the corners show what is behind the button.
    EXPECT_NE(rgb(image.pixelColor(0, 0)), rgb(Palette::accentColor()));
    // Halfway along and one row below the top edge lies inside the pill, unlike the corner.
    EXPECT_EQ(rgb(image.pixelColor(image.width() / 2, 1)), rgb(Palette::accentColor()));
    irvos::qt::testing::saveScreenshot(holder_, "dark-theme-button-rest");
}

TEST_F(DarkThemeButtonTest, HoverAnimatesToTheHighlightInAThirdOfASecond) {
    holder_.show();
    enter();
    EXPECT_EQ(rgb(button_->currentBackground()), rgb(Palette::accentColor()));
    after(0.15);
    const Rgb halfway = rgb(button_->currentBackground());
    // Midway between accent and highlight is 156.5 for green and 212 for blue; the tolerance of 1
    // allows for rounding. Red is 0 at both ends and shows nothing.
    EXPECT_NEAR(halfway.green, (141 + 172) / 2.0, 1.0);
    EXPECT_NEAR(halfway.blue, (191 + 233) / 2.0, 1.0);
    EXPECT_EQ(frames_.subscribers(), 1u);
    after(0.15);
    EXPECT_EQ(rgb(button_->currentBackground()), rgb(Palette::accentHighlightColor()));
    EXPECT_EQ(frames_.subscribers(), 0u);  // no ticks once the animation is over
    irvos::qt::testing::saveScreenshot(holder_, "dark-theme-button-hovered");
}

// Leaving does not fade back from the halfway colour: it jumps to the full highlight and then
// takes the whole 0.3 s. That is why the accent is not yet reached after the first 0.15 s.
TEST_F(DarkThemeButtonTest, LeavingMidHoverStartsFromTheHighlightColour) {
    enter();
    after(0.15);
    leave();
    EXPECT_EQ(rgb(button_->currentBackground()), rgb(Palette::accentHighlightColor()));
    after(0.15);
    EXPECT_NE(rgb(button_->currentBackground()), rgb(Palette::accentColor()));
    after(0.15);
    EXPECT_EQ(rgb(button_->currentBackground()), rgb(Palette::accentColor()));
}

TEST_F(DarkThemeButtonTest, PressTurnsItToThePressedColourAndReleaseBackToTheAccent) {
    holder_.show();
    QSignalSpy clicks(button_, &QPushButton::clicked);
    QTest::mousePress(button_, Qt::LeftButton);
    // The clock has not moved since the press, so the colour changes at once, without a fade; the
    // same holds for the release.
    EXPECT_EQ(rgb(button_->currentBackground()), rgb(Palette::accentPressedColor()));
    irvos::qt::testing::saveScreenshot(holder_, "dark-theme-button-pressed");
    QTest::mouseRelease(button_, Qt::LeftButton);
    EXPECT_EQ(rgb(button_->currentBackground()), rgb(Palette::accentColor()));
    EXPECT_EQ(clicks.count(), 1);
}

// Disabled, it is grey whatever the pointer did, with a dimmed title, and a press does nothing;
// enabled again, it is the accent's.
TEST_F(DarkThemeButtonTest, DisabledItIsGreyWithADimTitleAndIgnoresPresses) {
    holder_.show();
    enter();
    // Lets the hover finish, so the button is fully highlighted when it is disabled.
    after(0.3);
    button_->setEnabled(false);
    EXPECT_EQ(rgb(button_->currentBackground()), rgb(Palette::buttonBackgroundColor()));
    const QImage image = button_->grab().toImage();
    EXPECT_EQ(rgb(image.pixelColor(image.width() / 2, 1)), rgb(Palette::buttonBackgroundColor()));
    bool whitish = false;
    for (int y = 0; y < image.height() && !whitish; ++y) {
        for (int x = 0; x < image.width() && !whitish; ++x) {
            whitish = rgb(image.pixelColor(x, y)) == rgb(Palette::whitishColor());
        }
    }
    EXPECT_FALSE(whitish);
    irvos::qt::testing::saveScreenshot(holder_, "dark-theme-button-disabled");
    QSignalSpy clicks(button_, &QPushButton::clicked);
    QTest::mouseClick(button_, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 0);
    leave();
    button_->setEnabled(true);
    // Long enough for a fade to run out, so the colour read next is the one it settles on.
    after(0.3);
    EXPECT_EQ(rgb(button_->currentBackground()), rgb(Palette::accentColor()));
}

}  // namespace
}  // namespace irvos::config
