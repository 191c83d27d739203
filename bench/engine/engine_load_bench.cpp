// Load on the engine's local service socket: 256 (and 16) clients subscribed to the gaze of one tracker
// delivering at 120 Hz, served by the engine's bootstrapper, service core and socket server
// over the signed fake platform module; then the same 256 with one more client that subscribes
// and never reads. Figures: delivery latency from the module's hand-over to a reading client's
// receipt (p50, p99, max), the CPU the engine's threads used, the process's resident memory
// before and after the run, and, measured in the same run as the physical anchor, the p99 of one
// raw Unix-socket hop of a message of the same size, with the ratio of the two p99s.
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
#include "testing/engine_client/engine_client.h"
#include "testing/fake_platform_module/module_folder.h"
#include "vys/src/service/internal/service_core_types.h"

namespace {

using irvos::testing::EngineClient;
using Clock = std::chrono::steady_clock;

constexpr int kRateHz = 120;
constexpr auto kRun = std::chrono::seconds(3);
// With a client that never reads: long enough for its socket to fill, then its queue, so that
// the engine gives it up while the run goes on.
constexpr auto kStalledRun = std::chrono::seconds(30);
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

// The anchor: one message of `size` bytes through a Unix stream socket pair to a thread that
// waits in poll, as the clients do; microseconds per hop.
std::vector<int64_t> raw_hops(size_t size, int count) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    std::vector<int64_t> hops;
    hops.reserve(static_cast<size_t>(count));
    std::thread reader([&] {
        std::vector<char> buffer(size);
        for (int i = 0; i < count; ++i) {
            size_t got = 0;
            int64_t sent = 0;
            while (got < size) {
                pollfd ready{pair[1], POLLIN, 0};
                poll(&ready, 1, 1000);
                const ssize_t n = recv(pair[1], buffer.data() + got, size - got, 0);
                if (n <= 0) return;
                got += static_cast<size_t>(n);
            }
            std::memcpy(&sent, buffer.data(), sizeof sent);
            hops.push_back(realtime_us() - sent);
        }
    });
    std::vector<char> message(size, 0x42);
    for (int i = 0; i < count; ++i) {
        const int64_t now = realtime_us();
        std::memcpy(message.data(), &now, sizeof now);
        send(pair[0], message.data(), message.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    reader.join();
    close(pair[0]);
    close(pair[1]);
    return hops;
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
    const auto run_for = with_stalled_client ? kStalledRun : kRun;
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
        std::atomic<bool> stop{false};
        std::mutex merge;
        std::vector<int64_t> latencies;
        double readers_cpu = 0;
        // 16 readers, each waiting over 16 subscription connections as one client program would.
        std::vector<std::thread> readers;
        // Room for every latency, taken before the memory is measured: the figures then show the
        // engine's growth, not the benchmark's own.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(run_for).count();
        const size_t room = static_cast<size_t>(TRANSPORT_WAIT_MAX * kRateHz * (seconds + 2));
        std::vector<std::vector<int64_t>> room_per_reader(static_cast<size_t>(kClients / TRANSPORT_WAIT_MAX),
                                                          std::vector<int64_t>(room, 1));
        latencies.resize(room * room_per_reader.size(), 1);
        latencies.clear();  // the room stays, touched
        const double rss_before = resident_kib();
        const double cpu_before = process_cpu_s();
        const auto started = Clock::now();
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
        const double driver_cpu_before = thread_cpu_s();
        auto next = Clock::now();
        int delivered = 0;
        while (Clock::now() - started < run_for) {
            const platmod_gaze_point_t point{realtime_us(), 1, {0.5F, 0.5F}};
            engine.module->gaze(kUrl, &point);
            ++delivered;
            next += std::chrono::microseconds(1'000'000 / kRateHz);
            std::this_thread::sleep_until(next);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
        for (std::thread& reader : readers) reader.join();
        const double driver_cpu = thread_cpu_s() - driver_cpu_before;
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        const double engine_cpu = process_cpu_s() - cpu_before - readers_cpu - driver_cpu;
        const double rss_after = resident_kib();
        // Whether the engine gave the stalled client up: behind what it still holds, its
        // connection ends.
        bool stalled_dropped = false;
        if (stalled != nullptr) {
            while (stalled->next_data(std::chrono::milliseconds(0)).has_value()) {
            }
            stalled_dropped = stalled->subscriptions().closed();
        }

        std::vector<int64_t> hops = raw_hops(64, 2000);
        const double hop_p99 = percentile(hops, 0.99);
        const size_t received = latencies.size();
        const double p50 = percentile(latencies, 0.50);
        const double p99 = percentile(latencies, 0.99);
        const double max = latencies.empty() ? 0 : static_cast<double>(*std::max_element(latencies.begin(), latencies.end()));
        state.counters["p50_us"] = p50;
        state.counters["p99_us"] = p99;
        state.counters["max_us"] = max;
        state.counters["engine_cpu_pct"] = 100.0 * engine_cpu / elapsed;
        state.counters["rss_before_kib"] = rss_before;
        state.counters["rss_after_kib"] = rss_after;
        if (stalled != nullptr) state.counters["stalled_dropped"] = stalled_dropped ? 1 : 0;
        state.counters["raw_hop_p99_us"] = hop_p99;
        state.counters["p99_over_raw_hop"] = hop_p99 > 0 ? p99 / hop_p99 : 0;
        state.counters["delivered_pct"] =
            100.0 * static_cast<double>(received) / (static_cast<double>(delivered) * kClients);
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
