// A secure web-socket client written from the protocol's bytes (TLS through OpenSSL, the upgrade
// request and frames by hand), so that the server's wire format is checked by something other
// than the library it runs on. Blocking, one thread, small messages.
#pragma once

#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/ssl.h>

namespace irvos::ws_srv::testing {

// A plain TCP connection to the loopback port, held open by the caller; -1 when none could be made.
inline int tcp_connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

class RawWsClient {
public:
    using Bytes = std::vector<uint8_t>;

    // The origin a page served from localhost sends.
    static constexpr const char* kLocalPage = "https://localhost";

    // Connects to 127.0.0.1:port and asks for the upgrade with that Origin header; none: no
    // Origin header, as a program (not a browser) may send. Every read gives up after `timeout`.
    explicit RawWsClient(int port, const std::optional<std::string>& origin = std::string(kLocalPage),
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{static_cast<time_t>(timeout.count() / 1000),
                   static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (ctx_ == nullptr || fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        SSL_set_tlsext_host_name(ssl_, "localhost");
        if (SSL_connect(ssl_) != 1) return;
        const std::string request =
            std::string("GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n") +
            (origin ? "Origin: " + *origin + "\r\n" : std::string()) + "\r\n";
        if (!write_all(request.data(), request.size())) return;
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            char c;
            if (SSL_read(ssl_, &c, 1) != 1) return;
            head += c;
        }
        upgraded_ = head.rfind("HTTP/1.1 101", 0) == 0;
    }
    ~RawWsClient() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (fd_ >= 0) close(fd_);
        if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    }
    RawWsClient(const RawWsClient&) = delete;
    RawWsClient& operator=(const RawWsClient&) = delete;

    bool upgraded() const { return upgraded_; }

    static Bytes greeting(uint32_t mode, int32_t pid) {
        Bytes b(8);
        const auto p = static_cast<uint32_t>(pid);
        for (int i = 0; i < 4; ++i) {
            b[i] = static_cast<uint8_t>(mode >> (8 * i));
            b[4 + i] = static_cast<uint8_t>(p >> (8 * i));
        }
        return b;
    }

    // Sends the greeting and reads the client id that the server answers.
    std::optional<int32_t> greet(uint32_t mode, int32_t pid) {
        if (!send(greeting(mode, pid))) return std::nullopt;
        const auto answer = next();
        if (!answer || answer->size() != 4) return std::nullopt;
        const auto& a = *answer;
        return static_cast<int32_t>(uint32_t{a[0]} | uint32_t{a[1]} << 8 | uint32_t{a[2]} << 16 | uint32_t{a[3]} << 24);
    }

    // One final frame, masked as a client must: binary (2) unless `opcode` says otherwise.
    bool send(const Bytes& payload, uint8_t opcode = 0x2) {
        Bytes frame{static_cast<uint8_t>(0x80 | opcode)};
        if (payload.size() < 126) {
            frame.push_back(static_cast<uint8_t>(0x80 | payload.size()));
        } else if (payload.size() > 0xffff) {
            return false;
        } else {
            frame.push_back(0x80 | 126);
            frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
            frame.push_back(static_cast<uint8_t>(payload.size()));
        }
        const uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.insert(frame.end(), mask, mask + 4);
        for (size_t i = 0; i < payload.size(); ++i) frame.push_back(payload[i] ^ mask[i % 4]);
        return write_all(frame.data(), frame.size());
    }

    // The payload of the next message; nothing when the server closed or said nothing in time.
    std::optional<Bytes> next() {
        uint8_t head[2];
        if (!read_all(head, 2)) return std::nullopt;
        if ((head[0] & 0x0f) == 0x8) return std::nullopt;  // close
        uint64_t length = head[1] & 0x7f;
        if (length >= 126) {
            uint8_t ext[8];
            const int n = length == 126 ? 2 : 8;
            if (!read_all(ext, static_cast<size_t>(n))) return std::nullopt;
            length = 0;
            for (int i = 0; i < n; ++i) length = length << 8 | ext[i];
        }
        if ((head[1] & 0x80) != 0 || length > (1u << 24)) return std::nullopt;  // servers do not mask
        Bytes payload(length);
        if (length != 0 && !read_all(payload.data(), length)) return std::nullopt;
        return payload;
    }

    // True when the server ends the connection (close frame, answered, or end of stream) in time.
    bool closed_by_server() {
        for (int i = 0; i < 1000; ++i) {
            uint8_t head[2];
            if (!read_all(head, 2)) {
                if (eof_) shutdown(fd_, SHUT_RDWR);  // our side ends too, as a client does
                return eof_;
            }
            if ((head[0] & 0x0f) == 0x8) {
                send({}, 0x8);  // the close answered, as a client does, and the stream ended
                SSL_shutdown(ssl_);
                shutdown(fd_, SHUT_WR);
                return true;
            }
            uint64_t length = head[1] & 0x7f;
            std::vector<uint8_t> skip(length < 126 ? length : 0);
            if (length >= 126 || (!skip.empty() && !read_all(skip.data(), skip.size()))) return eof_;
        }
        return false;
    }

private:
    bool write_all(const void* data, size_t size) {
        return ssl_ != nullptr && SSL_write(ssl_, data, static_cast<int>(size)) == static_cast<int>(size);
    }
    bool read_all(void* data, size_t size) {
        auto* p = static_cast<uint8_t*>(data);
        while (size > 0) {
            const int n = ssl_ != nullptr ? SSL_read(ssl_, p, static_cast<int>(size)) : -1;
            if (n <= 0) {
                const int e = ssl_ != nullptr ? SSL_get_error(ssl_, n) : SSL_ERROR_SSL;
                // A receive time-out is no end of the stream.
                eof_ = e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SSL ||
                       (e == SSL_ERROR_SYSCALL && errno != EAGAIN && errno != EWOULDBLOCK);
                return false;
            }
            p += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool upgraded_ = false;
    bool eof_ = false;
};

}  // namespace irvos::ws_srv::testing
