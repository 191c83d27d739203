/*
 * Checks that seven priority levels climb from the lowest to the highest value of a given range.
 */
#include <gtest/gtest.h>

#include "modules/sif/internal/priority.h"

namespace {

TEST(SifPriority, LevelsSpreadOverTheFifoRange) {
    using Levels = std::array<int32_t, 7>;
    EXPECT_EQ(irvos::sif::priority_levels(1, 99), (Levels{1, 17, 34, 50, 67, 83, 99}));
    EXPECT_EQ(irvos::sif::priority_levels(15, 47), (Levels{15, 20, 26, 31, 37, 42, 47}));
}

}  // namespace
