// The platform module's revision of the tracker library (the tracker and the itp codec built with
// IRVOS_PLATMOD_BUILD), against a scripted tracker: what it does differently from the client
// runtime's build.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/discovery/tests/run_dir.h"
#include "modules/tracker/tests/fake_tracker.h"
#include "modules/tracker/tests/stream_row.h"
#include "modules/tracker/tracker.h"

namespace irvos::platmod::testing {
namespace {

using irvos::itp::testing::Bytes;
using irvos::itp::testing::Fields;
using irvos::itp::testing::response;
using irvos::tracker::testing::eventually;
using irvos::tracker::testing::FakeTracker;
using irvos::tracker::testing::Request;
using irvos::tracker::testing::Row;

constexpr size_t kStorage = 50'000;

// What the revision's own receivers were handed.
struct Seen {
    std::mutex mutex;
    std::vector<tracker_et_image_t> et_images;
    std::vector<Bytes> et_pixels;
    std::vector<tracker_wearable_data_t> wearable;
    std::vector<tracker_custom_stream_data_t> custom;
    std::vector<Bytes> custom_bytes;

    template <typename T>
    size_t count(std::vector<T> Seen::*list) {
        std::lock_guard lock(mutex);
        return (this->*list).size();
    }
};

int take_et_image(void* user_data, const tracker_et_image_t* image, const void* pixels) {
    Seen& seen = *static_cast<Seen*>(user_data);
    std::lock_guard lock(seen.mutex);
    seen.et_images.push_back(*image);
    const auto* bytes = static_cast<const uint8_t*>(pixels);
    seen.et_pixels.emplace_back(bytes, bytes + image->data_size);
    return 1;
}

int take_wearable(void* user_data, const tracker_wearable_data_t* data) {
    Seen& seen = *static_cast<Seen*>(user_data);
    std::lock_guard lock(seen.mutex);
    seen.wearable.push_back(*data);
    return 1;
}

int take_custom(void* user_data, const tracker_custom_stream_data_t* data) {
    Seen& seen = *static_cast<Seen*>(user_data);
    std::lock_guard lock(seen.mutex);
    seen.custom.push_back(*data);
    const auto* bytes = static_cast<const uint8_t*>(data->data);
    seen.custom_bytes.emplace_back(bytes, bytes + data->size);
    return 1;
}

// The u32 that a request's payload starts with (after its two zero bytes and the field header).
uint32_t first_u32(const Request& request) {
    const Bytes& p = request.payload;
    if (p.size() < 11) return 0xFFFFFFFF;
    return uint32_t{p[7]} << 24 | uint32_t{p[8]} << 16 | uint32_t{p[9]} << 8 | uint32_t{p[10]};
}

Bytes answer_of(const Request& request, const std::function<void(Fields&)>& write) {
    Fields fields(1 << 14);
    write(fields);
    return response(request.transaction_id, request.operation_id, fields.bytes());
}

// An eye-tracker image row: `count` in column 22, `listed` LED nodes in column 23, pixels in 26
// unless `with_pixels` is false.
Bytes et_image_row(uint32_t count, uint32_t listed, bool with_pixels = true) {
    Row row;
    row.s64(1, 777);
    for (uint32_t column = 2; column <= 19; ++column) row.u32(column, column * 10);
    row.real(20, 1.5f).real(21, -2.25f).u32(22, count);
    row.column([listed](Fields& f) {
        tree_encode_xds_column(&f.cursor, 23);
        tree_encode_list(&f.cursor, listed, 0);
        for (uint32_t i = 0; i < listed; ++i) {
            const tree_led_conf_t led{i, i + 100, i + 200, 0.5f * static_cast<float>(i)};
            tree_encode_led_conf(&f.cursor, &led);
        }
    });
    row.s64(24, -5).u32(25, 25);
    if (with_pixels) row.blob(26, {1, 2, 3, 4});
    return row.packet_for(1288);
}

class TrackerRevision : public ::testing::Test {
protected:
    TrackerRevision() : buffer_(new uint8_t[kStorage]) {}
    ~TrackerRevision() override {
        if (tracker != nullptr) tracker_destroy(tracker);
    }

    tracker_error_t create(const std::string& url, size_t size = kStorage) {
        tracker_config_t config{};
        std::strncpy(config.url, url.c_str(), sizeof config.url - 1);
        config.user_data = &seen;
        config.et_image_receiver = take_et_image;
        config.wearable_receiver = take_wearable;
        config.custom_stream_receiver = take_custom;
        return tracker_create(&tracker, &config, nullptr, nullptr, buffer_.get(), size, nullptr, nullptr);
    }

    // Sends the bytes and processes until `done` holds; whether any processing call failed.
    bool deliver(const Bytes& bytes, const std::function<bool()>& done) {
        fake.send(bytes);
        bool failed = false;
        EXPECT_TRUE(eventually([&] {
            failed |= tracker_process_data(tracker) != TRACKER_ERROR_NO_ERROR;
            return done();
        }));
        return failed;
    }

    FakeTracker fake;
    Seen seen;
    tracker_t* tracker = nullptr;

private:
    std::unique_ptr<uint8_t[]> buffer_;
};

TEST_F(TrackerRevision, TrackersNeedTheRevisionsLargerBuffers) {
    struct Case {
        const char* name;
        std::string url;
        size_t size;
        tracker_error_t expected;
    };
    const Case cases[] = {
        {"itp, the stack's size", fake.url(), 46'504, TRACKER_ERROR_BUFFER_TOO_SMALL},
        {"itp, the revision's size", fake.url(), 46'512, TRACKER_ERROR_NO_ERROR},
        {"plug-in, one byte short", "irvos-custom:///nowhere/plugin.so", 1'903, TRACKER_ERROR_BUFFER_TOO_SMALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(create(c.url, c.size), c.expected);
        if (tracker != nullptr) tracker_destroy(tracker);
        tracker = nullptr;
    }
}

TEST_F(TrackerRevision, AnAnswerOfEightValuesIsRefusedAndOneOfFiveRead) {
    fake.answer_with([](const Request& r) {
        if (r.operation_id == 1000) return FakeTracker::version_answer(r, 0x10008);
        if (r.operation_id == 1400) {  // the track box: eight corners
            return answer_of(r, [](Fields& f) {
                for (int i = 0; i < 8; ++i) tree_encode_point3d(&f.cursor, i, i, i);
            });
        }
        if (r.operation_id == 2110) {  // the geometry mounting: five values
            return answer_of(r, [](Fields& f) {
                field_encode_u32(&f.cursor, 2);
                field_encode_fixed16x16(&f.cursor, 510.0f);
                field_encode_fixed16x16(&f.cursor, 20.0f);
                tree_encode_point3d(&f.cursor, 0, -12, 0);
                tree_encode_point3d(&f.cursor, 1, 2, 3);
            });
        }
        return FakeTracker::empty_answer(r);
    });
    ASSERT_EQ(create(fake.url()), TRACKER_ERROR_NO_ERROR);
    tracker_track_box_t box{};
    EXPECT_EQ(tracker_get_track_box(tracker, &box), TRACKER_ERROR_INTERNAL);
    tracker_geometry_mounting_t mounting{};
    ASSERT_EQ(tracker_get_geometry_mounting(tracker, &mounting), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(mounting.guides, 2);
    EXPECT_EQ(mounting.width_mm, 510.0f);
    EXPECT_EQ(mounting.internal_offset_mm_xyz[2], 3.0f);
}

TEST_F(TrackerRevision, EyeTrackerImageRowsCarryAtMost64Leds) {
    ASSERT_EQ(create(fake.url()), TRACKER_ERROR_NO_ERROR);
    // A row without pixels is dropped without a call; a count of 65 spoils its packet.
    Bytes bytes = et_image_row(2, 2, false);
    const Bytes too_many = et_image_row(65, 65);
    const Bytes most = et_image_row(64, 64);
    const Bytes fewer_counted = et_image_row(2, 3);
    for (const Bytes* part : {&too_many, &most, &fewer_counted}) bytes.insert(bytes.end(), part->begin(), part->end());
    const bool failed = deliver(bytes, [&] { return seen.count(&Seen::et_images) == 2; });
    EXPECT_TRUE(failed);

    std::lock_guard lock(seen.mutex);
    ASSERT_EQ(seen.et_images.size(), 2u);
    const tracker_et_image_t& first = seen.et_images[0];
    EXPECT_EQ(first.timestamp_us, 777);
    EXPECT_EQ(first.columns_2_to_19[0], 20u);
    EXPECT_EQ(first.columns_2_to_19[17], 190u);
    EXPECT_EQ(first.columns_20_21[1], -2.25f);
    EXPECT_EQ(first.led_count, 64u);
    EXPECT_EQ(first.leds[63].first, 63u);
    EXPECT_EQ(first.leds[63].third, 263u);
    EXPECT_EQ(first.leds[63].value, 31.5f);
    EXPECT_EQ(first.column_24, -5);
    EXPECT_EQ(first.column_25, 25u);
    EXPECT_EQ(seen.et_pixels[0], (Bytes{1, 2, 3, 4}));
    // Only the counted LEDs are copied.
    EXPECT_EQ(seen.et_images[1].leds[1].second, 101u);
    EXPECT_EQ(seen.et_images[1].leds[2].second, 0u);
}

TEST_F(TrackerRevision, WearableRowsHaveFourMoreColumnsAndTheCustomStreamARecord) {
    ASSERT_EQ(create(fake.url()), TRACKER_ERROR_NO_ERROR);
    Bytes bytes = Row().s64(1, 9).point3d_f(18, 1.0f, 2.0f, 3.0f).u32(19, 7).u32(21, 8).packet_for(1285);
    const Bytes custom = Row().blob(1, {5, 6, 7}).packet_for(6000);
    bytes.insert(bytes.end(), custom.begin(), custom.end());
    deliver(bytes, [&] { return seen.count(&Seen::custom) == 1; });

    std::lock_guard lock(seen.mutex);
    ASSERT_EQ(seen.wearable.size(), 1u);
    const tracker_wearable_data_t& w = seen.wearable[0];
    EXPECT_EQ(w.extra_18.presence, TRACKER_FIELD_PRESENCE_PRESENT);
    EXPECT_EQ(w.extra_18.point[2], 3.0f);
    EXPECT_EQ(w.extra_18.value, 7u);
    EXPECT_EQ(w.extra_20.presence, TRACKER_FIELD_PRESENCE_ABSENT);  // its point did not come
    EXPECT_EQ(w.extra_20.value, 8u);
    EXPECT_EQ(seen.custom[0].reserved, 0u);
    EXPECT_EQ(seen.custom[0].size, 3u);
    EXPECT_EQ(seen.custom_bytes[0], (Bytes{5, 6, 7}));
}

TEST_F(TrackerRevision, PropertiesTheAnswerLacksReadAsAbsent) {
    fake.answer_with([](const Request& r) {
        if (r.operation_id == 1000) return FakeTracker::version_answer(r, 0x10008);
        if (r.operation_id == 1330) {
            return answer_of(r, [](Fields& f) {
                const tree_keyvaluepair_t platform{3, "desktop"};
                tree_encode_keyvaluepair(&f.cursor, &platform);
            });
        }
        return FakeTracker::empty_answer(r);
    });
    ASSERT_EQ(create(fake.url()), TRACKER_ERROR_NO_ERROR);
    tracker_device_properties_t properties{};
    properties.integration_type_presence = TRACKER_FIELD_PRESENCE_PRESENT;
    properties.gaze_hid_enabled_presence = TRACKER_FIELD_PRESENCE_PRESENT;
    ASSERT_EQ(tracker_get_properties(tracker, &properties), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(properties.integration_type_presence, TRACKER_FIELD_PRESENCE_ABSENT);
    EXPECT_EQ(properties.gaze_hid_enabled_presence, TRACKER_FIELD_PRESENCE_ABSENT);
    EXPECT_EQ(properties.platform_type_presence, TRACKER_FIELD_PRESENCE_PRESENT);
    EXPECT_STREQ(properties.platform_type, "desktop");
}

TEST_F(TrackerRevision, StreamNumbersOfTheEyeTrackerImage) {
    fake.answer_with([](const Request& r) {
        if (r.operation_id == 1000) return FakeTracker::version_answer(r, 0x10008);
        if (r.operation_id == 1200) {
            return answer_of(r, [](Fields& f) {
                tree_encode_list(&f.cursor, 2, 0);
                for (uint32_t xds : {1288u, 1283u}) {
                    const tree_xds_sttype_t type{xds, 0, "stream", "type"};
                    tree_encode_xds_sttype(&f.cursor, &type);
                }
            });
        }
        return FakeTracker::empty_answer(r);
    });
    ASSERT_EQ(create(fake.url()), TRACKER_ERROR_NO_ERROR);

    std::vector<tracker_stream_id_t> listed;
    const auto receive_type = [](const tracker_stream_type_t* type, void* user_data) {
        static_cast<std::vector<tracker_stream_id_t>*>(user_data)->push_back(type->stream_id);
    };
    ASSERT_EQ(tracker_enumerate_stream_types(tracker, receive_type, &listed), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(listed, (std::vector<tracker_stream_id_t>{11, 13}));

    // The requests carry the xds stream id of the builder index: none for head pose (10).
    const auto ignore_column = [](const tracker_stream_type_column_t*, void*) {};
    tracker_enumerate_stream_type_columns(tracker, TRACKER_STREAM_ID_HEAD_POSE, ignore_column, nullptr);
    tracker_enumerate_stream_type_columns(tracker, TRACKER_STREAM_ID_ET_IMAGE, ignore_column, nullptr);
    EXPECT_EQ(tracker_et_image_start(tracker), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(tracker_et_image_stop(tracker), TRACKER_ERROR_NO_ERROR);
    std::vector<std::pair<uint32_t, uint32_t>> sent;
    for (const Request& request : fake.requests()) {
        if (request.operation_id >= 1210) sent.emplace_back(request.operation_id, first_u32(request));
    }
    const std::vector<std::pair<uint32_t, uint32_t>> expected{{1210, 0}, {1210, 1288}, {1220, 1288}, {1230, 1288}};
    EXPECT_EQ(sent, expected);
}

TEST_F(TrackerRevision, ConfigurationKeysCarry512Bytes) {
    const std::string text(400, 'k');
    fake.answer_with([&text](const Request& r) {
        if (r.operation_id == 1000) return FakeTracker::version_answer(r, 0x10008);
        if (r.operation_id == 1310) {
            return answer_of(r, [&text](Fields& f) {
                tree_confkey_t key{};
                key.name = "long";
                key.value_type = TREE_CONFKEY_STRING;
                key.value.string = text.c_str();
                tree_encode_confkey(&f.cursor, &key);
            });
        }
        return FakeTracker::empty_answer(r);
    });
    ASSERT_EQ(create(fake.url()), TRACKER_ERROR_NO_ERROR);
    uint8_t out[TRACKER_CONFIGURATION_KEY_SIZE];
    static_assert(sizeof out == 512);
    ASSERT_EQ(tracker_get_configuration_key(tracker, out, "long"), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out)), text);
}

TEST_F(TrackerRevision, PlugInsAreAskedForTheEnabledEyeUnderItsOwnName) {
    // The test plug-in exports custom_get_combined_gaze_factor and not custom_get_enabled_eye.
    irvos::testing::TempRunDir folder;
    const std::filesystem::path plugin = folder.path() / "full.so";
    std::filesystem::copy_file(TEST_PLUGIN_FULL, plugin);
    std::filesystem::permissions(plugin, std::filesystem::perms(0755));
    ASSERT_EQ(create("irvos-custom://" + plugin.string()), TRACKER_ERROR_NO_ERROR);
    tracker_enabled_eye_t eye = 0;
    EXPECT_EQ(tracker_get_enabled_eye(tracker, &eye), TRACKER_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(tracker_set_enabled_eye(tracker, TRACKER_ENABLED_EYE_LEFT), TRACKER_ERROR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace irvos::platmod::testing
