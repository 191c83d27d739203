// The transport's costs on the paths that run all the time: one wait over the most transports
// a wait serves, and moving bytes through a local socket (send in 4,096-byte pieces, receive
// into the 8,192-byte buffer). Figures: time per wake-up, bytes per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "modules/tracker/modules/transport/transport.h"

namespace {

// Log callback that drops its text, so printing never adds to the measured time.
void quiet(void*, transport_log_level_t, const char*) {}

// A run folder of the benchmark's own.
struct RunDir {
    RunDir() {
        // A writable array rather than a pointer to a literal, because mkdtemp replaces the X's in
        // place.
        char pattern[] = "/tmp/irvos-transport-bench-XXXXXX";
        path = ::mkdtemp(pattern);
        ::setenv("IRVOS_RUN_DIR", path.c_str(), 1);
    }
    ~RunDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

void BM_WaitOverSixteenTransports(benchmark::State& state) {
    // Owns the memory each signal transport is created in. The vector may grow and move its
    // pointers, but the arrays stay put, so the addresses already handed over remain valid; they
    // must outlast the disconnect at the end.
    std::vector<std::unique_ptr<uint8_t[]>> regions;
    std::vector<transport_t*> transports;
    for (int i = 0; i < TRANSPORT_WAIT_MAX; ++i) {
        regions.emplace_back(new uint8_t[TRANSPORT_SIGNAL_REGION_SIZE]);
        transport_t* transport = nullptr;
        transport_signal_create(&transport, regions.back().get(), TRANSPORT_SIGNAL_REGION_SIZE, quiet, nullptr);
        transport_connect(transport, 0, 0);
        transports.push_back(transport);
    }
    for (auto _ : state) {
        // The cancel comes before the wait and on the same thread, so no second thread's
        // scheduling enters the figure. It targets the last entry of the array.
        transport_cancel_wait(transports.back());
        int fired = -1;
        transport_wait(transports.data(), TRANSPORT_WAIT_MAX, 1'000'000, &fired);
        benchmark::DoNotOptimize(fired);
    }
    transport_disconnect_all(transports.data(), TRANSPORT_WAIT_MAX);
}
BENCHMARK(BM_WaitOverSixteenTransports);

void BM_LocalSocketThroughput(benchmark::State& state) {
    RunDir run_dir;
    const std::string path = (run_dir.path / "IRVOS-bench").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy() adds no terminator; stopping one byte short in the zeroed struct leaves one.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 4);

    auto region = std::make_unique<uint8_t[]>(18'000);
    transport_t* transport = nullptr;
    transport_create(&transport, region.get(), 18'000, "irvos-itp://IRVOS-bench", quiet, nullptr);
    // Connecting before accept works on one thread because the listening socket queues the
    // connection.
    transport_connect(transport, 1, 1'000'000);
    const int peer = ::accept(listener, nullptr, nullptr);
    // One byte is read off the peer's end here, so the loop below does not count it as echoed
    // data.
    char type = 0;
    ::read(peer, &type, 1);

    const std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x42);
    std::vector<uint8_t> echo(65'536);
    for (auto _ : state) {
        // The peer sends a message, the transport receives it and sends it back.
        ::send(peer, message.data(), message.size(), MSG_NOSIGNAL);
        size_t got = 0;
        // A stream keeps no message boundaries, so sizes are summed until the whole message is in:
        // 65,536 bytes through an 8,192-byte buffer take at least eight passes.
        while (got < message.size()) {
            transport_wait(&transport, 1, 1'000'000, nullptr);
            size_t size = 0;
            const uint8_t* data = nullptr;
            transport_receive(transport, &size, &data, nullptr);
            got += size;
        }
        transport_send(transport, message.data(), message.size(), 0);
        for (size_t back = 0; back < message.size();) {
            back += static_cast<size_t>(::recv(peer, echo.data(), echo.size(), 0));
        }
    }
    // Doubled because each message crosses the socket both ways: a 4,096-byte message counts as
    // 8,192 bytes per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
    transport_disconnect(transport);
    transport_destroy(transport);
    ::close(peer);
    ::close(listener);
}
// Both ends share one thread, so a message has to fit in the socket's buffering until the other
// end reads; check that before adding larger sizes.
BENCHMARK(BM_LocalSocketThroughput)->Arg(64)->Arg(4096)->Arg(65'536);

}  // namespace

BENCHMARK_MAIN();
