// Test fixture for the tracker emulator: a run folder of the test's own, a started emulator,
// and raw clients that speak bytes on real sockets, with the itp codec to take answers apart.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "modules/tracker/src/itp/eqp.h"
#include "modules/tracker/src/itp/tests/wire.h"
#include "platform/usbhost/internal/fd.h"
#include "testing/tracker_emulator/tracker_emulator.h"

namespace irvos::testing::emulator_test {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;
using Fd = usbhost::UniqueFd;
using itp::testing::Fields;

// Generous: CI machines are loaded.
inline constexpr milliseconds kPatience{10000};

inline int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// A loopback address of this test's own (127.78.x.y), so that parallel tests do not meet on the
// fixed tracker ports.
inline std::string private_loopback() {
    std::random_device seed;
    std::mt19937 pick(seed() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> octet(1, 254);
    return "127.78." + std::to_string(octet(pick)) + "." + std::to_string(octet(pick));
}

// A request packet ('Q') with the fields written by `fields` (none when it wrote nothing).
inline Bytes request(uint32_t transaction_id, uint32_t operation, const Fields& fields = Fields(64)) {
    return itp::testing::packet(EQP_TYPE_REQUEST, transaction_id, operation, fields.bytes());
}

struct Packet {
    uint32_t type = 0;
    uint32_t transaction_id = 0;
    uint32_t operation = 0;
    uint32_t status = 0;
    Bytes fields;  // the payload after its two zero bytes
    Bytes raw;     // the whole packet
};

// Reads a packet's fields with the codec's decoders; any failure fails the test.
class FieldReader {
public:
    explicit FieldReader(const Packet& p) : bytes_(p.fields) {
        sbuff_init_rd(&cursor_, bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    }
    uint32_t u32() {
        uint32_t v = 0;
        EXPECT_EQ(field_decode_u32(&cursor_, &v), 0);
        return v;
    }
    int32_t s32() {
        int32_t v = 0;
        EXPECT_EQ(field_decode_s32(&cursor_, &v), 0);
        return v;
    }
    int64_t s64() {
        int64_t v = 0;
        EXPECT_EQ(field_decode_s64(&cursor_, &v), 0);
        return v;
    }
    float f16() {
        float v = 0;
        EXPECT_EQ(field_decode_fixed16x16(&cursor_, &v), 0);
        return v;
    }
    std::string string() {
        const char* text = "";
        EXPECT_EQ(field_decode_string(&cursor_, &text), 0);
        return text;
    }
    Bytes blob() {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(field_decode_blob(&cursor_, &data, &size), 0);
        return data == nullptr ? Bytes{} : Bytes(data, data + size);
    }
    Point3 point3d() {
        Point3 p;
        EXPECT_EQ(tree_decode_point3d(&cursor_, &p.x, &p.y, &p.z), 0);
        return p;
    }
    std::pair<double, double> point2d() {
        double x = 0;
        double y = 0;
        EXPECT_EQ(tree_decode_point2d(&cursor_, &x, &y), 0);
        return {x, y};
    }
    std::pair<uint32_t, uint32_t> u32_pair() {
        uint32_t a = 0;
        uint32_t b = 0;
        EXPECT_EQ(tree_decode_u32_pair(&cursor_, &a, &b), 0);
        return {a, b};
    }
    uint32_t list() {
        uint32_t items = 0;
        uint32_t attribute = 0;
        EXPECT_EQ(tree_decode_list(&cursor_, &items, &attribute), 0);
        return items;
    }
    std::pair<uint32_t, std::string> key_value() {
        tree_keyvaluepair_t kv{};
        EXPECT_EQ(tree_decode_keyvaluepair(&cursor_, &kv), 0);
        return {kv.key, kv.value != nullptr ? kv.value : ""};
    }
    std::vector<std::string> strings() {
        const char* texts[16] = {};
        uint32_t count = 0;
        EXPECT_EQ(field_decode_string_vector(&cursor_, texts, &count, 16), 0);
        return std::vector<std::string>(texts, texts + count);
    }
    uint32_t row() {
        uint32_t columns = 0;
        EXPECT_EQ(tree_decode_xds_row(&cursor_, &columns), 0);
        return columns;
    }
    uint32_t column() {
        uint32_t id = 0;
        EXPECT_EQ(tree_decode_xds_column(&cursor_, &id), 0);
        return id;
    }
    // A stream column description's column id.
    uint32_t column_description() {
        tree_xds_stcol_t c{};
        EXPECT_EQ(tree_decode_xds_stcol(&cursor_, &c), 0);
        return c.column_id;
    }
    void skip() { EXPECT_EQ(tree_skip_next(&cursor_), 0); }
    bool at_end() const { return cursor_.used == 0; }

private:
    Bytes bytes_;
    sbuff_t cursor_{};
};

// One client connection speaking raw bytes.
class RawClient {
public:
    // A Unix stream connection to `path` that sends the client type byte first.
    static RawClient unix_socket(const std::string& path, uint8_t client_type) {
        RawClient c(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(c.fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
        c.send(Bytes{client_type});
        return c;
    }
    // TCP to host:port, or a UDP socket connected to it.
    static RawClient ip(const std::string& host, uint16_t port, int type) {
        RawClient c(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        EXPECT_EQ(::connect(c.fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << host;
        return c;
    }

    void send(const Bytes& bytes) {
        EXPECT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // Exactly `n` bytes (stream) or the next datagram; nothing when none come in time.
    std::optional<Bytes> read(size_t n, milliseconds timeout = kPatience) {
        const int64_t deadline = monotonic_ms() + timeout.count();
        while (pending_.size() < n) {
            pollfd p{fd_.get(), POLLIN, 0};
            const int64_t left = deadline - monotonic_ms();
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
                return std::nullopt;
            }
            uint8_t buffer[65536];
            const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            if (got <= 0) {
                return std::nullopt;
            }
            pending_.insert(pending_.end(), buffer, buffer + got);
            if (datagram_) {
                Bytes all;
                all.swap(pending_);
                return all;
            }
        }
        Bytes out(pending_.begin(), pending_.begin() + static_cast<long>(n));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
        return out;
    }

    std::optional<Packet> packet(milliseconds timeout = kPatience) {
        auto header = read(24, timeout);
        if (!header) {
            return std::nullopt;
        }
        sbuff_t cursor{};
        sbuff_init_rd(&cursor, header->data(), 24);
        Packet p;
        uint32_t reserved = 0;
        uint32_t length = 0;
        sbuff_read_u32(&cursor, &p.type);
        sbuff_read_u32(&cursor, &p.transaction_id);
        sbuff_read_u32(&cursor, &reserved);
        sbuff_read_u32(&cursor, &p.operation);
        sbuff_read_u32(&cursor, &p.status);
        sbuff_read_u32(&cursor, &length);
        p.raw = *header;
        if (length > 0) {
            auto payload = read(length, timeout);
            if (!payload) {
                return std::nullopt;
            }
            p.raw.insert(p.raw.end(), payload->begin(), payload->end());
            p.fields.assign(payload->begin() + 2, payload->end());
        }
        return p;
    }

    // The next packet of this type letter, passing over others (stream rows meanwhile).
    std::optional<Packet> next(uint32_t type, milliseconds timeout = kPatience) {
        const int64_t deadline = monotonic_ms() + timeout.count();
        for (;;) {
            auto p = packet(milliseconds(std::max<int64_t>(0, deadline - monotonic_ms())));
            if (!p || p->type == type) {
                return p;
            }
        }
    }

    // Sends a request and returns its answer.
    std::optional<Packet> ask(uint32_t transaction_id, uint32_t operation, const Fields& fields = Fields(64)) {
        send(request(transaction_id, operation, fields));
        auto p = next(EQP_TYPE_RESPONSE);
        EXPECT_TRUE(p.has_value()) << "no answer to " << operation;
        return p;
    }

    // True when nothing arrives for `quiet` (used only where silence is the behaviour).
    bool silent_for(milliseconds quiet) {
        if (!pending_.empty()) {
            return false;
        }
        pollfd p{fd_.get(), POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(quiet.count())) == 0;
    }

    int fd() const { return fd_.get(); }

private:
    explicit RawClient(int fd) : fd_(fd) {
        int type = 0;
        socklen_t length = sizeof type;
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length);
        datagram_ = type == SOCK_DGRAM;
    }

    Fd fd_;
    bool datagram_ = false;
    Bytes pending_;
};

// A run folder of the test's own (IRVOS_RUN_DIR) and an emulator in it.
class EmulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/irvos-emu-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        run_dir_ = pattern;
        setenv("IRVOS_RUN_DIR", run_dir_.c_str(), 1);
    }
    void TearDown() override {
        emulator_.reset();
        std::error_code ec;
        std::filesystem::remove_all(run_dir_, ec);
    }

    TrackerEmulator& start(TrackerEmulatorConfig config = {}) {
        emulator_ = std::make_unique<TrackerEmulator>(std::move(config));
        std::string error;
        EXPECT_TRUE(emulator_->start(&error)) << error;
        return *emulator_;
    }

    RawClient command_client() { return RawClient::unix_socket(emulator_->socket_path(), 1); }

    std::filesystem::path run_dir_;
    std::unique_ptr<TrackerEmulator> emulator_;
};

}  // namespace irvos::testing::emulator_test
