// Load on the engine's local service socket: 256 (and 16) clients subscribed to the gaze of one tracker
// delivering at 120 Hz, served by the engine's bootstrapper, service core and socket server
// over the signed fake platform module; then the same 256 with one more client that subscribes
// and never reads. Figures: delivery latency from the module's hand-over to a reading client's
// receipt (p50, p99, max), the CPU the engine's threads used, the process's resident memory
// before the run, while the client that never reads is still connected (its queue at its
// fullest) and after the run.
//
// The physical anchor is measured in the same run: the run is made of alternating rounds, 0.5 s
// of gaze to the clients, then 0.5 s of one raw Unix-socket hop of a gaze frame's size at the
// same rate, both ways (as record_raw_hop of bench/gaze_latency, with a thread answering), so
// that a change in the machine's load touches both alike. Counters: p50_us, p99_us, max_us,
// raw_p50_us, raw_p99_us, raw_max_us, p50_ratio and p99_ratio (the clients' figure over the raw
// hop's), engine_cpu_pct (over the gaze rounds), delivered_pct, rss_before_kib,
// rss_stalled_connected_kib (read after the last gaze round the engine still kept that client),
// rss_after_kib, stalled_dropped, stalled_dropped_after_s (gaze time until the engine gave it
// up), and the load average before and after.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_app/engine_bootstrapper.h"
#include "modules/tracker/modules/transport/internal/transport_socket.h"
#include "testing/engine_client/engine_client.h"
#include "testing/fake_platform_module/module_folder.h"
#include "vys/src/service/internal/service_core_types.h"

namespace {

using irvos::testing::EngineClient;
using Clock = std::chrono::steady_clock;

constexpr int kRateHz = 120;
// Gaze time of a run, in rounds of kRound each followed by kRawRound of the raw hop.
constexpr auto kRound = std::chrono::milliseconds(500);
constexpr int64_t kRawRoundUs = 500'000;
constexpr int kRounds = 6;
// With a client that never reads: long enough for its socket to fill, then its queue, so that
// the engine gives it up while the run goes on.
constexpr int kStalledRounds = 60;
constexpr const char* kUrl = "irvos-itp://IRVOS-BENCH-0001";

int64_t realtime_us() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1'000;
}

double thread_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double process_cpu_s() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Resident memory of the process, KiB.
double resident_kib() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = fopen("/proc/self/statm", "r")) {
        if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

double percentile(std::vector<int64_t>& values, double p) {
    if (values.empty()) return 0;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return static_cast<double>(values[at]);
}

// The bytes of one gaze frame as the engine sends it: the raw hop's message size.
size_t gaze_frame_bytes() {
    alignas(16) unsigned char buffer[1024];
    vysp_context_t* context = nullptr;
    if (vysp_context_create(&context, buffer, sizeof buffer, nullptr, nullptr) != VYSP_ERROR_NO_ERROR) return 64;
    size_t size = 0;
    vysp_subscription_gaze_point(context, 1, 1, realtime_us(), 0.5F, 0.5F,
                                 [](const void*, size_t bytes, void* out) { *static_cast<size_t*>(out) = bytes; },
                                 &size);
    vysp_context_destroy(context);
    return size != 0 ? size : 64;
}

// True while the engine keeps the connection open; reads nothing of what waits in it.
bool still_connected(irvos::testing::EngineConnection& connection) {
    if (connection.transport() == nullptr) return false;
    pollfd entry{static_cast<transport_socket_t*>(connection.transport())->socket_descriptor(), POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 0;
}

// The anchor: one raw hop over a Unix stream socket pair, a gaze frame's size, paced at the gaze
// rate for `duration_us`: this thread sends a message stamped with the time, a thread that waits
// in poll, as the clients do, receives it, notes its latency and answers at once with a stamped
// message, whose latency this thread notes likewise. The answering side is a thread of this
// process, not a child: a fork of this process (the engine's threads, 512 and more sockets)
// slowed the engine's next gaze round by whole tenths of a second.
void raw_hops(size_t size, int64_t duration_us, std::vector<int64_t>* hops) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    const size_t bytes = std::max(size, 2 * sizeof(int64_t));
    // Reads one whole message, waiting in poll; its latency, or -1 when the other side ended.
    auto receive = [bytes](int fd, std::vector<char>& message) -> int64_t {
        size_t got = 0;
        while (got < bytes) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 1000) < 0 && errno != EINTR) return -1;
            const ssize_t n = recv(fd, message.data() + got, bytes - got, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return -1;
            if (n > 0) got += static_cast<size_t>(n);
        }
        int64_t sent = 0;
        std::memcpy(&sent, message.data(), sizeof sent);
        return realtime_us() - sent;
    };
    auto stamp_and_send = [bytes](int fd, std::vector<char>& message) {
        const int64_t now = realtime_us();
        std::memcpy(message.data(), &now, sizeof now);
        return send(fd, message.data(), bytes, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes);
    };
    std::thread answerer([&] {
        std::vector<char> message(bytes, 0x42);
        for (;;) {
            const int64_t latency = receive(pair[1], message);
            if (latency < 0) return;
            std::memcpy(message.data() + sizeof(int64_t), &latency, sizeof latency);
            if (!stamp_and_send(pair[1], message)) return;
        }
    });
    std::vector<char> message(bytes, 0x42);
    const auto started = Clock::now();
    auto next = started;
    while (Clock::now() - started < std::chrono::microseconds(duration_us)) {
        std::this_thread::sleep_until(next);
        if (!stamp_and_send(pair[0], message)) break;
        const int64_t back = receive(pair[0], message);
        if (back < 0) break;
        int64_t there = 0;
        std::memcpy(&there, message.data() + sizeof(int64_t), sizeof there);
        hops->push_back(there);
        hops->push_back(back);
        next += std::chrono::microseconds(1'000'000 / kRateHz);
    }
    shutdown(pair[0], SHUT_RDWR);
    answerer.join();
    close(pair[0]);
    close(pair[1]);
}

double load_average() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The engine's servers and core, once per process (the engine never tears them down).
struct Engine {
    Engine() {
        char pattern[] = "/tmp/irvos-engine-bench-XXXXXX";
        run_dir = mkdtemp(pattern);
        setenv("IRVOS_RUN_DIR", run_dir.c_str(), 1);
        folder.install(FAKE_PLATMOD_PATH);
        module = std::make_unique<irvos::testing::FakeModuleControl>(folder / "libplatmod_fake.so");
        EngineBootstrapper::init(folder.path().parent_path());
        startSocketServer();
        const platmod_device_change_t change = irvos::testing::FakeModuleControl::change(PLATMOD_DEVICE_ADDED, kUrl);
        module->report(&change);
        // The device manager takes the device up on its own thread.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!devmgr_device_exists(irvos::engine::service_core()->devmgr, kUrl) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::filesystem::path run_dir;
    irvos::testing::ModuleFolder folder;
    std::unique_ptr<irvos::testing::FakeModuleControl> module;
};

void BM_GazeToClientsAt120Hz(benchmark::State& state) {
    const int kClients = static_cast<int>(state.range(0));
    const bool with_stalled_client = state.range(1) != 0;
    const int rounds = with_stalled_client ? kStalledRounds : kRounds;
    const size_t frame_bytes = gaze_frame_bytes();
    // The engine prints a line per connection; keep them out of the report.
    fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(devnull, STDOUT_FILENO);

    static Engine engine;
    std::vector<std::unique_ptr<EngineClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        std::unique_ptr<EngineClient> client;
        std::string failed;
        // A connection the loaded server did not greet in time is made again.
        for (int attempt = 0; attempt < 3 && client == nullptr; ++attempt) {
            auto made = std::make_unique<EngineClient>();
            std::optional<irvos::testing::EngineMessage> answer;
            if (!made->connect()) {
                failed = "connect";
            } else if (!(answer = made->initialize(kUrl)).has_value() || answer->op_error != 0) {
                failed = "initialize";
            } else if (!(answer = made->start_gaze()).has_value() || answer->op_error != 0) {
                failed = "gaze start";
            } else {
                client = std::move(made);
            }
        }
        if (client == nullptr) {
            dup2(saved_stdout, STDOUT_FILENO);
            state.SkipWithError(("client " + std::to_string(i) + " failed at " + failed).c_str());
            return;
        }
        clients.push_back(std::move(client));
    }
    // Subscribed like the others, and never read.
    std::unique_ptr<EngineClient> stalled;
    if (with_stalled_client) {
        stalled = std::make_unique<EngineClient>();
        std::optional<irvos::testing::EngineMessage> answer;
        if (!stalled->connect() || !(answer = stalled->initialize(kUrl)).has_value() || answer->op_error != 0 ||
            !(answer = stalled->start_gaze()).has_value() || answer->op_error != 0) {
            dup2(saved_stdout, STDOUT_FILENO);
            state.SkipWithError("the stalled client could not subscribe");
            return;
        }
    }

    for (auto _ : state) {
        const double load_before = load_average();
        std::atomic<bool> stop{false};
        std::mutex merge;
        std::vector<int64_t> latencies;
        double readers_cpu = 0;
        // 16 readers, each waiting over 16 subscription connections as one client program would.
        std::vector<std::thread> readers;
        // Room for every latency, taken before the memory is measured: the figures then show the
        // engine's growth, not the benchmark's own.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(rounds * kRound).count();
        const size_t room = static_cast<size_t>(TRANSPORT_WAIT_MAX * kRateHz * (seconds + 2));
        std::vector<std::vector<int64_t>> room_per_reader(static_cast<size_t>(kClients / TRANSPORT_WAIT_MAX),
                                                          std::vector<int64_t>(room, 1));
        latencies.resize(room * room_per_reader.size(), 1);
        latencies.clear();  // the room stays, touched
        std::vector<int64_t> raw_hop;
        raw_hop.reserve(static_cast<size_t>(rounds * kRateHz * 2));
        const double rss_before = resident_kib();
        double rss_stalled_connected = 0;
        double stalled_dropped_after = 0;
        for (int r = 0; r < kClients / TRANSPORT_WAIT_MAX; ++r) {
            readers.emplace_back([&, r] {
                std::vector<int64_t>& mine = room_per_reader[static_cast<size_t>(r)];
                size_t count = 0;
                std::vector<transport_t*> group;
                for (int c = r * TRANSPORT_WAIT_MAX; c < (r + 1) * TRANSPORT_WAIT_MAX; ++c) {
                    group.push_back(clients[static_cast<size_t>(c)]->subscriptions().transport());
                }
                while (!stop.load(std::memory_order_relaxed)) {
                    if (transport_wait(group.data(), TRANSPORT_WAIT_MAX, 50'000, nullptr) != TRANSPORT_ERROR_NO_ERROR) {
                        continue;
                    }
                    for (int c = r * TRANSPORT_WAIT_MAX; c < (r + 1) * TRANSPORT_WAIT_MAX; ++c) {
                        while (auto message = clients[static_cast<size_t>(c)]->next_data(std::chrono::milliseconds(0))) {
                            if (message->type == VYSP_OP_TYPE_SUBSCRIPTION_GAZE_POINT && count < mine.size()) {
                                mine[count++] = realtime_us() - message->gaze.timestamp_us;
                            }
                        }
                    }
                }
                std::lock_guard lock(merge);
                latencies.insert(latencies.end(), mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(count));
                readers_cpu += thread_cpu_s();
            });
        }
        double gaze_seconds = 0;
        int delivered = 0;
        // The process's and this thread's CPU over the gaze rounds only.
        double process_cpu = 0;
        double driver_cpu = 0;
        for (int round = 0; round < rounds; ++round) {
            // Gaze to the clients, paced at the tracker's rate.
            const double process_before = process_cpu_s();
            const double driver_before = thread_cpu_s();
            const auto started = Clock::now();
            auto next = started;
            while (Clock::now() - started < kRound) {
                const platmod_gaze_point_t point{realtime_us(), 1, {0.5F, 0.5F}};
                engine.module->gaze(kUrl, &point);
                ++delivered;
                next += std::chrono::microseconds(1'000'000 / kRateHz);
                std::this_thread::sleep_until(next);
            }
            // The last samples reach the readers before the engine is left idle.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gaze_seconds += std::chrono::duration<double>(Clock::now() - started).count();
            process_cpu += process_cpu_s() - process_before;
            driver_cpu += thread_cpu_s() - driver_before;
            // The memory while the client that never reads is still connected: its queue at
            // its fullest just before the engine gives it up.
            if (stalled != nullptr && stalled_dropped_after == 0) {
                if (still_connected(stalled->subscriptions())) {
                    rss_stalled_connected = resident_kib();
                } else {
                    stalled_dropped_after = std::chrono::duration<double>((round + 1) * kRound).count();
                }
            }
            // The anchor, with the engine idle.
            raw_hops(frame_bytes, kRawRoundUs, &raw_hop);
        }
        stop = true;
        for (std::thread& reader : readers) reader.join();
        // The readers wait in the raw hop's rounds, at next to no cost.
        const double engine_cpu = process_cpu - driver_cpu - readers_cpu;
        const double rss_after = resident_kib();
        // Whether the engine gave the stalled client up: behind what it still holds, its
        // connection ends.
        bool stalled_dropped = false;
        if (stalled != nullptr) {
            while (stalled->next_data(std::chrono::milliseconds(0)).has_value()) {
            }
            stalled_dropped = stalled->subscriptions().closed();
        }
        if (raw_hop.empty()) {
            dup2(saved_stdout, STDOUT_FILENO);
            state.SkipWithError("the raw hop made no measurement");
            return;
        }
        const double raw_p50 = percentile(raw_hop, 0.50);
        const double raw_p99 = percentile(raw_hop, 0.99);
        const double raw_max = static_cast<double>(*std::max_element(raw_hop.begin(), raw_hop.end()));
        const size_t received = latencies.size();
        const double p50 = percentile(latencies, 0.50);
        const double p99 = percentile(latencies, 0.99);
        const double max = latencies.empty() ? 0 : static_cast<double>(*std::max_element(latencies.begin(), latencies.end()));
        state.counters["p50_us"] = p50;
        state.counters["p99_us"] = p99;
        state.counters["max_us"] = max;
        state.counters["raw_p50_us"] = raw_p50;
        state.counters["raw_p99_us"] = raw_p99;
        state.counters["raw_max_us"] = raw_max;
        state.counters["p50_ratio"] = raw_p50 > 0 ? p50 / raw_p50 : 0;
        state.counters["p99_ratio"] = raw_p99 > 0 ? p99 / raw_p99 : 0;
        state.counters["engine_cpu_pct"] = 100.0 * engine_cpu / gaze_seconds;
        state.counters["rss_before_kib"] = rss_before;
        state.counters["rss_after_kib"] = rss_after;
        if (stalled != nullptr) {
            state.counters["rss_stalled_connected_kib"] = rss_stalled_connected;
            state.counters["stalled_dropped"] = stalled_dropped ? 1 : 0;
            state.counters["stalled_dropped_after_s"] = stalled_dropped_after;
        }
        state.counters["delivered_pct"] =
            100.0 * static_cast<double>(received) / (static_cast<double>(delivered) * kClients);
        state.counters["load_before"] = load_before;
        state.counters["load_after"] = load_average();
    }
    clients.clear();
    stalled.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    close(devnull);
}
// 256 clients is the figure asked for, alone and beside a client that never reads; 16 (first,
// on a fresh engine) shows how the latency grows with the number of clients.
BENCHMARK(BM_GazeToClientsAt120Hz)
    ->ArgNames({"clients", "stalled"})
    ->Args({16, 0})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
