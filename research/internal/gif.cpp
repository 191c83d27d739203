// The grey-scale GIF87a encoder: a 256-level grey palette and the pixels LZW-compressed with
// 8-bit roots (clear 256, end 257, codes 258 to 4094), in sub-blocks of up to 255 bytes.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "research/internal/boundary.h"
#include "research/irvos_research.h"

namespace {

constexpr size_t kGrowth = 4096;
// The 256 grey levels are the root codes 0 to 255, so the two control codes and the first assigned
// code follow directly.
constexpr uint16_t kClearCode = 256;
constexpr uint16_t kEndCode = 257;
constexpr uint16_t kFirstCode = 258;
constexpr uint16_t kCodeLimit = 4095;  // codes are assigned below this
constexpr uint32_t kMinimumCodeSize = 8;
constexpr uint32_t kStartCodeSize = 9;
// A power of two, so masking wraps the probe. At most 4095 - 258 = 3837 entries are stored between
// restarts, under half the slots, so a search always reaches an empty one.
constexpr size_t kSlots = 8192;
// Matches the 0xFF fill in restart. No real entry can equal it, because codes stop at 4094 and the
// top 12 bits are never all ones.
constexpr uint32_t kEmpty = 0xFFFFFFFFu;
constexpr size_t kBlockSize = 255;

// The growing file; once a growth fails every later byte is dropped and the file counts as failed.
struct Output {
    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    bool failed = false;

    void put(uint8_t byte) {
        if (failed) {
            return;
        }
        if (length == capacity) {
            // With no data yet this allocates the first block. On failure the old block stays in
            // data, and the caller frees it.
            auto* grown = static_cast<uint8_t*>(std::realloc(data, capacity + kGrowth));
            if (grown == nullptr) {
                failed = true;
                return;
            }
            data = grown;
            capacity += kGrowth;
        }
        data[length++] = byte;
    }
    // Low byte first: 0x0102 is stored as 02 01.
    void put16(uint16_t value) {
        put(static_cast<uint8_t>(value & 0xFF));
        put(static_cast<uint8_t>(value >> 8));
    }
};

class Lzw {
public:
    explicit Lzw(Output& out) : out_(out) { restart(); }

    // Needs at least one pixel, which the caller ensures by refusing zero sizes. Four pixels of
    // value 5 give the codes 256, 5, 258, 5, 257: the first pair is stored as 258 and matched by
    // the next two pixels.
    void encode(const uint8_t* pixels, size_t count) {
        write(kClearCode);
        uint32_t prefix = pixels[0];
        for (size_t i = 1; i < count; ++i) {
            const uint32_t pixel = pixels[i];
            // A prefix of up to 12 bits and an 8-bit pixel make a 20-bit key.
            const uint32_t key = (prefix << 8) | pixel;
            const int32_t found = find(key);
            if (found >= 0) {
                prefix = static_cast<uint32_t>(found);
                continue;
            }
            write(static_cast<uint16_t>(prefix));
            prefix = pixel;
            if (next_code_ < kCodeLimit) {
                insert(key, next_code_);
                ++next_code_;
            } else {
                // Written before restart, so the clear code still has the old width; the pending
                // prefix is a plain pixel and remains valid afterwards.
                write(kClearCode);
                restart();
            }
        }
        write(static_cast<uint16_t>(prefix));
        write(kEndCode);
        if (bit_count_ > 0) {
            block_byte(static_cast<uint8_t>(bits_ & 0xFF));
            bits_ = 0;
            bit_count_ = 0;
        }
        // An empty block must not be written, since a length of 0 ends the image data.
        if (block_length_ > 0) {
            flush_block();
        }
    }

private:
    void restart() {
        code_size_ = kStartCodeSize;
        next_code_ = kFirstCode;
        std::memset(table_, 0xFF, sizeof table_);
    }

    // Mixes the upper key bits into the slot: key 0x10205 gives 0x10215, masked to slot 0x215.
    static size_t slot_of(uint32_t key) { return (key ^ (key >> 12)) & (kSlots - 1); }

    int32_t find(uint32_t key) const {
        for (size_t slot = slot_of(key);; slot = (slot + 1) & (kSlots - 1)) {
            const uint32_t entry = table_[slot];
            if (entry == kEmpty) {
                return -1;
            }
            if ((entry & 0xFFFFF) == key) {
                return static_cast<int32_t>(entry >> 20);
            }
        }
    }

    // Called only after find has missed, so a key is never stored twice.
    void insert(uint32_t key, uint16_t code) {
        size_t slot = slot_of(key);
        while (table_[slot] != kEmpty) {
            slot = (slot + 1) & (kSlots - 1);
        }
        table_[slot] = (static_cast<uint32_t>(code) << 20) | key;
    }

    void write(uint16_t code) {
        // Codes are packed from the lowest bit up. At most 7 bits are pending, so 7 + 12 = 19 bits
        // fit easily.
        bits_ |= static_cast<uint32_t>(code) << bit_count_;
        bit_count_ += code_size_;
        while (bit_count_ >= 8) {
            block_byte(static_cast<uint8_t>(bits_ & 0xFF));
            bits_ >>= 8;
            bit_count_ -= 8;
        }
        // Widens the codes that follow: once next_code_ is 512, this code still goes out in 9 bits
        // and the next in 10. It stops at 12, as next_code_ never passes 4095.
        if (code != kEndCode && (next_code_ >> code_size_) != 0) {
            ++code_size_;
        }
    }

    void block_byte(uint8_t byte) {
        // A full block waits until another byte comes, so exactly 255 bytes leave the last flush
        // to encode.
        if (block_length_ == kBlockSize) {
            flush_block();
        }
        block_[block_length_++] = byte;
    }

    void flush_block() {
        out_.put(static_cast<uint8_t>(block_length_));
        for (size_t i = 0; i < block_length_; ++i) {
            out_.put(block_[i]);
        }
        block_length_ = 0;
    }

    Output& out_;
    uint16_t next_code_ = kFirstCode;
    uint32_t code_size_ = kStartCodeSize;
    uint32_t bits_ = 0;
    uint32_t bit_count_ = 0;
    uint8_t block_[kBlockSize] = {};
    size_t block_length_ = 0;
    // Has no initializer; restart fills it from the constructor.
    uint32_t table_[kSlots];
};

}  // namespace

extern "C" IrvosResearchStatus irvos_create_gray_scale_gif(const uint8_t* pixels, uint16_t width, uint16_t height,
                                                           uint8_t** gif, uint64_t* gif_size) {
    return at_boundary([&]() -> IrvosResearchStatus {
        if (pixels == nullptr || gif == nullptr || gif_size == nullptr || width == 0 || height == 0) {
            return QALVO_STATUS_INVALID_PARAMETER;
        }
        Output out;
        for (char c : {'G', 'I', 'F', '8', '7', 'a'}) {
            out.put(static_cast<uint8_t>(c));
        }
        out.put16(width);
        out.put16(height);
        out.put(0xF7);  // global colour table of 256 entries, 8-bit colour resolution
        out.put(0);     // background colour
        out.put(0);     // pixel aspect ratio
        // Entry i is the grey (i, i, i), so pixel values serve as palette indexes unchanged.
        for (int i = 0; i < 256; ++i) {
            for (int c = 0; c < 3; ++c) {
                out.put(static_cast<uint8_t>(i));
            }
        }
        out.put(0x2C);
        out.put16(0);
        out.put16(0);
        out.put16(width);
        out.put16(height);
        out.put(0);  // no local colour table, not interlaced
        out.put(static_cast<uint8_t>(kMinimumCodeSize));
        // The table is 32 KiB: on the heap, not on a callback thread's stack.
        const std::unique_ptr<Lzw> lzw(new (std::nothrow) Lzw(out));
        if (lzw == nullptr) {
            out.failed = true;
        } else {
            // Widened before multiplying, as 65535 * 65535 does not fit in an int.
            lzw->encode(pixels, static_cast<size_t>(width) * height);
        }
        out.put(0);     // block terminator
        out.put(0x3B);  // trailer
        // One check covers every earlier put. The outputs are set only on success, when the block
        // passes to the caller.
        if (out.failed) {
            std::free(out.data);
            return QALVO_STATUS_FATAL_ERROR;
        }
        *gif = out.data;
        *gif_size = out.length;
        return QALVO_STATUS_OK;
    });
}
