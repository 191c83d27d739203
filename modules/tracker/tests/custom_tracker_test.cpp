// The plug-in tracker over the test plug-ins (tests/plugins/, copied at test time into a folder
// of the test's own with the modes each case needs): loading and refusing libraries,
// forwarding every operation, the operations no plug-in serves, receivers and the data wait.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "modules/discovery/tests/run_dir.h"
#include "modules/tracker/tests/emulator_harness.h"

namespace irvos::tracker::testing {
namespace {

namespace fs = std::filesystem;
using Blobs = std::vector<std::vector<uint8_t>>;

// Creates trackers from plug-in libraries and checks which files are loaded, which calls reach the
// plug-in and what comes back through the receivers. A test copies a built plug-in into its own
// folder, opens it by path and then reads two records: the harness log for failures, and the
// custom notifications for what the plug-in was asked to do. Two tables of operations drive both a
// library that serves only initialization and one that serves the whole first table. Their names
// are matched against log lines and notifications, so they have to be the exact function names.
const std::string kNotSupportedIn = "tracker_custom";

// Holds one folder and one harness per test. Creation is left to the test, because the receivers,
// the file and its mode have to be settled first.
class CustomTracker : public ::testing::Test {
protected:
    // The harness records no head poses; its receivers' answer decides for them too.
    CustomTracker() {
        // Set before any tracker is created from the configuration. The answer is read under the
        // mutex because a test may change it between deliveries; setting it to 0 makes this
        // receiver refuse as well.
        harness.config().head_pose_receiver = [](void* user_data, const tracker_head_pose_data_t*) {
            Received& received = *static_cast<Received*>(user_data);
            std::lock_guard lock(received.mutex);
            return received.answer;
        };
    }
    // A copy of a built plug-in in the test's folder, with `mode`.
    std::string install(const char* built, const std::string& name, fs::perms mode = fs::perms(0755)) {
        const fs::path target = folder.path() / name;
        fs::copy_file(built, target, fs::copy_options::overwrite_existing);
        // Set explicitly so that the mode doesn't depend on the built file or on the umask, which
        // chmod ignores.
        fs::permissions(target, mode);
        return target.string();
    }
    // A folder in the test's folder, with `mode`.
    fs::path install_folder(const std::string& name, fs::perms mode) {
        const fs::path made = folder.path() / name;
        fs::create_directory(made);
        // create_directory applies the umask, so a folder asked for as 0777 would usually end up
        // narrower. Setting the mode afterwards gives exactly the bits the case needs.
        fs::permissions(made, mode);
        return made;
    }
    // The prefix selects the plug-in tracker and the path follows it as it is, so relative paths
    // can be tried too. The result is returned unchecked, since many tests expect a failure.
    tracker_error_t create(const std::string& path, tracker_on_connected_t on_connected = nullptr,
                           void* user_data = nullptr) {
        return harness.create("irvos-custom://" + path, on_connected, user_data);
    }
    // The texts of the custom notifications the full plug-in sent, in order.
    std::vector<std::string> notes() {
        // Copies the texts while holding the lock, so the result stays valid when more
        // notifications arrive.
        std::lock_guard lock(harness.received.mutex);
        std::vector<std::string> texts;
        for (const auto& n : harness.received.notifications) {
            if (n.type == TRACKER_NOTIFICATION_TYPE_CUSTOM) texts.emplace_back(n.value.string_value);
        }
        return texts;
    }

    // Declared before the harness and so destroyed after it: the plug-in file is still there while
    // the tracker is taken down.
    irvos::testing::TempRunDir folder;
    Harness harness;
};

// Every operation that a plug-in function serves, called with arguments the full plug-in may use.
struct Forwarded {
    // Looked for as the function name in log lines and at the start of the plug-in's notification,
    // so it is more than a label for the trace.
    const char* name;
    std::function<tracker_error_t(tracker_t*)> call;
};

// Builds the table anew on each call, but the buffers behind it are shared, so a row may find what
// an earlier row or test left in them.
std::vector<Forwarded> forwarded_operations() {
    // Static because the lambdas run after this function has returned and have no captures;
    // results on its stack would be gone by then.
    static tracker_device_info_t info;
    static tracker_device_properties_t properties;
    static tracker_device_status_t status;
    static tracker_capabilities_t capabilities;
    static uint32_t u1, u2;
    static float f;
    static char text[64];
    static tracker_track_box_t box;
    static tracker_display_area_t area;
    static tracker_lens_configuration_t lens;
    static tracker_enabled_eye_t eye;
    static tracker_timesync_t timesync;
    static tracker_geometry_mounting_t mounting;
    // Eight zero bytes that serve as calibration blob, command and file content alike. Only the
    // fact that the call arrives matters here; contents are checked with other data in the full
    // library's test.
    static uint8_t block[8];
    static Blobs blobs;
    using T = tracker_t*;
    // The rows run in this order on one tracker, with process_data last. Names are those of the
    // layer that logs, which can differ from the public function: tracker_get_status appears as
    // get_device_status. A row added or removed also changes the total that the init-only test
    // expects. Null receivers are passed where the call alone is of interest.
    return {
        {"get_device_info", [](T t) { return tracker_get_device_info(t, &info); }},
        {"get_device_properties", [](T t) { return tracker_get_properties(t, &properties); }},
        {"get_device_status", [](T t) { return tracker_get_status(t, &status); }},
        {"get_capabilities", [](T t) { return tracker_get_capabilities(t, &capabilities); }},
        {"get_device_protocol_version", [](T t) { return tracker_get_protocol_version(t, &u1); }},
        {"enumerate_stream_types", [](T t) { return tracker_enumerate_stream_types(t, nullptr, nullptr); }},
        {"enumerate_stream_type_columns",
         [](T t) { return tracker_enumerate_stream_type_columns(t, 1, nullptr, nullptr); }},
        {"gaze_start", tracker_gaze_start},
        {"gaze_stop", tracker_gaze_stop},
        {"presence_start", tracker_presence_start},
        {"presence_stop", tracker_presence_stop},
        {"image_start", tracker_image_start},
        {"image_stop", tracker_image_stop},
        {"clean_ir_start", tracker_clean_ir_start},
        {"clean_ir_stop", tracker_clean_ir_stop},
        {"wearable_start", tracker_wearable_start},
        {"wearable_stop", tracker_wearable_stop},
        {"diagnostics_image_start", tracker_diagnostics_image_start},
        {"diagnostics_image_stop", tracker_diagnostics_image_stop},
        {"digital_syncport_data_start", tracker_digital_syncport_data_start},
        {"digital_syncport_data_stop", tracker_digital_syncport_data_stop},
        {"head_pose_start", tracker_head_pose_start},
        {"head_pose_stop", tracker_head_pose_stop},
        {"custom_stream_start", tracker_custom_stream_start},
        {"custom_stream_stop", tracker_custom_stream_stop},
        {"get_track_box", [](T t) { return tracker_get_track_box(t, &box); }},
        {"set_display_area", [](T t) { return tracker_set_display_area(t, &area); }},
        {"get_display_area", [](T t) { return tracker_get_display_area(t, &area); }},
        {"display_area_writable", [](T t) { return tracker_display_area_writable(t, &u1); }},
        {"get_lens_configuration", [](T t) { return tracker_get_lens_configuration(t, &lens); }},
        {"set_lens_configuration", [](T t) { return tracker_set_lens_configuration(t, &lens); }},
        {"lens_configuration_writable", [](T t) { return tracker_lens_configuration_writable(t, &u1); }},
        {"calibration_start", tracker_calibration_start},
        {"calibration_add_point", [](T t) { return tracker_calibration_add_point(t, 0.25f, 0.75f); }},
        {"calibration_add_point_3d", [](T t) { return tracker_calibration_add_point_3d(t, 1, 2, 3); }},
        {"calibration_remove_point", [](T t) { return tracker_calibration_remove_point(t, 0.25f, 0.75f); }},
        {"calibration_remove_point_3d", [](T t) { return tracker_calibration_remove_point_3d(t, 1, 2, 3); }},
        {"calibration_clear", tracker_calibration_clear},
        {"calibration_compute_and_apply", tracker_calibration_compute_and_apply},
        {"calibration_compute_and_apply_per_eye",
         [](T t) { return tracker_calibration_compute_and_apply_per_eye(t, &eye); }},
        {"calibration_stop", tracker_calibration_stop},
        {"calibration_apply", [](T t) { return tracker_calibration_apply(t, block, sizeof block); }},
        {"calibration_retrieve", [](T t) { return tracker_calibration_retrieve(t, collect_blob, &blobs); }},
        {"timesync", [](T t) { return tracker_timesync(t, &timesync); }},
        {"enumerate_output_frequencies",
         [](T t) { return tracker_enumerate_output_frequencies(t, nullptr, nullptr); }},
        {"set_output_frequency", [](T t) { return tracker_set_output_frequency(t, 60.0f); }},
        {"get_output_frequency", [](T t) { return tracker_get_output_frequency(t, &f); }},
        {"enumerate_frequencies", [](T t) { return tracker_enumerate_frequencies(t, nullptr, nullptr); }},
        {"get_frequencies", [](T t) { return tracker_get_frequencies(t, &u1, &u2); }},
        {"set_frequencies", [](T t) { return tracker_set_frequencies(t, 120, 60); }},
        {"get_device_name", [](T t) { return tracker_get_device_name(t, &text); }},
        {"set_device_name", [](T t) { return tracker_set_device_name(t, "renamed"); }},
        {"get_lowblinkmode", [](T t) { return tracker_get_lowblinkmode(t, &u1); }},
        {"set_lowblinkmode", [](T t) { return tracker_set_lowblinkmode(t, 1); }},
        {"get_illumination_mode", [](T t) { return tracker_get_illumination_mode(t, &text); }},
        {"set_illumination_mode", [](T t) { return tracker_set_illumination_mode(t, "dark"); }},
        {"enumerate_illumination_modes",
         [](T t) { return tracker_enumerate_illumination_modes(t, nullptr, nullptr); }},
        {"get_geometry_mounting", [](T t) { return tracker_get_geometry_mounting(t, &mounting); }},
        {"enumerate_extensions", [](T t) { return tracker_enumerate_extensions(t, nullptr, nullptr); }},
        {"enumerate_enabled_extensions",
         [](T t) { return tracker_enumerate_enabled_extensions(t, nullptr, nullptr); }},
        {"enable_extension", [](T t) { return tracker_enable_extension(t, 1); }},
        {"send_custom_command",
         [](T t) { return tracker_send_custom_command(t, block, sizeof block, collect_blob, &blobs); }},
        {"diagnostics_dump_images", [](T t) { return tracker_diagnostics_dump_images(t, 1, 2); }},
        {"diagnostics_get_data", [](T t) { return tracker_diagnostics_get_data(t, 1, nullptr, nullptr); }},
        {"reconnect", [](T t) { return tracker_reconnect(t, nullptr, nullptr); }},
        {"power_save_activate", tracker_power_save_activate},
        {"power_save_deactivate", tracker_power_save_deactivate},
        {"remote_wake_activate", tracker_remote_wake_activate},
        {"remote_wake_deactivate", tracker_remote_wake_deactivate},
        {"pause_device", tracker_pause_device},
        {"resume_device", tracker_resume_device},
        {"persistent_file_read", [](T t) { return tracker_persistent_file_read(t, "a", nullptr, nullptr); }},
        {"persistent_file_write", [](T t) { return tracker_persistent_file_write(t, "a", block, sizeof block); }},
        {"persistent_file_erase", [](T t) { return tracker_persistent_file_erase(t, "a"); }},
        {"get_combined_gaze_factor", [](T t) { return tracker_get_combined_gaze_factor(t, &eye); }},
        {"set_combined_gaze_factor", [](T t) { return tracker_set_combined_gaze_factor(t, 2); }},
        {"process_data", tracker_process_data},
    };
}

// Operations that no plug-in function serves.
std::vector<Forwarded> never_served() {
    static tracker_enabled_eye_t eye;
    static uint8_t key[64];
    using T = tracker_t*;
    // Even the full library gets these refused. The per-eye row passes a real result pointer, so a
    // complaint about a missing argument cannot take the place of the expected NOT_SUPPORTED.
    return {
        {"calibration_start_ex", [](T t) { return tracker_calibration_start_ex(t, TRACKER_ENABLED_EYE_LEFT); }},
        {"calibration_add_point_per_eye",
         [](T t) { return tracker_calibration_add_point_per_eye(t, 0.5f, 0.5f, 1, &eye); }},
        {"calibration_remove_point_per_eye",
         [](T t) { return tracker_calibration_remove_point_per_eye(t, 0.5f, 0.5f, 1); }},
        {"persistent_file_enumerate", [](T t) { return tracker_persistent_file_enumerate(t, nullptr, nullptr); }},
        {"get_configuration_key", [](T t) { return tracker_get_configuration_key(t, key, "build"); }},
    };
}

// Compares the whole log before and after, because these two refusals leave no line, unlike the
// operations in the tables. Callers may therefore have lines in the log already.
void expect_transports_not_supported_silently(Harness& harness) {
    const std::string before = harness.log.all();
    tracker_transports_t transports{};
    EXPECT_EQ(tracker_acquire_transports(harness.tracker, &transports), TRACKER_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(tracker_release_transports(harness.tracker), TRACKER_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(harness.log.all(), before);
}

TEST_F(CustomTracker, InitOnlyLibraryAnswersEveryOtherOperationNotSupported) {
    // Asserted rather than expected: the calls below need a tracker.
    ASSERT_EQ(create(install(TEST_PLUGIN_INIT_ONLY, "init_only.so")), TRACKER_ERROR_NO_ERROR) << harness.log.all();
    auto operations = forwarded_operations();
    for (auto& op : never_served()) operations.push_back(op);
    // Guards the tables themselves: a row lost by accident would otherwise just shrink the test.
    EXPECT_EQ(operations.size(), 82u);  // 77 forwarded, 5 never served
    for (const Forwarded& op : operations) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.call(harness.tracker), TRACKER_ERROR_NOT_SUPPORTED);
        // The log isn't cleared between rows. That is enough because no two names are equal, so
        // one row's line cannot stand in for another's.
        EXPECT_TRUE(harness.log.has(failure_line("tracker_custom", TRACKER_ERROR_NOT_SUPPORTED, op.name)));
    }
    expect_transports_not_supported_silently(harness);
    // Without custom_terminate the tracker still goes: destroy ignores the refusal.
    harness.destroy();
    // The line is written while the tracker is being destroyed and can still be read, because the
    // log belongs to the harness.
    EXPECT_TRUE(harness.log.has(failure_line("tracker_custom", TRACKER_ERROR_NOT_SUPPORTED, "terminate")));
}

TEST_F(CustomTracker, FullLibraryServesEveryOperationWithItsArguments) {
    ASSERT_EQ(create(install(TEST_PLUGIN_FULL, "full.so")), TRACKER_ERROR_NO_ERROR) << harness.log.all();
    // The plug-in sent this while create was still running, so the receivers are already in place
    // when it is initialized.
    EXPECT_EQ(notes(), std::vector<std::string>{"initialize"});
    for (const Forwarded& op : forwarded_operations()) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.call(harness.tracker), TRACKER_ERROR_NO_ERROR);
        if (std::string(op.name) == "process_data") continue;  // delivers data instead
        // Stops the test before back() is called on an empty vector.
        ASSERT_FALSE(notes().empty());
        // Searching backwards from position 0 makes this a test of how the text begins. The
        // arguments may follow the name, as in "calibration_add_point 0.25 0.75".
        EXPECT_EQ(notes().back().rfind(op.name, 0), 0u) << notes().back();
    }
    // Has to stand before the next loop, whose refusals do write lines.
    EXPECT_EQ(harness.log.all(), "");
    for (const Forwarded& op : never_served()) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.call(harness.tracker), TRACKER_ERROR_NOT_SUPPORTED);
        EXPECT_TRUE(harness.log.has(failure_line("tracker_custom", TRACKER_ERROR_NOT_SUPPORTED, op.name)));
    }
    expect_transports_not_supported_silently(harness);

    // Arguments and out-parameters pass unchanged both ways.
    tracker_t* const t = harness.tracker;
    ASSERT_EQ(tracker_calibration_add_point(t, 0.5f, 0.125f), TRACKER_ERROR_NO_ERROR);
    // 0.125 lies exactly between two values of two decimals and is printed as 0.12, the even one.
    EXPECT_EQ(notes().back(), "calibration_add_point 0.50 0.12");
    // Nine different numbers, so swapped corners or axes would show. The last one is the third
    // coordinate of the bottom left corner, which is why 9 is expected back.
    const tracker_display_area_t area{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    tracker_display_area_t read{};
    ASSERT_EQ(tracker_set_display_area(t, &area), TRACKER_ERROR_NO_ERROR);
    ASSERT_EQ(tracker_get_display_area(t, &read), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(read.bottom_left_mm_xyz[2], 9.0f);
    // Starts empty, and the table above last set the name to "renamed", so "bench" can only have
    // come from the call just before.
    char name[64] = "";
    ASSERT_EQ(tracker_set_device_name(t, "bench"), TRACKER_ERROR_NO_ERROR);
    ASSERT_EQ(tracker_get_device_name(t, &name), TRACKER_ERROR_NO_ERROR);
    EXPECT_STREQ(name, "bench");
    std::string command = "echo me";
    Blobs answers;
    ASSERT_EQ(tracker_send_custom_command(t, command.data(), command.size(), collect_blob, &answers),
              TRACKER_ERROR_NO_ERROR);
    // One answer with the bytes of the command: the plug-in saw the whole length and its reply
    // reached the receiver once.
    EXPECT_EQ(answers, (Blobs{{command.begin(), command.end()}}));
    tracker_device_info_t info{};
    ASSERT_EQ(tracker_get_device_info(t, &info), TRACKER_ERROR_NO_ERROR);
    EXPECT_STREQ(info.serial_number, "PLUGN-0001");
}

TEST_F(CustomTracker, LibraryWithoutInitializeIsNotSupported) {
    // The library itself loads; what it lacks is the function. The result is therefore
    // NOT_SUPPORTED and not the INTERNAL that a file refused by the loader gives.
    EXPECT_EQ(create(install(TEST_PLUGIN_NO_INITIALIZE, "no_initialize.so")), TRACKER_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(harness.tracker, nullptr);
    EXPECT_TRUE(harness.log.has(failure_line("tracker_custom", TRACKER_ERROR_NOT_SUPPORTED, "initialize")));
    EXPECT_TRUE(harness.log.has(failure_line("tracker", TRACKER_ERROR_NOT_SUPPORTED, "tracker_create")));
}

TEST_F(CustomTracker, FailingInitializationIsReturnedAndLoggedByItsCode) {
    // 42 is not one of the named errors, so it is compared as a number. It must pass through
    // creation without being turned into a known code.
    EXPECT_EQ(static_cast<int>(create(install(TEST_PLUGIN_FAILING, "failing.so"))), 42);
    EXPECT_EQ(harness.tracker, nullptr);
    // 42 is 0x2a, which shows up in the text for an unknown error and again as the eight-digit
    // code. N stands where the line number would be, so the check doesn't depend on where the call
    // is.
    EXPECT_TRUE(harness.log.has("tracker_custom(N): error \"Undefined tracker error (0x2a).\" (0000002a) in function "
                                "\"initialize\""))
        << harness.log.all();
    // An on-connected callback that fails after a good custom_initialize fails the creation too;
    // the plug-in is ended first (the full plug-in frees what its initialize took).
    const std::string full = install(TEST_PLUGIN_FULL, "full.so");
    // Filled by the callback to show that it ran, that it was given a tracker although creation
    // then failed, and that its user pointer arrived unchanged.
    struct Seen {
        tracker_t* tracker = nullptr;
        void* user_data = nullptr;
    } seen;
    const auto refuse = [](tracker_t* tracker, void* user_data) {
        static_cast<Seen*>(user_data)->tracker = tracker;
        static_cast<Seen*>(user_data)->user_data = user_data;
        // A code that nothing else in this test returns, so finding it in the result and the log
        // points to the callback.
        return TRACKER_ERROR_BUFFER_TOO_SMALL;
    };
    EXPECT_EQ(create(full, refuse, &seen), TRACKER_ERROR_BUFFER_TOO_SMALL);
    EXPECT_NE(seen.tracker, nullptr);
    EXPECT_EQ(seen.user_data, &seen);
    // The callback runs as part of initialization, so its failure is logged under that name.
    EXPECT_TRUE(harness.log.has(failure_line("tracker_custom", TRACKER_ERROR_BUFFER_TOO_SMALL, "initialize")));
}

// Only a file that no one but its owner can change is run; anything else is refused, logged
// with the path and the reason.
TEST_F(CustomTracker, LibrariesOthersCouldChangeOrThatAreNoFilesAreRefused) {
    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    };
    // 0775 lets the group write and 0757 lets others write; either bit alone is enough for a
    // refusal, with the same reason. The folder has the harmless mode 0755, so only its being a
    // folder can be the cause. The relative path fails for its form, and no such file is created.
    const Case cases[] = {
        {"group-writable", install(TEST_PLUGIN_FULL, "group.so", fs::perms(0775)), "writable by its group or by others"},
        {"world-writable", install(TEST_PLUGIN_FULL, "world.so", fs::perms(0757)), "writable by its group or by others"},
        {"relative path", "relative/full.so", "not an absolute path"},
        {"folder", install_folder("a_folder", fs::perms(0755)).string(), "not a regular file"},
        {"missing file", (folder.path() / "missing.so").string(), "cannot open it"},
        {"no library", install(TEST_PLUGIN_FULL, "empty.so"), "file too short"},
    };
    // Cut to nothing after the copy: the file then passes the checks of path, kind and mode, and
    // it is the dynamic loader that turns it down.
    fs::resize_file(folder.path() / "empty.so", 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reason is searched in the whole log, and two cases share one reason, so lines of the
        // previous case must not remain.
        harness.log.lines.clear();
        EXPECT_EQ(create(c.path), TRACKER_ERROR_INTERNAL);
        EXPECT_EQ(harness.tracker, nullptr);
        EXPECT_TRUE(harness.log.has(failure_line("tracker_custom", TRACKER_ERROR_INTERNAL, "initialize")));
        const std::string all = harness.log.all();
        // The path is logged just as it was given, even when it is relative or names nothing.
        EXPECT_NE(all.find("plug-in \"" + c.path + "\" not loaded: "), std::string::npos) << all;
        EXPECT_NE(all.find(c.reason), std::string::npos) << all;
    }
    // Giving a file to another user takes root's rights, so this case is left out when the tests
    // run as an ordinary user.
    if (geteuid() == 0) {
        // Owned by someone who is neither root nor this user.
        const std::string other = install(TEST_PLUGIN_FULL, "other.so");
        ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
        EXPECT_EQ(create(other), TRACKER_ERROR_INTERNAL);
        EXPECT_NE(harness.log.all().find("owned by another user"), std::string::npos);
    }
    // The same library with its owner's modes loads.
    EXPECT_EQ(create(install(TEST_PLUGIN_FULL, "fine.so", fs::perms(0700))), TRACKER_ERROR_NO_ERROR);
}

// The folder counts as much as the file: a plug-in in a folder that others could change is
// refused, also when its path reaches that folder through a symbolic link or is a link to the
// plug-in there, and so is a link placed in such a folder, even one to a plug-in that would load.
TEST_F(CustomTracker, LibrariesInAFolderOthersCouldChangeAreRefused) {
    // Writable by everyone at first. The same folder is narrowed to 0755 at the end, so one file
    // shows both outcomes.
    const fs::path shared = install_folder("shared", fs::perms(0777));
    const std::string fine = install(TEST_PLUGIN_FULL, "fine.so");
    fs::copy_file(TEST_PLUGIN_FULL, shared / "full.so");
    // The file's own mode would be accepted, which leaves the folder as the only possible reason
    // for a refusal.
    fs::permissions(shared / "full.so", fs::perms(0755));
    fs::create_directory_symlink(shared, folder.path() / "linked");
    // This link lies in the shared folder but leads to a good place, and link_to_shared.so is the
    // reverse. Checking only the resolved file would pass the first, and checking only the folder
    // named in the path would pass the second, so both places count.
    fs::create_symlink(fine, shared / "link_to_fine.so");
    fs::create_symlink(shared / "full.so", folder.path() / "link_to_shared.so");
    const struct {
        const char* name;
        fs::path path;
    } cases[] = {
        {"in a world-writable folder", shared / "full.so"},
        {"through a link to that folder", folder.path() / "linked" / "full.so"},
        {"a link in that folder", shared / "link_to_fine.so"},
        {"a link to a plug-in in that folder", folder.path() / "link_to_shared.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness.log.lines.clear();
        EXPECT_EQ(create(c.path.string()), TRACKER_ERROR_INTERNAL);
        EXPECT_EQ(harness.tracker, nullptr);
        const std::string all = harness.log.all();
        // "its folder:" before the reason tells this refusal from one about the file's own mode,
        // which has the same wording after it.
        EXPECT_NE(all.find("plug-in \"" + c.path.string() +
                           "\" not loaded: its folder: writable by its group or by others"),
                  std::string::npos)
            << all;
    }
    // The same plug-in loads once only its owner can write the folder.
    fs::permissions(shared, fs::perms(0755));
    // Neither the file nor its path changed since the first case, so the folder's mode alone made
    // the difference.
    EXPECT_EQ(create((shared / "full.so").string()), TRACKER_ERROR_NO_ERROR) << harness.log.all();
}

TEST_F(CustomTracker, ReceiversHandRecordsWithTheConfigurationsUserData) {
    ASSERT_EQ(create(install(TEST_PLUGIN_FULL, "full.so")), TRACKER_ERROR_NO_ERROR);
    // A single call makes the full plug-in deliver one record of each kind counted below.
    ASSERT_EQ(tracker_process_data(harness.tracker), TRACKER_ERROR_NO_ERROR) << harness.log.all();
    const Received& r = harness.received;
    EXPECT_EQ(r.count(&Received::gaze), 1u);
    EXPECT_EQ(r.count(&Received::presence), 1u);
    EXPECT_EQ(r.count(&Received::wearable), 1u);
    EXPECT_EQ(r.count(&Received::images), 1u);
    EXPECT_EQ(r.count(&Received::clean_ir), 1u);
    EXPECT_EQ(r.count(&Received::diagnostics), 1u);
    {
        // The block ends the lock right after the two reads. Receivers take the same mutex, so it
        // must be free again before the plug-in is called.
        std::lock_guard lock(harness.received.mutex);
        EXPECT_EQ(r.presence[0].status, 2);
        EXPECT_EQ(r.images[0].data, (std::vector<uint8_t>{1, 2, 3, 4}));
    }
    tracker_timesync_t timesync{};
    // The call both fills the caller's struct and sends a record to the receiver; the checks below
    // look at the record.
    ASSERT_EQ(tracker_timesync(harness.tracker, &timesync), TRACKER_ERROR_NO_ERROR);
    ASSERT_EQ(r.count(&Received::timesync), 1u);
    EXPECT_EQ(r.timesync[0].tracker_time_us, 150);
    EXPECT_EQ(r.count(&Received::notifications), 2u);  // "initialize" and "timesync"

    // A receiver that does not take the record: the plug-in hears OPERATION_FAILED.
    {
        // The lock is released before process_data, whose receivers lock the same mutex on this
        // thread; holding it across the call would deadlock.
        std::lock_guard lock(harness.received.mutex);
        harness.received.answer = 0;
    }
    // The receiver's 0 goes to the plug-in, which gives it back as its own result, and the tracker
    // logs and returns that.
    EXPECT_EQ(tracker_process_data(harness.tracker), TRACKER_ERROR_OPERATION_FAILED);
    EXPECT_TRUE(harness.log.has(failure_line("tracker_custom", TRACKER_ERROR_OPERATION_FAILED, "process_data")));
}

TEST_F(CustomTracker, ADeliveryWakesTheWaitEvenWithoutAReceiver) {
    // Removed before creation. The gaze record then has nobody to take it, but its delivery must
    // still count for a waiting thread.
    harness.config().gaze_receiver = nullptr;
    ASSERT_EQ(create(install(TEST_PLUGIN_FULL, "full.so")), TRACKER_ERROR_NO_ERROR);
    std::atomic<bool> done{false};
    // Starts at 7 so that the 0 checked at the end must have been written by the wait.
    tracker_time_out_info_t info{7};
    tracker_error_t waited = TRACKER_ERROR_INTERNAL;
    std::thread waiter([&] {
        // The limit is 600 times the one in the timeout test below, which leaves the loop time to
        // deliver once this wait has begun.
        waited = tracker_wait_for_data(harness.tracker, 60'000'000, &info, nullptr);
        done = true;
    });
    // Deliver until the waiter is seen to return: a delivery made before its wait began does not count.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    tracker_error_t delivered = TRACKER_ERROR_NO_ERROR;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        delivered = tracker_process_data(harness.tracker);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The other thread writes waited and info, so they may be read only after the join.
    waiter.join();
    // The delivery fails and still wakes the waiter: being woken does not depend on a receiver
    // taking the record.
    EXPECT_EQ(delivered, TRACKER_ERROR_OPERATION_FAILED);  // nobody took the gaze sample
    EXPECT_EQ(waited, TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(info.timed_out, 0u);
}

TEST_F(CustomTracker, WaitWithoutDeliveryTimesOutAndEarlierDeliveriesDoNotCount) {
    ASSERT_EQ(create(install(TEST_PLUGIN_FULL, "full.so")), TRACKER_ERROR_NO_ERROR);
    ASSERT_EQ(tracker_process_data(harness.tracker), TRACKER_ERROR_NO_ERROR);
    tracker_time_out_info_t info{};
    // Running out of time is not an error: the call returns success and timed_out tells the two
    // outcomes apart. The delivery just before is already past and does not end this wait.
    EXPECT_EQ(tracker_wait_for_data(harness.tracker, 100'000, &info, nullptr), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(info.timed_out, 1u);
    // The info struct is required, and a null one fails the call even with otherwise valid
    // arguments.
    EXPECT_EQ(tracker_wait_for_data(harness.tracker, 100'000, nullptr, nullptr), TRACKER_ERROR_INTERNAL);
}

TEST_F(CustomTracker, ReconnectHandsTheCallbackToThePlugin) {
    ASSERT_EQ(create(install(TEST_PLUGIN_FULL, "full.so")), TRACKER_ERROR_NO_ERROR);
    int calls = 0;
    // Counts through the user pointer, so a lost or replaced pointer would leave calls at 0.
    const auto count = [](tracker_t*, void* user_data) {
        ++*static_cast<int*>(user_data);
        return TRACKER_ERROR_NO_ERROR;
    };
    EXPECT_EQ(tracker_reconnect(harness.tracker, count, &calls), TRACKER_ERROR_NO_ERROR);
    // Exactly one call: the plug-in runs the callback it was handed, and the tracker layer does
    // not run it a second time.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace irvos::tracker::testing
