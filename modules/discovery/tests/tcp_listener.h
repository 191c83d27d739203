// A TCP listener on a loopback address, standing in for a network tracker. Connections complete
// in the kernel's backlog; nothing is accepted.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace irvos::testing {

class TcpListener {
public:
    // Listens on `address`:`port` when `listen` is true; otherwise only binds, so that
    // connections to the address are refused. ok() is false when the port is taken.
    TcpListener(const char* address, uint16_t port, bool listen = true) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        inet_pton(AF_INET, address, &where.sin_addr);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 0 &&
              (!listen || ::listen(fd_, 8) == 0);
    }
    ~TcpListener() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

}  // namespace irvos::testing
