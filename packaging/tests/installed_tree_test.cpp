// The installed tree as applications and administrators meet it: cmake --install into a
// temporary prefix holds the deliverables under the GNU folders; a C program built with
// pkg-config and a C++ program built with find_package, outside the source tree, read gaze
// from the tracker emulator; the installed irvosusbd serves a simulated tracker with its
// installed libraries; the installed preference host finds and shows its installed pane; the
// installed research example prints gaze, and a C program built against the installed research
// SDK checks a firmware package through the installed firmware upgrade library; every systemd
// unit verifies.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "packaging/tests/installed_tree.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"
#include "usb/daemon/tests/child_process.h"
#include "vys/modules/fw_upgrade/tests/package_bytes.h"

namespace {

namespace fs = std::filesystem;
using irvos::packaging::testing::Outcome;
using irvos::packaging::testing::read_file;
using irvos::packaging::testing::run;
using irvos::packaging::testing::words;
using irvos::usbd::testing::ChildProcess;

class InstalledTreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/irvos-installed-XXXXXX";
        root_ = mkdtemp(pattern);
        prefix_ = root_ / "prefix";
        install_ = run(CMAKE_PROGRAM, {"--install", BUILD_DIR, "--prefix", prefix_.string()});
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    void SetUp() override {
        ASSERT_EQ(install_.status, 0) << install_.output;
        run_dir_ = root_ / ("run-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(run_dir_);
        setenv("IRVOS_RUN_DIR", run_dir_.c_str(), 1);
        // The library's own code reads these; none of the test machine's may leak in.
        for (const char* variable :
             {"IRVOS_USB_VENDOR_ID", "IRVOS_ENDPOINT_GROUP", "PKG_CONFIG_PATH", "PKG_CONFIG_SYSROOT_DIR"}) {
            unsetenv(variable);
        }
    }

    // The tracker emulator on its own socket in the test's run folder.
    std::unique_ptr<ChildProcess> start_emulator(const std::string& serial) {
        auto emulator = std::make_unique<ChildProcess>(
            TRACKER_EMULATOR_PATH, std::vector<std::string>{"--serial", serial, "--run-dir", run_dir_.string()});
        const std::string ready = emulator->read_line();
        EXPECT_EQ(ready.rfind("tracker-emulator ready:", 0), 0u) << ready;
        return emulator;
    }

    // The tracker emulator program with its network side (tracker and firmware upgrade ports)
    // on a loopback address of this test's own, as the ports are fixed; its run folder is
    // another than the test's, so it is found by its address alone. Null when no address
    // could be had; `url` is its tracker address.
    std::unique_ptr<ChildProcess> start_network_emulator(const std::string& serial, std::string* url,
                                                         std::vector<std::string> arguments = {}) {
        // Beside the run folders rather than in one: the socket's path must stay short.
        const fs::path emulator_run_dir = root_ / "emulator-run";
        fs::create_directories(emulator_run_dir);
        arguments.insert(arguments.end(), {"--serial", serial, "--run-dir", emulator_run_dir.string(), "--tcp-address"});
        std::random_device random;
        for (int attempt = 0; attempt < 5; ++attempt) {  // another test may hold the address
            const std::string address =
                "127.86." + std::to_string(1 + random() % 250) + "." + std::to_string(1 + random() % 250);
            arguments.push_back(address);
            auto emulator = std::make_unique<ChildProcess>(TRACKER_EMULATOR_PATH, arguments);
            arguments.pop_back();
            const std::vector<std::string> ready = words(emulator->read_line());
            if (ready.size() == 4 && ready[0] == "tracker-emulator" && ready[1] == "ready:") {
                *url = ready[3];
                return emulator;
            }
        }
        ADD_FAILURE() << "the tracker emulator did not start on any of five loopback addresses (its lines above)";
        return nullptr;
    }

    // A program built outside the tree from `source` (in the outside C sources) with the
    // compiler and pkg-config for `package`, as an application does; empty when the build failed.
    std::string build_c_program(const std::string& source = "gaze_count.c",
                                const std::string& package = "VeyraClientKit") {
        const fs::path program = root_ / (fs::path(source).stem().string() + "-" + run_dir_.filename().string());
        return irvos::packaging::testing::build_c_program(program, source, package, prefix_ / LIBDIR / "pkgconfig")
                   ? program.string()
                   : std::string();
    }

    static fs::path root_;
    static fs::path prefix_;
    static Outcome install_;
    fs::path run_dir_;
};

fs::path InstalledTreeTest::root_;
fs::path InstalledTreeTest::prefix_;
Outcome InstalledTreeTest::install_;

TEST_F(InstalledTreeTest, HoldsTheDeliverablesUnderTheGnuFolders) {
    const std::string version = PROJECT_VERSION_TEXT;
    const std::string major = PROJECT_VERSION_MAJOR_TEXT;
    const fs::path lib = prefix_ / LIBDIR;
    for (const fs::path& file : {
             lib / ("libVeyraClientKit.so." + version),
             lib / ("libirvos_osal.so." + version),
             lib / ("libirvos_libc.so." + version),
             lib / ("libIrvosCommon.so." + version),
             lib / ("libirvos_firmware_upgrade.so." + version),
             prefix_ / SBINDIR / "irvosusbd",
             prefix_ / BINDIR / "irvos-config",
             prefix_ / BINDIR / "irvos-preferences",
             prefix_ / BINDIR / "irvos-menu-bar",
             prefix_ / BINDIR / "irvos_research_example",
             lib / ("libirvos_research.so." + version),
             prefix_ / INCLUDEDIR / "irvos_research" / "irvos_research.h",
             lib / "pkgconfig" / "irvos_research.pc",
             lib / "irvos" / "irvos-preferences-pane.so",
             prefix_ / LIBEXECDIR / "irvos-engine" / "irvos-engine",
             prefix_ / LIBEXECDIR / "irvos-engine" / "platform_modules" / "libplatmod_morv.so",
             prefix_ / LIBEXECDIR / "irvos-engine" / "platform_modules" / "libplatmod_morv.sig",
             prefix_ / LIBEXECDIR / "irvos-engine" / "model" / "tracker.model",
             prefix_ / LIBEXECDIR / "irvos-engine" / "model" / "3d.pts",
             prefix_ / LIBEXECDIR / "irvos-engine" / "model" / "face.xml",
             prefix_ / INCLUDEDIR / "VeyraClientKit" / "irvos.h",
             prefix_ / INCLUDEDIR / "VeyraClientKit" / "veyra.h",
             lib / "pkgconfig" / "VeyraClientKit.pc",
             lib / "cmake" / "VeyraClientKit" / "VeyraClientKitConfig.cmake",
             lib / "cmake" / "VeyraClientKit" / "VeyraClientKitConfigVersion.cmake",
             prefix_ / UDEVRULESDIR / "70-irvos-trackers.rules",
             prefix_ / SYSTEMDUNITDIR / "irvosusbd.service",
             prefix_ / SYSTEMDUNITDIR / "irvos-engine.service",
             prefix_ / SYSUSERSDIR / "irvos.conf",
             prefix_ / TMPFILESDIR / "irvos.conf",
         }) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }
    // The client library, the research library and the firmware-upgrade library (loaded by
    // name): development link -> SONAME link -> versioned file. The libraries that only the
    // project's own programs load have no development link.
    for (const std::string name : {"libVeyraClientKit", "libirvos_research", "libirvos_firmware_upgrade"}) {
        EXPECT_EQ(fs::read_symlink(lib / (name + ".so")), name + ".so." + major);
        EXPECT_EQ(fs::read_symlink(lib / (name + ".so." + major)), name + ".so." + version);
    }
    for (const std::string name : {"libirvos_osal", "libirvos_libc", "libIrvosCommon"}) {
        EXPECT_EQ(fs::read_symlink(lib / (name + ".so." + major)), name + ".so." + version);
        EXPECT_FALSE(fs::exists(lib / (name + ".so")));
    }
    for (const std::string name : {"libVeyraClientKit", "libirvos_research"}) {
        const Outcome dynamic = run(READELF_PROGRAM, {"-d", (lib / (name + ".so." + version)).string()});
        EXPECT_NE(dynamic.output.find("Library soname: [" + name + ".so." + major + "]"), std::string::npos)
            << dynamic.output;
    }

    // Files filled in at install time name the prefix of this install.
    EXPECT_NE(read_file(lib / "pkgconfig" / "VeyraClientKit.pc").find("prefix=" + prefix_.string() + "\n"),
              std::string::npos);
    EXPECT_NE(read_file(prefix_ / SYSTEMDUNITDIR / "irvosusbd.service")
                  .find("ExecStart=" + (prefix_ / SBINDIR / "irvosusbd").string() + "\n"),
              std::string::npos);
}

TEST_F(InstalledTreeTest, RuleUnitAndGroupEntryAgreeOnVendorAndGroup) {
    const std::string vendor = TRACKER_VENDOR_ID;
    const std::string group = TRACKER_GROUP;
    const std::string rule = read_file(prefix_ / UDEVRULESDIR / "70-irvos-trackers.rules");
    EXPECT_NE(rule.find("ATTR{idVendor}==\"" + vendor + "\", MODE=\"0660\", GROUP=\"" + group + "\""),
              std::string::npos)
        << rule;
    const std::string unit = read_file(prefix_ / SYSTEMDUNITDIR / "irvosusbd.service");
    EXPECT_NE(unit.find("Environment=IRVOS_USB_VENDOR_ID=0x" + vendor + " IRVOS_ENDPOINT_GROUP=" + group + "\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(read_file(prefix_ / SYSUSERSDIR / "irvos.conf").find("\ng " + group + " -\n"), std::string::npos);
    const std::string engine_unit = read_file(prefix_ / SYSTEMDUNITDIR / "irvos-engine.service");
    EXPECT_NE(engine_unit.find("\nSupplementaryGroups=" + group + "\n"), std::string::npos) << engine_unit;
    EXPECT_NE(engine_unit.find("\nEnvironment=IRVOS_ENDPOINT_GROUP=" + group + "\n"), std::string::npos) << engine_unit;
    const std::string folders = read_file(prefix_ / TMPFILESDIR / "irvos.conf");
    EXPECT_NE(folders.find("\nd /var/lib/Irvos/Preferences 2770 root " + group + " -\n"), std::string::npos) << folders;
}

TEST_F(InstalledTreeTest, CProgramBuiltWithPkgConfigReadsGaze) {
    auto emulator = start_emulator("MRV40-000000011");
    const std::string program = build_c_program();
    ASSERT_FALSE(program.empty());
    const Outcome outcome = run(program, {"irvos-itp://IRVOS-MRV40-000000011", "30"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "tracker MRV40-000000011\n30 gaze points\n");
    EXPECT_EQ(emulator->stop(SIGTERM), 0);
}

TEST_F(InstalledTreeTest, CxxProgramBuiltWithFindPackageReadsGaze) {
    auto emulator = start_emulator("MRV40-000000012");
    const fs::path build = root_ / "cxx-build";
    const std::string flags = OUTSIDE_FLAGS;
    const Outcome configured =
        run(CMAKE_PROGRAM, {"-S", std::string(OUTSIDE_SOURCES) + "/cpp", "-B", build.string(), "-G", CMAKE_GENERATOR_NAME,
                         "-DCMAKE_CXX_COMPILER=" CXX_COMPILER, "-DCMAKE_PREFIX_PATH=" + prefix_.string(),
                         "-DCMAKE_CXX_FLAGS=-Wall -Werror " + flags, "-DCMAKE_EXE_LINKER_FLAGS=" + flags});
    ASSERT_EQ(configured.status, 0) << configured.output;
    const Outcome built = run(CMAKE_PROGRAM, {"--build", build.string()});
    ASSERT_EQ(built.status, 0) << built.output;

    const Outcome outcome = run((build / "gaze_count_cpp").string(), {"30"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "tracker MRV40-000000012\n30 gaze points\n");
    EXPECT_EQ(emulator->stop(SIGTERM), 0);
}

TEST_F(InstalledTreeTest, InstalledDaemonServesASimulatedTracker) {
    const fs::path sim_dir = run_dir_ / "irvos-usb-sim";
    setenv("IRVOS_USB_BACKEND", "simulated", 1);
    setenv("IRVOS_USB_SIM_DIR", sim_dir.c_str(), 1);
    ChildProcess tracker(USB_TRACKER_SIM_PATH, {"--serial", "MRV40-000000013"});
    ASSERT_EQ(tracker.read_line().rfind("usb-tracker-sim ready:", 0), 0u);
    ChildProcess daemon((prefix_ / SBINDIR / "irvosusbd").string());
    ASSERT_TRUE(daemon.started());
    const fs::path socket = run_dir_ / "IRVOS-MRV40-000000013";
    EXPECT_TRUE(irvos::testing::UsbTrackerSim::wait_until([&] { return fs::exists(socket); }, 30000));

    const std::string program = build_c_program();
    ASSERT_FALSE(program.empty());
    const Outcome outcome = run(program, {"irvos-itp://IRVOS-MRV40-000000013", "30"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "tracker MRV40-000000013\n30 gaze points\n");

    EXPECT_EQ(daemon.stop(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_EQ(tracker.stop(SIGTERM), 0);
}

TEST_F(InstalledTreeTest, TheInstalledPreferenceHostShowsTheInstalledPane) {
    // Plug-in code is loaded only from a folder no one else can change, whatever the umask of
    // the install was.
    fs::permissions(prefix_ / LIBDIR / "irvos", fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const fs::path support = run_dir_ / "support";
    fs::create_directories(support / "Irvos" / "Preferences");
    const fs::path crashes = run_dir_ / "crashes";
    setenv("IRVOS_APP_SUPPORT_DIR", support.c_str(), 1);
    setenv("IRVOS_CRASH_DIR", crashes.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("IRVOS_PREFERENCE_PANE");
    ChildProcess host((prefix_ / BINDIR / "irvos-preferences").string());
    ASSERT_TRUE(host.started());
    // The pane starts crash reporting once its view is loaded, which makes the crash folder.
    EXPECT_TRUE(irvos::testing::UsbTrackerSim::wait_until([&] { return fs::exists(crashes); }, 30000));
    EXPECT_EQ(host.stop(SIGTERM), 128 + SIGTERM);
    for (const char* variable : {"IRVOS_APP_SUPPORT_DIR", "IRVOS_CRASH_DIR", "QT_QPA_PLATFORM"}) {
        unsetenv(variable);
    }
}

// The research library starts its search when it is loaded: the working folder's
// "eyetrackers.txt" names the emulator, and no bus is reached for network search.
class InstalledResearchTest : public InstalledTreeTest {
protected:
    void SetUp() override {
        InstalledTreeTest::SetUp();
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (run_dir_ / "no-bus").string()).c_str(), 1);
        // The research library loads the firmware upgrade library only from a folder no one
        // else can change, whatever the umask of the install was.
        fs::permissions(prefix_ / LIBDIR, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    }
    void TearDown() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

    // `program` started in the test's run folder as its working folder.
    std::unique_ptr<ChildProcess> start_in_run_dir(const std::string& program, const std::vector<std::string>& arguments) {
        const fs::path previous = fs::current_path();
        fs::current_path(run_dir_);
        auto child = std::make_unique<ChildProcess>(program, arguments);
        fs::current_path(previous);
        return child;
    }
};

TEST_F(InstalledResearchTest, TheInstalledExamplePrintsTheEmulatorsGaze) {
    const fs::path script = run_dir_ / "gaze.txt";
    std::ofstream(script) << "0.25 0.75 0 0.5 0.5 0\n";
    std::string url;
    auto emulator = start_network_emulator("MRV40-000000014", &url, {"--gaze-script", script.string()});
    ASSERT_NE(emulator, nullptr);
    std::ofstream(run_dir_ / "eyetrackers.txt") << url << "\n";

    auto example = start_in_run_dir((prefix_ / BINDIR / "irvos_research_example").string(), {});
    ASSERT_TRUE(example->started());
    for (int line = 0; line < 2; ++line) {
        EXPECT_EQ(example->read_line(), "0.250000,0.750000") << "line " << line;
    }
    EXPECT_EQ(example->stop(SIGTERM), 128 + SIGTERM);
    EXPECT_EQ(emulator->stop(SIGTERM), 0);
}

// The installed research library finds the installed firmware upgrade library beside itself
// (through its development link) and checks a package against the emulator's tracker.
TEST_F(InstalledResearchTest, ACProgramBuiltWithPkgConfigChecksAFirmwarePackage) {
    std::string url;
    auto emulator = start_network_emulator("MRV40-000000015", &url);
    ASSERT_NE(emulator, nullptr);
    irvos::fwupgrade::testing::PackageBytes package;
    package.metadata("MRV4", "MRV4-PT", "2.4.0").image(irvos::fwupgrade::testing::image_of(100));
    const fs::path package_file = run_dir_ / "firmware.upkg";
    std::ofstream(package_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.bytes().data()), static_cast<std::streamsize>(package.bytes().size()));

    const std::string program = build_c_program("firmware_check.c", "irvos_research");
    ASSERT_FALSE(program.empty());
    auto check = start_in_run_dir(program, {url, package_file.string()});
    ASSERT_TRUE(check->started());
    EXPECT_EQ(check->read_all(), "compatible 1 comparison 0 tracker 2.3.0 package 2.4.0\n");
    EXPECT_EQ(check->wait_for_exit(), 0);
    EXPECT_EQ(emulator->stop(SIGTERM), 0);
}

TEST_F(InstalledTreeTest, EveryUnitVerifies) {
    if (std::string(SYSTEMD_ANALYZE_PROGRAM).empty()) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    for (const std::string name : {"irvosusbd.service", "irvos-engine.service"}) {
        SCOPED_TRACE(name);
        const std::string unit = (prefix_ / SYSTEMDUNITDIR / name).string();
        // Unknown keys and bad values are only warnings for the tool (status 0): none may name
        // the unit. Lines about other units of this machine do not count.
        const Outcome verified =
            run("/bin/sh", {"-c", "exec \"$0\" verify \"$1\" 2>&1", SYSTEMD_ANALYZE_PROGRAM, unit});
        EXPECT_EQ(verified.status, 0) << verified.output;
        EXPECT_EQ(verified.output.find(name), std::string::npos) << verified.output;
    }
}

}  // namespace
