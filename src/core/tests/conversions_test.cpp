/*
 * Checks the lookups that translate tracker and service codes into public ones, and the bounded
 * text copy for fixed-size fields. The lookup tests walk numeric codes in a loop, so a table's
 * index is the incoming code and its entry the expected result. Out-of-range codes must land on a
 * fixed fallback: the internal error for tracker errors, 0 for stream ids and notification types.
 */
#include "src/core/conversions.h"

#include <gtest/gtest.h>

#include <vector>

#include "src/core/string_copy.h"

namespace {

// Each table is checked over its whole input range plus the first value beyond it.
TEST(Conversions, TrackerAndServiceErrors) {
    const std::vector<int> from_tracker{0, 5, 3, 8, 5, 1, 7, 13, 5, 1, 17, 1};
    for (uint32_t i = 0; i < from_tracker.size(); ++i) {
        EXPECT_EQ(irvos_error_from_tracker_error(i), from_tracker[i]) << i;
    }
    const std::vector<int> from_service{0, 4, 5, 5, 5, 3, 5, 5, 11, 12, 13, 5, 1, 1};
    for (uint32_t i = 0; i < from_service.size(); ++i) {
        EXPECT_EQ(irvos_error_from_service_error(i), from_service[i]) << i;
    }
    EXPECT_EQ(irvos_error_from_tracker_error(UINT32_MAX), IRVOS_ERROR_INTERNAL);
}

TEST(Conversions, StreamIds) {
    for (uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(irvos_stream_id_from_tracker_stream_id(i), static_cast<int32_t>(i));
        // Stream 10 converts one way only: tracker id 10 becomes public id 10, but public id 10
        // gives 0 on the way back.
        EXPECT_EQ(tracker_stream_id_from_irvos_stream_id(static_cast<int32_t>(i)), i == 10 ? 0u : i);
    }
    EXPECT_EQ(irvos_stream_id_from_tracker_stream_id(12), 0);
    EXPECT_EQ(tracker_stream_id_from_irvos_stream_id(12), 0u);
    EXPECT_EQ(tracker_stream_id_from_irvos_stream_id(-1), 0u);
}

TEST(Conversions, NotificationsPresenceAndState) {
    // Several codes share a result and the order is not kept: 3 and 4 both give 1, while 12 gives
    // 9 and 13 gives 8.
    const std::vector<int32_t> types{0, 0, 7, 1, 1, 2, 3, 4, 5, 5, 6, 6, 9, 8, 10, 11, 0};
    for (uint32_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(irvos_notification_type_from_tracker_notification_type(i), types[i]) << i;
    }
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(irvos_notification_value_type_from_tracker_notification_value_type(i), i < 7 ? static_cast<int32_t>(i) : 0);
    }
    // The value 2 shows that the test is equality with 1, not non-zero.
    for (uint32_t value : {0u, 1u, 2u}) {
        EXPECT_EQ(irvos_field_presence_from_tracker_field_presence(value), value == 1 ? 1 : 0);
        EXPECT_EQ(irvos_state_bool_from_tracker_active_state(value), value == 1 ? 1 : 0);
    }
}

TEST(TerminatedStringCopy, PadsShortTextsAndCutsLongOnes) {
    char field[6];
    // The filler makes unwritten bytes visible: after "ab" all four remaining bytes must have
    // become zero.
    std::fill(std::begin(field), std::end(field), 'x');
    EXPECT_EQ(terminated_string_copy(field, "ab", sizeof(field)), field);
    EXPECT_EQ(std::string(field, sizeof(field)), std::string("ab\0\0\0\0", 6));
    terminated_string_copy(field, "abcdefgh", sizeof(field));
    EXPECT_STREQ(field, "abcde");
}

}  // namespace
