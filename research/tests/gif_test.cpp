// The grey-scale GIF encoder: a small file byte for byte from the format's tables, the code stream's
// clear when the table is full and its sub-blocks, and files that giflib decodes to the same pixels.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "research/irvos_research.h"

namespace irvos::research::testing {
namespace {

// The encoder allocates the file and hands it over, so it is copied into a vector and released
// with std::free. EXPECT is used because a gtest ASSERT cannot return from a function that has a
// result. Should the call fail and leave a null pointer and size 0, the copy is empty.
std::vector<uint8_t> encode(const std::vector<uint8_t>& pixels, uint16_t width, uint16_t height) {
    uint8_t* file = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(irvos_create_gray_scale_gif(pixels.data(), width, height, &file, &size), QALVO_STATUS_OK);
    std::vector<uint8_t> out(file, file + size);
    std::free(file);
    return out;
}

// The same seed gives the same bytes on every run, so a failure can be repeated. The state wraps
// modulo 2^32, and the top byte is taken because the low bits of such a generator repeat after
// short periods.
std::vector<uint8_t> noise(size_t count, uint32_t seed) {
    std::vector<uint8_t> out(count);
    for (uint8_t& byte : out) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    return out;
}

// Signature, screen descriptor, 256 palette entries of 3 bytes, image descriptor with its
// separator, and the code size byte: 792 bytes, so the first sub-block length is at index 792.
constexpr size_t kHeaderSize = 6 + 7 + 768 + 10 + 1;  // through the minimum code size

// The sub-block lengths after the minimum code size, up to the terminator (which is checked).
std::vector<size_t> block_lengths(const std::vector<uint8_t>& file, std::vector<uint8_t>* data = nullptr) {
    std::vector<size_t> lengths;
    size_t at = kHeaderSize;
    // A zero length is the terminator. The bound comes first, so a file cut short ends the loop
    // and is reported by the size check below instead of being read past its end.
    while (at < file.size() && file[at] != 0) {
        lengths.push_back(file[at]);
        if (data != nullptr) {
            data->insert(data->end(), file.begin() + static_cast<long>(at) + 1,
                         file.begin() + static_cast<long>(at) + 1 + file[at]);
        }
        at += 1 + file[at];
    }
    EXPECT_EQ(at + 2, file.size()) << "terminator and trailer end the file";
    return lengths;
}

TEST(GrayScaleGifTest, TwoByTwoZeroImageByteForByte) {
    // 0xF7 announces a global palette of 2^(7+1) = 256 entries; the sizes are little-endian 16-bit
    // values.
    std::vector<uint8_t> expected = {'G', 'I', 'F', '8', '7', 'a', 2, 0, 2, 0, 0xF7, 0, 0};
    for (int i = 0; i < 256; ++i) {
        expected.insert(expected.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
    }
    expected.insert(expected.end(), {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 8});
    // Codes 256, 0, 258, 0, 257 of 9 bits each, least significant bit first: 45 bits in 6 bytes.
    expected.insert(expected.end(), {6, 0x00, 0x01, 0x08, 0x04, 0x10, 0x10, 0, 0x3B});
    // Code 258 is the entry made for two zeros in a row, so 0, 258, 0 stand for 1 + 2 + 1 = 4
    // pixels between the clear and the end.
    EXPECT_EQ(encode({0, 0, 0, 0}, 2, 2), expected);
}

// Reads the code stream as a decoder does: 9-bit codes after a clear, one more bit whenever the
// decoder's next entry reaches the code size's limit; the number of data codes between clears.
std::vector<size_t> codes_between_clears(const std::vector<uint8_t>& data) {
    std::vector<size_t> runs;
    uint32_t size = 9;
    uint32_t next = 258;
    bool first = true;
    size_t run = 0;
    uint64_t bits = 0;
    uint32_t count = 0;
    size_t at = 0;
    for (;;) {
        while (count < size && at < data.size()) {
            bits |= static_cast<uint64_t>(data[at++]) << count;
            count += 8;
        }
        if (count < size) {
            ADD_FAILURE() << "no end code";
            return runs;
        }
        const auto code = static_cast<uint32_t>(bits & ((1u << size) - 1));
        bits >>= size;
        count -= size;
        if (code == 256) {
            // The clear that opens the stream has no codes before it and adds no run; a clear
            // after data codes closes their run.
            if (!first || run != 0) {
                runs.push_back(run);
            }
            size = 9, next = 258, first = true, run = 0;
            continue;
        }
        if (code == 257) {
            runs.push_back(run);
            return runs;
        }
        // A code equal to next is allowed: it names the entry the decoder completes with this very
        // code.
        EXPECT_LE(code, next) << "a code the decoder cannot know yet";
        ++run;
        // The first code after a clear makes no entry, so n codes leave next at 257 + n. After 255
        // codes it is 512 and the 256th is read with 10 bits; growth stops at 12 bits and 4,096
        // entries.
        if (!first && next < 4096) {
            ++next;
            if (next == (1u << size) && size < 12) {
                ++size;
            }
        }
        first = false;
    }
}

TEST(GrayScaleGifTest, TheTableClearsAfterItsLastEntryAndStartsOverWithNineBits) {
    const std::vector<uint8_t> pixels = noise(256 * 256, 7);
    std::vector<uint8_t> data;
    block_lengths(encode(pixels, 256, 256), &data);
    const std::vector<size_t> runs = codes_between_clears(data);
    ASSERT_GE(runs.size(), 2u);
    // 3,837 entries (258 to 4,094), each made by one written code, then the string that found the
    // table full is written before the clear.
    EXPECT_EQ(runs[0], 3838u);
}

TEST(GrayScaleGifTest, SubBlocksHoldAtMost255Bytes) {
    // Distinct pixels make one 9-bit code each: clear, the pixels, end.
    const auto ramp = [](size_t n) {
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i) {
            out[i] = static_cast<uint8_t>(i);
        }
        return out;
    };
    // 226 codes of 9 bits are 2,034 bits and need 255 bytes; one pixel more makes 2,043 bits, 256
    // bytes, which spill into a second block of 1. With fewer than 255 data codes the size stays
    // at 9 bits.
    EXPECT_EQ(block_lengths(encode(ramp(224), 224, 1)), (std::vector<size_t>{255})) << "226 codes: 255 bytes";
    EXPECT_EQ(block_lengths(encode(ramp(225), 225, 1)), (std::vector<size_t>{255, 1})) << "227 codes: 256 bytes";
}

struct Memory {
    const std::vector<uint8_t>* file;
    size_t at = 0;
};

int read_memory(GifFileType* gif, GifByteType* to, int length) {
    auto* memory = static_cast<Memory*>(gif->UserData);
    // Near the end of the file fewer bytes than asked for, down to 0, are handed out; giflib takes
    // a short count as a read failure.
    const size_t n = std::min(static_cast<size_t>(length), memory->file->size() - memory->at);
    std::memcpy(to, memory->file->data() + memory->at, n);
    memory->at += n;
    return static_cast<int>(n);
}

struct DecodeCase {
    const char* name;
    uint16_t width;
    uint16_t height;
    std::vector<uint8_t> pixels;
};

TEST(GrayScaleGifTest, GiflibDecodesTheSamePixels) {
    std::vector<DecodeCase> cases;
    cases.push_back({"one pixel", 1, 1, {200}});
    cases.push_back({"noise", 320, 240, noise(320 * 240, 3)});
    cases.push_back({"one colour", 300, 300, std::vector<uint8_t>(300 * 300, 7)});
    std::vector<uint8_t> gradient(640 * 480);
    for (size_t i = 0; i < gradient.size(); ++i) {
        // Column 0 gives 0, column 320 gives 81600 / 639 = 127 and column 639 gives 255; every row
        // is the same.
        gradient[i] = static_cast<uint8_t>((i % 640) * 255 / 639);
    }
    cases.push_back({"gradient", 640, 480, gradient});
    cases.push_back({"widest", 65535, 1, noise(65535, 11)});
    cases.push_back({"tallest", 1, 65535, std::vector<uint8_t>(65535, 0)});
    for (const DecodeCase& c : cases) {
        const std::vector<uint8_t> file = encode(c.pixels, c.width, c.height);
        Memory memory{&file};
        int error = 0;
        GifFileType* gif = DGifOpen(&memory, read_memory, &error);
        ASSERT_NE(gif, nullptr) << c.name << ": " << GifErrorString(error);
        ASSERT_EQ(DGifSlurp(gif), GIF_OK) << c.name << ": " << GifErrorString(gif->Error);
        EXPECT_EQ(gif->SWidth, c.width) << c.name;
        EXPECT_EQ(gif->SHeight, c.height) << c.name;
        ASSERT_EQ(gif->ImageCount, 1) << c.name;
        ASSERT_NE(gif->SColorMap, nullptr);
        EXPECT_EQ(gif->SColorMap->ColorCount, 256);
        EXPECT_EQ(gif->SColorMap->Colors[77].Red, 77);
        EXPECT_EQ(gif->SColorMap->Colors[77].Blue, 77);
        const SavedImage& image = gif->SavedImages[0];
        // The sizes must agree before the memcmp, which reads as many raster bytes as the test has
        // pixels.
        ASSERT_EQ(image.ImageDesc.Width * image.ImageDesc.Height, static_cast<int>(c.pixels.size())) << c.name;
        EXPECT_EQ(std::memcmp(image.RasterBits, c.pixels.data(), c.pixels.size()), 0) << c.name;
        DGifCloseFile(gif, &error);
    }
}

TEST(GrayScaleGifTest, RefusesMissingPointersAndEmptyImages) {
    const uint8_t pixel = 0;
    uint8_t* file = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(irvos_create_gray_scale_gif(nullptr, 1, 1, &file, &size), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(irvos_create_gray_scale_gif(&pixel, 0, 1, &file, &size), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(irvos_create_gray_scale_gif(&pixel, 1, 0, &file, &size), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(irvos_create_gray_scale_gif(&pixel, 1, 1, nullptr, &size), QALVO_STATUS_INVALID_PARAMETER);
    // The three refused calls that were handed this pointer left it null, so there is nothing to
    // free.
    EXPECT_EQ(file, nullptr);
}

}  // namespace
}  // namespace irvos::research::testing
