/*
 * Checks the texts given for error codes: the enumerator's name for a defined code and a
 * hexadecimal fallback for an undefined one.
 */
#include "src/core/error_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(ErrorText, NamesOfDefinedAndUndefinedCodes) {
    EXPECT_STREQ(string_from_irvos_error(IRVOS_ERROR_INVALID_PARAMETER), "IRVOS_ERROR_INVALID_PARAMETER");
    EXPECT_STREQ(string_from_irvos_error(IRVOS_ERROR_TOO_MANY_SUBSCRIBERS), "IRVOS_ERROR_TOO_MANY_SUBSCRIBERS");
    // 2 is a gap among the defined codes; 18 shows that the number is printed in hexadecimal, as
    // 0x12.
    EXPECT_STREQ(string_from_irvos_error(static_cast<irvos_error_t>(2)), "Undefined irvos error (0x2).");
    EXPECT_STREQ(string_from_irvos_error(static_cast<irvos_error_t>(18)), "Undefined irvos error (0x12).");
}

// Each thread formats undefined codes into its own buffer: another thread's call does not
// change a text already handed out.
TEST(ErrorText, UndefinedTextsOfOneThreadSurviveAnotherThreadsCalls) {
    // Only the pointers are kept, so the final comparison reads the buffers themselves. Both texts
    // must survive, so the two functions cannot share one buffer either.
    const char* mine = irvos_error_sentence(static_cast<irvos_error_t>(18));
    const char* my_name = string_from_irvos_error(static_cast<irvos_error_t>(18));
    std::thread([] {
        irvos_error_sentence(static_cast<irvos_error_t>(0x77));
        string_from_irvos_error(static_cast<irvos_error_t>(0x77));
    }).join();
    EXPECT_STREQ(mine, "Undefined error (0x12). Please contact support.");
    EXPECT_STREQ(my_name, "Undefined irvos error (0x12).");
}

}  // namespace
