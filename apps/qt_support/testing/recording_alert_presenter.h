// An alert presenter for tests: it records every alert (text, thread) and answers it at once,
// as if the user had pressed the button. Optionally it saves the alert's message box as a
// screenshot first, or runs a test's action while the alert "is open".
#pragma once

#include <QString>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/qt_support/alert_presenter.h"

namespace irvos::qt::testing {

class RecordingAlertPresenter : public AlertPresenter {
public:
    struct Shown {
        Alert alert;
        std::thread::id thread;
    };

    void present(const Alert& alert) override;

    std::vector<Shown> shown() const;
    std::vector<QString> messages() const;
    std::size_t count() const;

    // The next alert's message box is saved as <screenshots>/<name>.png.
    void screenshotNext(QString name);
    // Runs (GUI thread) while each alert is open, before it is answered.
    void whileOpen(std::function<void(const Alert&)> action);

private:
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
    QString screenshotName_;
    std::function<void(const Alert&)> whileOpen_;
};

// Installs a new recorder as the process's presenter and puts the message box back when it
// goes.
class RecordedAlerts {
public:
    RecordedAlerts();
    ~RecordedAlerts();
    RecordingAlertPresenter& operator*() const { return *presenter_; }
    RecordingAlertPresenter* operator->() const { return presenter_.get(); }

private:
    std::shared_ptr<RecordingAlertPresenter> presenter_;
};

}  // namespace irvos::qt::testing
