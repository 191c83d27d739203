/*
 * Shows alerts through one process-wide presenter slot guarded by a mutex. An empty slot is filled
 * with a message box presenter on request, and callers receive a shared pointer, so a presenter
 * that is replaced meanwhile lives on until its present() returns. Messages from the common layer
 * enter through a callback, which moves to the main thread and uses whichever presenter is
 * installed by then.
 */
#include "apps/qt_support/alert_presenter.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <mutex>
#include <utility>

#include "common/alert_presenter.h"
#include "common/system_log.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"

namespace irvos::qt {
namespace {

std::mutex g_mutex;
std::shared_ptr<AlertPresenter> g_presenter;  // guarded by g_mutex; null: the message box

}  // namespace

std::unique_ptr<QMessageBox> makeAlertBox(const Alert& alert) {
    auto box = std::make_unique<QMessageBox>();
    box->setIcon(QMessageBox::NoIcon);
    box->setText(alert.message);
    box->setInformativeText(alert.informativeText);
    box->addButton(alert.buttonTitle, QMessageBox::AcceptRole);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void MessageBoxPresenter::present(const Alert& alert) {
    // The answer is not looked at: the alert has a single button.
    makeAlertBox(alert)->exec();
}

void StandardErrorPresenter::present(const Alert& alert) {
    QString line = alert.message;
    if (!alert.informativeText.isEmpty()) {
        // Message "Lost" with informative text "Try again" gives "Lost Try again"; an empty
        // informative text leaves no trailing space.
        line += ' ' + alert.informativeText;
    }
    // A fatal alert's text is usually its log line too, which the log has copied to a terminal.
    irvos::common::show_on_standard_error(line.toLocal8Bit().toStdString());
}

bool platformHasNoScreen() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void presentAlertsOnStandardErrorWithoutAScreen() {
    if (platformHasNoScreen()) {
        setAlertPresenter(std::make_shared<StandardErrorPresenter>());
    }
}

std::shared_ptr<AlertPresenter> alertPresenter() {
    const std::lock_guard lock(g_mutex);
    if (!g_presenter) {
        g_presenter = std::make_shared<MessageBoxPresenter>();
    }
    return g_presenter;
}

void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
    const std::lock_guard lock(g_mutex);
    // If this drops the last reference to the old presenter, its destructor runs with g_mutex
    // held, so that destructor must not ask for or install a presenter.
    g_presenter = std::move(presenter);
}

void presentFrameworkAlertsWithQt() {
    irvos::common::set_alert_presenter([](const std::string& message) {
        const Alert alert{QString::fromStdString(message), QString(), QStringLiteral("OK")};
        auto show = [alert] { alertPresenter()->present(alert); };
        // The main thread shows the alert directly: waiting in sync() for work that only it can
        // run would block it forever.
        if (irvos::dispatch::is_main_thread()) {
            show();
        } else {
            irvos::dispatch::main_queue().sync(show);
        }
    });
}

}  // namespace irvos::qt
