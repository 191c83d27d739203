// The main of every Qt test binary: two offscreen screens (test_screens.h), the displays
// layer listing the same two displays, one QApplication for the whole run, and the Qt event
// loop draining the dispatch layer's main queue.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <filesystem>
#include <fstream>
#include <string>

#include "apps/qt_support/main_queue_bridge.h"
#include "apps/qt_support/testing/test_screens.h"

namespace {

// The offscreen platform's screens, as its configuration file describes them.
std::string writeScreenConfiguration() {
    using namespace irvos::qt::testing;
    const auto screen = [](const char* name, const QRect& frame) {
        return "{\"name\":\"" + std::string(name) + "\",\"x\":" + std::to_string(frame.x()) +
               ",\"y\":" + std::to_string(frame.y()) + ",\"width\":" + std::to_string(frame.width()) +
               ",\"height\":" + std::to_string(frame.height()) + ",\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}";
    };
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("irvos-qt-screens-" + std::to_string(getpid()) + ".json");
    std::ofstream(file) << "{\"screens\":[" << screen(kMainScreenName, kMainScreenFrame) << ","
                        << screen(kSecondScreenName, kSecondScreenFrame) << "]}";
    return file.string();
}

QtMessageHandler g_qtMessages = nullptr;

// The offscreen platform cannot raise windows or pass size hints on, and says so each time.
void dropPlatformChatter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!message.startsWith(QLatin1String("This plugin does not support")) && g_qtMessages != nullptr) {
        g_qtMessages(type, context, message);
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const std::string configuration = writeScreenConfiguration();
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + configuration).c_str(), 1);
    setenv("IRVOS_DISPLAYS", irvos::qt::testing::kTestDisplayList, 1);
    g_qtMessages = qInstallMessageHandler(&dropPlatformChatter);
    int result = 0;
    {
        QApplication application(argc, argv);
        // The screens are read once, at start: the file is not needed afterwards.
        std::filesystem::remove(configuration);
        irvos::qt::MainQueueBridge bridge(application);
        result = RUN_ALL_TESTS();
    }
    return result;
}
