// VeyraError: the case of every result code, equality and hashing; and the wrapper's number
// text for the system log.
#include <gtest/gtest.h>

#include <unordered_set>

#include "kit/internal/system_log.h"
#include "kit/veyra_error.h"

namespace {

TEST(VeyraErrorTest, EveryResultCodeHasItsCase) {
    // Several codes share a case: 1, 2, 14 to 18 and the negative -1 must all come out as
    // internalError, so the code can't be recovered from the error.
    const std::pair<int32_t, VeyraError::Case> table[] = {
        {0, VeyraError::noError},
        {1, VeyraError::internalError},
        {2, VeyraError::internalError},
        {3, VeyraError::notSupported},
        {4, VeyraError::notAvailable},
        {5, VeyraError::connectionFailed},
        {6, VeyraError::timedOut},
        {7, VeyraError::allocationFailed},
        {8, VeyraError::invalidParameter},
        {9, VeyraError::calibrationAlreadyStarted},
        {10, VeyraError::calibrationNotStarted},
        {11, VeyraError::alreadySubscribed},
        {12, VeyraError::notSubscribed},
        {13, VeyraError::operationFailed},
        {14, VeyraError::internalError},
        {15, VeyraError::internalError},
        {16, VeyraError::internalError},
        {17, VeyraError::internalError},
        {18, VeyraError::internalError},
        {-1, VeyraError::internalError},
    };
    for (const auto& [code, expected] : table) {
        SCOPED_TRACE(code);
        EXPECT_EQ(VeyraError::from(code), VeyraError(expected));
    }
    EXPECT_STREQ(VeyraError::from(IRVOS_ERROR_OPERATION_FAILED).what(), "operationFailed");
}

TEST(VeyraErrorTest, NoCodeMakesBufferTooSmallOrFirmwareNoResponse) {
    // The range goes past both ends of the table above, -1 and 18, so codes without an entry there
    // are held to the same rule.
    for (int32_t code = -2; code <= 20; ++code) {
        SCOPED_TRACE(code);
        const VeyraError error = VeyraError::from(code);
        EXPECT_NE(error, VeyraError(VeyraError::bufferTooSmall));
        EXPECT_NE(error, VeyraError(VeyraError::firmwareNoResponse));
    }
}

TEST(VeyraErrorTest, ErrorsAreEqualAndHashEqualExactlyWhenTheyAreTheSameCase) {
    std::unordered_set<VeyraError> seen;
    // Walking the cases by number relies on the enumerators being consecutive, with
    // firmwareNoResponse last; a case added after it would not be visited.
    for (int value = VeyraError::noError; value <= VeyraError::firmwareNoResponse; ++value) {
        seen.insert(VeyraError(static_cast<VeyraError::Case>(value)));
        seen.insert(VeyraError(static_cast<VeyraError::Case>(value)));
    }
    // Thirty insertions must leave 15 entries: a copy unequal to its twin would raise the count,
    // and two cases that compared and hashed alike would lower it.
    EXPECT_EQ(seen.size(), 15u);
    // One error is made from its case and the other from code 6, so the hash may not depend on how
    // the error was made.
    EXPECT_EQ(std::hash<VeyraError>{}(VeyraError::timedOut), std::hash<VeyraError>{}(VeyraError::from(6)));
}

TEST(VeyraErrorTest, ItIsThrownAndCaughtAsAnException) {
    try {
        // Catching by the base class makes this fail if VeyraError stops deriving publicly from
        // std::exception.
        throw VeyraError::from(IRVOS_ERROR_CONNECTION_FAILED);
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "connectionFailed");
    }
}

TEST(SystemLogText, NumbersAreShortestWithADigitAfterThePoint) {
    // Whole numbers gain ".0", 0.1F must not show the extra digits of its widened double, and
    // 1e-3F and 1e7F must appear without an exponent.
    const std::pair<float, const char*> table[] = {
        {527.0F, "527.0"}, {296.5F, "296.5"}, {0.1F, "0.1"}, {0.0F, "0.0"}, {-12.25F, "-12.25"},
        {1e-3F, "0.001"},  {1e7F, "10000000.0"},
    };
    for (const auto& [value, text] : table) {
        SCOPED_TRACE(text);
        EXPECT_EQ(irvos::kit::internal::float_text(value), text);
    }
}

}  // namespace
