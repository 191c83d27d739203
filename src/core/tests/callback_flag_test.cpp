/*
 * Checks that the callback-in-progress flag is kept per thread and per API context, that nested
 * scopes restore the value they found, and that the underlying wrappers work on a separate pthread
 * key. The fixture creates two contexts, so a flag set on one can be seen not to leak into the
 * other.
 */
#include "src/core/callback_flag.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class CallbackFlagTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(internal_api_context_create(&api_, nullptr, nullptr), IRVOS_ERROR_NO_ERROR);
        ASSERT_EQ(internal_api_context_create(&other_, nullptr, nullptr), IRVOS_ERROR_NO_ERROR);
    }
    void TearDown() override {
        internal_api_context_destroy(api_);
        internal_api_context_destroy(other_);
    }

    irvos_api_t* api_ = nullptr;
    irvos_api_t* other_ = nullptr;
};

TEST_F(CallbackFlagTest, FlagBelongsToOneThreadAndOneContext) {
    EXPECT_FALSE(is_callback_in_progress(api_));
    set_callback_in_progress(api_, true);
    EXPECT_TRUE(is_callback_in_progress(api_));
    EXPECT_FALSE(is_callback_in_progress(other_));
    // Starts as true, so the check below passes only if the other thread really read false.
    bool seen_on_other_thread = true;
    std::thread([&] { seen_on_other_thread = is_callback_in_progress(api_); }).join();
    EXPECT_FALSE(seen_on_other_thread);
    set_callback_in_progress(api_, false);
    EXPECT_FALSE(is_callback_in_progress(api_));
}

TEST_F(CallbackFlagTest, NestedScopeRestoresTheEarlierValue) {
    {
        CallbackInProgressScope outer(api_);
        {
            CallbackInProgressScope inner(api_);
            EXPECT_TRUE(is_callback_in_progress(api_));
        }
        // A scope that simply cleared the flag at its end would fail here, while the outer one is
        // still open.
        EXPECT_TRUE(is_callback_in_progress(api_));
    }
    EXPECT_FALSE(is_callback_in_progress(api_));
}

TEST(TlsFlag, WrappersSetAndReadAKeyOfTheirOwn) {
    pthread_key_t key;
    ASSERT_TRUE(create_tls_callback_in_progress(&key));
    // A new pthread key holds null in every thread, which reads as 0.
    EXPECT_EQ(tls_flag_get(&key), 0);
    EXPECT_TRUE(tls_flag_set(&key, 1));
    EXPECT_EQ(tls_flag_get(&key), 1);
    EXPECT_TRUE(destroy_tls_callback_in_progress(&key));
}

}  // namespace
