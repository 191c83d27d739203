/*
 * Drives the new-profile step by typing and clicking in its widgets, then compares what the
 * database holds, what the completion callback received and which alerts appeared. The fixture
 * puts the controller's view in a shown host window and starts a first run whose callback fills
 * completions_. The accept() helper fills in and submits the step, and profiles() and active()
 * read the outcome back from the database. Database failures are staged with SQL triggers, and the
 * last test judges the rendered pixels.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "apps/config/new_profile_controller.h"
#include "apps/config/tests/app_fixture.h"
#include "apps/qt_support/testing/manual_clock.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/manual_frame_clock.h"
#include "apps/qt_support/testing/screenshots.h"

namespace irvos::config::testing {
namespace {

constexpr char kExists[] = "Profile already exists. Choose another profile name.";

// A profile reduced to the two values the tests compare, so expected lists can be written as
// literals such as {"Zoe", 1}.
struct Stored {
    std::string name;
    std::int64_t correction;
    friend bool operator==(const Stored&, const Stored&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Stored.
// A failed comparison then prints "Zoe/1" instead of raw bytes.
void PrintTo(const Stored& value, std::ostream* out) { *out << value.name << "/" << value.correction; }

class NewProfileTest : public AppTest {
protected:
    NewProfileTest() {
        // Shown, as in the window: buttons take clicks only where they are laid out.
        host_.resize(1024, 640);
        auto* layout = new QHBoxLayout(&host_);
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding the view to the layout makes host_ its parent, so showing, grabbing and
        // destroying host_ takes the view along.
        layout->addWidget(controller_.view());
        host_.show();
        controller_.run([this](const Profile& created) { completions_.push_back({created.name(), created.correction()}); });
    }

    // Types `name`, picks the correction with its choice button and presses accept.
    void accept(const std::string& name, int correction) {
        QLineEdit* field = controller_.profileNameField();
        // Replaces whatever the field held, so a second accept() in the same test does not add to
        // the first name.
        field->setText(QString::fromStdString(name));
        QTest::mouseClick(controller_.correctionButton(correction), Qt::LeftButton);
        QTest::mouseClick(controller_.acceptButton(), Qt::LeftButton);
    }

    std::vector<Stored> profiles() const {
        std::vector<Stored> result;
        for (const auto& profile : persistence_->listProfiles()) {
            result.push_back({profile->name(), profile->correction()});
        }
        return result;
    }

    // Empty when no profile is active. An empty optional compares unequal to a Stored, so such a
    // test fails cleanly instead of reading through null.
    std::optional<Stored> active() const {
        const auto profile = persistence_->getActiveProfile();
        return profile ? std::optional<Stored>(Stored{profile->name(), profile->correction()}) : std::nullopt;
    }

    // Runs SQL on the database file, as another program would.
    void execute(const std::string& sql) const { folder_.execute(sql); }

    irvos::common::testing::TempFolder folder_;
    std::shared_ptr<PersistenceManager> persistence_ = PersistenceManager::create(folder_.database());
    irvos::qt::testing::ManualClock clock_;
    irvos::qt::testing::ManualFrameClock frames_;
    // Built from the three members above, so it must stay declared after them: they are
    // constructed first and destroyed later.
    NewProfileController controller_{persistence_, clock_, &frames_};
    std::vector<Stored> completions_;
    QWidget host_;  // destroyed first, with the view in it
};

// Unlike a duplicate name, an empty one is ignored without an alert.
TEST_F(NewProfileTest, AnEmptyNameDoesNothing) {
    accept("", 0);
    EXPECT_TRUE(profiles().empty());
    EXPECT_TRUE(completions_.empty());
    EXPECT_EQ(alerts_->count(), 0u);
    EXPECT_FALSE(controller_.accepted());
}

TEST_F(NewProfileTest, CreatesTheProfileMakesItActiveAndHandsItOnOnce) {
    EXPECT_EQ(controller_.correction(), 0);
    persistence_->createProfile("Anna", 0);
    // With Anna active beforehand, finding Zoe active later shows a real switch and not just a
    // first choice.
    persistence_->setActiveProfile(Profile("Anna", 0));

    accept("Zoe", 1);
    EXPECT_EQ(profiles(), (std::vector<Stored>{{"Anna", 0}, {"Zoe", 1}}));
    EXPECT_EQ(active(), (Stored{"Zoe", 1}));
    EXPECT_EQ(completions_, (std::vector<Stored>{{"Zoe", 1}}));

    // Pressed again, by the button or otherwise: nothing more happens.
    QTest::mouseClick(controller_.acceptButton(), Qt::LeftButton);
    // Calls the controller directly, because a disabled button alone would hide a missing guard
    // against accepting twice.
    controller_.accept();
    EXPECT_EQ(completions_.size(), 1u);
    EXPECT_EQ(profiles().size(), 2u);
    EXPECT_EQ(alerts_->count(), 0u);
}

TEST_F(NewProfileTest, EachRunMayCreateOneProfile) {
    accept("Zoe", 0);
    // A new run() allows accepting again and replaces the callback. The "run 2: " prefix tells
    // which callback was called: had the first one stayed, the list would end in plain "Yann".
    controller_.run([this](const Profile& created) { completions_.push_back({"run 2: " + created.name(), 0}); });
    accept("Yann", 0);
    EXPECT_EQ(completions_, (std::vector<Stored>{{"Zoe", 0}, {"run 2: Yann", 0}}));
    EXPECT_EQ(active(), (Stored{"Yann", 0}));
}

TEST_F(NewProfileTest, ANameMayExistOncePerCorrection) {
    struct Case {
        std::string stored;
        int storedCorrection;
        std::string typed;
        int correction;
        bool created;
    };
    // Each case gets its own database, since the first three all store Anna with correction 0. In
    // the last case the stored é is three UTF-8 bytes (e plus a combining accent) and the typed
    // one is two, so comparing bytes would wrongly let both names in.
    for (const Case& c : {
             Case{"Anna", 0, "Anna", 1, true},                  // another correction
             Case{"Anna", 0, "Anna", 0, false},                 // the same profile
             Case{"Anna", 0, "anna", 0, true},                  // letter case counts
             Case{"Ame\u0301lie", 2, "Am\u00e9lie", 2, false},  // composed and decomposed é are one name
         }) {
        SCOPED_TRACE(c.typed + " " + std::to_string(c.correction));
        irvos::common::testing::TempFolder folder;
        const auto persistence = PersistenceManager::create(folder.database());
        // Asserted because without the stored profile the duplicate cases would have nothing to
        // collide with.
        ASSERT_GT(persistence->createProfile(c.stored, c.storedCorrection), 0);
        NewProfileController controller(persistence, clock_, &frames_);
        controller.view()->show();
        int completions = 0;
        controller.run([&completions](const Profile&) { ++completions; });
        // The alert list is shared by all the cases, so a refusal is measured as one more than
        // before.
        const std::size_t alertsBefore = alerts_->count();

        controller.profileNameField()->setText(QString::fromStdString(c.typed));
        controller.correctionChanged(c.correction);
        controller.accept();

        EXPECT_EQ(completions, c.created ? 1 : 0);
        EXPECT_EQ(persistence->listProfiles().size(), c.created ? 2u : 1u);
        EXPECT_EQ(controller.accepted(), c.created);
        if (!c.created) {
            ASSERT_EQ(alerts_->count(), alertsBefore + 1);
            EXPECT_EQ(alerts_->shown().back().alert.message, kExists);
            EXPECT_EQ(alerts_->shown().back().alert.buttonTitle, "OK");
            // The step stays open as the user left it.
            EXPECT_EQ(controller.profileNameField()->text().toStdString(), c.typed);
            EXPECT_EQ(controller.correction(), c.correction);
        }
    }
}

TEST_F(NewProfileTest, ADatabaseThatRefusesTheProfileKeepsTheStepOpen) {
    // RAISE(ABORT) makes the INSERT itself fail. The trigger lives in the database file, so it
    // also applies to the connection persistence_ holds.
    execute("CREATE TRIGGER refuse BEFORE INSERT ON Profiles BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    accept("Bob", 2);
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Unable to create profile Bob"});
    EXPECT_FALSE(controller_.accepted());
    EXPECT_TRUE(completions_.empty());

    execute("DROP TRIGGER refuse;");
    // Nothing is typed or chosen again: Bob and correction 2 come from what the step kept after
    // the refusal.
    QTest::mouseClick(controller_.acceptButton(), Qt::LeftButton);
    EXPECT_EQ(completions_, (std::vector<Stored>{{"Bob", 2}}));
}

TEST_F(NewProfileTest, AProfileThatCannotBeMadeActiveIsStillHandedOn) {
    persistence_->createProfile("Anna", 0);
    // Done before the trigger exists, so active() has a known value to keep when the later update
    // is refused. Creating Bob still succeeds, and the failed activation goes to the log and not
    // to an alert.
    persistence_->setActiveProfile(Profile("Anna", 0));
    execute("CREATE TRIGGER refuse BEFORE UPDATE ON ActiveProfile BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    accept("Bob", 0);
    EXPECT_EQ(completions_, (std::vector<Stored>{{"Bob", 0}}));
    EXPECT_EQ(active(), (Stored{"Anna", 0}));
    EXPECT_EQ(log_.starting_with("Failed to set "), std::vector<std::string>{"Failed to set Bob as active profile"});
    EXPECT_EQ(alerts_->count(), 0u);
}

TEST_F(NewProfileTest, RunGivesTheNameFieldTheKeyboard) {
    host_.activateWindow();
    controller_.run([](const Profile&) {});
    // Focus arrives through the event loop once the window is active, so it has to be waited for.
    EXPECT_TRUE(irvos::qt::testing::processEventsUntil([this] { return controller_.profileNameField()->hasFocus(); }));
    controller_.profileNameField()->setText("Zoe");
    QTest::mouseClick(controller_.correctionButton(1), Qt::LeftButton);
    irvos::qt::testing::saveScreenshot(host_, "config-new-profile-step");
}

// The colour at the middle of a choice button's indicator, as the step shows it.
QColor indicatorCentre(QWidget& host, QAbstractButton& button) {
    // The style gives the indicator's rectangle in the button's coordinates, and mapTo moves its
    // centre into the host's. For a button at (100, 200) with the indicator centred at (8, 12),
    // the pixel read from the grab is (108, 212).
    QStyleOptionButton option;
    option.initFrom(&button);
    const QRect indicator = button.style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, &button);
    return host.grab().toImage().pixelColor(button.mapTo(&host, indicator.center()));
}

TEST_F(NewProfileTest, TheChosenCorrectionIsPlainlyVisible) {
    irvos::qt::testing::processPendingEvents();
    // Correction 0 is the initial choice, so it comes last: each click then changes the selection.
    // All three buttons are checked after each click, which also shows that the previous dot has
    // gone.
    for (const int chosen : {1, 2, 0}) {
        SCOPED_TRACE(chosen);
        QTest::mouseClick(controller_.correctionButton(chosen), Qt::LeftButton);
        for (int tag = 0; tag < 3; ++tag) {
            const QColor centre = indicatorCentre(host_, *controller_.correctionButton(tag));
            if (tag == chosen) {
                // A bright accent dot on the dark background.
                EXPECT_GT(centre.blue(), 180) << centre.name().toStdString();
                EXPECT_GT(centre.green(), 120) << centre.name().toStdString();
                EXPECT_LT(centre.red(), 60) << centre.name().toStdString();
            } else {
                // Lightness is the mean of the largest and smallest channel: (40, 44, 52) gives 46
                // and passes.
                EXPECT_LT(centre.lightness(), 60) << tag << " " << centre.name().toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace irvos::config::testing
