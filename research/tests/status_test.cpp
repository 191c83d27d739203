// Names of the status codes and the conversions from the layers below.
#include <gtest/gtest.h>

#include <string>

#include "research/internal/status.h"
#include "research/tests/library_fixture.h"

namespace irvos::research::testing {
namespace {

// Pins the numeric status codes, their names and the conversions that turn client and firmware
// values into them. Most checks are tables of input and expected answer that need no running
// library. The last test starts the library, passes values outside the known ones and checks both
// the fallback answer and the line that reaches the log. Codes are written as numbers where the
// number itself is what callers depend on.
TEST(ResearchStatusNames, EveryCodeHasItsNameAndOthersAreUnknown) {
    // The rows sit on the edges of the ranges: 17 and 18, 199 and 200, 218 and 219, 399 and 400,
    // 410 and 411. 201 is a gap inside a range, so a test for the range alone would not be enough.
    const struct {
        IrvosResearchStatus code;
        const char* name;
    } cases[] = {
        {0, "QALVO_STATUS_OK"},
        {7, "QALVO_STATUS_ZEROCONFBROWSER_POLL_FAILED"},
        {17, "QALVO_STATUS_ALREADY_INITIALIZED"},
        {18, "QALVO_STATUS_UNKNOWN"},
        {19, "QALVO_STATUS_UNKNOWN"},
        {20, "QALVO_STATUS_UNKNOWN"},
        {199, "QALVO_STATUS_UNKNOWN"},
        {200, "QALVO_STATUS_VY_INTERNAL"},
        {201, "QALVO_STATUS_UNKNOWN"},
        {204, "QALVO_STATUS_VY_CONNECTION_FAILED"},
        {207, "QALVO_STATUS_VY_ALREADY_INITIALIZED"},
        {218, "QALVO_STATUS_VY_TOO_MANY_SUBSCRIBERS"},
        {219, "QALVO_STATUS_UNKNOWN"},
        {399, "QALVO_STATUS_UNKNOWN"},
        {400, "QALVO_STATUS_FWUPGRADE_INTERNAL"},
        {410, "QALVO_STATUS_FWUPGRADE_DOWNGRADE_NOT_SUPPORTED"},
        {411, "QALVO_STATUS_UNKNOWN"},
        {-1, "QALVO_STATUS_UNKNOWN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(convert_status_to_string(c.code), c.name);
    }
}

TEST(ResearchStatusConversions, ClientAndFirmwareErrorsMapOntoTheirRanges) {
    // The offset is not constant: client codes 1 to 5 here lie 199 below their research code (5
    // gives 204), those from 8 on lie 201 below (8 gives 209). Adding one fixed number would
    // therefore be wrong.
    const struct {
        int32_t client;
        IrvosResearchStatus research;
    } client_cases[] = {{0, 0},    {1, 200},  {3, 202},  {5, 204},  {8, 209},  {9, 210},
                        {13, 214}, {14, 215}, {16, 217}, {17, 218}};
    for (const auto& c : client_cases) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(convert_vy_error_code(static_cast<irvos_error_t>(c.client)), c.research);
    }
    EXPECT_EQ(convert_fwupgrade_error_code(IRVOS_FWUPGRADE_ERROR_NO_ERROR), 0);
    // Firmware errors do follow one offset: 1 gives 400 and 11 gives 410, the last code of that
    // range.
    for (int32_t error = 1; error <= 11; ++error) {
        SCOPED_TRACE(error);
        EXPECT_EQ(convert_fwupgrade_error_code(static_cast<irvos_fwupgrade_error_t>(error)), 399 + error);
    }
}

TEST(ResearchStatusConversions, EnumerationsAndTheirNames) {
    EXPECT_EQ(convert_vy_eye_image_type(0), 0);
    EXPECT_EQ(convert_vy_eye_image_type(1), 1);
    EXPECT_EQ(convert_vy_calibration_eye_validity(IRVOS_CALIBRATION_POINT_STATUS_INVALID_AND_NOT_USED), -1);
    EXPECT_EQ(convert_vy_calibration_eye_validity(IRVOS_CALIBRATION_POINT_STATUS_VALID_BUT_NOT_USED), 0);
    EXPECT_EQ(convert_vy_calibration_eye_validity(IRVOS_CALIBRATION_POINT_STATUS_VALID_AND_USED), 1);
    // Starts from a value that neither selector gives, so a conversion that forgot to write its
    // answer would be noticed.
    irvos_state_t state = IRVOS_STATE_PAUSED;
    EXPECT_EQ(convert_state_selector(0, &state), QALVO_STATUS_OK);
    EXPECT_EQ(state, IRVOS_STATE_TEXT_KEY_5);
    EXPECT_EQ(convert_state_selector(1, &state), QALVO_STATUS_OK);
    EXPECT_EQ(state, IRVOS_STATE_TEXT_KEY_6);
    // -1 and 2 lie directly beside the accepted selectors 0 and 1. On a refusal the caller's state
    // must stay untouched.
    for (const int32_t selector : {-1, 2, 4}) {
        SCOPED_TRACE(selector);
        state = IRVOS_STATE_PAUSED;
        EXPECT_EQ(convert_state_selector(selector, &state), QALVO_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(state, IRVOS_STATE_PAUSED);
    }
    EXPECT_STREQ(convert_eye_image_type_to_string(1), "QALVO_EYE_IMAGE_TYPE_CROPPED");
    EXPECT_STREQ(convert_eye_image_type_to_string(7), "QALVO_EYE_IMAGE_TYPE_UNKNOWN");
    EXPECT_STREQ(convert_calibration_eye_validity_to_string(-1), "QALVO_CALIBRATION_EYE_VALIDITY_INVALID_AND_NOT_USED");
    // 2 is also what the validity conversion answers for a value it does not know, so that answer
    // has a printable name.
    EXPECT_STREQ(convert_calibration_eye_validity_to_string(2), "QALVO_CALIBRATION_EYE_VALIDITY_UNKNOWN");
    EXPECT_STREQ(convert_calibration_eye_validity_to_string(-2), "QALVO_CALIBRATION_EYE_VALIDITY_UNKNOWN");
}

// A value the layer below never gives is a fault there: it is logged, naming the conversion and the
// value, and answered with the conversion's fallback, never a crash.
TEST_F(ResearchLibraryTest, AValueOutsideAConversionIsLoggedAndAnswered) {
    start();
    // 2 lies in a gap between the known client codes 1 and 3. The fallback is the internal error
    // of the matching range, 200 for the client and 400 for the firmware.
    EXPECT_EQ(convert_vy_error_code(static_cast<irvos_error_t>(2)), QALVO_STATUS_VY_INTERNAL);
    EXPECT_EQ(convert_fwupgrade_error_code(static_cast<irvos_fwupgrade_error_t>(12)), QALVO_STATUS_FWUPGRADE_INTERNAL);
    // The fallback 2 lies just past the known image types 0 and 1, and likewise past the
    // validities -1, 0 and 1, so it cannot be taken for a real value.
    EXPECT_EQ(convert_vy_eye_image_type(5), 2);
    EXPECT_EQ(convert_vy_calibration_eye_validity(static_cast<irvos_calibration_point_status_t>(9)), 2);
    for (const char* line : {"qalvo_internal: convert_vy_error_code: unknown value 2",
                             "qalvo_internal: convert_fwupgrade_error_code: unknown value 12",
                             "qalvo_internal: convert_vy_eye_image_type: unknown value 5",
                             "qalvo_internal: convert_vy_calibration_eye_validity: unknown value 9"}) {
        SCOPED_TRACE(line);
        // Waits instead of looking once, because a line may reach the log after the conversion has
        // returned.
        EXPECT_TRUE(log().wait_for([&](const std::vector<LogLine>& lines) {
            for (const LogLine& seen : lines) {
                if (seen.text == line) {
                    // The first line with this text decides. With another source or level the
                    // predicate stays false, and the check fails when the wait runs out.
                    return seen.source == IRVOS_RESEARCH_LOG_SOURCE_RESEARCH_LAYER && seen.level == 0;
                }
            }
            return false;
        })) << log().all();
    }
}

}  // namespace
}  // namespace irvos::research::testing
