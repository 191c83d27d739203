// What the configuration application's tests share: alerts answered by a recorder, the log
// taken, termination requests recorded instead of quitting the test's event loop, and a fresh
// application state for every test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "apps/config/alerts.h"
#include "apps/config/mouse_cursor.h"
#include "apps/config/termination.h"
#include "apps/qt_support/testing/recording_alert_presenter.h"
#include "common/tests/config_folder.h"

namespace irvos::config::testing {

class AppTest : public ::testing::Test {
protected:
    AppTest() {
        resetTerminationForTesting();
        resetAlertsForTesting();
        setQuitAction([this] { ++quits_; });
    }
    ~AppTest() override {
        setQuitAction({});
        resetTerminationForTesting();
        resetAlertsForTesting();
        unhideMouseCursor();
    }

    std::vector<std::string> alertMessages() const {
        std::vector<std::string> messages;
        for (const QString& message : alerts_->messages()) {
            messages.push_back(message.toStdString());
        }
        return messages;
    }

    irvos::qt::testing::RecordedAlerts alerts_;
    irvos::common::testing::LogCapture log_;
    std::atomic<int> quits_{0};
};

}  // namespace irvos::config::testing
