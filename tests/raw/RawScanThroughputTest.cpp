// Throughput probe of the carving scanner for bench/carving_bench.sh: the combined scan with
// the RAW scanner alone (every table type selected) over the image named by
// REKVORA_CARVING_BENCH_IMAGE. Skipped when the variable is not set.
#include "raw/CRAWSearchController.h"
#include "raw/RawFileTypes.h"
#include "scan/CombinedScan.h"
#include "storage/CImageFileDev.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

// A benchmark: disabled in the suite, run by bench/carving_bench.sh.
TEST(RawScanThroughput, DISABLED_CombinedScanWithEveryType) {
    const char* path = std::getenv("REKVORA_CARVING_BENCH_IMAGE");
    if (path == nullptr) {
        GTEST_SKIP() << "REKVORA_CARVING_BENCH_IMAGE not set (bench/carving_bench.sh sets it)";
    }
    CImageFileDev dev(path);
    ASSERT_TRUE(dev.IsOpen()) << path;
    ScanOptions s;
    raw::FillSelectedFileTypes(s, RecoveryMode::Full);
    CRawResultSet results;
    CRAWSearchController raw(results);
    raw.SetSelectedTypes(raw::SelectedTypeCodes(s));
    // REKVORA_CARVING_BENCH_FLOOR=1: no analyser at all, to time the read pass alone.
    if (std::getenv("REKVORA_CARVING_BENCH_FLOOR") != nullptr) {
        raw.SetAnalyserFactory([](const std::vector<int>&, RawAnalyserList&) {});
    }
    CIntelligentSearchController scan(dev);
    scan.AddController(&raw);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunCombinedScan(scan, nullptr));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double mib = static_cast<double>(dev.GetSectorCount()) * 512 / (1024.0 * 1024.0);
    uint64_t sized = 0;
    for (const CRawFileInfo* r : results.Records()) {
        sized += r->Size != 0 ? 1 : 0;
    }
    std::printf("raw-scan seconds %.3f MiB %.0f MiB/s %.1f records %zu sized %llu\n", seconds, mib, mib / seconds,
                results.Size(), static_cast<unsigned long long>(sized));
}
