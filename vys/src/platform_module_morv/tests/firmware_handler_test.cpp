// The firmware upgrade handler against a hand-written stand-in for the USB device service: the
// scan of the firmware folder and who may have written it, the choice of package, the queue,
// the allowed flag and the states of an upload.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/discovery/tests/run_dir.h"
#include "vys/modules/fw_upgrade/tests/fake_usb_service.h"
#include "vys/modules/fw_upgrade/tests/package_bytes.h"
#include "vys/src/platform_module_morv/firmware_handler.h"

namespace irvos::platmod::testing {
namespace {

using irvos::fwupgrade::testing::FakeUsbService;
using irvos::fwupgrade::testing::image_of;
using irvos::fwupgrade::testing::PackageBytes;
using irvos::fwupgrade::testing::words;

// Runs the handler against tracker sockets served from a temporary folder and checks its answers,
// its log lines and the images it pushes. A test writes its packages first, because the folder is
// scanned while the handler is created, then registers a tracker, asks for an upgrade and waits
// for the upload to end. The handler reports back through keep_state and keep_line, which store
// what they get under `mutex` and wake the waiting test through `changed`. The image a socket
// receives is kept under the same mutex.
constexpr const char* kUrl = "irvos-itp://IRVOS-FAKE";

// A tracker behind the stand-in: its SCP connection answers the state and metadata requests,
// its image push connection keeps the image and answers with the given status records.
class FirmwareHandler : public ::testing::Test {
protected:
    void SetUp() override {
        folder = run_dir.path() / "Firmwares";
        std::filesystem::create_directory(folder);
        // Set explicitly because the umask could leave the folder writable by its group, and the
        // handler would then refuse it.
        chmod(folder.c_str(), 0755);
        service = serve("IRVOS-FAKE");
        ASSERT_TRUE(service->listening());
    }
    void TearDown() override {
        // The handler goes first, while the sockets and the fixture its callbacks point to still
        // exist. Tests that destroy it themselves set the pointer to null, so that it is not
        // destroyed twice here.
        if (handler != nullptr) fwupg_destroy(handler);
        service.reset();
        others.clear();
    }

    // A tracker socket named `name` in the run folder, answered like every other of the test.
    std::unique_ptr<FakeUsbService> serve(const std::string& name) {
        // The connection's type byte picks the conversation: 6 for state and metadata, 4 for an
        // image. Other types get no answer.
        return std::make_unique<FakeUsbService>(run_dir.path() / name, [this](int fd, uint8_t type) {
            if (type == 6) {
                answer_scp(fd);
            } else if (type == 4) {
                take_push(fd);
            }
        });
    }
    // One more tracker registered with the handler; its URL.
    std::string add_tracker(const std::string& name) {
        // Needs a created handler. The name has to start with IRVOS-FAKE, or keep_state's check of
        // the URL fails.
        others.push_back(serve(name));
        EXPECT_TRUE(others.back()->listening());
        const std::string url = "irvos-itp://" + name;
        EXPECT_TRUE(fwupg_device_plugged_in(handler, url.c_str())) << url;
        return url;
    }
    // The states reported for `url`, in order.
    std::vector<fwupg_state_t> states_of(const std::string& url) {
        // Takes the mutex itself, so a caller must not already hold it; the same goes for logged
        // and wait_for_uploads.
        std::lock_guard lock(mutex);
        std::vector<fwupg_state_t> found;
        for (const auto& [reported_url, state] : url_states) {
            if (reported_url == url) found.push_back(state);
        }
        return found;
    }

    void answer_scp(int fd) {
        for (;;) {
            const std::vector<uint8_t> request = irvos::fwupgrade::testing::read_bytes(fd, 24);
            // A short read means that no further whole request is coming, and ends the
            // conversation.
            if (request.size() < 24) return;
            // Byte 12 starts the fourth 32-bit word, the place where the answers below carry the
            // item number too.
            const uint32_t item = request[12];
            if (item == 4) {
                const std::string text = "/hw/platformtype=" + platform_type + "\n/fw/i2serverversion=1.0\n";
                // The sixth word is the length of the text that follows: 46 bytes for PT-A, 22 for
                // the first line and 24 for the second, newlines included.
                std::vector<uint8_t> answer = words({1, 1, 1, 4, 0, static_cast<uint32_t>(text.size())});
                answer.insert(answer.end(), text.begin(), text.end());
                irvos::fwupgrade::testing::write_bytes(fd, answer);
            } else if (item == 2) {
                // Here the length is 8, for the two words 4 and 0 that follow it.
                irvos::fwupgrade::testing::write_bytes(fd, words({1, 1, 0, 2, 0, 8, 4, 0}));
            }
        }
    }
    void take_push(int fd) {
        const std::vector<uint8_t> image = irvos::fwupgrade::testing::read_to_end(fd);
        {
            std::lock_guard lock(mutex);
            // Stored before any status is sent, so a test that has seen the upload's last state
            // also finds its image here.
            pushed.push_back(image);
        }
        // DFU status records: byte 4 is the state; 7 ends the upgrade, 10 fails it.
        std::vector<uint8_t> records;
        // Two records of ten bytes each: state 3 first, then the state the test has chosen as the
        // outcome.
        for (uint8_t state : {uint8_t{3}, final_dfu_state}) records.insert(records.end(), {0, 1, 0, 0, state, 0, 0, 0, 0, 0});
        irvos::fwupgrade::testing::write_bytes(fd, records);
        changed.notify_all();
    }

    // A package file in the firmware folder.
    void add_package(const std::string& name, const std::string& generation, const std::string& platform,
                     const std::string& version, const std::vector<uint8_t>& image, mode_t mode = 0644) {
        PackageBytes package;
        package.metadata(generation, platform, version).image(image);
        const std::filesystem::path file = folder / name;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its mode is set and the folder is scanned.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(package.bytes().data()),
                   static_cast<std::streamsize>(package.bytes().size()));
        chmod(file.c_str(), mode);
    }

    void create(bool allowed) {
        // The fixture is the context of both callbacks and so has to outlive the handler.
        handler = fwupg_create(folder.c_str(), allowed, keep_state, this, {keep_line, this});
        ASSERT_NE(handler, nullptr);
    }

    static void keep_state(const char* url, fwupg_state_t state, void* context) {
        auto* self = static_cast<FirmwareHandler*>(context);
        // rfind with position 0 matches only at the start, so IRVOS-FAKE-12 passes as well as
        // IRVOS-FAKE itself.
        EXPECT_EQ(std::string(url).rfind(kUrl, 0), 0u) << url;  // this test's trackers only
        std::lock_guard lock(self->mutex);
        self->states.push_back(state);
        self->url_states.emplace_back(url, state);
        self->changed.notify_all();
    }
    static void keep_line(platmod_log_level_t, const char* text, void* context) {
        auto* self = static_cast<FirmwareHandler*>(context);
        std::lock_guard lock(self->mutex);
        self->lines.emplace_back(text);
        // The worker logs how an upload ended just before it reports the upload's last state.
        const std::string line = text;
        if (line.find("applied package") != std::string::npos || line.find("Failed to apply package") != std::string::npos ||
            line.find("Failed to open package") != std::string::npos) {
            // The number of states so far is the index the upload's last state will get. With only
            // UPLOADING reported, 1 is stored, and the upload counts as over once states has a
            // second entry.
            self->upload_ends.push_back(self->states.size());
        }
        self->changed.notify_all();
    }
    bool logged(const std::string& text) {
        std::lock_guard lock(mutex);
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Waits until `count` uploads have ended and reported their last state.
    bool wait_for_uploads(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] {
            // The size is tested first so that the index exists; count has to be at least 1, as
            // count - 1 would wrap at 0. After 60 seconds the wait gives up and returns false.
            return upload_ends.size() >= count && states.size() > upload_ends[count - 1];
        });
    }

    irvos::testing::TempRunDir run_dir;
    std::filesystem::path folder;
    // Read anew for each metadata answer; a test that changes it registers the tracker again.
    std::string platform_type = "PT-A";
    uint8_t final_dfu_state = 7;
    std::unique_ptr<FakeUsbService> service;
    std::vector<std::unique_ptr<FakeUsbService>> others;
    fwupg_t* handler = nullptr;

    // Members are destroyed in reverse order, so the mutex would go before the sockets whose
    // handlers lock it; TearDown therefore stops the sockets explicitly.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<fwupg_state_t> states;
    std::vector<std::pair<std::string, fwupg_state_t>> url_states;
    std::vector<std::vector<uint8_t>> pushed;
    std::vector<std::string> lines;
    std::vector<size_t> upload_ends;  // how many states had been reported when an upload's end was logged
};

TEST_F(FirmwareHandler, TheNewestPackageForTheTrackerWaitsUntilUploadsAreAllowed) {
    const std::vector<uint8_t> older = image_of(1'000);
    const std::vector<uint8_t> newer = image_of(2'000);
    add_package("a.irvospkg", "Morv", "PT-A", "1.2.0.0", older);
    add_package("b.irvospkg", "Morv", "PT-A", "1.10.0.0", newer);
    add_package("c.irvospkg", "Morv", "PT-B", "9.0", image_of(3'000));  // another platform type
    add_package("d.irvospkg", "MRV9", "PT-A", "9.0", image_of(4'000));  // another generation
    add_package("e.irvospkg.bak", "Morv", "PT-A", "9.0", image_of(5'000));
    std::ofstream(folder / "README") << "notes";
    create(false);
    EXPECT_TRUE(logged("info \"File name is not irvos package : e.irvospkg.bak\" in function \"fw_upgrade_file_receiver\""));
    EXPECT_TRUE(logged("info \"File name does not contain \".\" character : README\""));
    EXPECT_TRUE(logged("info \"File name ignored : .\""));
    EXPECT_TRUE(logged("info \"Found package file: " + (folder / "b.irvospkg").string() + "\" in function \"update_file_list\""));

    ASSERT_TRUE(fwupg_device_plugged_in(handler, kUrl));
    EXPECT_EQ(fwupg_device_upgrade_if_necessary(handler, kUrl, "1.2"), FWUPG_QUEUED_BLOCKED);
    EXPECT_FALSE(fwupg_get_fw_upgrade_allowed(handler));

    // Allowing uploads is enough to start the one already queued; no second request is made.
    fwupg_set_fw_upgrade_allowed(handler, true);
    ASSERT_TRUE(wait_for_uploads(1));
    std::lock_guard lock(mutex);
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0], newer);
    // The count of states in between is left open; only the first, the last and the absence of a
    // failure are fixed.
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states.front(), FWUPG_STATE_UPLOADING);
    EXPECT_EQ(states.back(), FWUPG_STATE_DONE);
    EXPECT_EQ(std::count(states.begin(), states.end(), FWUPG_STATE_FAILED), 0);
}

TEST_F(FirmwareHandler, OnlyANewerVersionIsQueued) {
    add_package("p.irvospkg", "Morv", "PT-A", "1.10.0.0", image_of(100));
    struct Case {
        const char* installed;
        uint32_t answer;
    };
    const Case cases[] = {
        {"1.10", FWUPG_UP_TO_DATE},        {"1.10.0.0", FWUPG_UP_TO_DATE}, {"2", FWUPG_UP_TO_DATE},
        {"1.9.9.9", FWUPG_QUEUED_BLOCKED}, {"", FWUPG_QUEUED_BLOCKED},     // a tracker in bootloader mode
    };
    create(false);
    ASSERT_TRUE(fwupg_device_plugged_in(handler, kUrl));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed);
        EXPECT_EQ(fwupg_device_upgrade_if_necessary(handler, kUrl, c.installed), c.answer);
    }
    // A platform type no package is made for.
    platform_type = "PT-Z";
    ASSERT_TRUE(fwupg_device_plugged_in(handler, kUrl));
    // An empty version was queued in the table above, so only the changed platform type can make
    // this answer up to date.
    EXPECT_EQ(fwupg_device_upgrade_if_necessary(handler, kUrl, ""), FWUPG_UP_TO_DATE);
    // A tracker that was never registered.
    EXPECT_EQ(fwupg_device_upgrade_if_necessary(handler, "irvos-itp://IRVOS-OTHER", ""), FWUPG_NOT_REGISTERED);

    // Queued uploads that were never allowed are dropped with the handler; nothing was pushed.
    fwupg_destroy(handler);
    handler = nullptr;
    std::lock_guard lock(mutex);
    EXPECT_TRUE(pushed.empty());
    EXPECT_TRUE(states.empty());
}

TEST_F(FirmwareHandler, PackagesOthersCouldHaveWrittenAreNotRead) {
    struct Case {
        const char* name;
        mode_t folder_mode;
        mode_t file_mode;
        bool link;
        const char* refusal;
    };
    // Each case departs from modes 0755 and 0644 in one respect: 0775 and 0664 add the group's
    // write bit, 0757 and 0646 that of others. In the last case both modes are as usual and only
    // the link differs.
    const Case cases[] = {
        {"a folder its group can write", 0775, 0644, false, "Firmware folder "},
        {"a folder anyone can write", 0757, 0644, false, "Firmware folder "},
        {"a package its group can write", 0755, 0664, false, "Package file "},
        {"a package anyone can write", 0755, 0646, false, "Package file "},
        {"a link to a package", 0755, 0644, true, "Package file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        {
            std::lock_guard lock(mutex);
            // Lines of the previous case would otherwise satisfy the check for the refusal.
            lines.clear();
        }
        if (c.link) {
            // The target is a well-formed package with an ordinary mode, and its .bin name keeps
            // it from being taken as a package directly.
            add_package("real.bin", "Morv", "PT-A", "9.0", image_of(100));
            std::filesystem::create_symlink(folder / "real.bin", folder / "p.irvospkg");
        } else {
            add_package("p.irvospkg", "Morv", "PT-A", "9.0", image_of(100), c.file_mode);
        }
        // Set after the files are written and before create, which scans the folder.
        chmod(folder.c_str(), c.folder_mode);
        create(true);
        EXPECT_TRUE(logged(c.refusal)) << c.name;
        EXPECT_FALSE(logged("Found package file"));
        ASSERT_TRUE(fwupg_device_plugged_in(handler, kUrl));
        // Version 9.0 would be queued over 1.0 had the package been read, so this answer shows
        // that it was left out.
        EXPECT_EQ(fwupg_device_upgrade_if_necessary(handler, kUrl, "1.0"), FWUPG_UP_TO_DATE);
        fwupg_destroy(handler);
        handler = nullptr;
    }
    EXPECT_TRUE(logged("error \"Firmware folder") || logged("warning \"Package file"));
}

TEST_F(FirmwareHandler, TheQueueGrowsPastItsFirstSixtyFourEntries) {
    add_package("p.irvospkg", "Morv", "PT-A", "1.1", image_of(100));
    create(false);
    // 65 trackers, each waiting for its upload.
    std::vector<std::string> urls = {kUrl};
    ASSERT_TRUE(fwupg_device_plugged_in(handler, kUrl));
    // The loop adds 64 trackers to the first one, which makes 65 entries, one more than 64.
    for (int i = 1; i < 65; ++i) urls.push_back(add_tracker("IRVOS-FAKE-" + std::to_string(i)));
    for (const std::string& url : urls) {
        ASSERT_EQ(fwupg_device_upgrade_if_necessary(handler, url.c_str(), "1.0"), FWUPG_QUEUED_BLOCKED) << url;
    }
    // Every queued upload is taken: with the trackers gone each one fails at once.
    service.reset();
    others.clear();
    // Allowed only after the sockets are gone; the other way round, some uploads could still
    // connect and report UPLOADING.
    fwupg_set_fw_upgrade_allowed(handler, true);
    ASSERT_TRUE(wait_for_uploads(urls.size()));
    // Exactly one state for each URL: no entry was lost or taken twice while the queue grew.
    for (const std::string& url : urls) EXPECT_EQ(states_of(url), std::vector<fwupg_state_t>{FWUPG_STATE_FAILED}) << url;
}

TEST_F(FirmwareHandler, ATrackerTakenUpAgainWhileItsUploadWaitsIsFlashedOnce) {
    const std::vector<uint8_t> image = image_of(1'000);
    add_package("p.irvospkg", "Morv", "PT-A", "1.1", image);
    create(false);
    ASSERT_TRUE(fwupg_device_plugged_in(handler, kUrl));
    ASSERT_EQ(fwupg_device_upgrade_if_necessary(handler, kUrl, "1.0"), FWUPG_QUEUED_BLOCKED);
    // Another tracker queued in between; its upload is taken after the first tracker's.
    const std::string other = add_tracker("IRVOS-FAKE-B");
    ASSERT_EQ(fwupg_device_upgrade_if_necessary(handler, other.c_str(), "1.0"), FWUPG_QUEUED_BLOCKED);
    // The first tracker is taken up again (unplugged and plugged) before uploads are allowed.
    ASSERT_TRUE(fwupg_device_plugged_in(handler, kUrl));
    // The answer is the same as for the first request, so only the count of finished uploads below
    // shows whether the tracker was queued twice.
    ASSERT_EQ(fwupg_device_upgrade_if_necessary(handler, kUrl, "1.0"), FWUPG_QUEUED_BLOCKED);

    fwupg_set_fw_upgrade_allowed(handler, true);
    const std::string applied = "Successfully applied package '" + (folder / "p.irvospkg").string() + "' to tracker ";
    // Lines whose message is `message` (the caller holds the lock).
    const auto count = [&](const std::string& message) {
        // The quotes on both sides matter: the first tracker's URL is the beginning of the
        // other's, and without the closing quote its message would also match the line for
        // IRVOS-FAKE-B.
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find('"' + message + '"') != std::string::npos; });
    };
    std::unique_lock lock(mutex);
    // The first tracker is ahead in the queue, so once the other is done the first one's line has
    // been logged too. The lock is held again after the wait and covers the checks that follow.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return count(applied + other) == 1; }));
    // Each tracker once: the first is not flashed a second time before the other.
    EXPECT_EQ(count(applied + kUrl), 1);
    // Both trackers get the same package, so two equal images mean one push to each.
    EXPECT_EQ(pushed, (std::vector<std::vector<uint8_t>>{image, image}));
}

TEST_F(FirmwareHandler, AnUploadThatFailsOrCannotStartIsReportedFailed) {
    add_package("p.irvospkg", "Morv", "PT-A", "1.1", image_of(100));
    create(true);
    ASSERT_TRUE(fwupg_device_plugged_in(handler, kUrl));

    // Set before the request, because with uploads allowed the push can start at once.
    final_dfu_state = 10;  // dfuERROR
    ASSERT_EQ(fwupg_device_upgrade_if_necessary(handler, kUrl, "1.0"), FWUPG_QUEUED);
    ASSERT_TRUE(wait_for_uploads(1));
    EXPECT_TRUE(logged("error \"[FATAL] Failed to apply package '" + (folder / "p.irvospkg").string() +
                       "' to tracker " + kUrl + "\" in function \"fwupg_thread_proc\""));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(states.back(), FWUPG_STATE_FAILED);
    }

    // The tracker's socket is gone by the time the upload would start.
    service.reset();
    // The registration made earlier still stands, so the request is queued; the missing socket
    // shows only when the upload tries to connect.
    ASSERT_EQ(fwupg_device_upgrade_if_necessary(handler, kUrl, "1.0"), FWUPG_QUEUED);
    // The count runs from the start of the test, so 2 means the earlier failure and this one.
    ASSERT_TRUE(wait_for_uploads(2));
    std::lock_guard lock(mutex);
    EXPECT_EQ(states.back(), FWUPG_STATE_FAILED);
    // The one image is from the first upload, which was received whole before the error state was
    // answered.
    EXPECT_EQ(pushed.size(), 1u);
}

TEST_F(FirmwareHandler, ATrackerWithoutAnScpConnectionIsNotRegistered) {
    create(true);
    EXPECT_FALSE(fwupg_device_plugged_in(handler, "irvos-itp://IRVOS-NOBODY"));
    EXPECT_TRUE(logged("warning \"fwupgrade context could not be created (irvos-itp://IRVOS-NOBODY)! Error = "
                       "IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED\""));
    // The folder name is rejected before a handler exists, yet the reason still reaches the log
    // function passed in the same call.
    EXPECT_EQ(fwupg_create(nullptr, true, keep_state, this, {keep_line, this}), nullptr);
    EXPECT_TRUE(logged("error \"Failed to create firmware upgrade handler: pkg_path is NULL.\""));
}

TEST_F(FirmwareHandler, TheCurrentFolderStandsInForAnEmptyFolderNameInDebugBuildsOnly) {
    // Kept out of the fixture's `handler`, so it has to be destroyed here.
    fwupg_t* here = fwupg_create("", true, keep_state, this, {keep_line, this});
    ASSERT_NE(here, nullptr);
    fwupg_destroy(here);
#ifndef NDEBUG
    // The expected line is chosen when the test is compiled, so the test and the handler need the
    // same NDEBUG setting.
    EXPECT_TRUE(logged("info \"Using current dir for fw pkg files (Stage/Debug or Stage/Release).\""));
#else
    EXPECT_TRUE(logged("the current folder is used only by debug builds"));
    // A scan logs the entry "." as ignored, so the absence of such a line shows that no folder was
    // read, although a handler was still returned.
    EXPECT_FALSE(logged("File name ignored"));
#endif
}

}  // namespace
}  // namespace irvos::platmod::testing
