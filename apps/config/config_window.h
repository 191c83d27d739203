// The configuration application's one window: a stack of step views (the tab view) filling it,
// and the full-screen operations and notifications that the window controller places it with.
#pragma once

#include <QWidget>
#include <functional>

class QScreen;
class QStackedWidget;

namespace irvos::config {

class ConfigWindow : public QWidget {
public:
    ConfigWindow();

    QStackedWidget& tabView() const { return *tabView_; }

    bool inFullScreen() const { return isFullScreen(); }
    // Places the (not full-screen) window at `frame`, on `screen` when one is given.
    void setFrame(const QRect& frame, QScreen* screen);
    // Leaves full screen when in it, else enters it on the screen the window is on.
    void toggleFullScreen();
    // Raises the window above the others and activates it.
    void orderFront();

    // Called after the window entered (true) or left (false) full screen, by the application
    // or by the user.
    void setFullScreenObserver(std::function<void(bool entered)> observer);

protected:
    void changeEvent(QEvent* event) override;

private:
    QStackedWidget* tabView_;
    std::function<void(bool)> fullScreenObserver_;
};

}  // namespace irvos::config
