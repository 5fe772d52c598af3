// Per-sector cost of the carving signature lookup (zero-word skip, 16-bit key, Match calls of
// the records under that key, offset signatures), over chunks of 6144 sectors as the combined
// scan hands them over. No sizing: only what every scanned sector pays.
//
//   bench_raw_lookup --benchmark_counters_tabular=true
// The "per_sector" counter is the time per sector.

#include "base/ScanOptions.h"
#include "raw/CRawAnalyserRegistry.h"
#include "raw/CRawSignatureIndex.h"
#include "raw/RawFileTypes.h"
#include "storage/CMemoryDev.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr size_t kChunkSectors = 6144;

struct Setup {
    RawAnalyserList list;
    CRawSignatureIndex index;
    Setup() {
        ScanOptions s;
        raw::FillSelectedFileTypes(s, RecoveryMode::Full);
        CreateAnalysers(raw::SelectedTypeCodes(s), list);
        index.Build(list);
    }
};

const Setup& All() {
    static const Setup setup;
    return setup;
}

void Run(benchmark::State& state, const std::vector<uint8_t>& chunk) {
    const CRawSignatureIndex& index = All().index;
    size_t hits = 0;
    for (auto _ : state) {
        for (size_t s = 0; s < kChunkSectors; ++s) {
            CRawFileInfo info;
            const std::span<const uint8_t> sector(chunk.data() + s * 512, 512);
            hits += index.Lookup(sector, info, nullptr) != nullptr;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["per_sector"] = benchmark::Counter(
        static_cast<double>(kChunkSectors),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["hits_per_chunk"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

std::vector<uint8_t> RandomChunk(uint32_t seed) {
    std::vector<uint8_t> c(kChunkSectors * 512);
    std::mt19937 rng(seed);
    for (auto& b : c) {
        b = static_cast<uint8_t>(rng());
    }
    return c;
}

// Random sectors: almost every key misses the key bitmap.
void BM_LookupRandom(benchmark::State& state) { Run(state, RandomChunk(1)); }

// Zeroed sectors: skipped on their first 32-bit word.
void BM_LookupZero(benchmark::State& state) { Run(state, std::vector<uint8_t>(kChunkSectors * 512, 0)); }

// Every sector begins with a key whose analysers all refuse: "II" (CRW, four raw-image
// instances, TIFF) followed by random bytes, then the TAR offset test as well.
void BM_LookupBusyKeyMiss(benchmark::State& state) {
    auto c = RandomChunk(2);
    for (size_t s = 0; s < kChunkSectors; ++s) {
        c[s * 512] = 'I';
        c[s * 512 + 1] = 'I';
        c[s * 512 + 2] = 'x';
    }
    Run(state, c);
}

// Text sectors (an HTML-like document): keys of printable bytes.
void BM_LookupText(benchmark::State& state) {
    std::vector<uint8_t> c(kChunkSectors * 512);
    const char* words[] = {"<p>", "the ", "data ", "recovery ", "</div>\n", "  0\r\n", "{\\par ", "<!-- x -->"};
    std::mt19937 rng(3);
    for (size_t i = 0; i < c.size();) {
        const char* w = words[rng() % 8];
        for (size_t k = 0; w[k] != 0 && i < c.size(); ++k) {
            c[i++] = static_cast<uint8_t>(w[k]);
        }
    }
    Run(state, c);
}

// Every sector begins with a matching header (JPEG/JFIF): the Match that claims it runs on
// every sector.
void BM_LookupAllMatch(benchmark::State& state) {
    auto c = RandomChunk(4);
    for (size_t s = 0; s < kChunkSectors; ++s) {
        const uint8_t jfif[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
        std::memcpy(&c[s * 512], jfif, sizeof jfif);
    }
    Run(state, c);
}

// Sizing by a byte-by-byte scan (the DXF end marker, never found): the cost per byte of the
// scans that end markers, PDF, CRW, DWG and the JPEG end-of-image search share.
void BM_SizeByteScan(benchmark::State& state) {
    constexpr uint64_t kBytes = 16 * 1024 * 1024;
    std::vector<uint8_t> bytes(kBytes, 'x');
    const char header[] = "  0\r\nSECTION\r\n  2\r\nHEADER\r\n";
    std::memcpy(bytes.data(), header, sizeof header - 1);
    CMemoryDev dev(std::move(bytes));
    std::vector<uint8_t> first(512);
    dev.ReadSectors(first.data(), 0, 1);
    for (auto _ : state) {
        CRawFileInfo info;
        IRawFileAnalyser* a = All().index.Lookup(first, info, nullptr);
        benchmark::DoNotOptimize(a->ComputeSize(info, dev));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

} // namespace

BENCHMARK(BM_SizeByteScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupRandom);
BENCHMARK(BM_LookupZero);
BENCHMARK(BM_LookupBusyKeyMiss);
BENCHMARK(BM_LookupText);
BENCHMARK(BM_LookupAllMatch);

BENCHMARK_MAIN();
