/*
 * Records alerts under a mutex instead of waiting for a user, so present returns as soon as its
 * optional extras are done. A test arms a screenshot name or an action beforehand; present picks
 * both up together with the new record, then acts on them after unlocking. RecordedAlerts ties the
 * recorder's installation to its own lifetime.
 */
#include "apps/qt_support/testing/recording_alert_presenter.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "apps/qt_support/testing/screenshots.h"

namespace irvos::qt::testing {

void RecordingAlertPresenter::present(const Alert& alert) {
    QString screenshot;
    std::function<void(const Alert&)> action;
    {
        const std::lock_guard lock(mutex_);
        shown_.push_back({alert, std::this_thread::get_id()});
        // The swap empties the stored name, so one request serves one alert; the action is copied
        // and stays for later alerts.
        screenshot.swap(screenshotName_);
        action = whileOpen_;
    }
    // The mutex is free from here on: it is not recursive, so an action that calls count() or
    // shown() would otherwise deadlock.
    if (!screenshot.isEmpty()) {
        // Shown for the picture (a message box lays itself out when shown), without blocking.
        const auto box = makeAlertBox(alert);
        box->setWindowModality(Qt::NonModal);
        box->show();
        QCoreApplication::processEvents();
        saveScreenshot(*box, screenshot);
        box->hide();
    }
    if (action) {
        action(alert);
    }
}

std::vector<RecordingAlertPresenter::Shown> RecordingAlertPresenter::shown() const {
    const std::lock_guard lock(mutex_);
    return shown_;
}

std::vector<QString> RecordingAlertPresenter::messages() const {
    const std::lock_guard lock(mutex_);
    std::vector<QString> messages;
    for (const Shown& shown : shown_) {
        messages.push_back(shown.alert.message);
    }
    return messages;
}

std::size_t RecordingAlertPresenter::count() const {
    const std::lock_guard lock(mutex_);
    return shown_.size();
}

void RecordingAlertPresenter::screenshotNext(QString name) {
    const std::lock_guard lock(mutex_);
    screenshotName_ = std::move(name);
}

void RecordingAlertPresenter::whileOpen(std::function<void(const Alert&)> action) {
    const std::lock_guard lock(mutex_);
    whileOpen_ = std::move(action);
}

RecordedAlerts::RecordedAlerts() : presenter_(std::make_shared<RecordingAlertPresenter>()) {
    setAlertPresenter(presenter_);
}

RecordedAlerts::~RecordedAlerts() { setAlertPresenter(nullptr); }

}  // namespace irvos::qt::testing
