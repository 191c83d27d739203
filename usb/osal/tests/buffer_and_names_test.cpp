// The growable buffer, client slots and the names of return and DFU status codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "usb/osal/osal.h"
#include "usb/osal/return_codes.h"

namespace {

// Checks the storage rules of the growable buffer, the clearing of client slots, the naming of DFU
// and return codes, and the clock. The buffer tests push bytes and watch length and capacity: when
// the needed length no longer fits, capacity becomes twice that length, so 3 bytes give 6, 5 still
// fit, and 8 give 16. The tests share no state; each buffer starts zeroed and is cleared at the
// end.
TEST(VarBuffer, GrowsToTwiceWhatItNeedsAndKeepsTheBytes) {
    var_buffer_t buffer{};
    ASSERT_EQ(var_buffer_push(&buffer, "abc", 3), 0);
    EXPECT_EQ(buffer.capacity, 6u);
    ASSERT_EQ(var_buffer_push(&buffer, "de", 2), 0);
    EXPECT_EQ(buffer.capacity, 6u);
    ASSERT_EQ(var_buffer_push(&buffer, "fgh", 3), 0);
    EXPECT_EQ(buffer.capacity, 16u);
    EXPECT_EQ(buffer.length, 8u);
    EXPECT_EQ(std::memcmp(buffer.data, "abcdefgh", 8), 0);
    var_buffer_clear(&buffer);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_EQ(buffer.capacity, 0u);
}

TEST(VarBuffer, ASizeWhoseDoubleOverflowsIsRefusedAndTheBufferKept) {
    var_buffer_t buffer{};
    ASSERT_EQ(var_buffer_push(&buffer, "abc", 3), 0);
    // UINT64_MAX and UINT64_MAX - 2 already wrap when the 3 stored bytes are added. UINT64_MAX / 2
    // plus 3 still fits in 64 bits, but its double does not, so both steps need a check.
    for (uint64_t count : {UINT64_MAX, UINT64_MAX - 2, UINT64_MAX / 2}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(var_buffer_push(&buffer, "x", count), -1);
        EXPECT_EQ(buffer.length, 3u);
        ASSERT_NE(buffer.data, nullptr);
        EXPECT_EQ(std::memcmp(buffer.data, "abc", 3), 0);
    }
    var_buffer_clear(&buffer);
}

TEST(VarBuffer, ResetFreesOnlyStorageAboveTheLimit) {
    struct Case {
        uint64_t capacity;
        int64_t limit;
        bool freed;
    };
    // Storage is freed when capacity exceeds the limit. A limit of 0 frees any storage, and -1
    // keeps it whatever its size; length goes to 0 in both cases.
    for (const Case& c : {Case{1'048'576, 524'288, true}, Case{4096, 524'288, false}, Case{4096, -1, false},
                          Case{4096, 0, true}}) {
        SCOPED_TRACE(std::to_string(c.capacity) + " / " + std::to_string(c.limit));
        var_buffer_t buffer{};
        // Pushing half the wanted capacity into an empty buffer gives exactly that capacity
        // through the doubling.
        std::vector<uint8_t> bytes(c.capacity / 2, 0x5A);
        ASSERT_EQ(var_buffer_push(&buffer, bytes.data(), bytes.size()), 0);
        ASSERT_EQ(buffer.capacity, c.capacity);
        var_buffer_reset(&buffer, c.limit);
        EXPECT_EQ(buffer.length, 0u);
        EXPECT_EQ(buffer.data == nullptr, c.freed);
        EXPECT_EQ(buffer.capacity, c.freed ? 0u : c.capacity);
        var_buffer_clear(&buffer);
    }
}

TEST(FdPair, ClearFreesTheBufferAndMarksTheSlotFree) {
    fd_pair_t pair{{}, 9, 3, 4};
    ASSERT_EQ(var_buffer_push(&pair.buffer, "image", 5), 0);
    fd_pair_clear(&pair);
    EXPECT_EQ(pair.buffer.data, nullptr);
    // Socket and channel become -1 because 0 is valid for both, while type goes back to 0.
    EXPECT_EQ(pair.socket, -1);
    EXPECT_EQ(pair.channel, -1);
    EXPECT_EQ(pair.type, 0);
}

TEST(DfuStatusNames, NamesByStatusByte) {
    // The values sit on both sides of each gap in the numbering, such as 25 and 26, 31 and 32, or
    // 42 and 43.
    const std::pair<uint8_t, const char*> cases[] = {
        {0, "OK"},          {4, "errERASE"},        {15, "errSTALLEDPKT"},  {16, "errSIZE"},
        {25, "errHEADER"},  {26, "unknown"},        {31, "unknown"},        {32, "errHEADER_V0"},
        {42, "err_ROM_CRASH"}, {43, "unknown"},     {63, "unknown"},        {64, "errNODEFAULT"},
        {67, "errMATCHPLATFORM"}, {68, "unknown"},  {255, "unknown"},
    };
    for (const auto& [status, name] : cases) {
        EXPECT_STREQ(dfu_status_mnemonic(status), name) << static_cast<int>(status);
    }
}

TEST(ReturnCodeNames, KnownCodesGiveTheirConstantsName) {
    using namespace irvos::osal;
    const std::pair<int32_t, const char*> cases[] = {
        {kIOReturnSuccess, "kIOReturnSuccess"},
        {kIOReturnNoDevice, "kIOReturnNoDevice"},
        {static_cast<int32_t>(0xE00002EDu), "kIOReturnNotResponding"},
        {kIOUSBPipeStalled, "kIOUSBPipeStalled"},
        {static_cast<int32_t>(0xE0004010u), "kIOUSBLinkErr"},
        {static_cast<int32_t>(0xE00002C9u), "unknown"},  // a platform code outside the list
        {12345, "unknown"},
    };
    for (const auto& [code, name] : cases) {
        EXPECT_STREQ(osal_io_return_string(code), name) << std::hex << code;
    }
}

TEST(ReturnCodeNames, EveryHostStatusMapsToANamedCode) {
    using irvos::usbhost::Status;
    // Relies on the status values running from 0 without gaps and on kIoError being the last; a
    // status added after it would not be covered.
    for (int s = 0; s <= static_cast<int>(Status::kIoError); ++s) {
        EXPECT_STRNE(osal_io_return_string(irvos::osal::return_code_of(static_cast<Status>(s))), "unknown") << s;
    }
}

TEST(OsalClock, NanotimeIsMonotonic) {
    const uint64_t first = osal_nanotime();
    // Equality is allowed because two reads can fall on the same clock tick.
    EXPECT_GE(osal_nanotime(), first);
    EXPECT_GT(first, 0u);
}

}  // namespace
