// Each scan session carries its own options: two scans in one process, even at the same time,
// carve with their own selected file types and their own maximal size.
#include "partitions/FullScanFlow.h"
#include "partitions/MediaFlow.h"
#include "raw/RawFileTypes.h"
#include "raw/RawTestSupport.h"
#include "scan/FileTree.h"
#include "storage/CMemoryDev.h"
#include "support/FixtureScript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

namespace {

// Carved: the type and size of one carved record, keyed by start sector in the map below.
struct Carved {
    int type = 0;
    uint64_t size = 0;
};

// CarvedBySector: maps each carved record's start sector to its type and size. If two records
// shared a sector, the later one would overwrite the earlier.
std::map<uint64_t, Carved> CarvedBySector(const FullScanSession& session) {
    std::map<uint64_t, Carved> out;
    for (const CRawFileInfo* r : session.carved->Records()) {
        out[r->StartSector] = {r->TypeCode, r->Size};
    }
    return out;
}

TEST(ScanSessionOptions, TwoScansAtOnceEachCarveWithTheirOwnOptions) {
    using namespace rawtest;
    const auto jpg = ReadFile(SamplesDir() + "/testJPEG_EXIF.jpg");
    const auto archive = ReadFile(SamplesDir() + "/test-documents.7z");
    if (!jpg || !archive) {
        REKVORA_FIXTURE_MISSING("carving samples not found in " + SamplesDir());
    }
    // A picture at sector 8 and an archive after it, zeros around them.
    std::vector<uint8_t> bytes = Embed(*jpg, 8, 4096, Fill::Zeros);
    // The archive is appended right after the picture's embedded block, so its first sector is the
    // byte count so far divided by 512.
    const uint64_t archiveSector = bytes.size() / 512;
    const std::vector<uint8_t> tail = Embed(*archive, 0, 64 * 1024, Fill::Zeros);
    bytes.insert(bytes.end(), tail.begin(), tail.end());

    struct Case {
        const char* what;
        RecoveryMode mode;
        int64_t maxSize;
        std::map<uint64_t, Carved> expected;
    };
    // 12000 bytes is below both sample sizes, so a scan capped at this size must carve both files
    // at exactly 12000.
    const uint64_t small = 12'000; // below both files' sizes
    // Media mode carves only the JPEG, at its full size. Partition mode also carves the 7z
    // archive, cut to the maximal size when that size is small.
    const Case cases[] = {
        {"media, default maximal size", RecoveryMode::DigitalMedia, kDefaultMaxRawFileSize,
         {{8, {raw::kTypeJPG, jpg->size()}}}},
        {"partition, small maximal size", RecoveryMode::Partition, static_cast<int64_t>(small),
         {{8, {raw::kTypeJPG, small}}, {archiveSector, {raw::kType7Z, small}}}},
        {"partition, default maximal size", RecoveryMode::Partition, kDefaultMaxRawFileSize,
         {{8, {raw::kTypeJPG, jpg->size()}}, {archiveSector, {raw::kType7Z, archive->size()}}}},
    };
    constexpr size_t kCases = std::size(cases);
    std::vector<std::unique_ptr<CMemoryDev>> devices;
    std::vector<FullScanSession> sessions(kCases);
    for (size_t i = 0; i < kCases; ++i) {
        devices.push_back(std::make_unique<CMemoryDev>(bytes));
        // Options start from the mode's defaults and then take the case's maximal size. Each
        // session has its own device copy, so the three scans share no state.
        sessions[i].options = raw::ScanOptionsFor(cases[i].mode);
        sessions[i].options.MaxRawFileSize = cases[i].maxSize;
    }
    // Sessions 1 and 2 differ only in the maximal size. This check makes sure that difference
    // reaches their options, so their results can be told apart.
    ASSERT_FALSE(sessions[1].options == sessions[2].options);
    // Copied before the scans so that the later check can show that a scan does not write back
    // into its options.
    const ScanOptions before = sessions[0].options;

    // Each thread writes only its own slot, and the slots are read only after every join.
    bool started[kCases] = {};
    std::vector<std::thread> scans;
    for (size_t i = 0; i < kCases; ++i) {
        // i is captured by value so each thread keeps its own index. Everything else is captured
        // by reference and stays alive until the joins below.
        scans.emplace_back([&, i] { started[i] = RunFullScan(*devices[i], sessions[i], nullptr); });
    }
    for (std::thread& t : scans) {
        t.join();
    }
    for (size_t i = 0; i < kCases; ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_TRUE(started[i]);
        const auto carved = CarvedBySector(sessions[i]);
        std::string listed;
        // listed is only for the failure message, spelling out every carved sector, type and size.
        for (const auto& [sector, c] : carved) {
            listed += " " + std::to_string(sector) + ":" + std::to_string(c.type) + "/" + std::to_string(c.size);
        }
        ASSERT_EQ(carved.size(), cases[i].expected.size()) << "carved:" << listed;
        for (const auto& [sector, want] : cases[i].expected) {
            ASSERT_TRUE(carved.count(sector)) << "sector " << sector;
            EXPECT_EQ(carved.at(sector).type, want.type) << "sector " << sector;
            EXPECT_EQ(carved.at(sector).size, want.size) << "sector " << sector;
        }
    }
    // The scan reads its options; it does not change them.
    EXPECT_EQ(sessions[0].options, before);

    // The "Raw Files" folder lists the carved files of the types its options select.
    const CRawResultSet& both = *sessions[2].carved;
    // Session 2 carved both files. Building its "Raw Files" tree with the media options lists only
    // the JPEG (1 file), and with the partition options it lists both (2 files).
    for (const auto& [options, files] : {std::pair{sessions[0].options, 1}, std::pair{sessions[2].options, 2}}) {
        CNullDIRBuildCallback callback;
        TreeHandle root = BuildRawFilesRoot(both, *devices[2], &callback, options);
        ASSERT_TRUE(root);
        int listed = 0;
        WalkDepthFirst(root.get(), [&](CFileNode* n) {
            // Counts only nodes that have a found file which is not a folder, so the root and the
            // type folders are not counted.
            listed += n->GetFoundFile() != nullptr && !n->GetFoundFile()->IsFolder() ? 1 : 0;
            return true;
        });
        EXPECT_EQ(listed, files);
    }
}

} // namespace
