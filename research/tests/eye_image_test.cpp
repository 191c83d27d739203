// The eye image stream against the emulator's diagnostics images: raw and GIF callbacks on one
// subscription, one GIF per image for every GIF callback, data sizes, images shorter than their
// dimensions and 16-bit images.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "research/qalvo.h"
#include "research/tests/tracker_fixture.h"

namespace irvos::research::testing {
namespace {

using irvos::testing::TrackerState;

// Holds a copy of the pixels because the tests check them after the callback has returned.
struct RawSeen {
    int32_t camera_id;
    int32_t bits;
    int32_t width;
    int32_t height;
    uint64_t size;
    std::vector<uint8_t> pixels;
};
// data is kept only to compare addresses between callbacks; file is the copy that gets decoded.
struct GifSeen {
    char who;
    int32_t camera_id;
    const void* data;
    std::vector<uint8_t> file;
};

// Callbacks write under the mutex while the test reads. raw_count and gif_count lock it
// themselves, so calling either with the lock already held would lock a non-recursive mutex twice.
struct Seen {
    std::mutex mutex;
    std::vector<RawSeen> raw;
    std::vector<GifSeen> gifs;
    size_t raw_count() {
        const std::lock_guard lock(mutex);
        return raw.size();
    }
    size_t gif_count() {
        const std::lock_guard lock(mutex);
        return gifs.size();
    }
};
// on_gif_a and on_gif_b ignore user_data and reach the record through this pointer, so it has to
// be set before any subscription.
Seen* seen = nullptr;

void on_raw(IrvosResearchEyeImage* image, void* user_data) {
    EXPECT_EQ(user_data, seen);
    const auto* bytes = static_cast<const uint8_t*>(image->data);
    const std::lock_guard lock(seen->mutex);
    seen->raw.push_back({image->camera_id, image->bits_per_pixel, image->width, image->height, image->data_size,
                         std::vector<uint8_t>(bytes, bytes + image->data_size)});
}
void gif_into(char who, IrvosResearchEyeImageGif* gif) {
    const auto* bytes = static_cast<const uint8_t*>(gif->image_data);
    const std::lock_guard lock(seen->mutex);
    seen->gifs.push_back({who, gif->camera_id, gif->image_data, std::vector<uint8_t>(bytes, bytes + gif->image_size)});
}
void on_gif_a(IrvosResearchEyeImageGif* gif, void*) { gif_into('a', gif); }
void on_gif_b(IrvosResearchEyeImageGif* gif, void*) { gif_into('b', gif); }

std::atomic<int> gaze_samples{0};
void count_gaze(QalvoGazeData*, void*) { ++gaze_samples; }

class EyeImageTest : public EmulatedTrackerTest {
protected:
    void SetUp() override {
        EmulatedTrackerTest::SetUp();
        seen = &seen_;
    }
    void TearDown() override {
        // The base teardown runs first: some tests end with callbacks still subscribed, and one
        // arriving after seen is cleared would dereference null.
        EmulatedTrackerTest::TearDown();
        seen = nullptr;
    }
    Seen seen_;
};

struct Memory {
    const std::vector<uint8_t>* file;
    size_t at = 0;
};
// The read callback for giflib. Near the end it hands over only what is left and returns that
// smaller count, so a truncated file gives a short read, not an access past the vector.
int read_memory(GifFileType* gif, GifByteType* to, int length) {
    auto* memory = static_cast<Memory*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(length), memory->file->size() - memory->at);
    std::memcpy(to, memory->file->data() + memory->at, n);
    memory->at += n;
    return static_cast<int>(n);
}
// Returns the colour indices of the single image in the file. The first test compares them with
// the raw pixels, so each index must equal the raw 8-bit value. On an unreadable file it records a
// failure and returns an empty vector.
std::vector<uint8_t> decode(const std::vector<uint8_t>& file) {
    Memory memory{&file};
    int error = 0;
    GifFileType* gif = DGifOpen(&memory, read_memory, &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK || gif->ImageCount != 1) {
        ADD_FAILURE() << "not a GIF giflib reads";
        return {};
    }
    const SavedImage& image = gif->SavedImages[0];
    // Copied out before DGifCloseFile, which frees the raster.
    std::vector<uint8_t> pixels(image.RasterBits,
                                image.RasterBits + static_cast<size_t>(image.ImageDesc.Width) * image.ImageDesc.Height);
    DGifCloseFile(gif, &error);
    return pixels;
}

TEST_F(EyeImageTest, RawAndGifCallbacksGetEveryImageAndGifCallbacksShareOneFile) {
    connect("MRV40-000000160", [](TrackerState& s) { s.output_frequency_hz = 30; });
    ASSERT_EQ(qalvo_subscribe_to_eye_image(tracker_, on_raw, seen), QALVO_STATUS_OK);
    ASSERT_EQ(qalvo_subscribe_to_eye_image_as_gif(tracker_, on_gif_a, seen), QALVO_STATUS_OK);
    ASSERT_EQ(qalvo_subscribe_to_eye_image_as_gif(tracker_, on_gif_b, seen), QALVO_STATUS_OK);
    // A second registration of the same callback would give b, b, a for an image and break the
    // pairing below.
    ASSERT_EQ(qalvo_subscribe_to_eye_image_as_gif(tracker_, on_gif_b, seen), QALVO_STATUS_OK) << "again: no second";
    ASSERT_TRUE(eventually([&] { return seen_.raw_count() >= 6; })) << log().all();
    ASSERT_EQ(qalvo_unsubscribe_from_eye_image_as_gif(tracker_, on_gif_b), QALVO_STATUS_OK);
    ASSERT_EQ(qalvo_unsubscribe_from_eye_image_as_gif(tracker_, on_gif_a), QALVO_STATUS_OK);
    ASSERT_EQ(qalvo_unsubscribe_from_eye_image(tracker_, on_raw), QALVO_STATUS_OK);

    const std::lock_guard lock(seen_.mutex);
    // From the first image that b saw on, every image went to b (newest), a, then raw.
    size_t first = 0;
    // Skips the GIFs that a received before b was subscribed.
    while (first < seen_.gifs.size() && seen_.gifs[first].who != 'b') {
        ++first;
    }
    // At least five entries from b's first on, so the loop below checks two full pairs or more. A
    // lone last entry, such as an image a got after b had left, is not paired.
    ASSERT_LT(first + 4, seen_.gifs.size());
    for (size_t i = first; i + 1 < seen_.gifs.size(); i += 2) {
        const GifSeen& b = seen_.gifs[i];
        const GifSeen& a = seen_.gifs[i + 1];
        ASSERT_EQ(b.who, 'b');
        ASSERT_EQ(a.who, 'a');
        EXPECT_EQ(a.camera_id, b.camera_id);
        EXPECT_EQ(a.data, b.data) << "one file for both";
        EXPECT_EQ(a.file, b.file);
    }
    // camera_id serves as the key that links a raw image to its GIF. The first match is enough, as
    // the files of a and b were just compared. A raw image without a GIF passes only with an id
    // below that of the first GIF, which stands for an image from before the GIF callbacks.
    for (const RawSeen& raw : seen_.raw) {
        EXPECT_EQ(raw.size, 64u * 48u);
        bool gif_seen = false;
        for (const GifSeen& gif : seen_.gifs) {
            if (gif.camera_id == raw.camera_id) {
                gif_seen = true;
                EXPECT_EQ(decode(gif.file), raw.pixels);
                break;
            }
        }
        EXPECT_TRUE(gif_seen || raw.camera_id < seen_.gifs.front().camera_id);
    }
}

TEST_F(EyeImageTest, AVgaImageOfEightBitsHolds307200Bytes) {
    connect("MRV40-000000161", [](TrackerState& s) {
        s.output_frequency_hz = 30;
        s.image.width = 640;
        s.image.height = 480;
    });
    ASSERT_EQ(qalvo_subscribe_to_eye_image(tracker_, on_raw, seen), QALVO_STATUS_OK);
    ASSERT_TRUE(eventually([&] { return seen_.raw_count() >= 1; })) << log().all();
    const std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.raw[0].size, 307200u);
    // With rows of 640 pixels, index 641 is the second pixel of the second row; its expected value
    // is 641 % 251 = 139.
    EXPECT_EQ(seen_.raw[0].pixels[641], 641 % 251);
}

TEST_F(EyeImageTest, SixteenBitImagesReachOnlyRawCallbacks) {
    connect("MRV40-000000162", [](TrackerState& s) {
        s.output_frequency_hz = 30;
        s.image.bits_per_pixel = 16;
    });
    ASSERT_EQ(qalvo_subscribe_to_eye_image(tracker_, on_raw, seen), QALVO_STATUS_OK);
    ASSERT_EQ(qalvo_subscribe_to_eye_image_as_gif(tracker_, on_gif_a, seen), QALVO_STATUS_OK);
    ASSERT_TRUE(eventually([&] { return seen_.raw_count() >= 3; })) << log().all();
    // Read before the lock below is taken, since gif_count() locks the same mutex.
    EXPECT_EQ(seen_.gif_count(), 0u);
    const std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.raw[0].bits, 16);
    EXPECT_EQ(seen_.raw[0].size, 64u * 48u * 2u);
}

TEST_F(EyeImageTest, AnImageShorterThanItsDimensionsReachesNoCallback) {
    connect("MRV40-000000163", [](TrackerState& s) {
        s.output_frequency_hz = 30;
        // 3071 bytes for an image whose dimensions call for 3072, the smallest possible shortfall.
        // Width and height stay as they were.
        s.image.pixels.assign(64 * 48 - 1, 9);
    });
    ASSERT_EQ(qalvo_subscribe_to_eye_image(tracker_, on_raw, seen), QALVO_STATUS_OK);
    ASSERT_EQ(qalvo_subscribe_to_eye_image_as_gif(tracker_, on_gif_a, seen), QALVO_STATUS_OK);
    ASSERT_TRUE(log().wait_for_line("Diagnostics image dropped")) << log().all();
    // Gaze rows come with the image rows, tick by tick: ten more ticks, still no image callback and
    // still one line.
    ASSERT_EQ(qalvo_subscribe_to_gaze_data(tracker_, count_gaze, nullptr), QALVO_STATUS_OK);
    ASSERT_TRUE(eventually([&] { return gaze_samples.load() >= 10; })) << log().all();
    EXPECT_EQ(seen_.raw_count(), 0u);
    EXPECT_EQ(seen_.gif_count(), 0u);
    EXPECT_EQ(log().count_containing("Diagnostics image dropped"), 1u);
}

}  // namespace
}  // namespace irvos::research::testing
