// The plug-in's root object, which the host's plug-in loader makes: it makes the pane (with
// its database manager) at once and hands the host the pane's interface.
#include <QObject>

#include <memory>

#include "apps/preferences/irvos_preferences.h"
#include "apps/preferences/preference_pane.h"

namespace irvos::preferences {

class IrvosPreferencesPlugin : public QObject, public PreferencePane {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IRVOS_PREFERENCE_PANE_IID)
    Q_INTERFACES(irvos::preferences::PreferencePane)

public:
    IrvosPreferencesPlugin() : pane_(std::make_unique<Irvos_Preferences>()) {}

    QWidget* mainView() override { return pane_->mainView(); }
    void mainViewDidLoad() override { pane_->mainViewDidLoad(); }

private:
    std::unique_ptr<Irvos_Preferences> pane_;
};

}  // namespace irvos::preferences

#include "pane_plugin.moc"
