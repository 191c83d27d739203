/*
 * Numbers the pages of a stacked widget as tabs, using two parallel vectors: the view given, which
 * may be null, and the page shown for it.
 */
#include "apps/config/tab_view.h"

#include <QStackedWidget>

namespace irvos::config {

TabView::TabView(QStackedWidget& stack) : stack_(stack) {}

TabView::Tab TabView::addTab(QWidget* view) {
    QWidget* page = view != nullptr ? view : new QWidget;
    stack_.addWidget(page);
    views_.emplace_back(view);
    pages_.push_back(page);
    const Tab tab = count() - 1;
    if (!selected_) {
        select(tab);
    }
    return tab;
}

QWidget* TabView::view(Tab tab) const {
    return tab >= 0 && tab < count() ? views_[static_cast<std::size_t>(tab)].data() : nullptr;
}

void TabView::select(Tab tab) {
    if (tab < 0 || tab >= count()) {
        return;
    }
    selected_ = tab;
    // The guarded pointer is null once the page was destroyed; the tab still counts as selected.
    if (QWidget* page = pages_[static_cast<std::size_t>(tab)]) {
        stack_.setCurrentWidget(page);
    }
}

}  // namespace irvos::config
