// The preference pane: the calibration profiles of the shared configuration database in a
// table, the active one selected; selecting a row makes that profile active, the toolbar adds
// a profile (configuration step "-N") or deletes the selected one after a confirmation, and
// buttons start the calibration ("-C"), display set-up ("-S") and test ("-T") steps and open
// the uninstaller. Everything runs on the GUI thread. See docs/preferences.md.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTableView>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/preferences/preference_pane.h"
#include "common/persistence_manager.h"
#include "common/profile.h"
#include "platform/settings/settings.h"

class QWidget;

namespace irvos::preferences {

// The uninstaller that the pane opens with the desktop's handler for such files.
extern const settings::Setting kUninstallerSetting;

// The uninstaller file: the setting's value, or "Irvos/uninstall.pkg" in the
// application-support folder when it is unset; empty when it is set empty (no uninstaller).
std::string uninstallerPath();

struct PaneOptions {
    // The database file; empty: PersistenceManager::databasePath().
    std::string databasePath;
    // Starts crash reporting with the pane's identifier; default CrashReporter::start.
    std::function<void(const std::string&)> startCrashReports;
    // Opens a file with the desktop's handler; default QDesktopServices::openUrl. Its result
    // is not looked at.
    std::function<void(const QUrl&)> openFile;
};

class ProfilesModel;

class Irvos_Preferences : public PreferencePane {
public:
    // The database manager is opened here; the view is made by mainView().
    explicit Irvos_Preferences(PaneOptions options = {});
    ~Irvos_Preferences() override;
    Irvos_Preferences(const Irvos_Preferences&) = delete;
    Irvos_Preferences& operator=(const Irvos_Preferences&) = delete;

    QWidget* mainView() override;
    // Logs the launch, starts crash reports, schedules the first reload on the main queue and
    // subscribes to database changes.
    void mainViewDidLoad() override;

    // Schedules reloadProfiles on the main queue.
    void configUpdated();
    // Lists the profiles again and selects the active one's row, when it is listed.
    void reloadProfiles();
    // The profile of the selected row, or nothing.
    std::shared_ptr<const Profile> getSelected() const;
    // The user selected a row: that profile becomes the active one.
    void selectionChanged();
    // Segment 0 starts the new-profile step, segment 1 deletes the selected profile after the
    // user confirmed; others do nothing.
    void clickedProfilesToolbar(int segment);
    void startCalibration();
    void changeDisplay();
    // The test step when a profile is active, otherwise the alert "No profile selected".
    void testCalibration();
    void uninstall();

    const std::vector<std::shared_ptr<const Profile>>& profiles() const { return profiles_; }
    QTableView* profilesTableView() const { return profilesTableView_; }

private:
    void setProfiles(std::vector<std::shared_ptr<const Profile>> profiles);
    void selectRow(int row);
    int selectedRow() const;
    void deleteSelected();
    bool confirmDeletion(const Profile& profile);

    PaneOptions options_;
    std::shared_ptr<PersistenceManager> persistenceManager_;
    std::vector<std::shared_ptr<const Profile>> profiles_;
    // The view and what is in it belong to the host's window once placed there.
    QPointer<QWidget> view_;
    QPointer<QTableView> profilesTableView_;
    QPointer<ProfilesModel> profilesModel_;
    // The table's selection changes that the pane makes itself are no user's choice.
    bool settingSelection_ = false;
    // Receiver of the view's signals: they stop reaching the pane when it goes.
    QObject receiver_;
    // Database changes reach the pane through this, only while it lives.
    std::shared_ptr<Irvos_Preferences*> self_;
    std::shared_ptr<ConfigUpdatedDelegate> subscriber_;
};

}  // namespace irvos::preferences
