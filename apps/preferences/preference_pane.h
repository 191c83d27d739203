// What the preference host knows of a pane plug-in: the plug-in's root object implements this
// one interface. The host makes the pane's view, places it in its window, then tells the pane
// that its view is loaded.
#pragma once

#include <QtPlugin>

class QWidget;

namespace irvos::preferences {

class PreferencePane {
public:
    virtual ~PreferencePane() = default;

    // The pane's view, made on the first call; the host places it in its window, which owns it
    // from then on.
    virtual QWidget* mainView() = 0;
    // Once, after the view is in place.
    virtual void mainViewDidLoad() = 0;
};

}  // namespace irvos::preferences

#define IRVOS_PREFERENCE_PANE_IID "com.irvos.PreferencePane/1"
Q_DECLARE_INTERFACE(irvos::preferences::PreferencePane, IRVOS_PREFERENCE_PANE_IID)
