// The scripted tracker's socket loop.
#include "modules/tracker/tests/fake_tracker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace irvos::tracker::testing {

// Plays a tracker on one background thread, over a Unix stream socket or over TCP and UDP on an
// IPv4 address. The loop polls the sockets, gathers a stream client's bytes in its Client record,
// cuts them into whole requests, passes these to a replaceable answer function and writes back the
// result. Test threads change the answers, push bytes, drop connections and read the recorded
// requests and counters, with mutex_ guarding that shared state. While the loop runs, only its
// thread adds, changes or erases clients. The destructor stops and joins it before closing any
// descriptor.
struct FakeTracker::Client {
    int fd = -1;
    int mode = -1;  // the handshake byte, once read
    // Bytes received but not yet consumed. A request may arrive in pieces or several at once, so
    // whatever is incomplete stays here for the next round.
    Bytes input;
};

namespace {

// Widening each byte before the shift keeps a first byte of 0x80 or more out of the sign bit of
// int. The bytes 00 01 00 08 give 0x10008.
uint32_t load_be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Loops because send may accept only part of the data. An error ends it silently, and MSG_NOSIGNAL
// turns a write to a closed peer into such an error instead of a SIGPIPE that would kill the test
// process.
void write_all(int fd, const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Whether the peer has read everything written to `fd` (a local stream socket) within 10 s.
bool read_by_peer(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        int unread = 0;
        // On a local stream socket SIOCOUTQ counts the bytes the peer has not read yet, so zero
        // means that it has consumed everything.
        if (::ioctl(fd, SIOCOUTQ, &unread) != 0) return false;
        if (unread == 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

// Binds a socket file called name_ in the run directory. Failure to bind aborts the process, since
// no test could go on without its tracker.
FakeTracker::FakeTracker(std::string name) : name_(std::move(name)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (run_dir_.path() / name_).string();
    // The address was zeroed, so copying at most size - 1 bytes leaves a terminating null in
    // place.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    start();
}

// Network form: commands come in over TCP port 4455 and time requests as UDP datagrams on port
// 4457. The ports are fixed, so two fakes alive at once need different host addresses.
FakeTracker::FakeTracker(Network, std::string host) : name_(std::move(host)), network_(true) {
    const auto bound = [&](int type, uint16_t port) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, name_.c_str(), &address.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
        return fd;
    };
    listener_ = bound(SOCK_STREAM, 4455);
    datagrams_ = bound(SOCK_DGRAM, 4457);
    start();
}

// The thread started by the constructor keeps a pointer to the object, so the object must stay
// where it is. Moving the unique_ptr does not move it.
std::unique_ptr<FakeTracker> FakeTracker::network(const std::string& host) {
    return std::unique_ptr<FakeTracker>(new FakeTracker(Network{}, host));
}

// Runs last in both constructors. The default answers, the listening socket and the stop pipe must
// be in place before the thread starts, because run uses them without further checks; for the same
// reason the defaults need no lock here.
void FakeTracker::start() {
    answer_ = [](const Request& request) {
        return request.operation_id == 1000 ? version_answer(request, 0x10008) : empty_answer(request);
    };
    timesync_answer_ = [](const itp_timesync_packet_t& request) {
        return timesync_reply(ITP_TIMESYNC_TYPE_TIMESTAMP, request.sequence, 5, 250'000);
    };
    if (::listen(listener_, 8) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) std::abort();
    thread_ = std::thread([this] { run(); });
}

// The byte in the stop pipe wakes poll, and run returns. Only after the join is it certain that
// nobody else uses the descriptors or clients_, so they are closed without the mutex.
FakeTracker::~FakeTracker() {
    const char stop = 1;
    (void)!::write(stop_pipe_[1], &stop, 1);
    thread_.join();
    for (auto& client : clients_) ::close(client->fd);
    ::close(listener_);
    if (datagrams_ >= 0) ::close(datagrams_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

// Takes effect with the next request the loop picks up; one already being answered uses the copy
// it took earlier.
void FakeTracker::answer_with(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

void FakeTracker::answer_timesync_with(TimesyncAnswer answer) {
    std::lock_guard lock(mutex_);
    timesync_answer_ = std::move(answer);
}

// Makes stream time replies arrive in two parts. With 4, a 16-byte reply goes out as 4 bytes and
// then 12. Zero, or a value not below the reply size, sends it whole.
void FakeTracker::split_timesync_replies(size_t first_bytes) {
    std::lock_guard lock(mutex_);
    timesync_split_ = first_bytes;
}

// Pushes bytes that answer no request, to the newest command connection: clients_ is in order of
// acceptance, so the search starts at the back. Without such a connection nothing is sent.
void FakeTracker::send(const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) {
        if ((*it)->mode == 1) {
            write_all((*it)->fd, bytes);
            return;
        }
    }
}

// Shuts the sockets down but does not close them, since the loop may be polling these descriptors.
// It then sees end of stream in recv, closes them and erases the clients. The listener stays open,
// so a peer can connect again.
void FakeTracker::drop_connections() {
    std::lock_guard lock(mutex_);
    for (auto& client : clients_) ::shutdown(client->fd, SHUT_RDWR);
}

// Returns a copy, so the caller can inspect it while the loop keeps appending.
std::vector<Request> FakeTracker::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int FakeTracker::command_connections() const {
    std::lock_guard lock(mutex_);
    return command_connections_;
}

int FakeTracker::timesync_connections() const {
    std::lock_guard lock(mutex_);
    return timesync_connections_;
}

int FakeTracker::timesync_requests() const {
    std::lock_guard lock(mutex_);
    return timesync_requests_;
}

Bytes FakeTracker::empty_answer(const Request& request) {
    return irvos::itp::testing::response(request.transaction_id, request.operation_id, {});
}

// Like empty_answer, it repeats the request's own transaction and operation ids, but carries the
// version as a 32-bit field in the payload.
Bytes FakeTracker::version_answer(const Request& request, uint32_t version) {
    irvos::itp::testing::Fields fields(64);
    field_encode_u32(&fields.cursor, version);
    return irvos::itp::testing::response(request.transaction_id, request.operation_id, fields.bytes());
}

// Copies the four words in host byte order, then cuts or pads to the size asked for. A size of 10
// keeps the type, the sequence and the first two bytes of the seconds; a size of 20 ends in four
// zero bytes.
Bytes FakeTracker::timesync_reply(uint32_t type, uint32_t sequence, uint32_t seconds, uint32_t microseconds,
                                  size_t size) {
    Bytes reply(size, 0);
    const uint32_t words[4] = {type, sequence, seconds, microseconds};
    std::memcpy(reply.data(), words, std::min(size, sizeof words));
    return reply;
}

void FakeTracker::run() {
    for (;;) {
        // Rebuilt each round because clients come and go. The first three places are fixed, so
        // clients start at index 3. Without a datagram socket the third descriptor is negative,
        // which poll ignores, leaving its revents at zero.
        std::vector<pollfd> fds = {{stop_pipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {datagrams_, POLLIN, 0}};
        {
            std::lock_guard lock(mutex_);
            for (auto& client : clients_) fds.push_back({client->fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents != 0) return;
        if (fds[1].revents != 0) {
            // New connections are accepted before the client loop closes any, so a descriptor
            // number in this round's list cannot yet belong to a newer client. The new client
            // itself is polled from the next round on.
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                auto client = std::make_unique<Client>();
                client->fd = fd;
                std::lock_guard lock(mutex_);
                clients_.push_back(std::move(client));
                // A network tracker's command port needs no handshake.
                if (network_) {
                    clients_.back()->mode = 1;
                    ++command_connections_;
                }
            }
        }
        if (fds[2].revents != 0) serve_datagram();
        for (size_t i = 3; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            std::unique_lock lock(mutex_);
            auto found = std::find_if(clients_.begin(), clients_.end(),
                                      [&](const auto& client) { return client->fd == fds[i].fd; });
            if (found == clients_.end()) continue;
            Client& client = **found;
            uint8_t buffer[65536];
            // poll has reported this descriptor, so recv has data, an end or an error to return
            // and does not wait while holding the mutex.
            const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(client.fd);
                clients_.erase(found);
                continue;
            }
            client.input.insert(client.input.end(), buffer, buffer + n);
            // serve takes the mutex itself, so it must be released first. The reference stays
            // valid: clients are held by unique_ptr and only this thread erases them.
            lock.unlock();
            serve(client);
        }
    }
}

// Only the fake tracker's thread changes `client`; answers are written under the mutex.
void FakeTracker::serve(Client& client) {
    // On the Unix socket the first byte of a connection chooses its kind: 1 is a command
    // connection and any other value is treated as time sync. Network clients arrive with mode
    // already 1 and skip this step.
    if (client.mode < 0 && !client.input.empty()) {
        std::lock_guard lock(mutex_);
        client.mode = client.input.front();
        client.input.erase(client.input.begin());
        (client.mode == 1 ? command_connections_ : timesync_connections_)++;
    }
    for (;;) {
        Bytes reply;
        if (client.mode == 1) {
            if (client.input.size() < EQP_HEADER_SIZE) return;
            // Bytes 20 to 23 of the header hold the payload length. With a length of 5, nothing is
            // consumed until the header and 5 more bytes are there.
            const uint32_t length = load_be32(client.input.data() + 20);
            if (client.input.size() < EQP_HEADER_SIZE + length) return;
            Request request{load_be32(client.input.data() + 4), load_be32(client.input.data() + 12),
                            Bytes(client.input.begin() + EQP_HEADER_SIZE,
                                  client.input.begin() + EQP_HEADER_SIZE + length)};
            client.input.erase(client.input.begin(), client.input.begin() + EQP_HEADER_SIZE + length);
            Answer answer;
            {
                std::lock_guard lock(mutex_);
                // Recorded before the answer goes out, so a test that has seen the reply also
                // finds the request in requests().
                requests_.push_back(request);
                answer = answer_;
            }
            // Called on the loop's thread without the mutex, so the function may itself use
            // methods that lock, such as send() or requests().
            reply = answer(request);
        } else {
            if (client.input.size() < ITP_TIMESYNC_PACKET_SIZE) return;
            itp_timesync_packet_t packet{};
            itp_timesync_parse(client.input.data(), ITP_TIMESYNC_PACKET_SIZE, &packet);
            client.input.erase(client.input.begin(), client.input.begin() + ITP_TIMESYNC_PACKET_SIZE);
            TimesyncAnswer answer;
            size_t split = 0;
            {
                std::lock_guard lock(mutex_);
                ++timesync_requests_;
                answer = timesync_answer_;
                split = timesync_split_;
            }
            reply = answer(packet);
            if (split > 0 && split < reply.size()) {
                {
                    std::lock_guard lock(mutex_);
                    write_all(client.fd, Bytes(reply.begin(), reply.begin() + static_cast<long>(split)));
                }
                // Waiting until the peer has drained the first part forces it to see a short read;
                // otherwise both parts could arrive as one. If it does not drain in time, the rest
                // is not sent.
                if (!read_by_peer(client.fd)) return;
                reply.erase(reply.begin(), reply.begin() + static_cast<long>(split));
            }
        }
        // An empty reply means silence: the answer function can leave a request unanswered this
        // way.
        if (!reply.empty()) {
            std::lock_guard lock(mutex_);
            write_all(client.fd, reply);
        }
    }
}

int current_thread_id() { return static_cast<int>(::gettid()); }

// Reads the state letter from the kernel's stat line, where S means an interruptible sleep. The
// thread name stands in parentheses and may itself contain ") ", so the last match is used: in "7
// (a) b) S 1" the letter follows the second one. A thread that no longer exists yields no text and
// so false.
bool thread_is_sleeping(int thread_id) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread_id) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end_of_name = text.rfind(") ");
    return end_of_name != std::string::npos && end_of_name + 2 < text.size() && text[end_of_name + 2] == 'S';
}

// Answers one datagram per call. One of the wrong length is dropped without being counted, and the
// split setting does not apply here.
void FakeTracker::serve_datagram() {
    uint8_t buffer[64];
    sockaddr_storage sender{};
    socklen_t sender_size = sizeof sender;
    const ssize_t n =
        ::recvfrom(datagrams_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (n != ITP_TIMESYNC_PACKET_SIZE) return;
    itp_timesync_packet_t packet{};
    itp_timesync_parse(buffer, ITP_TIMESYNC_PACKET_SIZE, &packet);
    TimesyncAnswer answer;
    {
        std::lock_guard lock(mutex_);
        ++timesync_requests_;
        answer = timesync_answer_;
    }
    const Bytes reply = answer(packet);
    if (!reply.empty()) {
        ::sendto(datagrams_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&sender), sender_size);
    }
}

std::string private_loopback() {
    std::random_device seed;
    std::mt19937 pick(seed() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> octet(1, 254);
    return "127.77." + std::to_string(octet(pick)) + "." + std::to_string(octet(pick));
}

// Tests the condition before the deadline, so it runs at least once even with a zero timeout, and
// once more after the last sleep. With 12 ms it is tried at about 0, 5, 10 and 15 ms before giving
// up.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace irvos::tracker::testing
