// The ring buffers: the dropping rule and the frame rings' data areas.
#include "src/core/ring.h"

#include <gtest/gtest.h>

#include "src/core/delivery.h"
#include "src/core/receivers.h"
#include "src/core/tests/device_block.h"

namespace {

using irvos::testing::BlockDevice;
using irvos::testing::gaze_sample;

TEST(Ring, AFullRingDropsItsOldestEntry) {
    // Five slots hold at most four entries, as the size check below shows.
    irvos::core::Ring<int, 5> ring;
    std::vector<int> dropped;
    // Pushing 5 drops 1 and pushing 6 drops 2; the callback gets the entry that has to make room.
    for (int value = 1; value <= 6; ++value) ring.push(value, [&](int& oldest) { dropped.push_back(oldest); });
    EXPECT_EQ(ring.size(), 4);
    EXPECT_EQ(dropped, (std::vector<int>{1, 2}));
    std::vector<int> drained;
    ring.drain([&](int32_t, int value) { drained.push_back(value); });
    EXPECT_EQ(drained, (std::vector<int>{3, 4, 5, 6}));
    EXPECT_TRUE(ring.empty());
}

TEST(Ring, The256thUndeliveredGazeSampleDropsTheOldest) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    // The stamps run from 1,000,001 to 1,000,256. The last push drops the first sample, so 255
    // remain and the oldest is 1,000,002.
    for (int i = 1; i <= 256; ++i) {
        const tracker_gaze_data_t sample = gaze_sample(1'000'000 + i, 0.5f, 0.5f, 0, 0.5f, 0.5f, 0);
        ASSERT_EQ(receive_gaze_data(device.device, &sample), 1);
    }
    EXPECT_EQ(device->gaze_ring.size(), 255);
    EXPECT_EQ(device->gaze_ring.slots[device->gaze_ring.read].timestamp_us, 1'000'002);
}

TEST(Ring, CustomBuffersAreFreedWhenDroppedAndWhenCleared) {
    irvos::testing::CountingAllocator allocator;
    irvos_api_t* api = nullptr;
    const irvos_custom_alloc_t record = allocator.record();
    // Built by hand instead of through BlockDevice, so that the device's buffers come from the
    // counting allocator.
    ASSERT_EQ(internal_api_context_create(&api, &record, nullptr), IRVOS_ERROR_NO_ERROR);
    irvos_device_t* device = nullptr;
    ASSERT_EQ(device_block_create(api, "irvos-itp://IRVOS-X", &device), DEVICE_ERROR_NO_ERROR);
    const int before = allocator.allocations;
    const char bytes[] = "abc";
    // Seven receives allocate seven buffers, but four entries stay queued, so three buffers must
    // be freed by dropping and four by the clearing call below.
    for (int i = 0; i < 7; ++i) ASSERT_EQ(receive_custom_binary(device, bytes, sizeof bytes), 1);
    EXPECT_EQ(allocator.allocations - before, 7);
    EXPECT_EQ(device->custom_ring.size(), 4);
    free_custom_binary_buffer(device);
    EXPECT_TRUE(device->custom_ring.empty());
    device_destroy(device);
    internal_api_context_destroy(api);
    // Holds only if the dropped buffers, the cleared ones, the device and the context were all
    // given back.
    EXPECT_EQ(allocator.frees, allocator.allocations);
}

TEST(FrameRing, AFrameOfAnotherSizeEmptiesTheRingAndReplacesItsArea) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    std::vector<uint8_t> small(16, 1);
    std::vector<uint8_t> large(64, 2);
    tracker_image_t header{100, 8, 4, 4, small.size()};
    ASSERT_EQ(receive_image(device.device, &header, small.data()), 1);
    ASSERT_EQ(receive_image(device.device, &header, small.data()), 1);
    EXPECT_EQ(device->image_ring.headers.size(), 2);

    // The frame size goes from 16 to 64 bytes. Slots of the old area cannot hold that, so both
    // queued frames are discarded and the new one is alone in the ring.
    header = {200, 8, 8, 8, large.size()};
    ASSERT_EQ(receive_image(device.device, &header, large.data()), 1);
    EXPECT_EQ(device->image_ring.headers.size(), 1);
    EXPECT_EQ(device->image_ring.size, 64u);
    const int32_t slot = device->image_ring.headers.read;
    EXPECT_EQ(device->image_ring.headers.slots[slot].timestamp_us, 200);
    // Frame bytes lie at slot index times frame size. A first byte of 2 shows the large frame's
    // data was copied to the slot its header occupies.
    EXPECT_EQ(device->image_ring.data[static_cast<size_t>(slot) * 64], 2);
}

TEST(FrameRing, AnEmptyFrameIsKeptWithoutAnArea) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    // The byte count at the end is 0, so there is nothing to copy and the null data pointer is
    // accepted; the header alone makes the device report waiting data.
    const tracker_diagnostics_image_t header{100, 0, 0, 8, 0, 1, 0};
    EXPECT_EQ(receive_diagnostics_image(device.device, &header, nullptr), 1);
    EXPECT_EQ(device->diagnostics_ring.headers.size(), 1);
    EXPECT_EQ(device->diagnostics_ring.data, nullptr);
    EXPECT_TRUE(data_in_buffer(device.device));
}

}  // namespace
