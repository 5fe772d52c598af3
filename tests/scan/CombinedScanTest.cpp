// The combined scan (chunking, the cache in between, progress, cancel, a failing scanner, a
// failing device) and the rating, sorting and non-overlapping selection of found partitions.
#include "base/Log.h"
#include "scan/CombinedScan.h"
#include "storage/CMemoryDev.h"
#include "support/CaptureLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace {

// A scanner that records every call. SearchSectors reads its range from the device it was handed,
// keeps whether the read succeeded and the first 8 bytes read, adds one to counter 16, then throws
// on call number throwAt + 1.
struct RecordingScanner : IFileSystemSearchController {
    // Records the type of every device set, -1 for null; the tests expect the first to be
    // kDevCache.
    void SetStorageDevice(IStorageDev* d) override { device = d; deviceTypes.push_back(d ? d->GetDeviceType() : -1); }
    void SetSectorsPerChunk(uint64_t c) override { chunk = c; }
    void BeginSearch() override { ++begins; }
    void EndSearch() override { ++ends; }
    int SearchSectors(uint64_t first, uint64_t count, CScanStatistics& stats) override {
        calls.push_back({first, count});
        std::vector<uint8_t> buffer(count * kSectorSize);
        reads.push_back(device->ReadSectors(buffer.data(), first, count));
        // With SectorNumbers data, the first word is the index of the first sector read, so it
        // shows where the read started.
        if (reads.back() && count > 0) {
            uint64_t value = 0;
            std::memcpy(&value, buffer.data(), sizeof(value));
            firstWords.push_back(value);
        }
        stats.counter(16) += 1;
        // throwAt counts from zero: throwAt = 1 throws during the second call, after its read and
        // counter update.
        if (throwAt >= 0 && calls.size() == static_cast<size_t>(throwAt) + 1) {
            throw std::runtime_error("scanner failure");
        }
        return 1;
    }
    void GetSearchedPartitions(FoundPartitionList&) override {}
    int GetControllerKind() override { return kControllerRAW; }
    VolumeTree BuildDirectoryTree(CSearchedPartitionInfo&, IStorageDev&, int, IDIRBuildCallback&) override {
        return nullptr;
    }
    IStorageDev* device = nullptr;
    std::vector<int> deviceTypes;
    uint64_t chunk = 0;
    int begins = 0, ends = 0, throwAt = -1;
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    std::vector<bool> reads;
    std::vector<uint64_t> firstWords;
};

// Records every reported position and the range. IsCancelled turns true once cancelAfter positions
// have been reported; the default -1 never cancels.
struct Progress : IIntelligentSearchCallback {
    void SetPosition(uint64_t chunk) override { positions.push_back(chunk); }
    void SetRange(uint64_t first, uint64_t end) override { range = {first, end}; }
    int IsCancelled() override { return cancelAfter >= 0 && positions.size() >= static_cast<size_t>(cancelAfter); }
    void GetStatistics(CScanStatistics& out) override { out = last; }
    void SetStatistics(const CScanStatistics& s) override { last = s; }
    std::vector<uint64_t> positions;
    std::pair<uint64_t, uint64_t> range{};
    int cancelAfter = -1;
    CScanStatistics last;
};

// Each 512-byte-style sector of kSectorSize bytes begins with its own index as a 64-bit value in
// host byte order; the rest is zero.
std::vector<uint8_t> SectorNumbers(uint64_t sectors) {
    std::vector<uint8_t> bytes(sectors * kSectorSize);
    for (uint64_t s = 0; s < sectors; ++s) {
        std::memcpy(&bytes[s * kSectorSize], &s, sizeof(s));
    }
    return bytes;
}

// 6145 sectors in chunks of 6144 give two chunks, {0, 6144} and {6144, 1}; range and positions
// count chunks, not sectors.
TEST(CombinedScan, EverySectorOnceInChunksThroughTheCache) {
    CMemoryDev device(SectorNumbers(6145));
    RecordingScanner a, b;
    CIntelligentSearchController scan(device);
    scan.AddController(&a);
    scan.AddController(&b);
    Progress progress;
    ASSERT_TRUE(RunCombinedScan(scan, &progress));
    for (auto* s : {&a, &b}) {
        EXPECT_EQ(s->begins, 1);
        EXPECT_EQ(s->ends, 1);
        EXPECT_EQ(s->chunk, 6144u);
        EXPECT_EQ(s->deviceTypes.front(), kDevCache);
        EXPECT_EQ(s->calls, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 6144}, {6144, 1}}));
        EXPECT_EQ(s->firstWords, (std::vector<uint64_t>{0, 6144}));
    }
    EXPECT_EQ(progress.range, (std::pair<uint64_t, uint64_t>{0, 2}));
    EXPECT_EQ(progress.positions, (std::vector<uint64_t>{0, 1}));
    // Per-chunk counter 16 is zeroed before every chunk: two scanners added one each.
    EXPECT_EQ(progress.last.counter(16), 2u);
    EXPECT_TRUE(scan.Done());
}

// Ten chunks with cancellation after five reported positions: five chunks scanned, each scanner
// called five times, yet every scanner is ended once.
TEST(CombinedScan, CancelDuringChunkFiveStillEndsEveryScanner) {
    CMemoryDev device(SectorNumbers(10 * 6144));
    RecordingScanner a, b, c;
    CIntelligentSearchController scan(device);
    for (auto* s : {&a, &b, &c}) {
        scan.AddController(s);
    }
    Progress progress;
    progress.cancelAfter = 5;
    ASSERT_TRUE(RunCombinedScan(scan, &progress));
    EXPECT_TRUE(scan.WasCancelled());
    EXPECT_EQ(scan.ChunksScanned(), 5u);
    for (auto* s : {&a, &b, &c}) {
        EXPECT_EQ(s->calls.size(), 5u);
        EXPECT_EQ(s->ends, 1);
    }
}

// Scanner a throws on chunk 1 (sectors 6144 to 12287). b, added after a, is skipped for that chunk
// only, while a is still called for chunk 2.
TEST(CombinedScan, ThrowingScannerEndsOnlyThatChunksRound) {
    CMemoryDev device(SectorNumbers(3 * 6144));
    RecordingScanner a, b;
    a.throwAt = 1;
    CIntelligentSearchController scan(device);
    scan.AddController(&a);
    scan.AddController(&b);
    ASSERT_TRUE(RunCombinedScan(scan, nullptr));
    EXPECT_EQ(a.calls.size(), 3u);
    EXPECT_EQ(b.calls, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 6144}, {12288, 6144}}));
    EXPECT_EQ(b.ends, 1);
}

TEST(CombinedScan, DeviceThatFailsSomeReadsIsScannedToTheEndWithTheFailuresLogged) {
    CMemoryDev device(SectorNumbers(4 * 6144));
    // Sector 7644 lies in chunk 1. The log line expects a 1024-sector batch starting at 7168,
    // which covers 7168 to 8191 and so contains 7644.
    device.FailSector(6144 + 1500);
    static CaptureLog log; // the sink outlives every late logger
    logging_internal::ResetForTests();
    logging_internal::InstallForTests(&log, 0);
    RecordingScanner a;
    CIntelligentSearchController scan(device);
    scan.AddController(&a);
    ASSERT_TRUE(RunCombinedScan(scan, nullptr));
    // Logging is detached before the assertions so nothing else writes to the capture while it is
    // read.
    logging_internal::ResetForTests();
    EXPECT_EQ(a.calls.size(), 4u);
    EXPECT_EQ(a.reads, (std::vector<bool>{true, false, true, true}));
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_NE(log.text.find("batch_read_sector start 7168, count: 1024"), std::string::npos) << log.text;
}

// ---- Rating, sorting, selection ------------------------------------------------------------

FoundPartitionList WithScores(std::initializer_list<uint64_t> scores) {
    // Only the score is set; every other field keeps its default.
    FoundPartitionList list;
    for (uint64_t s : scores) {
        auto p = std::make_unique<CSearchedPartitionInfo>();
        p->score = s;
        list.push_back(std::move(p));
    }
    return list;
}

TEST(FoundPartitionRating, ConfidenceIsTheLogarithmAgainstTheLargestValue) {
    // With largest score 100, 10 rates 0.5 (ln 10 / ln 100) and 1 rates 1 / ln 100 rather than ln
    // 1 = 0. Score 0 rates 0.
    auto list = WithScores({100, 10, 1, 0});
    RateFoundPartitions(list);
    EXPECT_DOUBLE_EQ(list[0]->confidence, 1.0);
    EXPECT_DOUBLE_EQ(list[1]->confidence, 0.5);
    EXPECT_DOUBLE_EQ(list[2]->confidence, 1.0 / std::log(100.0));
    EXPECT_DOUBLE_EQ(list[3]->confidence, 0.0);

    // A largest value of 1 must not divide by ln 1 = 0: ones rate 1 and zero rates 0.
    auto small = WithScores({1, 0, 1});
    RateFoundPartitions(small);
    EXPECT_EQ((std::vector<double>{small[0]->confidence, small[1]->confidence, small[2]->confidence}),
              (std::vector<double>{1, 0, 1}));

    // Index and content matches weigh 30 and 2: (1 x 15 + 2) x 2 + 0 = 34.
    auto matches = WithScores({0});
    matches[0]->indexMatches = 1;
    matches[0]->contentMatches = 2;
    EXPECT_EQ(PartitionRatingValue(*matches[0]), 34u);
    // An all-ones index count saturates at the largest value instead of wrapping.
    matches[0]->indexMatches = ~0ull;
    EXPECT_EQ(PartitionRatingValue(*matches[0]), ~0ull);
}

TEST(FoundPartitionRating, SortIsByConfidenceAndStable) {
    // Expected order: 0.9, then the two 0.5 entries in input order, then 0.1, so ties keep list
    // order.
    auto list = WithScores({1, 2, 3, 4});
    const double confidences[] = {0.5, 0.9, 0.5, 0.1};
    std::vector<CSearchedPartitionInfo*> before;
    for (size_t i = 0; i < list.size(); ++i) {
        list[i]->confidence = confidences[i];
        before.push_back(list[i].get());
    }
    SortFoundPartitions(list);
    EXPECT_EQ(list[0].get(), before[1]);
    EXPECT_EQ(list[1].get(), before[0]);
    EXPECT_EQ(list[2].get(), before[2]);
    EXPECT_EQ(list[3].get(), before[3]);
}

TEST(FoundPartitionRating, SelectionIsNonOverlappingMostConfidentFirst) {
    struct Row {
        uint64_t first, count;
        double confidence;
        int selected;
    };
    // Against a 10000-sector device, 9990 + 100 = 10090 runs past the end. 2000..2499 loses to the
    // more confident 2100..2199. 3000..3099 and 3050..3149 tie at 0.4, and the earlier one wins.
    const std::vector<Row> rows = {
        {100, 1000, 0.9, 1},  // taken first
        {500, 1000, 0.8, 0},  // overlaps the first
        {2000, 500, 0.5, 0},  // overlaps the more confident one below
        {2100, 100, 0.7, 1},  // elsewhere
        {5000, 100, 0.0, 0},  // confidence 0: never
        {9990, 100, 0.6, 0},  // beyond the device end
        {3000, 100, 0.4, 1},  // ties: the first in list order wins
        {3050, 100, 0.4, 0},
    };
    FoundPartitionList list;
    for (const Row& r : rows) {
        auto p = std::make_unique<CSearchedPartitionInfo>();
        p->reportedFirstSector = r.first;
        p->sectorCount = r.count;
        p->confidence = r.confidence;
        list.push_back(std::move(p));
    }
    SelectFoundPartitions(list, 10000);
    std::vector<int> got, want;
    for (size_t i = 0; i < rows.size(); ++i) {
        got.push_back(list[i]->selected);
        want.push_back(rows[i].selected);
    }
    EXPECT_EQ(got, want);
}

TEST(FoundPartitionRating, DynamicVolumeLayoutNames) {
    // Layout 3 maps to the string shown; 9 is outside the known layouts and yields "UNKNOWN".
    EXPECT_STREQ(DynamicVolumeLayoutName(3), "STRIPPED");
    EXPECT_STREQ(DynamicVolumeLayoutName(9), "UNKNOWN");
}

} // namespace
