// The frames that the simulated backend and a simulated tracker exchange over a Unix stream
// socket (see docs/usb-host.md). All integers little-endian.
//
// Frame: [u8 op][u8 status][u16 0][u32 tag][u32 length][length bytes]. A reply carries the
// request's op and tag; the host drops replies whose tag it no longer waits for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/usbhost/usbhost.h"

namespace irvos::usbhost::wire {

inline constexpr size_t kHeaderSize = 12;
// Largest frame payload either side accepts (a 1 MiB firmware chunk plus headroom).
inline constexpr uint32_t kMaxPayload = 4u << 20;
// Socket files of simulated devices end with this.
inline constexpr const char* kSocketSuffix = ".usb";

enum class Op : uint8_t {
    kDescribe = 1,  // -> [u16 vid][u16 pid][u8 serial index][u8 n][n x (u8 address, u8 type, u16 max packet, u8 interval)]
    kOpen = 2,      // -> status (kBusy while held), [u32 session token]
    kControl = 3,   // [u8 type][u8 request][u16 value][u16 index][u16 length][OUT data] -> [u32 done][IN data]
    kBulkOut = 4,   // [u8 endpoint address][data] -> [u32 done]; only on the connection that opened
    kInStream = 5,  // [u32 token][u8 endpoint address][u32 max] on a connection of its own; the device
                    // then sends one kInData frame per completed read
    kInData = 6,    // status, [data of one read]
};

struct Frame {
    Op op{};
    Status status = Status::kSuccess;
    uint32_t tag = 0;
    std::vector<uint8_t> payload;
};

std::vector<uint8_t> encode(const Frame& frame);
// Appends the header of a frame whose payload is `length` bytes; the payload is the caller's
// to append (so a sender can reuse one buffer for every frame).
void append_header(std::vector<uint8_t>& out, Op op, Status status, uint32_t tag, uint32_t length);

// Parses a frame header; false when it is malformed or announces more than kMaxPayload.
bool decode_header(std::span<const uint8_t, kHeaderSize> header, Frame* frame, uint32_t* length);

// Little-endian helpers.
void put_u16(std::vector<uint8_t>& out, uint16_t value);
void put_u32(std::vector<uint8_t>& out, uint32_t value);
uint16_t get_u16(const uint8_t* bytes);
uint32_t get_u32(const uint8_t* bytes);

// Blocking helpers on a socket, with poll() and a deadline on the monotonic clock (0: none).
// `wake_fd` (when >= 0) ends a wait early: the call then returns kAborted.
Status write_all(int fd, std::span<const uint8_t> bytes, uint64_t deadline_ms, int wake_fd);
Status read_frame(int fd, Frame* frame, uint64_t deadline_ms, int wake_fd);

// Reads frames from one blocking stream socket through a buffer of its own, so that a frame
// usually costs one receive (a header and its payload arrive together, and the receive itself
// is the wait), and frames that came together cost one between them. No deadline; another
// thread ends a wait by shutting the socket down (the read then answers kNoDevice).
class FrameReader {
public:
    Status read(int fd, Frame* frame);

private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;  // the first byte not yet handed out
    size_t end_ = 0;    // the end of what was received
};

// Milliseconds of the monotonic clock.
uint64_t now_ms();

// Connects to a Unix stream socket; -1 when that fails.
int connect_unix(const std::string& path);

}  // namespace irvos::usbhost::wire
