/*
 * Answers HTTP on a loopback port from one background thread, so that fetches can be tried without
 * a network. The constructor starts serve(), which waits on the listener and on a pipe and takes
 * one connection at a time. stop() writes to that pipe, joins the thread and only then closes the
 * descriptors, so serve() never works on a closed one.
 */
#include "platform/softwareupdate/tests/feed_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace irvos::softwareupdate::testing {

// The zeroed sin_port asks the system for a free port, which getsockname then reads back. On
// failure no thread starts and port_ stays 0.
FeedServer::FeedServer(std::string body, bool hang) : body_(std::move(body)), hang_(hang) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FeedServer::~FeedServer() { stop(); }

std::string FeedServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// A second call, such as the destructor's, does nothing: the thread is joined and the descriptors
// are -1.
void FeedServer::stop() {
    if (thread_.joinable()) {
        const char byte = 0;
        (void)!write(wake_[1], &byte, 1);
        thread_.join();
    }
    for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void FeedServer::serve() {
    std::vector<int> held;  // connections of a hanging server, closed when it stops
    while (true) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Looked at before the listener, so a stop wins over a waiting connection.
        if (fds[1].revents != 0) {
            break;
        }
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        // The request head: read up to its blank line.
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = read(connection, buffer, sizeof(buffer));
            if (got <= 0) break;
            request.append(buffer, static_cast<size_t>(got));
        }
        // Counted before the answer, so a client that has its answer finds it in requests().
        ++requests_;
        if (hang_) {
            held.push_back(connection);
            continue;
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                   std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
        (void)!send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(connection);
    }
    for (const int connection : held) {
        close(connection);
    }
}

}  // namespace irvos::softwareupdate::testing
