// The entry points: argument checks, the choice of upgrader by URL, the caller's allocator and
// log sink, a tracker whose socket is absent, and what the USB upgrader does not offer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "modules/discovery/tests/run_dir.h"
#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"
#include "vys/modules/fw_upgrade/tests/package_bytes.h"

namespace irvos::fwupgrade::testing {
namespace {

// Counts the calls made through an allocator record while malloc and free do the real work, so a
// test can tell whether a context's block came from the caller and went back there. The record
// carries this object's address, so the object must outlive any context created with it.
struct CountingAllocator {
    int allocations = 0;
    int releases = 0;
    // The lambdas capture nothing, which lets them convert to the plain function pointers of the
    // record; they reach the counters through the self pointer, the record's first member.
    irvos_fwupgrade_custom_alloc_t record() {
        return {this,
                [](void* self, size_t size) {
                    ++static_cast<CountingAllocator*>(self)->allocations;
                    return std::malloc(size);
                },
                [](void* self, void* block) {
                    ++static_cast<CountingAllocator*>(self)->releases;
                    std::free(block);
                }};
    }
};

class ApiTest : public ::testing::Test {
protected:
    irvos::testing::TempRunDir run_dir_;  // holds no tracker socket
    std::vector<std::string> lines_;
    // Holds the address of lines_, so each logged text is copied into a std::string there and
    // stays readable after the callback has returned.
    const irvos_fwupgrade_custom_log_t log_{&lines_, [](void* lines, const char* text) {
                                               static_cast<std::vector<std::string>*>(lines)->push_back(text);
                                           }};
};

TEST_F(ApiTest, MissingArgumentsAreRefused) {
    irvos_fwupgrade_context_t* context = nullptr;
    // A log record that is present but has no function is an error, unlike a null record, which
    // merely means no logging.
    const irvos_fwupgrade_custom_log_t no_function{nullptr, nullptr};
    // This record can allocate but not release. It is refused as a whole; the missing half is not
    // filled in with the system's free.
    const irvos_fwupgrade_custom_alloc_t half_allocator{nullptr, [](void*, size_t size) { return std::malloc(size); },
                                                        nullptr};
    EXPECT_EQ(irvos_fwupgrade_context_create(nullptr, "irvos-itp://IRVOS-X", nullptr, nullptr),
              IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_fwupgrade_context_create(&context, nullptr, nullptr, nullptr), IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_fwupgrade_context_create(&context, "irvos-itp://IRVOS-X", nullptr, &no_function),
              IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_fwupgrade_context_create(&context, "irvos-itp://IRVOS-X", &half_allocator, nullptr),
              IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
    // Three of the four calls above were given the address of context, and none of them may leave
    // a pointer in it.
    EXPECT_EQ(context, nullptr);

    int32_t version = 0;
    irvos_fwupgrade_state_t state{};
    irvos_fwupgrade_metadata_t metadata{};
    const PackageBytes package;
    EXPECT_EQ(irvos_fwupgrade_context_destroy(nullptr), IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_fwupgrade_get_protocol_version(nullptr, &version), IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_fwupgrade_get_state(nullptr, &state), IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_fwupgrade_get_eye_tracker_metadata(nullptr, &metadata), IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_fwupgrade_upgrade_firmware(nullptr, package.bytes().data(), package.bytes().size(), nullptr),
              IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_fwupgrade_factory_reset(nullptr), IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
}

// A URL of no known scheme, the engine's service socket among them, gets no context; the block
// goes back to the caller's allocator.
TEST_F(ApiTest, AUrlOfAnotherSchemeIsNotSupported) {
    // One URL with a foreign scheme, one bare name with no scheme at all, and the empty string.
    for (const char* url : {"irvos-vysp://veyraservices", "IRVOS-MRV40-000000001", ""}) {
        SCOPED_TRACE(url);
        CountingAllocator allocator;
        const irvos_fwupgrade_custom_alloc_t record = allocator.record();
        irvos_fwupgrade_context_t* context = nullptr;
        EXPECT_EQ(irvos_fwupgrade_context_create(&context, url, &record, &log_), IRVOS_FWUPGRADE_ERROR_NOT_SUPPORTED);
        EXPECT_EQ(context, nullptr);
        // The block is allocated even for a URL that no upgrader takes. Since the caller receives
        // no context to destroy, create itself has to release the block before it returns.
        EXPECT_EQ(allocator.allocations, 1);
        EXPECT_EQ(allocator.releases, 1);
    }
}

// A tracker whose socket is absent: the context is still handed out, answers what it can, and
// destroy gives its block back.
TEST_F(ApiTest, AnAbsentSocketGivesAContextThatCanStillBeDestroyed) {
    struct Case {
        std::string url;
        irvos_fwupgrade_error_t result;
        const char* logged;
    };
    // The third URL has 12 scheme characters and 244 letters, 256 in all, and yields invalid
    // parameter instead of a failed connection. The number in the logged text is the error code in
    // eight hex digits.
    const Case cases[] = {
        {"irvos-itp://IRVOS-NOBODY", IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED,
         "error \"IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED\" (00000004) in function \"initialize\""},
        // The scheme anywhere in the URL chooses the USB upgrader.
        {"tracker at irvos-itp://IRVOS-NOBODY", IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED,
         "error \"IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED\" (00000004) in function \"initialize\""},
        {"irvos-itp://" + std::string(244, 'L'), IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER,
         "error \"IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER\" (00000005) in function \"initialize\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The cases share the fixture's vector. Without the clear, a case that logged nothing
        // would get past the emptiness check on the line of the case before it.
        lines_.clear();
        CountingAllocator allocator;
        const irvos_fwupgrade_custom_alloc_t record = allocator.record();
        irvos_fwupgrade_context_t* context = nullptr;
        ASSERT_EQ(irvos_fwupgrade_context_create(&context, c.url.c_str(), &record, &log_), c.result);
        // Unlike an unsupported URL, a failed connection returns an error and a context together,
        // so the caller owes a destroy despite the error.
        ASSERT_NE(context, nullptr);
        ASSERT_FALSE(lines_.empty());
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. What follows the opening bracket is left unchecked, apart from the fragment
        // looked for next.
        EXPECT_EQ(lines_.back().rfind("upgrader_g6.cpp(", 0), 0u) << lines_.back();
        EXPECT_NE(lines_.back().find(c.logged), std::string::npos) << lines_.back();

        irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_FAILED;
        // This holds for the overlong URL too: its create reported invalid parameter, yet a later
        // query reports that there is no connection.
        EXPECT_EQ(irvos_fwupgrade_get_state(context, &state), IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED);
        EXPECT_EQ(state, IRVOS_FWUPGRADE_STATE_FAILED);
        EXPECT_EQ(irvos_fwupgrade_context_destroy(context), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        EXPECT_EQ(allocator.allocations, 1);
        EXPECT_EQ(allocator.releases, 1);
    }
    // Without a log record nothing is logged, and the system allocator serves.
    irvos_fwupgrade_context_t* context = nullptr;
    EXPECT_EQ(irvos_fwupgrade_context_create(&context, "irvos-itp://IRVOS-NOBODY", nullptr, nullptr),
              IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED);
    EXPECT_EQ(irvos_fwupgrade_context_destroy(context), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
}

// The package is read before the tracker is asked: a package of another format version or
// without an image is refused; a good one reaches the upgrader, which cannot connect.
TEST_F(ApiTest, AnUpgradeNeedsFormatVersion100AndAnImage) {
    irvos_fwupgrade_context_t* context = nullptr;
    // The failed connection is wanted here: the context is usable, and no tracker can influence
    // the results below.
    ASSERT_EQ(irvos_fwupgrade_context_create(&context, "irvos-itp://IRVOS-NOBODY", nullptr, nullptr),
              IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED);
    struct Case {
        const char* name;
        PackageBytes package;
        irvos_fwupgrade_error_t result;
    };
    // The error shows how far each package came: invalid parameter means it was refused while
    // being read, connection failed means it was accepted and handed on. The array is not const
    // because the packages are filled in afterwards.
    Case cases[] = {
        {"version_200", PackageBytes("200"), IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER},
        {"no_image", PackageBytes(), IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER},
        {"good", PackageBytes(), IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED},
    };
    cases[0].package.image(image_of(10));
    cases[1].package.metadata("MRV4", "MRV4-PT", "2.4.0");
    // This package has an image but no metadata, and still counts as good.
    cases[2].package.image(image_of(10));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> states;
        const fwupgrade_custom_state_receiver_t receiver{
            &states, [](irvos_fwupgrade_state_t state, int32_t, void* user) {
                static_cast<std::vector<int>*>(user)->push_back(state);
            }};
        EXPECT_EQ(irvos_fwupgrade_upgrade_firmware(context, c.package.bytes().data(), c.package.bytes().size(),
                                                   &receiver),
                  c.result);
        // A receiver was passed each time, so an empty list means that an upgrade which fails this
        // early reports no state, not even a failed one.
        EXPECT_TRUE(states.empty());
    }
    // The good package again, now with length 0. The result changes from connection failed to
    // invalid parameter, so a valid pointer does not make up for an empty length.
    EXPECT_EQ(irvos_fwupgrade_upgrade_firmware(context, cases[2].package.bytes().data(), 0, nullptr),
              IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_fwupgrade_context_destroy(context), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
}

// Both calls answer not supported although the context has no connection either, so the missing
// feature takes precedence over the missing tracker.
TEST_F(ApiTest, TheUsbUpgraderOffersNoVersionAndNoFactoryReset) {
    irvos_fwupgrade_context_t* context = nullptr;
    ASSERT_EQ(irvos_fwupgrade_context_create(&context, "irvos-itp://IRVOS-NOBODY", nullptr, nullptr),
              IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED);
    // An arbitrary value that shows whether the refused call wrote to its output.
    int32_t version = 1234;
    EXPECT_EQ(irvos_fwupgrade_get_protocol_version(context, &version), IRVOS_FWUPGRADE_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(version, 1234);
    EXPECT_EQ(irvos_fwupgrade_factory_reset(context), IRVOS_FWUPGRADE_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(irvos_fwupgrade_context_destroy(context), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
}

}  // namespace
}  // namespace irvos::fwupgrade::testing
