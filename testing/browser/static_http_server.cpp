/*
 * Answers HTTP GET requests for the files of one folder from a background thread. The constructor
 * has the listening socket, the stop pipe and the port number ready before it starts the thread,
 * so the thread and port() never see them half made. The thread polls socket and pipe together and
 * answers one connection at a time. The destructor ends that loop through the pipe, joins the
 * thread and only then closes the descriptors.
 */
#include "testing/browser/static_http_server.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace irvos::testing {

StaticHttpServer::StaticHttpServer(std::filesystem::path folder) : folder_(std::move(folder)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the zeroed address is 0, so bind() lets the kernel pick a free one;
    // getsockname() then writes the picked port into the same struct.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("test HTTP server: ") + std::strerror(errno));
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

StaticHttpServer::~StaticHttpServer() {
    const char byte = 0;
    // The byte makes the pipe's read end readable, which wakes the thread from a poll that has no
    // timeout of its own.
    if (write(stop_pipe_[1], &byte, 1) != 1) { /* the thread then ends with the process */ }
    if (thread_.joinable()) thread_.join();
    close(listener_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

void StaticHttpServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop pipe is looked at before the listener, so waiting connections do not delay the
        // shutdown.
        if (fds[1].revents != 0) return;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        answer(fd);
        close(fd);
    }
}

void StaticHttpServer::answer(int fd) {
    std::string request;
    char buffer[2048];
    // A header may arrive in pieces, so reading goes on to the blank line. A client silent for 2
    // seconds gets no answer, and the size limit ends a header that never does.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.append(buffer, static_cast<size_t>(n));
    }
    std::string status = "404 Not Found", type = "text/plain", body = "not found\n";
    if (request.rfind("GET /", 0) == 0) {
        // "GET /a.html?port=5 HTTP/1.1" gives "a.html?port=5" here, and "a.html" once the query is
        // cut off.
        std::string path = request.substr(5, request.find(' ', 5) - 5);
        path = path.substr(0, path.find('?'));
        // Plain file names of the folder only.
        if (!path.empty() && path.find('/') == std::string::npos && path.find("..") == std::string::npos) {
            std::ifstream in(folder_ / path, std::ios::binary);
            if (in) {
                body.assign(std::istreambuf_iterator<char>(in), {});
                status = "200 OK";
                type = path.ends_with(".html") ? "text/html; charset=utf-8" : "application/octet-stream";
            }
        }
    }
    const std::string response = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                                 "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < response.size()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the browser into an error return; SIGPIPE would end the test process.
        const ssize_t n = send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace irvos::testing
