// The platform-module loader against real modules in a test's own platform_modules folder: the
// fake module signed by the build, and copies of it that are unsigned, changed, signed with a
// stranger's key, of another interface version or missing entry points.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_platform_module/module_folder.h"
#include "vys/modules/platmod_spec/module_scan.h"
#include "vys/modules/platmod_spec/platform_module.h"
#include "vys/src/engine_log/tests/recording_log.h"
#include "vys/src/security/signing/module_signing.h"

namespace irvos::vys {
namespace {

namespace fs = std::filesystem;
using irvos::testing::FakeModuleControl;
using irvos::testing::is_mapped;
using irvos::testing::ModuleFolder;
using testing::line;
using testing::RecordingLog;

// Runs the module scan on a folder filled by each test and checks what the engine's side got from
// it. The fixture hands platform_file_enum a ModuleScan whose callbacks lead back to the fixture,
// so log lines, device changes and loaded modules all end up in its members. A test installs
// module files, arranges the fake's behaviour through FakeModuleControl, scans, and then compares
// those members. The arranging has to come before the scan when it concerns create, because the
// scan itself creates the modules. Two tests at the end do without the fixture and call
// platmod_create and the error names directly.
constexpr const char* kScan = "module_scan.cpp";
constexpr const char* kSignature = "signature.cpp";
constexpr const char* kLoader = "platform_module.cpp";
constexpr const char* kProxies = "device_proxies.cpp";
constexpr const char* kFake = "libplatmod_fake.so";
// Handed out by clock_func and read back through the fake, which shows that the engine's clock
// callback arrived in the module.
constexpr int64_t kClock = 4242;

// One call of device_callback. The pointers are borrowed from the loaded module and are good only
// until TearDown destroys it, while the url is copied because it is read after the callback has
// returned.
struct Reported {
    platform_module_t* module;
    platform_module_device_t* device;
    std::string url;
};

// The engine's side of a scan: its log, the modules' log and the device changes it was handed.
class Loader : public ::testing::Test {
protected:
    // Destroys whatever the scans left in modules, so a test must not destroy an entry of that
    // list itself. It runs before the fixture's members go away, so the logs and the lock that the
    // callbacks use are still there while a module shuts down.
    void TearDown() override {
        for (platform_module_t* module : modules) EXPECT_EQ(platmod_destroy(module), PLATMOD_ERROR_NO_ERROR);
    }

    // The scan holds a bare pointer to the folder's text, so the text is stored in folder_text_ to
    // outlive this call. The next call replaces it, which means a ModuleScan has to be used before
    // another one is made.
    ModuleScan scan_of(const fs::path& path, uint32_t fw_upgrade_allowed = 1) {
        folder_text_ = path.string();
        return ModuleScan{folder_text_.c_str(),
                          fw_upgrade_allowed,
                          scan_log.log(),
                          &Loader::device_callback,
                          this,
                          {&Loader::module_log_func, this},
                          {&Loader::clock_func, nullptr}};
    }
    // Leaves earlier entries of modules in place, so a second scan in one test adds to the first
    // one's result.
    void scan(uint32_t fw_upgrade_allowed = 1) { platform_file_enum(scan_of(folder.path(), fw_upgrade_allowed), modules); }

    std::string path_of(const std::string& name) const { return (folder / name).string(); }
    // Returns a copy taken under the lock, so a test can walk through it while module threads may
    // still be reporting.
    std::vector<Reported> reported() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reported_;
    }
    // Text for failure messages: both logs, since a refusal can leave its reason in either one.
    std::string all_lines() const { return "scan:\n" + scan_log.all() + "modules:\n" + module_log.all(); }

    // Static so that it fits a plain function pointer; the context is the fixture that scan_of
    // passed as this. It runs on whichever thread reports the device, hence the lock, and it can
    // run during the module's create, before the scan has put the module into modules.
    static void device_callback(platform_module_t* module, platform_module_device_t* device,
                                const platmod_device_change_t* change, void* context) {
        auto* self = static_cast<Loader*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->reported_.push_back({module, device, change->url});
    }
    static void module_log_func(platmod_log_level_t level, const char* text, void* context) {
        static_cast<Loader*>(context)->module_log.add(level, text);
    }
    static int64_t clock_func(void*) { return kClock; }

    ModuleFolder folder;
    RecordingLog scan_log;
    RecordingLog module_log;
    std::vector<platform_module_t*> modules;

private:
    // Backing store for the path pointer inside the latest ModuleScan.
    std::string folder_text_;
    // Mutable because reported() is const and still has to lock.
    mutable std::mutex mutex_;
    std::vector<Reported> reported_;
};

TEST_F(Loader, ASignedModuleLoadsWithTheEnginesCallbacks) {
    folder.install(FAKE_PLATMOD_PATH);
    // Bound before the scan, because the report arranged below has to be waiting when the scan
    // calls the module's create.
    FakeModuleControl fake(folder / kFake);
    ASSERT_TRUE(fake.bound()) << fake.error();
    const platmod_device_change_t present = FakeModuleControl::change(PLATMOD_DEVICE_ADDED, "irvos-itp://IRVOS-A");
    fake.report_on_create(&present);

    scan(1);
    ASSERT_EQ(modules.size(), 1u) << all_lines();
    // Exactly one line: a module that loads normally must leave no warning beside its "Loaded"
    // line.
    EXPECT_EQ(scan_log.size(), 1u) << all_lines();
    const std::string loaded = line(kScan, "info", "Loaded platform module " + path_of(kFake), "platmod_file_receiver");
    EXPECT_EQ(scan_log.level_of(loaded), VYS_LOG_LEVEL_INFO) << all_lines();
    EXPECT_STREQ(modules[0]->library_path, path_of(kFake).c_str());
    // Both values are read back from inside the module, so they prove that the flag and the clock
    // passed through create.
    EXPECT_EQ(fake.fw_upgrade_allowed(), 1);
    EXPECT_EQ(fake.clock(), kClock);
    fake.log(PLATMOD_LOG_LEVEL_INFO, "the module's own line");
    EXPECT_EQ(module_log.level_of("the module's own line"), PLATMOD_LOG_LEVEL_INFO);

    // A device reported from inside the module's create reached the engine with its wrapper.
    const std::vector<Reported> changes = reported();
    ASSERT_EQ(changes.size(), 1u);
    // The module pointer given to the callback during create is the same one the scan later
    // stored, so the engine may keep it from the very first report.
    EXPECT_EQ(changes[0].module, modules[0]);
    EXPECT_EQ(changes[0].url, "irvos-itp://IRVOS-A");
    ASSERT_NE(changes[0].device, nullptr);
    EXPECT_EQ(changes[0].device->module, modules[0]);

    // The scan set the flag to 1, so reading 0 afterwards can only come from this call reaching
    // the module.
    EXPECT_EQ(platmod_set_fw_upgrade_allowed(modules[0], 0), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(fake.fw_upgrade_allowed(), 0);
}

TEST_F(Loader, ModulesThatMayNotBeRunAreRefusedWithTheirLines) {
    const std::string module = path_of(kFake);
    const std::string signature = path_of("libplatmod_fake.sig");
    const std::string not_verified =
        line(kScan, "warning", "Signature could not be verified for the " + module + "! Signature path : " + signature,
             "platmod_file_receiver");
    const std::string integrity =
        line(kSignature, "warning", "Integrity Check for sig file failed : " + signature, "vy_security_verify_binary");
    // Carries the bare file name, unlike the signature lines above, which carry full paths.
    const std::string could_not_load = line(kScan, "warning", "Could not load the library : " + std::string(kFake),
                                            "platform_file_enum");
    const std::string final_failed = line(kSignature, "warning", "EVP_DigestVerifyFinal Failed Key: RELEASE_PUBLICKEY",
                                          "process_openssl_signature_process");
    // The 1 in this text is not the module's own version: the line reads the same for the version
    // 2 module, whose number appears only in the module log.
    const auto version_mismatch = [&](const std::string& path) {
        return line(kScan, "error",
                    "Device module at " + path + " with Version 1 error on create : PLATMOD_ERROR_VERSION_MISMATCH",
                    "platmod_file_receiver");
    };
    // One way to be refused: prepare fills the emptied folder, and the listed lines must then be
    // in the scan log and the module log. Further lines do not fail a case, since the check uses
    // has().
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> scan_lines;
        std::vector<std::string> module_lines;
        std::string file;  // the module file that must not stay loaded
    };
    const Case cases[] = {
        {"unsigned",
         [&] { folder.install(FAKE_PLATMOD_PATH, "", false); },
         {line(kSignature, "warning", "fopen for sig file failed : " + signature, "vy_security_verify_binary"),
          not_verified, could_not_load},
         {},
         kFake},
        {"changed after signing",
         [&] {
             // The change comes after install has signed the file, so a signature exists but no
             // longer matches. The refusal therefore comes from the digest check and not from a
             // missing file, as in the case above.
             folder.install(FAKE_PLATMOD_PATH);
             folder.tamper(kFake, 4000);
         },
         {final_failed, integrity, not_verified, could_not_load},
         {},
         kFake},
        {"signed with another key",
         [&] {
             // Installed without a signature so that the test can write its own at the same path.
             // It is made over the module's unchanged bytes, which leaves the key as the only
             // thing that is wrong.
             folder.install(FAKE_PLATMOD_PATH, "", false);
             const auto stranger = signing::generate_key_pair();
             ASSERT_TRUE(stranger);
             const auto bytes = signing::read_file(module);
             ASSERT_TRUE(bytes);
             ASSERT_TRUE(signing::write_file(signature, signing::sign(stranger->private_pem, *bytes)));
         },
         {final_failed, integrity, not_verified, could_not_load},
         {},
         kFake},
        {"interface version 2",
         [&] { folder.install(FAKE_PLATMOD_V2_PATH); },
         {version_mismatch(path_of("libplatmod_fake_v2.so")),
          line(kScan, "warning", "Could not load the library : libplatmod_fake_v2.so", "platform_file_enum")},
         {line(kLoader, "warning", "library " + path_of("libplatmod_fake_v2.so") + " unsupported api version 2",
               "platmod_create")},
         "libplatmod_fake_v2.so"},
        {"two entry points missing",
         [&] { folder.install(FAKE_PLATMOD_INCOMPLETE_PATH); },
         {version_mismatch(path_of("libplatmod_fake_incomplete.so"))},
         {line(kLoader, "error",
               "[FATAL] platmod_head_pose2_unsubscribe function could not be found in library " +
                   path_of("libplatmod_fake_incomplete.so"),
               "platmod_create"),
          line(kLoader, "error",
               "[FATAL] platmod_wearable_subscribe function could not be found in library " +
                   path_of("libplatmod_fake_incomplete.so"),
               "platmod_create")},
         "libplatmod_fake_incomplete.so"},
        {"a folder its group can write",
         [&] {
             // The module itself is properly signed, so the mode alone causes the refusal. 0775
             // has the group's write bit: 0775 & 0022 is 0020.
             folder.install(FAKE_PLATMOD_PATH);
             folder.set_mode("", 0775);
         },
         {line(kScan, "warning",
               "Platform modules folder " + folder.path().string() +
                   " is refused : writable by its group or by others",
               "platform_file_enum")},
         {},
         kFake},
        {"a module file others can write",
         [&] {
             folder.install(FAKE_PLATMOD_PATH);
             // Here only others may write: 0757 & 0022 is 0002. The folder keeps 0755, so the scan
             // gets past it and refuses the single file.
             folder.set_mode(kFake, 0757);
         },
         {line(kScan, "warning", "Library " + module + " is refused : writable by its group or by others",
               "platmod_file_receiver"),
          could_not_load},
         {},
         kFake},
    };
    // All cases share one folder and one pair of logs, so each round first undoes the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder.path())) fs::remove(entry.path(), ignored);
        // The group-writable case leaves the folder at 0775; without this reset the case after it
        // would be refused for the folder instead of its file.
        folder.set_mode("", 0755);
        // Cleared before prepare because several cases expect the same text, such as the "Could
        // not load" line, and an old copy would satisfy has().
        scan_log.clear();
        module_log.clear();
        c.prepare();

        scan();
        // An EXPECT, so one failing case does not keep the later ones from running.
        EXPECT_TRUE(modules.empty());
        for (const std::string& expected : c.scan_lines) EXPECT_TRUE(scan_log.has(expected)) << expected << "\n" << all_lines();
        for (const std::string& expected : c.module_lines) {
            EXPECT_TRUE(module_log.has(expected)) << expected << "\n" << all_lines();
        }
        // The version 2 and incomplete modules get as far as platmod_create, which logs about
        // them, so this checks that they were unloaded again after the refusal.
        EXPECT_FALSE(is_mapped(folder / c.file));
    }
}

TEST_F(Loader, AModuleWhoseCreateFailsIsReportedWithTheModulesError) {
    folder.install(FAKE_PLATMOD_PATH);
    FakeModuleControl fake(folder / kFake);
    ASSERT_TRUE(fake.bound()) << fake.error();
    // Set before the scan, which is when create is called. The file is signed and complete, so the
    // module's own answer is the only cause of failure.
    fake.fail_create(PLATMOD_ERROR_INTERNAL);
    scan();
    EXPECT_TRUE(modules.empty());
    // The failure is told twice: platmod_create writes it to the modules' log, and the scan then
    // reports the returned error in the engine's log.
    EXPECT_TRUE(module_log.has(line(kLoader, "error",
                                    "[FATAL] platmod could not be created in library " + path_of(kFake) +
                                        " : PLATMOD_ERROR_INTERNAL",
                                    "platmod_create")))
        << all_lines();
    EXPECT_TRUE(scan_log.has(line(kScan, "error",
                                  "Device module at " + path_of(kFake) +
                                      " with Version 1 error on create : PLATMOD_ERROR_INTERNAL",
                                  "platmod_file_receiver")))
        << all_lines();
}

TEST_F(Loader, OnlyModuleNamesAreTakenAndTheSignaturePairsByTheLastDot) {
    folder.install(FAKE_PLATMOD_PATH, "libplatmod.beta.so");
    // Each name misses one part of the pattern: the first has another prefix, the second no
    // extension, and the last two an extension other than .so.
    for (const char* other : {"otherlib.so", "libplatmod_x", "libplatmod_x.dylib", "libplatmod_y.sig"}) {
        ASSERT_TRUE(signing::write_file(folder / other, std::string_view("not a module")));
    }
    // Confirms the premise: cutting at the last dot turns libplatmod.beta.so into
    // libplatmod.beta.sig, whereas cutting at the first would ask for libplatmod.sig.
    ASSERT_TRUE(fs::exists(folder / "libplatmod.beta.sig"));
    scan();
    ASSERT_EQ(modules.size(), 1u) << all_lines();
    EXPECT_STREQ(modules[0]->library_path, path_of("libplatmod.beta.so").c_str());
    EXPECT_EQ(scan_log.size(), 1u) << all_lines();  // the module's "Loaded" line alone
}

// Each module is loaded from its own file, although the descriptors they were opened through are
// numbered alike: two modules of one folder are both mapped and each runs its own code.
TEST_F(Loader, TwoModulesInOneFolderAreEachLoadedFromTheirOwnFile) {
    folder.install(FAKE_PLATMOD_PATH, "libplatmod_a.so");
    folder.install(FAKE_PLATMOD_PATH, "libplatmod_b.so");
    FakeModuleControl a(folder / "libplatmod_a.so");
    FakeModuleControl b(folder / "libplatmod_b.so");
    ASSERT_TRUE(a.bound() && b.bound()) << a.error() << b.error();
    scan(0);
    ASSERT_EQ(modules.size(), 2u) << all_lines();
    // Both files are copies of one library, so their contents cannot tell them apart; distinct
    // handles show that the second load did not return the first library again.
    EXPECT_NE(modules[0]->library.handle(), modules[1]->library.handle());
    for (const char* name : {"libplatmod_a.so", "libplatmod_b.so"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(is_mapped(folder / name));
        const std::string loaded = "Loaded platform module " + path_of(name);
        EXPECT_TRUE(scan_log.has(line(kScan, "info", loaded, "platmod_file_receiver"))) << all_lines();
    }
    // Each copy was created once, with the engine's flag.
    EXPECT_EQ(a.fw_upgrade_allowed(), 0);
    EXPECT_EQ(b.fw_upgrade_allowed(), 0);
    const platmod_device_change_t change = FakeModuleControl::change(PLATMOD_DEVICE_ADDED, "irvos-itp://IRVOS-B");
    // Reported through b only. The receiving module is checked by its path and not by its index,
    // because the order in which a folder lists its files is not fixed.
    b.report(&change);
    ASSERT_EQ(reported().size(), 1u);
    EXPECT_STREQ(reported()[0].module->library_path, path_of("libplatmod_b.so").c_str());
}

TEST_F(Loader, AModuleOfAnotherVersionLoadedAfterAGoodOneIsRefused) {
    folder.install(FAKE_PLATMOD_PATH);
    scan();
    ASSERT_EQ(modules.size(), 1u) << all_lines();

    // A folder of its own, so the second scan meets only the version 2 module. It is removed when
    // the test body ends, before TearDown, which is fine as nothing from it stays loaded.
    ModuleFolder later;
    later.install(FAKE_PLATMOD_V2_PATH);
    const std::string v2 = (later / "libplatmod_fake_v2.so").string();
    platform_file_enum(scan_of(later.path()), modules);
    // The good module from the first scan must survive the refusal of the second.
    EXPECT_EQ(modules.size(), 1u) << all_lines();
    const std::string refused = "library " + v2 + " unsupported api version 2";
    EXPECT_TRUE(module_log.has(line(kLoader, "warning", refused, "platmod_create"))) << all_lines();
}

TEST_F(Loader, AMissingFolderGivesNoModule) {
    // The fixture's folder exists but this child was never created, so opening it fails; the scan
    // logs that and leaves the list as it was.
    platform_file_enum(scan_of(folder / "absent"), modules);
    EXPECT_TRUE(modules.empty());
    EXPECT_TRUE(scan_log.has(line(kScan, "warning", "Cannot open directory : " + path_of("absent"),
                                  "platform_file_enum")))
        << all_lines();
}

TEST_F(Loader, NamesTooLongForTheirBuffersAreRefusedOrCutInsteadOfOverflowing) {
    // A signature name of 128 characters or more does not fit its buffer: the module is refused.
    const std::string long_name = "libplatmod_" + std::string(120, 'n') + ".so";
    // The name has 11 + 120 + 3 = 134 characters, and its signature's name, ending in .sig, has
    // 135, which is past the limit of 128.
    folder.install(FAKE_PLATMOD_PATH, long_name);
    // A library path of 260 characters or more is kept cut to 259 in the module record.
    fs::path deep = folder.path();
    while (deep.string().size() < 280) deep /= std::string(60, 'd');
    fs::create_directories(deep);
    // Directories are created with a mode that depends on the umask, and one that the group can
    // write would be refused. Every level from deep up to the test folder is set to 0755, so that
    // only the length matters.
    for (fs::path part = deep; part != folder.path(); part = part.parent_path()) chmod(part.c_str(), 0755);
    folder.install(FAKE_PLATMOD_PATH, "libplatmod_deep.so");
    // install puts files directly into the test folder, so the pair is moved down afterwards. The
    // signature still holds under the new name because it covers the file's bytes; only the two
    // stems have to match.
    fs::rename(folder / "libplatmod_deep.so", deep / kFake);
    fs::rename(folder / "libplatmod_deep.sig", deep / "libplatmod_fake.sig");

    scan();
    // The long-named file is the only module left at the top. An empty list also shows that the
    // scan does not go down into subfolders, where a loadable module now lies.
    EXPECT_TRUE(modules.empty());
    EXPECT_TRUE(scan_log.has(line(kScan, "warning",
                                  "Signature path could not get! path : " + folder.path().string() +
                                      " : sig_path : " + long_name + ":",
                                  "platmod_file_receiver")))
        << all_lines();

    platform_file_enum(scan_of(deep), modules);
    // The module loads although its path has at least 280 + 1 + 18 = 299 characters, so the cut
    // affects the recorded text and not the path used for opening.
    ASSERT_EQ(modules.size(), 1u) << all_lines();
    const std::string full = (deep / kFake).string();
    // A length of exactly one less than the buffer means that the last byte holds the terminator.
    EXPECT_EQ(std::strlen(modules[0]->library_path), kLibraryPathSize - 1);
    EXPECT_EQ(std::string(modules[0]->library_path), full.substr(0, kLibraryPathSize - 1));
}

// Starts each test with one fake module loaded and its control bound. The control is still a live
// member when the inherited TearDown destroys the module.
class LoadedFake : public Loader {
protected:
    void SetUp() override {
        folder.install(FAKE_PLATMOD_PATH);
        fake = std::make_unique<FakeModuleControl>(folder / kFake);
        ASSERT_TRUE(fake->bound()) << fake->error();
        scan();
        ASSERT_EQ(modules.size(), 1u) << all_lines();
    }
    // Returns the wrapper the engine was handed for this report. It takes the newest entry, so it
    // relies on the callback having run before fake->report returns and on no other thread
    // reporting meanwhile.
    platform_module_device_t* report(const std::string& url, platmod_device_change_kind_t kind = PLATMOD_DEVICE_ADDED) {
        const platmod_device_change_t change = FakeModuleControl::change(kind, url);
        fake->report(&change);
        return reported().back().device;
    }
    std::unique_ptr<FakeModuleControl> fake;
};

TEST_F(LoadedFake, EachReportedDeviceHandleKeepsOneWrapperAlsoAcrossRemoval) {
    std::vector<platform_module_device_t*> wrappers;
    // Seventeen is one more than 16, so the device list has to hold more than that power of two;
    // the capacity checked below is the next one, 32.
    for (int i = 0; i < 17; ++i) wrappers.push_back(report("irvos-itp://IRVOS-" + std::to_string(i)));
    EXPECT_EQ(std::set<platform_module_device_t*>(wrappers.begin(), wrappers.end()).size(), 17u);
    EXPECT_EQ(modules[0]->devices.size(), 17u);
    EXPECT_EQ(modules[0]->devices.capacity(), 32u);
    // Removal neither frees the wrapper nor takes it off the list, and a later report of the same
    // device finds it again. It also shows that the wrapper made fourth stayed at its address
    // while the list grew.
    EXPECT_EQ(report("irvos-itp://IRVOS-3", PLATMOD_DEVICE_REMOVED), wrappers[3]);
    EXPECT_EQ(report("irvos-itp://IRVOS-3"), wrappers[3]);
    EXPECT_EQ(modules[0]->devices.size(), 17u);
}

TEST_F(LoadedFake, DevicesReportedFromSeveralThreadsAtOnceEachGetOneWrapper) {
    constexpr int kThreads = 4;
    constexpr int kDevices = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < kDevices; ++i) {
                    // The numbers do not overlap between threads: thread 0 reports 0 to 39 and
                    // thread 3 reports 120 to 159. The threads compete for the module's list,
                    // while rounds two and three must find the wrappers of round one.
                    const platmod_device_change_t change = FakeModuleControl::change(
                        PLATMOD_DEVICE_CHANGED, "irvos-itp://IRVOS-" + std::to_string(t * kDevices + i));
                    // Calls the fake directly, because the report() helper reads the newest entry,
                    // which could belong to another thread here.
                    fake->report(&change);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::vector<Reported> changes = reported();
    // 4 * 40 * 3 = 480 reports, but only 4 * 40 = 160 devices, so any lookup that raced with an
    // insertion would show up as extra wrappers.
    ASSERT_EQ(changes.size(), size_t{kThreads * kDevices * 3});
    std::set<platform_module_device_t*> wrappers;
    for (const Reported& change : changes) wrappers.insert(change.device);
    EXPECT_EQ(wrappers.size(), size_t{kThreads * kDevices});
    EXPECT_EQ(modules[0]->devices.size(), size_t{kThreads * kDevices});
}

TEST_F(LoadedFake, ProxiesRefuseMissingArgumentsWithoutCallingTheModule) {
    platform_module_device_t* device = report("irvos-itp://IRVOS-P");
    platmod_display_area_t area{};
    const uint8_t blob[4] = {};
    const auto receiver = [](const void*, size_t, void*) {};
    const auto gaze = [](const platmod_gaze_point_t*, void*) {};
    // Pairs a call lacking one argument with the same call made whole, so that the refusal can be
    // put down to that argument alone.
    struct Case {
        const char* function;
        std::function<platmod_error_t(platform_module_device_t*)> missing;  // the required argument left out
        std::function<platmod_error_t(platform_module_device_t*)> complete;
        const char* message;
        platmod_error_t answer = PLATMOD_ERROR_NOT_SUPPORTED;  // the fake's answer with every argument
    };
    // platmod_calibration_apply has two rows because a null pointer with size 4 and a valid
    // pointer with size 0 are refused with different messages.
    const Case cases[] = {
        {"platmod_get_display_area", [](auto* d) { return platmod_get_display_area(d, nullptr); },
         [&](auto* d) { return platmod_get_display_area(d, &area); }, "Parameter 'display_area' was NULL."},
        {"platmod_set_display_area", [](auto* d) { return platmod_set_display_area(d, nullptr); },
         [&](auto* d) { return platmod_set_display_area(d, &area); }, "Parameter 'display_area' was NULL."},
        {"platmod_calibration_retrieve", [](auto* d) { return platmod_calibration_retrieve(d, nullptr, nullptr); },
         [&](auto* d) { return platmod_calibration_retrieve(d, receiver, nullptr); }, "Parameter 'receiver' was NULL."},
        {"platmod_calibration_apply", [](auto* d) { return platmod_calibration_apply(d, nullptr, 4); },
         [&](auto* d) { return platmod_calibration_apply(d, blob, 4); }, "Parameter 'data' was NULL."},
        {"platmod_calibration_apply", [&](auto* d) { return platmod_calibration_apply(d, blob, 0); },
         [&](auto* d) { return platmod_calibration_apply(d, blob, 4); }, "Parameter 'size' was 0."},
        {"platmod_head_pose2_subscribe", [](auto* d) { return platmod_head_pose2_subscribe(d, nullptr, nullptr); },
         [](auto* d) {
             return platmod_head_pose2_subscribe(d, [](const void*, void*) {}, nullptr);
         },
         "Parameter 'callback' was NULL."},
        {"platmod_wearable_subscribe", [](auto* d) { return platmod_wearable_subscribe(d, nullptr, nullptr); },
         [](auto* d) {
             return platmod_wearable_subscribe(d, [](const void*, void*) {}, nullptr);
         },
         "Parameter 'callback' was NULL."},
        {"platmod_gaze_point_subscribe", [](auto* d) { return platmod_gaze_point_subscribe(d, nullptr, nullptr); },
         [&](auto* d) { return platmod_gaze_point_subscribe(d, gaze, nullptr); }, "Parameter 'callback' was NULL.",
         PLATMOD_ERROR_NO_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        SCOPED_TRACE(c.function);
        module_log.clear();
        // Taken anew in each round, since the complete call at the end of the previous round has
        // raised the count.
        const uint32_t calls = fake->device_calls();
        EXPECT_EQ(c.missing(device), PLATMOD_ERROR_INVALID_PARAMETER);
        // With no device either, the call is still refused but adds no line to this log, which is
        // why one line is expected after two refusals.
        EXPECT_EQ(c.missing(nullptr), PLATMOD_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(fake->device_calls(), calls);
        EXPECT_EQ(module_log.count(line(kProxies, "error", c.message, c.function)), 1u) << all_lines();
        EXPECT_EQ(module_log.size(), 1u) << all_lines();
        // With every argument the call reaches the module.
        EXPECT_EQ(c.complete(device), c.answer);
    }
    EXPECT_EQ(platmod_destroy(nullptr), PLATMOD_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(platmod_set_fw_upgrade_allowed(nullptr, 1), PLATMOD_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(platmod_gaze_point_unsubscribe(nullptr), PLATMOD_ERROR_INVALID_PARAMETER);
}

TEST(LoaderCreate, MissingArgumentsAndUnloadableFilesAreRefused) {
    RecordingLog log;
    const platmod_logging_t logging{[](platmod_log_level_t level, const char* text, void* context) {
                                        static_cast<RecordingLog*>(context)->add(level, text);
                                    },
                                    &log};
    // Starts as null so that the last check can tell that no refused call stored anything in it.
    platform_module_t* module = nullptr;
    EXPECT_EQ(platmod_create(nullptr, 0, nullptr, nullptr, 1, logging, {}, &module), PLATMOD_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(platmod_create("/x/libplatmod_x.so", 0, nullptr, nullptr, 1, logging, {}, nullptr),
              PLATMOD_ERROR_INVALID_PARAMETER);
    // One line for the missing path and one for the missing result pointer. Both begin with the
    // same text, so the loop need not tell them apart.
    EXPECT_EQ(log.size(), 2u);
    for (const auto& [level, text] : log.entries()) {
        EXPECT_EQ(level, PLATMOD_LOG_LEVEL_ERROR);
        EXPECT_NE(text.find("\"Invalid parameter : library_path = "), std::string::npos) << text;
    }
    log.clear();
    EXPECT_EQ(platmod_create("/x/libplatmod_x.so", -1, nullptr, nullptr, 1, logging, {}, &module),
              PLATMOD_ERROR_NOT_AVAILABLE);
    ASSERT_EQ(log.size(), 1u);
    // Only the start is compared, because the reason that follows the colon is not fixed by this
    // test.
    EXPECT_NE(log.entries()[0].second.find("\"[FATAL] library /x/libplatmod_x.so could not be loaded : "),
              std::string::npos)
        << log.all();
    EXPECT_EQ(module, nullptr);
}

TEST(PlatmodErrorNames, NameEveryCodeAndPrintOthersAsUndefined) {
    // Written out again instead of shared with the function, so that a reordered or dropped name
    // in its table makes the comparison fail.
    const char* const names[] = {
        "PLATMOD_ERROR_NO_ERROR",           "PLATMOD_ERROR_INTERNAL",         "PLATMOD_ERROR_INVALID_PARAMETER",
        "PLATMOD_ERROR_VERSION_MISMATCH",   "PLATMOD_ERROR_ALLOCATION_FAILED", "PLATMOD_ERROR_NOT_SUPPORTED",
        "PLATMOD_ERROR_NOT_AVAILABLE",      "PLATMOD_ERROR_UNKNOWN_DEVICE_URL", "PLATMOD_ERROR_ALREADY_CREATED",
        "PLATMOD_ERROR_ALREADY_SUBSCRIBED", "PLATMOD_ERROR_NOT_SUBSCRIBED",    "PLATMOD_ERROR_CONNECTION_FAILED",
    };
    for (uint32_t code = 0; code < 12; ++code) EXPECT_STREQ(string_from_platmod_error(code), names[code]);
    // 42 lies beyond the 12 named codes and is printed in hexadecimal, as 0x2a.
    EXPECT_STREQ(string_from_platmod_error(42), "Undefined platmod error (0x2a).");
}

}  // namespace
}  // namespace irvos::vys
