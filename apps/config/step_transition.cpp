// The window controller's change of step: the shown view fades out (when it is visible), the
// next one fades in, and then the step starts; one second per fade.
#include "apps/config/app_log.h"
#include "apps/config/window_controller.h"

namespace irvos::config {

void WindowController::transition(TabView::Tab tab, Continuation start) {
    const std::optional<TabView::Tab> selected = tabView_->selected();
    if (!selected) {
        tabView_->select(tab);
        start();
        return;
    }
    QWidget* shown = tabView_->view(*selected);
    if (shown == nullptr) {
        appLog("Missing view during transitionOut call");
        transitionIn(tab, std::move(start));
        return;
    }
    if (viewAlpha(*shown) > 0.0) {
        // The fader belongs to this controller: the completion never outlives it.
        fader_.fade(*shown, 0.0, [this, tab, start = std::move(start)] { transitionIn(tab, start); });
        return;
    }
    transitionIn(tab, std::move(start));
}

void WindowController::transitionIn(TabView::Tab tab, Continuation start) {
    QWidget* view = tabView_->view(tab);
    if (view == nullptr) {
        appLog("Missing view during transitionIn call");
        start();
        return;
    }
    setViewAlpha(*view, 0.0);
    tabView_->select(tab);
    fader_.fade(*view, 1.0, std::move(start));
}

}  // namespace irvos::config
