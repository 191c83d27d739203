// The installed system as an administrator sets it up with the README's steps, in a temporary
// root instead of /: the tree installed for the default prefix under DESTDIR, the sysusers.d
// entry (the endpoint group and the engine's account) and the tmpfiles.d entry (the folders)
// applied to the root. The installed irvosusbd serves a simulated tracker; the installed engine
// runs under its own account with its unit's environment, folders moved into the root, and
// initialises its face tracker from the installed model folder; a C program built against the
// installed client library, run by another member of the endpoint group, receives live gaze and
// valid head pose through the engine's local socket; stopping both leaves no socket. Head pose is
// valid only from images that show a face. What is left at the service socket's link is replaced
// by the link.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "packaging/tests/installed_tree.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"
#include "usb/daemon/tests/child_process.h"

namespace {

namespace fs = std::filesystem;
using irvos::packaging::testing::Outcome;
using irvos::packaging::testing::read_file;
using irvos::packaging::testing::run;
using irvos::testing::UsbTrackerSim;
using irvos::usbd::testing::ChildProcess;

constexpr char kPrefix[] = "/usr/local";  // the README's install keeps the default prefix
constexpr char kSerial[] = "MRV40-000000016";
constexpr char kFacelessSerial[] = "MRV40-000000017";
constexpr char kEngineAccount[] = "irvos-engine";
constexpr int kWaitMs = 30'000;

// The numeric id of `name` in a passwd or group file; nothing when it holds no such entry.
std::optional<unsigned> id_in(const fs::path& file, const std::string& name) {
    std::istringstream lines(read_file(file));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream entry(line);
        for (std::string field; std::getline(entry, field, ':');) fields.push_back(field);
        if (fields.size() >= 3 && fields[0] == name) return static_cast<unsigned>(std::stoul(fields[2]));
    }
    return std::nullopt;
}

class InstalledSystemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/irvos-system-XXXXXX";
        root_ = mkdtemp(pattern);
        // The engine's account and the application's user reach their files in the root.
        fs::permissions(root_, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec, fs::perm_options::add);
        // The root starts with this machine's users and groups: irvosusbd, run here, gives its
        // sockets this machine's endpoint group, which the root's folders must carry as well.
        fs::create_directories(root_ / "etc");
        fs::copy_file("/etc/passwd", root_ / "etc" / "passwd");
        fs::copy_file("/etc/group", root_ / "etc" / "group");
        setenv("DESTDIR", root_.c_str(), 1);
        install_ = run(CMAKE_PROGRAM, {"--install", BUILD_DIR, "--prefix", kPrefix});
        unsetenv("DESTDIR");
        if (install_.status == 0) {
            // The engine loads modules and libraries only from folders no one else can change,
            // whatever the umask of the install was.
            for (const fs::path& folder : {fs::path(kPrefix) / LIBDIR, fs::path(kPrefix) / LIBEXECDIR / "irvos-engine",
                                           fs::path(kPrefix) / LIBEXECDIR / "irvos-engine" / "platform_modules"}) {
                fs::permissions(in_root(folder), fs::perms::group_write | fs::perms::others_write,
                                fs::perm_options::remove);
            }
            // As the README names them: by file name, found in the folders systemd reads.
            accounts_ = run(SYSTEMD_SYSUSERS_PROGRAM, {"--root=" + root_.string(), "irvos.conf"});
            folders_ = run(SYSTEMD_TMPFILES_PROGRAM, {"--create", "--root=" + root_.string(), "irvos.conf"});
        }
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    void SetUp() override {
        ASSERT_EQ(install_.status, 0) << install_.output;
        ASSERT_EQ(accounts_.status, 0) << accounts_.output;
        ASSERT_EQ(folders_.status, 0) << folders_.output;
    }
    void TearDown() override {
        for (const std::string& name : set_) unsetenv(name.c_str());
    }

    // A simulated tracker of the root's daemon; with `face`, its eye images show a face, in which
    // the engine's face tracker finds head pose. At 30 rows a second its 640 x 480 images weigh
    // little on a loaded machine.
    std::unique_ptr<ChildProcess> start_tracker(const char* serial, bool face) {
        set("IRVOS_USB_SIM_DIR", (root_ / "usb-sim").string());
        std::vector<std::string> arguments{"--serial", serial, "--rate", "30"};
        if (face) arguments.push_back("--face");
        auto tracker = std::make_unique<ChildProcess>(USB_TRACKER_SIM_PATH, arguments);
        EXPECT_EQ(tracker->read_line().rfind("usb-tracker-sim ready:", 0), 0u);
        return tracker;
    }

    // The installed daemon on the simulated backend, serving `serial` once it is up, and the
    // installed engine as its unit runs it: its own account with the endpoint group beside it,
    // up to its run loop and its service socket. Its secure web socket takes any free port, so
    // that it meets no other test's.
    void start_daemon_and_engine(const char* serial) {
        const fs::path run_dir = in_root("/run");
        set("IRVOS_RUN_DIR", run_dir.string());
        set("IRVOS_APP_SUPPORT_DIR", in_root("/var/lib").string());
        set("IRVOS_USB_BACKEND", "simulated");
        set_unit_environment("irvosusbd.service");
        daemon_ = std::make_unique<ChildProcess>(installed(SBINDIR, "irvosusbd"));
        ASSERT_TRUE(daemon_->started());
        ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return fs::exists(run_dir / ("IRVOS-" + std::string(serial))); }, kWaitMs));

        set_unit_environment("irvos-engine.service");
        set("IRVOS_WEB_SOCKET_PORT", "0");
        engine_ = std::make_unique<ChildProcess>(
            SETPRIV_PROGRAM, std::vector<std::string>{"--reuid=" + std::to_string(uid_of(kEngineAccount)),
                                                      "--regid=" + std::to_string(gid_of(kEngineAccount)),
                                                      "--groups=" + group_id(), "--",
                                                      installed(LIBEXECDIR, "irvos-engine/irvos-engine")});
        ASSERT_TRUE(wait_for_line("starting runloop")) << all_lines();
        // The platform module initialised the face tracker from the installed model folder.
        EXPECT_EQ(all_lines().find("Kelpa could not be initialized"), std::string::npos) << all_lines();
        ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return fs::exists(in_root("/run/irvos-engine/veyraservices")); }, kWaitMs))
            << all_lines();
    }
    bool wait_for_line(const std::string& start) {
        for (const std::string& line : lines_) {
            if (line.rfind(start, 0) == 0) return true;
        }
        for (std::string line; !(line = engine_->read_line(std::chrono::milliseconds(kWaitMs))).empty();) {
            lines_.push_back(line);
            if (line.rfind(start, 0) == 0) return true;
        }
        return false;
    }
    std::string all_lines() const {
        std::string all;
        for (const std::string& line : lines_) all += line + "\n";
        return all;
    }

    // The C program on the installed client library that speaks to the engine, and a run of it
    // by another member of the endpoint group, through /run/veyraservices.
    static std::string group_id() { return std::to_string(gid_of(TRACKER_GROUP)); }
    fs::path build_engine_client() {
        const fs::path program = root_ / "engine_gaze";
        EXPECT_TRUE(irvos::packaging::testing::build_c_program(program, "engine_gaze.c", "VeyraClientKit",
                                                               installed(LIBDIR, "pkgconfig"), root_));
        return program;
    }
    static Outcome run_as_member(const fs::path& program, const std::vector<std::string>& arguments) {
        std::vector<std::string> all{"--reuid=65534", "--regid=65534", "--groups=" + group_id(), "--", program.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return run(SETPRIV_PROGRAM, all);
    }

    // A file of the installed tree: in `dir` (relative to the prefix unless absolute), in the root.
    static std::string installed(const std::string& dir, const std::string& name) {
        const fs::path folder = fs::path(dir).is_absolute() ? fs::path(dir) : fs::path(kPrefix) / dir;
        return (in_root(folder) / name).string();
    }
    static fs::path in_root(const fs::path& path) { return root_ / path.relative_path(); }
    static unsigned uid_of(const std::string& name) { return id_in(root_ / "etc" / "passwd", name).value_or(~0u); }
    static unsigned gid_of(const std::string& name) { return id_in(root_ / "etc" / "group", name).value_or(~0u); }

    void set(const std::string& name, const std::string& value) {
        setenv(name.c_str(), value.c_str(), 1);
        set_.push_back(name);
    }
    // The Environment= lines of an installed unit, their folders moved into the root.
    void set_unit_environment(const std::string& unit) {
        std::istringstream lines(read_file(installed(SYSTEMDUNITDIR, unit)));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Environment=", 0) != 0) continue;
            for (const std::string& assignment : irvos::packaging::testing::words(line.substr(12))) {
                const size_t equals = assignment.find('=');
                const std::string value = assignment.substr(equals + 1);
                set(assignment.substr(0, equals), value.rfind('/', 0) == 0 ? in_root(value).string() : value);
            }
        }
    }

    static fs::path root_;
    static Outcome install_;
    static Outcome accounts_;
    static Outcome folders_;
    std::vector<std::string> set_;
    std::unique_ptr<ChildProcess> daemon_;
    std::unique_ptr<ChildProcess> engine_;
    std::vector<std::string> lines_;  // what the engine printed so far
};

fs::path InstalledSystemTest::root_;
Outcome InstalledSystemTest::install_;
Outcome InstalledSystemTest::accounts_;
Outcome InstalledSystemTest::folders_;

TEST_F(InstalledSystemTest, TheFoldersEntryMakesEachFolderWithItsOwnerAndMode) {
    const std::string group = TRACKER_GROUP;
    struct Case {
        fs::path folder;
        unsigned mode;
        std::string owner;
        std::string group;
    };
    const Case cases[] = {
        {"/var/lib/Irvos", 0755, "root", "root"},
        {"/var/lib/Irvos/Preferences", 02770, "root", group},
        {"/var/lib/Irvos/Firmwares", 0755, "root", "root"},
        {"/var/lib/irvos-engine", 0700, kEngineAccount, kEngineAccount},
        {fs::path(kPrefix) / LIBEXECDIR / "irvos-engine" / "ssl", 0700, kEngineAccount, kEngineAccount},
        {"/run/irvos-engine", 0750, kEngineAccount, group},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        struct stat info {};
        ASSERT_EQ(lstat(in_root(c.folder).c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        EXPECT_EQ(info.st_uid, uid_of(c.owner));
        EXPECT_EQ(info.st_gid, gid_of(c.group));
    }
    EXPECT_EQ(fs::read_symlink(in_root("/run/veyraservices")), "irvos-engine/veyraservices");
}

// Whatever is left where the link belongs (the socket of an engine that once ran as root, a
// file, a folder, a link elsewhere) is replaced, or clients would meet it until the next boot.
TEST_F(InstalledSystemTest, TheFoldersEntryReplacesWhatIsLeftAtTheServiceSocketsLink) {
    const fs::path link = in_root("/run/veyraservices");
    struct Case {
        const char* left;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"a socket", [&] {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(fd, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(link.string().size(), sizeof address.sun_path);
            std::strncpy(address.sun_path, link.c_str(), sizeof address.sun_path - 1);
            EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            close(fd);  // the socket file stays, nobody listens
            EXPECT_TRUE(fs::is_socket(fs::symlink_status(link)));
        }},
        {"a file", [&] { std::ofstream(link) << "stale"; }},
        {"a folder", [&] { fs::create_directories(link / "inside"); }},
        {"a link elsewhere", [&] { fs::create_symlink("/tmp", link); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        fs::remove_all(link);
        c.leave();
        const Outcome again = run(SYSTEMD_TMPFILES_PROGRAM, {"--create", "--root=" + root_.string(), "irvos.conf"});
        EXPECT_EQ(again.status, 0) << again.output;
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(link, ec), "irvos-engine/veyraservices") << ec.message();
    }
}

TEST_F(InstalledSystemTest, TheEngineServesLiveGazeAndHeadPoseUnderItsOwnAccountAndStopsWithoutASocketLeft) {
    const std::unique_ptr<ChildProcess> tracker = start_tracker(kSerial, true);
    ASSERT_NO_FATAL_FAILURE(start_daemon_and_engine(kSerial));

    const fs::path program = build_engine_client();
    const Outcome gaze = run_as_member(program, {"30", "3"});
    EXPECT_EQ(gaze.status, 0) << all_lines();
    EXPECT_EQ(gaze.output,
              "tracker " + std::string(kSerial) + "\n30 gaze points\n3 valid head poses\nconfig tool: op error 7\n");
    EXPECT_TRUE(wait_for_line("Config tool -C not launched: the engine runs as a system service")) << all_lines();
    // Its database and web-socket key were made in the folders the entry gave it.
    EXPECT_TRUE(fs::exists(in_root("/var/lib/Irvos/Preferences/profiles.sqlite3")));
    EXPECT_TRUE(UsbTrackerSim::wait_until(
        [&] { return fs::exists(in_root(fs::path(kPrefix) / LIBEXECDIR / "irvos-engine" / "ssl" / "key.pem")); },
        kWaitMs))
        << all_lines();

    EXPECT_EQ(engine_->stop(SIGTERM), 128 + SIGTERM);
    EXPECT_EQ(daemon_->stop(SIGTERM), 0);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(in_root("/run"))) {
        EXPECT_FALSE(entry.is_socket()) << entry.path();
    }
    EXPECT_EQ(tracker->stop(SIGTERM), 0);
}

// The engine has one face tracker for all trackers, whose images it takes in turn: a tracker
// whose images show no face gets invalid head poses while another shows a face, and a tracker
// that stops showing a face gets invalid head poses from then on (it was valid at a place where
// no face was).
TEST_F(InstalledSystemTest, HeadPoseIsValidOnlyFromImagesThatShowAFace) {
    std::unique_ptr<ChildProcess> face = start_tracker(kSerial, true);
    const std::unique_ptr<ChildProcess> faceless = start_tracker(kFacelessSerial, false);
    ASSERT_NO_FATAL_FAILURE(start_daemon_and_engine(kSerial));
    const fs::path program = build_engine_client();

    // Both at once; the first records of a subscription may come from its tracker's empty image
    // slots, which are invalid.
    const Outcome both = run_as_member(program, {"--head-pose", "10", kSerial, kFacelessSerial});
    ASSERT_EQ(both.status, 0) << both.output << all_lines();
    std::istringstream lines(both.output);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const std::string prefix = std::string(kSerial) + ": ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << both.output;
    int valid = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(), "%d of 10 head poses valid", &valid), 1) << line;
    EXPECT_GE(valid, 5) << both.output;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, std::string(kFacelessSerial) + ": 0 of 10 head poses valid") << both.output;

    // The tracker that showed the face comes back without it.
    EXPECT_EQ(face->stop(SIGTERM), 0);
    face = start_tracker(kSerial, false);
    const Outcome after = run_as_member(program, {"--head-pose", "10", kSerial});
    EXPECT_EQ(after.status, 0) << after.output << all_lines();
    EXPECT_EQ(after.output, std::string(kSerial) + ": 0 of 10 head poses valid\n");

    EXPECT_EQ(engine_->stop(SIGTERM), 128 + SIGTERM);
    EXPECT_EQ(daemon_->stop(SIGTERM), 0);
    EXPECT_EQ(face->stop(SIGTERM), 0);
    EXPECT_EQ(faceless->stop(SIGTERM), 0);
}

}  // namespace
