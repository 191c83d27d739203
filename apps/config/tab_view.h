// The window's tabs: one per step, in a fixed order, each showing its step's view (or nothing
// when the step has none). The first tab added is selected; afterwards exactly one is.
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

class QStackedWidget;

namespace irvos::config {

class TabView {
public:
    using Tab = int;

    explicit TabView(QStackedWidget& stack);

    // Appends a tab showing `view` (null: a tab without a view, shown empty).
    Tab addTab(QWidget* view);
    // The tab's view; null when it has none.
    QWidget* view(Tab tab) const;
    std::optional<Tab> selected() const { return selected_; }
    void select(Tab tab);
    int count() const { return static_cast<int>(views_.size()); }

private:
    QStackedWidget& stack_;
    std::vector<QPointer<QWidget>> views_;
    std::vector<QPointer<QWidget>> pages_;  // what the stack shows for each tab
    std::optional<Tab> selected_;
};

}  // namespace irvos::config
