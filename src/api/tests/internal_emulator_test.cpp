// The internal family against the tracker emulator: its six streams, the lists, properties,
// queries and the plain tracker operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/api/tests/emulated_device.h"
#include "src/core/device.h"

namespace irvos::testing {
namespace {

// Collects what the device delivers and compares it with what the emulator was told to send. An
// Internal object goes through the C interface as the user pointer; receivers cast it back, take
// its mutex and append copies, and the test body reads those copies under the same mutex. A test
// starts the device first, subscribes, then lets drive_until poll count() until enough records are
// in, and only then looks at their contents. Where the question is whether a request reached the
// tracker at all, the emulator's log, state or subscriber count is read instead of the returned
// code.
struct Internal {
    std::mutex mutex;
    std::vector<irvos_image_t> images;
    std::vector<uint8_t> first_pixels;
    std::vector<irvos_clean_ir_image_t> clean_ir;
    std::vector<irvos_diagnostics_image_t> diagnostics;
    std::vector<irvos_gaze_raw_t> gaze_raw;
    std::vector<irvos_foveated_rendering_gaze_point_t> foveated;
    std::vector<std::string> custom;

    // The list is chosen by a member pointer, so one function serves lists of different record
    // types. It takes the mutex itself, and std::mutex is not recursive: calling it while the lock
    // is already held is not allowed.
    template <typename T>
    size_t count(const std::vector<T> Internal::*list) {
        std::lock_guard lock(mutex);
        return (this->*list).size();
    }
};

Internal& as_internal(void* self) { return *static_cast<Internal*>(self); }

// The list is a template argument rather than a runtime value, because the interface takes a plain
// function pointer and has only one user pointer, already used for the Internal object. The copy
// is shallow: a pointer inside a record is copied, not the memory it points to.
template <typename Record, std::vector<Record> Internal::*List>
void keep(const Record* record, void* self) {
    Internal& in = as_internal(self);
    std::lock_guard lock(in.mutex);
    (in.*List).push_back(*record);
}

// Copying the record keeps only its data pointer, so the bytes compared later are copied here,
// while the receiver runs. The image must hold at least 4 bytes; the 16 x 8 image at 8 bits has
// 128. first_pixels is replaced on each call and so belongs to the newest image, the one
// images.back() returns.
void keep_image(const irvos_image_t* image, void* self) {
    Internal& in = as_internal(self);
    std::lock_guard lock(in.mutex);
    in.images.push_back(*image);
    const auto* pixels = static_cast<const uint8_t*>(image->data);
    in.first_pixels.assign(pixels, pixels + 4);
}

// The payload is a pointer and a length, with no terminator promised, so the string is built from
// both; zero bytes inside the payload would be kept too.
void keep_custom(const void* data, size_t size, void* self) {
    Internal& in = as_internal(self);
    std::lock_guard lock(in.mutex);
    in.custom.emplace_back(static_cast<const char*>(data), size);
}

// With times at 1 the fault is spent on the first matching request. The tests rely on this: the
// same call is refused once and then succeeds, with nothing to reset in between.
OperationFault refuse_once(uint32_t status) {
    OperationFault fault;
    fault.status = status;
    fault.times = 1;
    return fault;
}

// As the status of a refused stream start, this is expected to come out of the public interface as
// IRVOS_ERROR_NOT_SUPPORTED.
constexpr uint32_t kUnknownId = 0x20000504;

class InternalFamily : public EmulatedDevice {
protected:
    // Subscriptions hold this object's address, so it has to outlive the last receiver call. It is
    // a member of the fixture for that reason, not a local of the test body, which would be gone
    // before TearDown runs.
    Internal internal_;
};

TEST_F(InternalFamily, EveryStreamIsDeliveredFromTheEmulator) {
    TrackerEmulatorConfig config;
    // 16 x 8 pixels of 8 bits: three different numbers, so a diagnostics header read in the
    // wrong column order shows.
    config.state.image.width = 16;
    config.state.image.height = 8;
    // One scripted sample: left eye at (0.4, 0.6) with validity 0, right eye at (0.6, 0.6) with
    // validity 1. The eyes differ in x and in validity, so swapped eyes would show in the raw
    // record, and a combined point would differ from either eye.
    config.gaze_script = {{{0.4f, 0.6f, 0}, {0.6f, 0.6f, 1}}};
    start_device(config);
    ASSERT_EQ(irvos_image_subscribe(device_, keep_image, &internal_), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(irvos_clean_ir_subscribe(device_, keep<irvos_clean_ir_image_t, &Internal::clean_ir>, &internal_),
              IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(irvos_diagnostics_image_subscribe(device_, keep<irvos_diagnostics_image_t, &Internal::diagnostics>,
                                                &internal_),
              IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(irvos_gaze_raw_subscribe(device_, keep<irvos_gaze_raw_t, &Internal::gaze_raw>, &internal_),
              IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(irvos_foveated_rendering_gaze_point_subscribe(
                  device_, keep<irvos_foveated_rendering_gaze_point_t, &Internal::foveated>, &internal_),
              IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(irvos_custom_stream_subscribe(device_, keep_custom, &internal_), IRVOS_ERROR_NO_ERROR);
    // Raw gaze and the foveated point share one gaze subscription.
    EXPECT_EQ(emulator_->subscribers(1280), 1u);
    // The condition locks and unlocks once per count, so the receivers can get the mutex between
    // polls. Waiting for three records per stream shows continued delivery, not just one first
    // record.
    ASSERT_TRUE(drive_until(device_, [&] {
        return internal_.count(&Internal::images) >= 3 && internal_.count(&Internal::clean_ir) >= 3 &&
               internal_.count(&Internal::diagnostics) >= 3 && internal_.count(&Internal::gaze_raw) >= 3 &&
               internal_.count(&Internal::foveated) >= 3 && internal_.count(&Internal::custom) >= 3;
    })) << log_.all();

    // Held to the end of the test because the streams are still subscribed: another push_back
    // could reallocate a vector and leave the references below dangling. count() must not be
    // called from here on.
    std::lock_guard lock(internal_.mutex);
    const irvos_image_t& image = internal_.images.back();
    EXPECT_EQ(image.width, 16);
    EXPECT_EQ(image.height, 8);
    EXPECT_EQ(image.bits_per_pixel, 8);
    EXPECT_EQ(image.padding_per_pixel, 0);
    EXPECT_EQ(internal_.first_pixels, (std::vector<uint8_t>{0, 1, 2, 3}));  // the emulator's ramp
    EXPECT_EQ(internal_.clean_ir.back().column6_present, 1);
    EXPECT_EQ(internal_.clean_ir.back().width, 16);
    const irvos_diagnostics_image_t& diagnostics = internal_.diagnostics.back();
    EXPECT_EQ(diagnostics.bits_per_pixel, 8);
    EXPECT_EQ(diagnostics.width, 16);
    EXPECT_EQ(diagnostics.height, 8);
    EXPECT_EQ(diagnostics.padding_per_pixel, 0);
    // The system time has to be the device time plus the offset the device holds, to the
    // microsecond: with an offset of 250, a device time of 1000 must arrive as 1250.
    EXPECT_EQ(diagnostics.system_time_us - diagnostics.device_time_us, device_->clock_offset_us);
    const irvos_gaze_raw_t& raw = internal_.gaze_raw.back();
    EXPECT_EQ(raw.left.validity, 0u);
    EXPECT_EQ(raw.right.validity, 1u);  // the tracker's own code
    EXPECT_LE(raw.timestamp_us, emulator_->clock().now_us());  // still on the tracker's clock
    EXPECT_NEAR(raw.left.gaze_point_normalized[0], 0.4f, 1e-4);
    const irvos_foveated_rendering_gaze_point_t& foveated = internal_.foveated.back();
    EXPECT_EQ(foveated.validity, IRVOS_VALIDITY_VALID);
    // The midpoint of the two eyes: (0.4 + 0.6) / 2 = 0.5 in x, and 0.6 in y, where both agree.
    // The right eye's code 1 therefore does not keep it out of the combined point.
    EXPECT_NEAR(foveated.position[0], 0.5f, 1e-4);
    EXPECT_NEAR(foveated.position[1], 0.6f, 1e-4);
    EXPECT_EQ(internal_.custom.back(), "emulator");
}

TEST_F(InternalFamily, UnsubscriptionsStopTheirStreams) {
    start_device();
    ASSERT_EQ(irvos_image_subscribe(device_, keep_image, &internal_), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(irvos_gaze_raw_subscribe(device_, keep<irvos_gaze_raw_t, &Internal::gaze_raw>, &internal_),
              IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(irvos_custom_stream_subscribe(device_, keep_custom, &internal_), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(irvos_image_unsubscribe(device_), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(irvos_gaze_raw_unsubscribe(device_), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(irvos_custom_stream_unsubscribe(device_), IRVOS_ERROR_NO_ERROR);
    // The return codes above only tell that the client let go; zero subscribers in the emulator
    // shows that the tracker was told as well.
    for (const uint32_t xds : {1280u, 1281u, 6000u}) EXPECT_EQ(emulator_->subscribers(xds), 0u) << xds;
    // The first unsubscription emptied the slot, so a repeated one is reported as an error and not
    // silently accepted.
    EXPECT_EQ(irvos_image_unsubscribe(device_), IRVOS_ERROR_NOT_SUBSCRIBED);
}

TEST_F(InternalFamily, ARefusedStartFreesTheSlotForEveryStreamTheCustomStreamToo) {
    start_device();
    emulator_->set_fault(1220, refuse_once(kUnknownId));
    EXPECT_EQ(irvos_image_subscribe(device_, keep_image, &internal_), IRVOS_ERROR_NOT_SUPPORTED);
    // The fault is spent, so this start goes through. If the refused attempt had left its receiver
    // in the slot, the result would be IRVOS_ERROR_ALREADY_SUBSCRIBED.
    EXPECT_EQ(irvos_image_subscribe(device_, keep_image, &internal_), IRVOS_ERROR_NO_ERROR);

    emulator_->set_fault(1220, refuse_once(kUnknownId));
    EXPECT_EQ(irvos_custom_stream_subscribe(device_, keep_custom, &internal_), IRVOS_ERROR_NOT_SUPPORTED);
    // Looks at the slot itself before the next attempt, so a slot left filled is noticed here and
    // not only through a later error code.
    EXPECT_FALSE(device_->slots.custom_stream.subscribed());
    // A later subscription starts it; so does every later connection.
    ASSERT_EQ(irvos_custom_stream_subscribe(device_, keep_custom, &internal_), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(irvos_device_reconnect(device_), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_TRUE(drive_until(device_, [&] { return internal_.count(&Internal::custom) >= 2; })) << log_.all();
}

TEST_F(InternalFamily, ASubscriptionWhileTheTrackerIsAwayIsKept) {
    start_device();
    emulator_->unplug();
    // Being unable to ask is treated differently from being refused: the slot is filled and the
    // call succeeds, which is why the repeated call on the next line finds it taken.
    EXPECT_EQ(irvos_image_subscribe(device_, keep_image, &internal_), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(irvos_image_subscribe(device_, keep_image, &internal_), IRVOS_ERROR_ALREADY_SUBSCRIBED);
    EXPECT_EQ(irvos_gaze_raw_subscribe(device_, keep<irvos_gaze_raw_t, &Internal::gaze_raw>, &internal_),
              IRVOS_ERROR_NO_ERROR);
    // No subscribe call follows the reconnection, so records can arrive only if it starts the kept
    // subscriptions itself.
    ASSERT_EQ(irvos_device_reconnect(device_), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_TRUE(drive_until(device_, [&] {
        return internal_.count(&Internal::images) >= 2 && internal_.count(&Internal::gaze_raw) >= 2;
    })) << log_.all();
}

TEST_F(InternalFamily, ListsAndAReceiverThatTriesToReenter) {
    start_device();
    // The receivers below are lambdas without captures, since only those convert to a C function
    // pointer. What they need, the device included, travels in this struct through the user
    // pointer.
    struct Lists {
        irvos_device_t* device;
        std::vector<irvos_stream_id_t> streams;
        std::vector<uint32_t> columns;
        std::vector<std::string> extensions;
        std::vector<irvos_error_t> reentries;
    } lists{device_, {}, {}, {}, {}};
    ASSERT_EQ(irvos_enumerate_stream_types(
                  device_,
                  [](const irvos_stream_type_t* type, void* self) {
                      auto* l = static_cast<Lists*>(self);
                      l->streams.push_back(type->stream_id);
                      // Calls back into the interface on purpose while the enumeration is still
                      // running. The result is stored and checked after the enumeration has
                      // returned.
                      l->reentries.push_back(irvos_pause_device(l->device));
                  },
                  &lists),
              IRVOS_ERROR_NO_ERROR);
    // One result is stored per stream, so this count also guarantees that the loop over reentries
    // below compares eight values and does not pass on an empty list.
    EXPECT_EQ(lists.streams.size(), 8u);
    EXPECT_EQ(lists.streams.front(), IRVOS_STREAM_ID_GAZE);
    for (const irvos_error_t result : lists.reentries) EXPECT_EQ(result, IRVOS_ERROR_CALLBACK_IN_PROGRESS);
    // The refused pauses were turned away inside the client: no 3100 request reached the emulator.
    EXPECT_EQ(emulator_->log().count(3100), 0u);
    EXPECT_NE(log_.all().find("irvos_internal(") , std::string::npos);

    ASSERT_EQ(irvos_enumerate_stream_type_columns(
                  device_, IRVOS_STREAM_ID_DIGITAL_SYNCPORT,
                  [](const irvos_stream_type_column_t* column, void* self) {
                      static_cast<Lists*>(self)->columns.push_back(column->column_id);
                  },
                  &lists),
              IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(lists.columns, (std::vector<uint32_t>{1, 2, 3}));
    ASSERT_EQ(irvos_enumerate_extensions(
                  device_,
                  [](const irvos_extension_t* extension, void* self) {
                      static_cast<Lists*>(self)->extensions.emplace_back(extension->text);
                  },
                  &lists),
              IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(lists.extensions, (std::vector<std::string>{"low_blink", "diagnostics"}));
    ASSERT_EQ(irvos_enable_extension(device_, 2), IRVOS_ERROR_NO_ERROR);
    // The receiver appends, so without this the list would hold three texts, the two from before
    // and then the enabled one.
    lists.extensions.clear();
    ASSERT_EQ(irvos_enumerate_enabled_extensions(
                  device_,
                  [](const irvos_extension_t* extension, void* self) {
                      static_cast<Lists*>(self)->extensions.emplace_back(extension->text);
                  },
                  &lists),
              IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(lists.extensions, (std::vector<std::string>{"diagnostics"}));
}

TEST_F(InternalFamily, PropertiesAreTheOnesReadAtCreation) {
    TrackerEmulatorConfig config;
    // Set before start_device because the properties are fetched while the device is created. The
    // 130 characters are more than the getter hands out.
    config.state.properties[0] = std::string(130, 'p');
    start_device(config);
    char text[IRVOS_PROPERTY_SIZE];
    ASSERT_EQ(irvos_get_integration_type(device_, text), IRVOS_ERROR_NO_ERROR);
    // The long text is cut to 119 characters and still terminated: the string is built up to the
    // first zero byte.
    EXPECT_EQ(std::string(text), std::string(119, 'p'));
    ASSERT_EQ(irvos_get_platform_type(device_, text), IRVOS_ERROR_NO_ERROR);
    EXPECT_STREQ(text, "desktop");
    ASSERT_EQ(irvos_get_subplatform_type(device_, text), IRVOS_ERROR_NO_ERROR);
    EXPECT_STREQ(text, "emulated");
    int32_t enabled = -1;
    ASSERT_EQ(irvos_get_gaze_hid_enabled(device_, &enabled), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(enabled, 0);
    // Changes after the creation are not seen: no request is made.
    emulator_->update_state([](TrackerState& s) { s.properties[3] = "changed"; });
    ASSERT_EQ(irvos_get_platform_type(device_, text), IRVOS_ERROR_NO_ERROR);
    EXPECT_STREQ(text, "desktop");
    // Five getter calls were made, platform type twice among them, yet the log holds a single 1330
    // request, the one from the creation.
    EXPECT_EQ(emulator_->log().count(1330), 1u);
}

TEST_F(InternalFamily, ATrackerThatNeverSentAPropertyDoesNotSupportIt) {
    TrackerEmulatorConfig config;
    // Key 0 is the one behind the integration type. It is erased, not emptied, so that the tracker
    // sends no value for it.
    config.state.properties.erase(0);
    start_device(config);
    // Filled beforehand to show that an unsupported property leaves the caller's buffer as it was.
    char text[IRVOS_PROPERTY_SIZE] = "untouched";
    EXPECT_EQ(irvos_get_integration_type(device_, text), IRVOS_ERROR_NOT_SUPPORTED);
    EXPECT_STREQ(text, "untouched");
}

TEST_F(InternalFamily, CapabilityAndStreamQueries) {
    start_device();
    irvos_supported_t supported = -1;
    // Asked twice so that the count after the loop can tell a kept answer from a second request.
    // The answer here is a "no", which must be remembered just like a "yes".
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(irvos_internal_capability_supported(device_, IRVOS_INTERNAL_CAPABILITY_EYEBALL, &supported),
                  IRVOS_ERROR_NO_ERROR);
        EXPECT_EQ(supported, 0);  // the emulator's gaze rows have no eyeball columns
    }
    EXPECT_EQ(emulator_->log().count(1210), 1u);
    for (const irvos_internal_stream_t stream :
         {IRVOS_INTERNAL_STREAM_IMAGE, IRVOS_INTERNAL_STREAM_CLEAN_IR, IRVOS_INTERNAL_STREAM_CUSTOM}) {
        // Set back before each query, so an answer left from the previous stream cannot pass for a
        // new one.
        supported = -1;
        ASSERT_EQ(irvos_internal_stream_supported(device_, stream, &supported), IRVOS_ERROR_NO_ERROR);
        EXPECT_EQ(supported, 1) << stream;
    }
    // After a reconnection the capability is asked again.
    ASSERT_EQ(irvos_device_reconnect(device_), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(irvos_internal_capability_supported(device_, IRVOS_INTERNAL_CAPABILITY_EYEBALL, &supported),
              IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(emulator_->log().count(1210), 2u);
}

TEST_F(InternalFamily, CombinedGazeFactorAndConfigurationKeys) {
    start_device();
    // A value of 7 is accepted, not refused, but it does not go out unchanged: the log entries
    // below show 3 for this call and 2 for the right eye.
    ASSERT_EQ(irvos_set_combined_gaze_factor(device_, static_cast<irvos_enabled_eye_t>(7)), IRVOS_ERROR_NO_ERROR)
        << log_.all();
    ASSERT_EQ(irvos_set_combined_gaze_factor(device_, IRVOS_ENABLED_EYE_RIGHT), IRVOS_ERROR_NO_ERROR);
    const std::vector<LogEntry> set = emulator_->log().requests(3160);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0].numbers, (std::vector<double>{3}));
    EXPECT_EQ(set[1].numbers, (std::vector<double>{2}));
    // Starts at a value other than the expected one, so the right eye can only come from the call.
    irvos_enabled_eye_t eyes = IRVOS_ENABLED_EYE_BOTH;
    ASSERT_EQ(irvos_get_combined_gaze_factor(device_, &eyes), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(eyes, IRVOS_ENABLED_EYE_RIGHT);

    uint8_t value[IRVOS_CONFIGURATION_KEY_SIZE] = {};
    ASSERT_EQ(irvos_get_configuration_key(device_, value, "illumination_power"), IRVOS_ERROR_NO_ERROR) << log_.all();
    uint8_t untouched[IRVOS_CONFIGURATION_KEY_SIZE];
    // A pattern the call would disturb if it wrote anything, even zeros, before finding that the
    // key does not exist.
    std::fill(std::begin(untouched), std::end(untouched), 0xab);
    EXPECT_EQ(irvos_get_configuration_key(device_, untouched, "no_such_key"), IRVOS_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(untouched[0], 0xab);
}

TEST_F(InternalFamily, PlainOperationsReachTheTracker) {
    start_device();
    struct Answer {
        std::string bytes;
        // A static member function has no hidden object parameter, so it fits the C receiver type.
        // It assigns instead of appending, so an Answer holds the last reply only.
        static void keep(const void* data, size_t size, void* self) {
            static_cast<Answer*>(self)->bytes.assign(static_cast<const char*>(data), size);
        }
    };
    Answer echo;
    // The length 4 leaves out the literal's terminating zero. The receiver has to run before the
    // call returns, because the reply is read on the very next line.
    ASSERT_EQ(irvos_send_custom_command(device_, "ping", 4, Answer::keep, &echo), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_EQ(echo.bytes, "ping");
    Answer diagnostics;
    ASSERT_EQ(irvos_diagnostics_get_data(device_, 5, Answer::keep, &diagnostics), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(diagnostics.bytes, "diagnostics 5");
    ASSERT_EQ(irvos_diagnostics_dump_images(device_, 3, 4), IRVOS_ERROR_NO_ERROR);
    // at(0) throws if nothing was logged, which fails the test instead of reading past an empty
    // vector. The two numbers must arrive in argument order.
    EXPECT_EQ(emulator_->log().requests(1500).at(0).numbers, (std::vector<double>{3, 4}));

    ASSERT_EQ(irvos_power_save_activate(device_), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(irvos_remote_wake_activate(device_), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(irvos_pause_device(device_), IRVOS_ERROR_NO_ERROR);
    // The three switches are read together after the last one is set, so one that undid another
    // would show. The values come from the emulator, not from the client.
    EXPECT_TRUE(emulator_->state().power_save);
    EXPECT_TRUE(emulator_->state().remote_wake);
    EXPECT_TRUE(emulator_->state().paused);
    ASSERT_EQ(irvos_power_save_deactivate(device_), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(irvos_remote_wake_deactivate(device_), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(irvos_resume_device(device_), IRVOS_ERROR_NO_ERROR);
    EXPECT_FALSE(emulator_->state().power_save);
    EXPECT_FALSE(emulator_->state().remote_wake);
    EXPECT_FALSE(emulator_->state().paused);

    // A lost tracker is a connection failure.
    emulator_->vanish();
    emulator_->unplug();
    // The same call succeeded earlier in this test. Unlike a subscription, an operation leaves
    // nothing to keep for a later connection, so a missing tracker has to be reported at once.
    EXPECT_EQ(irvos_pause_device(device_), IRVOS_ERROR_CONNECTION_FAILED);
}

}  // namespace
}  // namespace irvos::testing
