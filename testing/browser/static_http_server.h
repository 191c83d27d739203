// A small HTTP server for page tests: serves the files of one folder on 127.0.0.1 at a port
// chosen at run time, GET only, one request per connection, on a thread of its own.
#pragma once

#include <atomic>
#include <filesystem>
#include <thread>

namespace irvos::testing {

class StaticHttpServer {
public:
    explicit StaticHttpServer(std::filesystem::path folder);
    ~StaticHttpServer();
    StaticHttpServer(const StaticHttpServer&) = delete;
    StaticHttpServer& operator=(const StaticHttpServer&) = delete;

    int port() const { return port_; }

private:
    void serve();
    void answer(int fd);

    std::filesystem::path folder_;
    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
};

}  // namespace irvos::testing
