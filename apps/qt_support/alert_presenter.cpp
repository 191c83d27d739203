#include "apps/qt_support/alert_presenter.h"

#include <QMessageBox>
#include <QPushButton>
#include <mutex>
#include <utility>

#include "common/alert_presenter.h"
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

std::shared_ptr<AlertPresenter> alertPresenter() {
    const std::lock_guard lock(g_mutex);
    if (!g_presenter) {
        g_presenter = std::make_shared<MessageBoxPresenter>();
    }
    return g_presenter;
}

void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
    const std::lock_guard lock(g_mutex);
    g_presenter = std::move(presenter);
}

void presentFrameworkAlertsWithQt() {
    irvos::common::set_alert_presenter([](const std::string& message) {
        const Alert alert{QString::fromStdString(message), QString(), QStringLiteral("OK")};
        auto show = [alert] { alertPresenter()->present(alert); };
        if (irvos::dispatch::is_main_thread()) {
            show();
        } else {
            irvos::dispatch::main_queue().sync(show);
        }
    });
}

}  // namespace irvos::qt
