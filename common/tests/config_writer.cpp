// config-writer DATABASE PREFIX PARTNER ROUNDS: writes, round by round, a profile and a
// calibration of its own (named PREFIX-n) and, under keys that both writers use in that round,
// a calibration, a tracker's display, a feature switch and the active profile. Before each
// round it waits until the writer PARTNER has reached the same round (the rounds are told
// through the files DATABASE.PREFIX.round), so that the two write the same new keys at the
// same moment. Prints each failure and each log line of the framework; exits 1 when any write
// failed.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "common/persistence_manager.h"
#include "common/system_log.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: config-writer DATABASE PREFIX PARTNER ROUNDS\n");
        return 2;
    }
    irvos::common::set_system_log_sink([](int, const std::string& line) { std::printf("log: %s\n", line.c_str()); });
    const std::string prefix = argv[2];
    const std::string mine = std::string(argv[1]) + "." + prefix + ".round";
    const std::string partner = std::string(argv[1]) + "." + argv[3] + ".round";
    const int rounds = std::stoi(argv[4]);
    const auto meet = [&](int round) {
        std::ofstream(mine + ".new") << round;
        std::rename((mine + ".new").c_str(), mine.c_str());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            int reached = -1;
            std::ifstream(partner) >> reached;
            if (reached >= round || std::chrono::steady_clock::now() > deadline) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    const std::uint8_t mark = prefix == "first" ? 1 : 2;
    const auto manager = PersistenceManager::create(argv[1]);
    int failures = 0;
    const auto check = [&](bool ok, const char* what, int round) {
        if (!ok) {
            std::printf("failed: %s in round %d\n", what, round);
            ++failures;
        }
    };
    for (int i = 0; i < rounds; ++i) {
        const std::string own = prefix + "-" + std::to_string(i);
        const std::string shared = std::to_string(i);
        meet(i);
        check(manager->setCalibrationFor("shared-" + shared, 0, "SERIAL", 1, {mark}) > 0, "setCalibrationFor (shared)", i);
        check(manager->setSelectedDisplayForTracker("tracker-" + shared, 1, 527, 296, 0.5f) > 0,
              "setSelectedDisplayForTracker", i);
        check(manager->setFeatureEnabled("feature-" + shared, i % 2 == 0), "setFeatureEnabled", i);
        check(manager->setActiveProfile(Profile(own, 0)) > 0, "setActiveProfile", i);
        check(manager->createProfile(own, 0) > 0, "createProfile", i);
        check(manager->setCalibrationFor(own, 0, "SERIAL", 1, {mark}) > 0, "setCalibrationFor (own)", i);
    }
    std::printf("done: %d failures\n", failures);
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
