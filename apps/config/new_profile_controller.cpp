/*
 * Builds the profile form in code and turns an accepted form into a stored profile, the active
 * profile and a call to the completion handler. The choice buttons write correction_ through
 * correctionChanged, and accept reads it together with the text of the name field. run has to come
 * before accept for the result to reach a caller, since the handler is stored there. The two share
 * accepted_: run clears it, and accept leaves it set after a success.
 */
#include "apps/config/new_profile_controller.h"

#include <QButtonGroup>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "apps/config/alerts.h"
#include "apps/config/app_log.h"
#include "apps/config/dark_theme_button.h"
#include "apps/config/palette.h"

namespace irvos::config {
namespace {

// Shown from two places: when the check before creating finds the profile, and when the check
// after a refused create finds it.
constexpr char kProfileExists[] = "Profile already exists. Choose another profile name.";

// The correction choices draw their own indicators: the platform's dark-on-dark dot can hardly
// be told from an empty ring. An empty grey ring; the chosen one an accent ring round an accent
// dot.
constexpr char kStyle[] =
    "QLabel, QRadioButton { color: #EEEEEE; }"
    "QLabel#title { font-size: 28px; }"
    "QLineEdit { background: #323232; color: #EEEEEE; border: 1px solid #505050; border-radius: 4px;"
    " padding: 4px 8px; font-size: 16px; }"
    "QRadioButton { spacing: 8px; }"
    "QRadioButton::indicator { width: 14px; height: 14px; border: 2px solid #8A8A8A; border-radius: 9px;"
    " background: #121212; }"
    "QRadioButton::indicator:hover { border-color: #EEEEEE; }"
    "QRadioButton::indicator:checked { border-color: #008DBF; background: qradialgradient(cx: 0.5, cy: 0.5,"
    " radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 #00ACE9, stop: 0.6 #00ACE9, stop: 0.65 #121212, stop: 1 #121212); }";

}  // namespace

NewProfileController::NewProfileController(std::shared_ptr<PersistenceManager> persistenceManager,
                                           irvos::qt::Clock& clock, irvos::qt::FrameClock* frameClock)
    : persistenceManager_(std::move(persistenceManager)) {
    loadView(clock, frameClock);
}

// The QPointer is null when a parent widget has already deleted the view, and the delete then does
// nothing. Otherwise the view goes here, taking the controls and the connections that capture this
// with it.
NewProfileController::~NewProfileController() { delete view_.data(); }

void NewProfileController::loadView(irvos::qt::Clock& clock, irvos::qt::FrameClock* frameClock) {
    auto* view = new QWidget;
    view->setObjectName("NewProfile");
    view->setAutoFillBackground(true);
    QPalette colours = view->palette();
    colours.setColor(QPalette::Window, Palette::backgroundColor());
    view->setPalette(colours);
    view->setStyleSheet(kStyle);

    auto* title = new QLabel("Create a new profile");
    // The QLabel#title rule in kStyle matches this object name; without it the heading would keep
    // the normal font size.
    title->setObjectName("title");
    auto* nameLabel = new QLabel("Profile name");
    auto* name = new QLineEdit;
    name->setPlaceholderText("Your name");
    name->setMinimumWidth(320);
    auto* correctionLabel = new QLabel("Vision correction");

    // A child of the view, so it is deleted with it. The ids given below are the tags, so
    // idClicked passes 0, 1 or 2 straight to correctionChanged.
    auto* corrections = new QButtonGroup(view);
    auto* choices = new QHBoxLayout;
    const char* const titles[] = {"None", "Glasses", "Contact lenses"};
    for (int tag = 0; tag < 3; ++tag) {
        auto* choice = new QRadioButton(titles[tag]);
        // Tag 0 starts checked to match the initial 0 in correction_. idClicked reports clicks and
        // not setChecked, so the two starting values have to be kept equal by hand.
        choice->setChecked(tag == 0);
        corrections->addButton(choice, tag);
        choices->addWidget(choice);
    }
    choices->addStretch();
    QObject::connect(corrections, &QButtonGroup::idClicked, view, [this](int tag) { correctionChanged(tag); });

    auto* accept = new DarkThemeButton("Create profile", nullptr, clock, frameClock);
    QObject::connect(accept, &QPushButton::clicked, view, [this] { this->accept(); });

    auto* form = new QVBoxLayout;
    form->setSpacing(12);
    form->addWidget(title);
    form->addSpacing(16);
    form->addWidget(nameLabel);
    form->addWidget(name);
    form->addSpacing(8);
    form->addWidget(correctionLabel);
    form->addLayout(choices);
    form->addSpacing(16);
    form->addWidget(accept, 0, Qt::AlignRight);

    auto* centre = new QHBoxLayout;
    centre->addStretch();
    centre->addLayout(form);
    centre->addStretch();
    auto* page = new QVBoxLayout(view);
    page->addStretch();
    page->addLayout(centre);
    page->addStretch();

    view_ = view;
    profileName_ = name;
    acceptButton_ = accept;
    corrections_ = corrections;
}

QWidget* NewProfileController::view() { return view_; }

QAbstractButton* NewProfileController::acceptButton() const { return acceptButton_; }

// Null for a tag that no button has, and after the view and its group are gone.
QAbstractButton* NewProfileController::correctionButton(int tag) const {
    return corrections_ != nullptr ? corrections_->button(tag) : nullptr;
}

void NewProfileController::run(std::function<void(const Profile& created)> completionHandler) {
    completionHandler_ = std::move(completionHandler);
    // Each run may create one profile: a flow that asks again after a recalibration must not
    // find the step still closed by the profile of the last run.
    accepted_ = false;
    // A widget without a parent is its own window, so comparing with view_ tells whether the form
    // has been placed inside another window yet.
    if (profileName_ != nullptr && profileName_->window() != nullptr && profileName_->window() != view_) {
        profileName_->setFocus(Qt::OtherFocusReason);
    }
}

void NewProfileController::correctionChanged(int tag) { correction_ = tag; }

bool NewProfileController::profileExists(const std::string& name, std::int64_t correction) const {
    const Profile wanted(name, correction);
    // The list is read afresh on each call; accept relies on this when it checks again after a
    // refused create.
    for (const auto& profile : persistenceManager_->listProfiles()) {
        if (wanted.isEqual(profile.get())) {
            return true;
        }
    }
    return false;
}

void NewProfileController::accept() {
    const std::string name = profileName_ != nullptr ? profileName_->text().toStdString() : std::string();
    // An empty name returns before accepted_ is set, so the user can type one and press again.
    if (name.empty() || accepted_) {
        return;
    }
    // Set while the alerts below run their modal loops, in which the button can be pressed again.
    accepted_ = true;
    if (profileExists(name, correction_)) {
        showAlert(kProfileExists);
        accepted_ = false;
        return;
    }
    // A result of 0 counts as a refusal; the second look at the database then only picks which
    // message to show.
    if (persistenceManager_->createProfile(name, correction_) == 0) {
        accepted_ = false;
        // Another program may have created it meanwhile.
        showAlert(profileExists(name, correction_) ? std::string(kProfileExists) : "Unable to create profile " + name);
        return;
    }
    const Profile created(name, correction_);
    // A failure here is only logged: the profile is already stored, so the step still ends and
    // hands it over.
    if (persistenceManager_->setActiveProfile(created) == 0) {
        appLog("Failed to set " + name + " as active profile");
    }
    if (completionHandler_) {
        completionHandler_(created);
    }
}

}  // namespace irvos::config
