// The new-profile step: the user types a profile name and picks a vision correction; accept
// stores the profile in the configuration database, makes it the active profile and hands it
// to the completion handler, so that the calibration that follows is saved for it.
#pragma once

#include <QButtonGroup>
#include <QLineEdit>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "apps/config/steps.h"
#include "apps/qt_support/clock.h"
#include "apps/qt_support/frame_clock.h"
#include "common/persistence_manager.h"

namespace irvos::config {

class DarkThemeButton;

class NewProfileController : public NewProfileStep {
public:
    // Loads the view. `clock` and `frameClock` time the accept button's hover animation.
    explicit NewProfileController(std::shared_ptr<PersistenceManager> persistenceManager,
                                  irvos::qt::Clock& clock = irvos::qt::steadyClock(),
                                  irvos::qt::FrameClock* frameClock = nullptr);
    ~NewProfileController() override;
    NewProfileController(const NewProfileController&) = delete;
    NewProfileController& operator=(const NewProfileController&) = delete;

    QWidget* view() override;

    // Stores the handler (replacing an earlier one), lets accept create one profile again, and
    // gives the name field the keyboard when the view is in a window.
    void run(std::function<void(const Profile& created)> completionHandler) override;

    // The correction chosen: 0 none, 1 glasses, 2 lenses (the choice buttons' tags).
    void correctionChanged(int tag);

    // Creates the profile named in the field with the chosen correction, once. An empty name
    // does nothing; a name and correction that exist (names compared as Unicode text, letter
    // case counts) or a database that refuses the profile keep the step open with an alert.
    void accept();

    // True when the database holds a profile with this name (as Unicode text) and correction.
    bool profileExists(const std::string& name, std::int64_t correction) const;

    // The view's controls, for tests.
    QLineEdit* profileNameField() const { return profileName_; }
    QAbstractButton* acceptButton() const;
    QAbstractButton* correctionButton(int tag) const;
    int correction() const { return correction_; }
    bool accepted() const { return accepted_; }

private:
    void loadView(irvos::qt::Clock& clock, irvos::qt::FrameClock* frameClock);

    std::function<void(const Profile&)> completionHandler_;
    std::shared_ptr<PersistenceManager> persistenceManager_;
    int correction_ = 0;
    QPointer<QLineEdit> profileName_;
    bool accepted_ = false;  // while an accept is handled, and for good once a profile was created

    QPointer<QWidget> view_;
    QPointer<DarkThemeButton> acceptButton_;
    QPointer<QButtonGroup> corrections_;
};

}  // namespace irvos::config
