// A small HTTP server on 127.0.0.1 for update-check tests: answers every request with one
// feed body, or takes requests and never answers until it stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace irvos::softwareupdate::testing {

class FeedServer {
public:
    // Listens on a free port at once.
    explicit FeedServer(std::string body, bool hang = false);
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;
    // Requests received so far (also when hanging).
    int requests() const { return requests_.load(); }
    // Closes the listener and every open connection.
    void stop();

private:
    void serve();

    const std::string body_;
    const bool hang_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace irvos::softwareupdate::testing
