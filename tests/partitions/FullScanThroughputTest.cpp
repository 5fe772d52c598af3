// Not a test of behaviour: the timing run of bench/fullscan_bench.sh. It scans the image named
// by REKVORA_BENCH_IMAGE with the NTFS scanner alone through the combined scan and prints the
// scan time; disabled unless asked for (--gtest_also_run_disabled_tests).
#include "ntfs/CNTFSSearchController.h"
#include "partitions/FullScanFlow.h"
#include "storage/CImageFileDev.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

TEST(FullScanThroughput, DISABLED_NTFSScannerAloneOverAnImage) {
    const char* image = std::getenv("REKVORA_BENCH_IMAGE");
    if (image == nullptr) {
        GTEST_SKIP() << "REKVORA_BENCH_IMAGE is not set";
    }
    CImageFileDev device(image, kDevPhysicalDisk);
    ASSERT_TRUE(device.IsOpen());
    FullScanSession session;
    ScannerFactories ntfsOnly;
    ntfsOnly.ntfs = DefaultScannerFactories().ntfs;
    BuildFullScanControllers(session.scanners, ntfsOnly);
    ASSERT_EQ(session.scanners.size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunFullScan(device, session, nullptr));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("ntfs-only scan: %.3f s, %llu sectors, %zu partitions, %.0f MiB/s\n", seconds,
                static_cast<unsigned long long>(device.GetSectorCount()), session.found.size(),
                static_cast<double>(device.GetSectorCount()) / 2048.0 / seconds);
    EXPECT_FALSE(session.found.empty());
}

// The read pass alone (the cache and the scan loop, no scanner): the ceiling of the scan.
TEST(FullScanThroughput, DISABLED_ReadPassAloneOverAnImage) {
    const char* image = std::getenv("REKVORA_BENCH_IMAGE");
    if (image == nullptr) {
        GTEST_SKIP() << "REKVORA_BENCH_IMAGE is not set";
    }
    CImageFileDev device(image, kDevPhysicalDisk);
    ASSERT_TRUE(device.IsOpen());
    CIntelligentSearchController scan(device);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunCombinedScan(scan, nullptr));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("read pass alone: %.3f s, %.0f MiB/s\n", seconds,
                static_cast<double>(device.GetSectorCount()) / 2048.0 / seconds);
}
