/*
 * Builds a pane that lists calibration profiles, keeps the selected row and the stored active
 * profile in step, and launches the configuration flow or opens the uninstaller. Profiles run from
 * PersistenceManager through reloadProfiles() and setProfiles() into the table model, and a user's
 * row choice runs back through selectionChanged(). settingSelection_ separates the two directions,
 * so a row selected by code is not stored again. Reloads after a configuration change are queued
 * on the main queue and reach the pane through a weak handle. Before mainView() has built the
 * widgets, a reload fills profiles_ but shows nothing.
 */
#include "apps/preferences/irvos_preferences.h"

#include <syslog.h>

#include <QAbstractTableModel>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>

#include "apps/qt_support/alert_presenter.h"
#include "common/app_launcher.h"
#include "common/config_updated_delegate.h"
#include "common/crash_reporter.h"
#include "common/system_log.h"
#include "platform/dispatch/queue.h"
#include "platform/paths/paths.h"

namespace irvos::preferences {

const settings::Setting kUninstallerSetting{
    "uninstaller", "IRVOS_UNINSTALLER", "",  // unset: "Irvos/uninstall.pkg" in the application-support folder
    "the uninstaller that the preference pane opens with the desktop's handler for it; empty: none"};

std::string uninstallerPath() {
    // Asks whether the variable is set, not whether it has text: a variable set to nothing goes to
    // the settings lookup instead of falling back to the default package.
    if (std::getenv(kUninstallerSetting.env) != nullptr) {
        return settings::value(kUninstallerSetting);
    }
    return (irvos::paths::app_support_dir() / "Irvos" / "uninstall.pkg").string();
}

namespace {

constexpr char kCrashReportIdentifier[] = "9f4c2e8a6b1d37f05c9e2a8d4b6f1c74";

void log(const std::string& line) { irvos::common::write_system_log(LOG_ERR, line); }

}  // namespace

// Feeds the table from the pane's profiles: row n shows the description of entry n.
class ProfilesModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The reset makes attached views drop their selection, which is why
    // Irvos_Preferences::setProfiles() notes the row first and selects it again.
    void setProfiles(std::vector<std::shared_ptr<const Profile>> profiles) {
        beginResetModel();
        profiles_ = std::move(profiles);
        endResetModel();
    }

    // A flat table: a valid parent means a cell, and cells have no children.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(profiles_.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 1; }

    QVariant data(const QModelIndex& index, int role) const override {
        // The row is checked against the current list, so an index kept from a longer list yields
        // an empty value instead of reading past the end.
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount({})) return {};
        return QString::fromStdString(profiles_[static_cast<size_t>(index.row())]->description());
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section == 0) {
            return QStringLiteral("Profile");
        }
        return {};
    }

private:
    std::vector<std::shared_ptr<const Profile>> profiles_;
};

namespace {

// Lets the persistence manager hold a shared object without owning the pane. The weak pointer
// refers to a shared cell that contains the pane's address; locking it tells whether the cell
// still exists, and keeps the cell alive, not the pane.
class ConfigSubscriber : public ConfigUpdatedDelegate {
public:
    explicit ConfigSubscriber(std::weak_ptr<Irvos_Preferences*> pane) : pane_(std::move(pane)) {}
    void configUpdated() override {
        if (const auto pane = pane_.lock()) (*pane)->configUpdated();
    }

private:
    std::weak_ptr<Irvos_Preferences*> pane_;
};

}  // namespace

Irvos_Preferences::Irvos_Preferences(PaneOptions options)
    : options_(std::move(options)), self_(std::make_shared<Irvos_Preferences*>(this)) {
    // Options the caller left empty get their defaults here. The path has to be settled before the
    // persistence manager is created from it below.
    if (options_.databasePath.empty()) options_.databasePath = PersistenceManager::databasePath();
    if (!options_.startCrashReports) {
        options_.startCrashReports = [](const std::string& identifier) { CrashReporter::start(identifier); };
    }
    if (!options_.openFile) {
        options_.openFile = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    }
    persistenceManager_ = PersistenceManager::create(options_.databasePath);
}

Irvos_Preferences::~Irvos_Preferences() {
    // The manager outlives the pane: it must not call a pane that is gone.
    if (subscriber_) persistenceManager_->unsubscribeConfigUpdates(subscriber_);
}

// Builds the widgets once; later calls return the same view. The table, its model and the buttons
// are descendants of the view and are deleted with it.
QWidget* Irvos_Preferences::mainView() {
    if (view_) return view_;
    auto* view = new QWidget;
    view->setObjectName("preferencesView");
    auto* layout = new QVBoxLayout(view);

    auto* title = new QLabel("Calibration profiles", view);
    layout->addWidget(title);

    auto* table = new QTableView(view);
    table->setObjectName("profilesTableView");
    auto* model = new ProfilesModel(table);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setShowGrid(false);
    // Connected after setModel(), which gives the table a new selection model; an earlier
    // connection would stay on the old one. receiver_ is the context object, so the handlers
    // capturing `this` are disconnected when it is destroyed.
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, &receiver_, [this] {
        if (!settingSelection_) selectionChanged();
    });
    layout->addWidget(table, 1);

    // The toolbar under the table: segment 0 adds, segment 1 deletes.
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(0);
    auto* segments = new QButtonGroup(view);
    const char* const symbols[] = {"+", "\u2212"};
    const char* const tips[] = {"Create a new profile", "Delete the selected profile"};
    for (int segment = 0; segment < 2; ++segment) {
        auto* button = new QToolButton(view);
        button->setObjectName(segment == 0 ? "addProfileSegment" : "deleteProfileSegment");
        button->setText(QString::fromUtf8(symbols[segment]));
        button->setToolTip(tips[segment]);
        button->setFixedSize(28, 24);
        // The id given here is what idClicked later hands to clickedProfilesToolbar().
        segments->addButton(button, segment);
        toolbar->addWidget(button);
    }
    QObject::connect(segments, &QButtonGroup::idClicked, &receiver_,
                     [this](int segment) { clickedProfilesToolbar(segment); });
    toolbar->addStretch(1);
    layout->addLayout(toolbar);

    auto* steps = new QHBoxLayout;
    // The outer lambda captures by reference because it is used only within this method; the click
    // handler outlives it and so copies `this` and the action.
    const auto addButton = [&](const char* name, const char* text, void (Irvos_Preferences::*action)()) {
        auto* button = new QPushButton(text, view);
        button->setObjectName(name);
        QObject::connect(button, &QPushButton::clicked, &receiver_, [this, action] { (this->*action)(); });
        return button;
    };
    steps->addWidget(addButton("calibrateButton", "Calibrate...", &Irvos_Preferences::startCalibration));
    steps->addWidget(addButton("displayButton", "Set Up Display...", &Irvos_Preferences::changeDisplay));
    steps->addWidget(addButton("testButton", "Test Calibration...", &Irvos_Preferences::testCalibration));
    steps->addStretch(1);
    steps->addWidget(addButton("uninstallButton", "Uninstall...", &Irvos_Preferences::uninstall));
    layout->addLayout(steps);

    view->resize(520, 360);
    view_ = view;
    profilesTableView_ = table;
    profilesModel_ = model;
    return view;
}

// Each call starts crash reporting and queues a reload, but the subscription is made once, so a
// repeated call does not double the notifications.
void Irvos_Preferences::mainViewDidLoad() {
    log("Launched Preference Pane");
    options_.startCrashReports(kCrashReportIdentifier);
    std::weak_ptr<Irvos_Preferences*> weak = self_;
    irvos::dispatch::main_queue().async([weak] {
        if (const auto pane = weak.lock()) (*pane)->reloadProfiles();
    });
    if (!subscriber_) {
        subscriber_ = std::make_shared<ConfigSubscriber>(weak);
        persistenceManager_->subscribeConfigUpdates(subscriber_);
    }
}

// Touches neither profiles_ nor the widgets directly; it only queues a reload, which does nothing
// if the pane is gone by then.
void Irvos_Preferences::configUpdated() {
    std::weak_ptr<Irvos_Preferences*> weak = self_;
    irvos::dispatch::main_queue().async([weak] {
        if (const auto pane = weak.lock()) (*pane)->reloadProfiles();
    });
}

// Keeps the row number, not the profile: with row 2 selected, a new list of three selects its row
// 2 whatever profile is there, and a list of two leaves nothing selected. The row is read first
// because the model reset clears it.
void Irvos_Preferences::setProfiles(std::vector<std::shared_ptr<const Profile>> profiles) {
    // The table keeps its selected row across the new content, as long as the row exists.
    const int row = selectedRow();
    profiles_ = std::move(profiles);
    if (!profilesModel_) return;
    // Without the flag, reselecting the row would run selectionChanged() and store whichever
    // profile now stands there as active.
    settingSelection_ = true;
    profilesModel_->setProfiles(profiles_);
    if (row >= 0 && row < static_cast<int>(profiles_.size())) selectRow(row);
    settingSelection_ = false;
}

// The stored active profile overrides the row that setProfiles() kept. If there is none, or it is
// not in the list, the kept row stays.
void Irvos_Preferences::reloadProfiles() {
    setProfiles(persistenceManager_->listProfiles());
    const std::shared_ptr<const Profile> active = persistenceManager_->getActiveProfile();
    if (!active) return;
    int index = -1;
    for (size_t i = 0; i < profiles_.size(); ++i) {
        // Compared by content, since the manager may hand out a different object for the same
        // profile.
        if (profiles_[i]->isEqual(active.get())) {
            index = static_cast<int>(i);
            break;
        }
    }
    log("Active profile index is " + (index >= 0 ? "Optional(" + std::to_string(index) + ")" : std::string("nil")));
    if (index < 0) return;
    settingSelection_ = true;
    selectRow(index);
    settingSelection_ = false;
}

// Sets the current index as well as the selection, so keyboard movement continues from this row.
// The selection signal fires during the call, so callers set settingSelection_ around it and pass
// a row that exists.
void Irvos_Preferences::selectRow(int row) {
    if (!profilesTableView_ || !profilesModel_) return;
    const QModelIndex index = profilesModel_->index(row, 0);
    profilesTableView_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Single selection allows at most one row, so the first is the answer; -1 stands for no selection
// or no table.
int Irvos_Preferences::selectedRow() const {
    if (!profilesTableView_ || !profilesTableView_->selectionModel()) return -1;
    const QModelIndexList rows = profilesTableView_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// Rows of the table and entries of profiles_ share the same order. The returned pointer keeps the
// profile alive even if a reload replaces the list.
std::shared_ptr<const Profile> Irvos_Preferences::getSelected() const {
    const int row = selectedRow();
    if (row < 0 || row >= static_cast<int>(profiles_.size())) return nullptr;
    return profiles_[static_cast<size_t>(row)];
}

// Reached for selection changes not made under settingSelection_. Clearing the selection leaves
// the stored active profile alone; a result of 0 from the manager counts as failure and is logged.
void Irvos_Preferences::selectionChanged() {
    const std::shared_ptr<const Profile> selected = getSelected();
    if (!selected) return;
    if (persistenceManager_->setActiveProfile(*selected) == 0) {
        log("Failed to set " + selected->description() + " as active profile");
    }
}

void Irvos_Preferences::clickedProfilesToolbar(int segment) {
    if (segment == 0) {
        AppLauncher::launchConfigFlowForFirstDeviceFound("-N");
    } else if (segment == 1) {
        deleteSelected();
    }
}

bool Irvos_Preferences::confirmDeletion(const Profile& profile) {
    QMessageBox alert(view_);
    alert.setObjectName("deleteConfirmation");
    alert.setIcon(QMessageBox::Warning);
    alert.setText(QString::fromStdString("Are you sure you want to delete the profile " + profile.description() + "?"));
    QPushButton* no = alert.addButton("No", QMessageBox::NoRole);
    QPushButton* yes = alert.addButton("Yes", QMessageBox::YesRole);
    // The first button is the one Return presses, and closing the alert answers it too.
    alert.setDefaultButton(no);
    alert.setEscapeButton(no);
    alert.exec();
    return alert.clickedButton() == yes;
}

// After a successful deletion the first other profile in the list becomes active: from Home, Work,
// Travel, deleting Work activates Home and deleting Home activates Work. Deleting the only profile
// clears the active one. A "No" or a failed deletion changes nothing.
void Irvos_Preferences::deleteSelected() {
    const std::shared_ptr<const Profile> selected = getSelected();
    if (!selected) return;
    // The list as loaded before the deletion: the new active profile is chosen from it.
    const std::vector<std::shared_ptr<const Profile>> listed = profiles_;
    // The dialog runs its own event loop, so profiles_ may be replaced before it returns;
    // `selected` and `listed` hold their own references and remain usable.
    if (!confirmDeletion(*selected)) return;
    if (!persistenceManager_->deleteProfile(selected->name(), selected->correction())) return;
    for (const auto& profile : listed) {
        if (!profile->isEqual(selected.get())) {
            (void)persistenceManager_->setActiveProfile(*profile);
            return;
        }
    }
    persistenceManager_->clearActiveProfile();
}

void Irvos_Preferences::startCalibration() { AppLauncher::launchConfigFlowForFirstDeviceFound("-C"); }

void Irvos_Preferences::changeDisplay() { AppLauncher::launchConfigFlowForFirstDeviceFound("-S"); }

// Depends on the stored active profile, not on the selected row; without one, an alert is shown
// and nothing is launched.
void Irvos_Preferences::testCalibration() {
    if (persistenceManager_->getActiveProfile()) {
        AppLauncher::launchConfigFlowForFirstDeviceFound("-T");
        return;
    }
    irvos::qt::alertPresenter()->present({"No profile selected", {}, "OK"});
}

void Irvos_Preferences::uninstall() {
    const std::string path = uninstallerPath();
    // An empty path means no uninstaller is configured, so the button does nothing.
    if (path.empty()) return;
    // fromLocalFile() makes a file URL, so characters such as '#' in the path are not read as URL
    // syntax.
    options_.openFile(QUrl::fromLocalFile(QString::fromStdString(path)));
}

}  // namespace irvos::preferences
