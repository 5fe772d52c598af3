// Not tests of behaviour: the timing runs of bench/fullscan_bench.sh. The first scans the image named
// by REKVORA_BENCH_IMAGE with the NTFS scanner alone through the combined scan and prints the
// scan time; disabled unless asked for (--gtest_also_run_disabled_tests).
#include "ntfs/CNTFSSearchController.h"
#include "partitions/FullScanFlow.h"
#include "partitions/MediaFlow.h"
#include "storage/CImageFileDev.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <vector>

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
    BuildFullScanControllers(session.scanners, session.options, ntfsOnly);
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

// The combined scan over the image named by REKVORA_BENCH_IMAGE with growing sets of scanners
// (FAT and NTFS; with exFAT; with exFAT and RAW carving), each timed twice (the faster run
// counts), to see what each scanner adds to the read pass.
TEST(FullScanScannerSets, DISABLED_ScannerSetsOverAnImage) {
    const char* image = std::getenv("REKVORA_BENCH_IMAGE");
    if (image == nullptr) {
        GTEST_SKIP() << "REKVORA_BENCH_IMAGE is not set";
    }
    CImageFileDev device(image, kDevPhysicalDisk);
    ASSERT_TRUE(device.IsOpen());
    // Every scanner with every file type, as Partition Recovery scans.
    const ScanOptions options = raw::ScanOptionsFor(RecoveryMode::Partition);
    const ScannerFactories all = WithCarving(DefaultScannerFactories(), std::make_shared<CRawResultSet>(), options);
    struct Set {
        const char* name;
        ScannerFactories factories;
    };
    ScannerFactories fatNtfs;
    fatNtfs.fat = all.fat;
    fatNtfs.ntfs = all.ntfs;
    ScannerFactories withExfat = fatNtfs;
    withExfat.exfat = all.exfat;
    ScannerFactories exfatOnly;
    exfatOnly.exfat = all.exfat;
    const std::vector<Set> sets = {{"read pass", {}}, {"exFAT", exfatOnly}, {"FAT+NTFS", fatNtfs},
                                   {"FAT+NTFS+exFAT", withExfat}, {"FAT+NTFS+exFAT+RAW", all}};
    // Processor time of the whole process (scan worker and read-ahead thread), which a busy
    // machine disturbs less than the wall-clock time.
    auto cpu = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    for (const Set& set : sets) {
        double best = 1e9;
        double bestCpu = 1e9;
        for (int run = 0; run < 3; ++run) {
            const double cpu0 = cpu();
            FullScanSession session;
            session.options = options;
            session.carved = std::make_shared<CRawResultSet>();
            BuildFullScanControllers(session.scanners, session.options, set.factories);
            const auto start = std::chrono::steady_clock::now();
            if (session.scanners.empty()) {
                CIntelligentSearchController scan(device);
                ASSERT_TRUE(RunCombinedScan(scan, nullptr));
            } else {
                ASSERT_TRUE(RunFullScan(device, session, nullptr));
            }
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            bestCpu = std::min(bestCpu, cpu() - cpu0);
        }
        std::printf("scanners %s: %.3f s, %.0f MiB/s, processor %.3f s\n", set.name, best,
                    static_cast<double>(device.GetSectorCount()) / 2048.0 / best, bestCpu);
    }
}
