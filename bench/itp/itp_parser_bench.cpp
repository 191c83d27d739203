// Parsing a stream of gaze packets: packets and bytes per second on one core. The goal is at
// least 2 million gaze packets per second. Two rows: the full gaze row (every column the
// decoder reads, 1.3 KB, so its payload takes the allocator path with a one-block cache as the
// itp tracker has) and a compact row that fits the inline buffer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "modules/tracker/src/itp/itp_parser.h"
#include "modules/tracker/src/itp/tests/wire.h"

namespace {

using irvos::itp::testing::Bytes;
using irvos::itp::testing::Fields;

// The itp tracker's allocator for the parser: one cached block, reused packet after packet.
struct BlockCache {
    void* block = nullptr;
    uint32_t size = 0;
    bool in_use = false;

    static void* alloc(void* self, uint32_t size) {
        auto* c = static_cast<BlockCache*>(self);
        if (c->block && !c->in_use && c->size >= size) {
            c->in_use = true;
            return c->block;
        }
        void* memory = std::malloc(size);
        if (!c->block) {
            c->block = memory;
            c->size = size;
            c->in_use = true;
        }
        return memory;
    }
    static void release(void* self, void* memory) {
        auto* c = static_cast<BlockCache*>(self);
        if (memory == c->block) {
            c->in_use = false;
        } else {
            std::free(memory);
        }
    }
    ~BlockCache() { std::free(block); }
};

Bytes compact_gaze_row(int64_t timestamp_us) {
    Fields f(2048);
    tree_encode_xds_row(&f.cursor, 9);
    f.column_s64(1, timestamp_us);
    f.column_point2d(5, 0.45, 0.52);
    f.column_float(6, 3.1f);
    f.column_u32(7, 1);
    f.column_point2d(11, 0.47, 0.51);
    f.column_float(12, 3.2f);
    f.column_u32(13, 1);
    f.column_point2d(28, 0.46, 0.515);
    f.column_u32(27, 0);
    return f.bytes();
}

void parse_gaze_stream(benchmark::State& state, Bytes (*row)(int64_t)) {
    constexpr int kPackets = 256;
    Bytes stream;
    for (int i = 0; i < kPackets; ++i) {
        const Bytes p = irvos::itp::testing::stream_packet(1280, row(1000000 + i * 8333));
        stream.insert(stream.end(), p.begin(), p.end());
    }
    std::vector<uint64_t> region(4096 / 8);
    BlockCache cache;
    itp_parser_t* parser = nullptr;
    if (itp_parser_create(&parser, region.data(), 4096, nullptr, nullptr, BlockCache::alloc, BlockCache::release,
                          &cache) != ITP_PARSER_ERROR_NO_ERROR) {
        state.SkipWithError("parser create failed");
        return;
    }
    int64_t packets = 0;
    itp_package_t package{};
    for (auto _ : state) {
        itp_parser_add_data(parser, stream.data(), static_cast<uint32_t>(stream.size()));
        itp_parser_error_t error;
        while ((error = itp_parser_parse(parser, &package)) == ITP_PARSER_ERROR_NO_ERROR) {
            benchmark::DoNotOptimize(package.values[0].data.row.columns);
            ++packets;
        }
        if (error != ITP_PARSER_ERROR_NEED_MORE_DATA) state.SkipWithError("a packet did not parse");
    }
    itp_parser_destroy(parser);
    state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
    state.counters["bytes_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(stream.size()), benchmark::Counter::kIsRate,
        benchmark::Counter::kIs1024);
    state.counters["packet_bytes"] = static_cast<double>(stream.size()) / kPackets;
}

void BM_ParseFullGazeRows(benchmark::State& state) { parse_gaze_stream(state, irvos::itp::testing::gaze_row); }
void BM_ParseCompactGazeRows(benchmark::State& state) { parse_gaze_stream(state, compact_gaze_row); }

BENCHMARK(BM_ParseFullGazeRows);
BENCHMARK(BM_ParseCompactGazeRows);

}  // namespace

BENCHMARK_MAIN();
