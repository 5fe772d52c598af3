// The candidate rules of the NTFS scanner on crafted sectors, the found-candidate rebuild
// (record groups, record numbers, parents, duplicates, the 900-byte rule) and hostile input.
#include "ntfs/CNTFSSearchController.h"
#include "ntfs/NTFSFoundBuild.h"
#include "ntfs/NTFSScanMatchers.h"
#include "ntfs/NTFSScanCraft.h"
#include "scan/CombinedScan.h"
#include "scan/FileTree.h"
#include "storage/CMemoryDev.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>

using craft::Disk;
using craft::NonResident;

namespace {

// Keeps the device and the scanner together. The device is declared first, so it is destroyed
// after the scanner that points at it.
struct Scanned {
    std::unique_ptr<CMemoryDev> device;
    std::unique_ptr<CNTFSSearchController> scanner;
    // Returns the first candidate that starts at `first` with `spc` sectors per cluster, or
    // nullptr.
    const CSearchedNTFSPartitionInfo* Find(uint64_t first, uint32_t spc) const {
        for (const auto* c : scanner->Candidates()) {
            if (c->firstSector == first && c->sectorsPerCluster == spc) {
                return c;
            }
        }
        return nullptr;
    }
    size_t Count() const { return scanner->Candidates().size(); }
};

// Scans the whole disk in chunks of kCombinedScanChunkSectors, with the last chunk cut to what
// remains, and discards the statistics. Passing end = false leaves EndSearch uncalled.
Scanned Scan(const Disk& disk, bool end = true) {
    Scanned s;
    s.device = std::make_unique<CMemoryDev>(disk.bytes);
    s.scanner = std::make_unique<CNTFSSearchController>();
    s.scanner->SetStorageDevice(s.device.get());
    s.scanner->SetSectorsPerChunk(kCombinedScanChunkSectors);
    s.scanner->BeginSearch();
    CScanStatistics stats;
    const uint64_t n = s.device->GetSectorCount();
    for (uint64_t first = 0; first < n; first += kCombinedScanChunkSectors) {
        s.scanner->SearchSectors(first, std::min(kCombinedScanChunkSectors, n - first), stats);
    }
    if (end) {
        s.scanner->EndSearch();
    }
    return s;
}

// One run of `clusters` clusters at `lcn`, with a data size that covers every cluster.
NonResident Data(int64_t lcn, uint64_t clusters, uint32_t clusterBytes = 4096) {
    NonResident nr;
    nr.runs = {{lcn, clusters}};
    nr.size = clusters * clusterBytes;
    return nr;
}

// ---- Boot sectors --------------------------------------------------------------------------

TEST(NTFSScanBoot, PrimaryBootSectorMakesCandidateThatEndsAtTheDeviceEnd) {
    // The boot sector claims 2^40 sectors, so the expected count is cut to the device: 19900
    // sectors after the start, rounded down to whole clusters, gives 19896.
    Disk disk(20000);
    disk.Put(100, craft::BootSector(1ull << 40, 8));
    auto s = Scan(disk);
    auto* c = s.Find(100, 8);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->flags, kEvBootSector);
    EXPECT_EQ(c->sectorCount, (20000 - 100) / 8 * 8);
    EXPECT_EQ(c->volumeSerial, 0x1234u);
    EXPECT_EQ(c->reportedFirstSector, 100u);
}

TEST(NTFSScanBoot, SevenUsableSectorsOrFewerMakeNoCandidate) {
    // Seven sectors left from the boot sector's position must give nothing; eight must give a
    // candidate.
    for (uint64_t left : {7u, 8u}) {
        Disk disk(1000);
        disk.Put(1000 - left, craft::BootSector(1ull << 40, 1));
        auto s = Scan(disk);
        EXPECT_EQ(s.Find(1000 - left, 1) != nullptr, left == 8) << "usable sectors " << left;
    }
}

TEST(NTFSScanBoot, BackupAfterPrimaryAddsItsFlagAndMakesNothingNew) {
    Disk disk(6000);
    // The primary at 100 states 2000 sectors, so its backup is read at 100 + 2000 = 2100.
    disk.Put(100, craft::BootSector(2000, 8));
    disk.Put(2100, craft::BootSector(2000, 8));
    auto s = Scan(disk);
    ASSERT_EQ(s.Count(), 1u);
    auto* c = s.Find(100, 8);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->flags, kEvBootSector | kEvBackupBootSector);
    EXPECT_EQ(c->sectorCount, 2000u);
    EXPECT_EQ(c->score, 20u);
}

TEST(NTFSScanBoot, BackupAloneGivesTheVolumeStart) {
    Disk disk(6000);
    // With only the backup at 2100 stating 2000 sectors, the volume start comes out as 2100 - 2000
    // = 100.
    disk.Put(2100, craft::BootSector(2000, 8));
    auto s = Scan(disk);
    auto* c = s.Find(100, 8);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->flags, kEvBackupBootSector);
    EXPECT_EQ(c->sectorCount, 2000u);
    // The same sector read as a primary boot sector.
    auto* p = s.Find(2100, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->flags, kEvBootSector);
}

TEST(NTFSScanBoot, AbsurdGeometryIsRefusedOrBounded) {
    struct Case {
        uint8_t spc;
        uint64_t total;
        bool candidate;
    } cases[] = {{0, 1000, false}, {3, 1000, false}, {255, 1000, false}, {128, ~0ull, true}, {8, 0, false}};
    for (const Case& k : cases) {
        Disk disk(4000);
        auto boot = craft::BootSector(k.total, k.spc);
        disk.Put(16, boot);
        auto s = Scan(disk);
        EXPECT_EQ(s.Count() != 0, k.candidate) << "spc " << int(k.spc) << " total " << k.total;
        for (const auto* c : s.scanner->Candidates()) {
            EXPECT_LE(c->firstSector + c->sectorCount, 4000u);
        }
    }
}

// ---- MFT groups and mirrors ----------------------------------------------------------------

TEST(NTFSScanMft, MftRecordAloneMakesTheCandidateItsDataImplies) {
    // At 8 sectors per cluster, the $MFT record at 2000 puts the volume at 2000 - lcn×8: lcn 240
    // gives 80, while lcn 251 would give -8.
    for (int64_t lcn : {240, 251}) {
        Disk disk(8000);
        disk.Put(2000, craft::SystemRecord(u"$MFT", 0, Data(lcn, 4), 4096));
        auto s = Scan(disk);
        if (lcn == 240) {
            auto* c = s.Find(80, 8);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->flags, kEvMftAlone);
            EXPECT_EQ(c->mftRecordSector, 2000u);
            EXPECT_EQ(c->groupNumbering, 1);
        } else {
            EXPECT_EQ(s.Count(), 0u) << "first sector below 0";
        }
    }
}

// Records of 1024 bytes (2 sectors apart) and of 4096 bytes (8 sectors apart, the records of
// volumes with 4096-byte sectors).
constexpr uint32_t kRecordSizes[] = {1024, 4096};

TEST(NTFSScanMft, BitmapRecordOfTheGroupLimitsTheClusters) {
    for (uint32_t size : kRecordSizes) {
        const uint64_t step = size / 512;
        Disk disk(20000);
        // Cluster 240 puts the volume at 80. The $Bitmap below has 100 bytes, which is 800 bits at
        // one per cluster: 800 clusters, or 6400 sectors at 8 per cluster.
        disk.Put(2000, craft::SystemRecord(u"$MFT", 0, Data(240, 4), 4096, size));
        // Records 1 to 5 keep the group open up to $Bitmap (record 6).
        const char16_t* names[] = {u"$MFTMirr", u"$LogFile", u"$Volume", u"$AttrDef", u"."};
        for (uint64_t id = 1; id <= 5; ++id) {
            // Record id sits id × step sectors after $MFT.
            disk.Put(2000 + step * id, craft::SystemRecord(names[id - 1], id, Data(5000, 1), 4096, size));
        }
        NonResident bitmap = Data(600, 1);
        bitmap.size = 100; // 800 clusters
        disk.Put(2000 + step * 6, craft::SystemRecord(u"$Bitmap", 6, bitmap, 4096, size));
        auto s = Scan(disk);
        auto* c = s.Find(80, 8);
        ASSERT_NE(c, nullptr) << "record size " << size;
        EXPECT_EQ(c->flags, kEvMftAlone) << "record size " << size;
        EXPECT_EQ(c->totalClusters, 800u) << "record size " << size;
        EXPECT_EQ(c->sectorCount, 6400u) << "record size " << size;
        ASSERT_EQ(s.scanner->Evidence().mftDescriptors.size(), 1u);
        EXPECT_EQ(s.scanner->Evidence().mftDescriptors[0].recordSectors, step);
        // One run of 7 records, one record size apart.
        const auto& runs = s.scanner->Evidence().recordRuns;
        ASSERT_EQ(runs.size(), 1u) << "record size " << size;
        EXPECT_EQ(runs[0].first, 2000u);
        EXPECT_EQ(runs[0].records, 7u);
        EXPECT_EQ(runs[0].recordSectors, step);
    }
}

TEST(NTFSScanMft, RealMftWhereTheMirrorCopyPutsItGivesTheMirrorFlag) {
    // Volume at 1000 with 8 sectors per cluster: MFT at cluster 4, its mirror at cluster 100.
    for (uint32_t size : kRecordSizes) {
        Disk disk(4000);
        // Both copies go in: the real $MFT at 1000 + 4×8 = 1032 and the mirror copy at 1000 +
        // 100×8 = 1800.
        for (uint64_t at : {1032u, 1800u}) {
            disk.Put(at, craft::SystemRecord(u"$MFT", 0, Data(4, 4), 4096, size));
            disk.Put(at + size / 512, craft::SystemRecord(u"$MFTMirr", 1, Data(100, 1), 4096, size));
        }
        auto s = Scan(disk);
        auto* c = s.Find(1000, 8);
        ASSERT_NE(c, nullptr) << "record size " << size;
        EXPECT_TRUE(c->flags & kEvMirroredMft) << "record size " << size;
        EXPECT_FALSE(c->flags & kEvMftAlone) << "record size " << size;
        EXPECT_EQ(c->score, 30u) << "record size " << size;
    }
}

TEST(NTFSScanMft, MirrorPairOverExistingCandidateGivesThePairFlag) {
    // Boot sector at 1000, then only the mirror copy at cluster 100.
    Disk disk(4000);
    disk.Put(1000, craft::BootSector(2999, 8));
    // The $MFTMirr record's run at cluster 100 puts this copy at 1000 + 800 = 1800, which matches
    // the start the boot sector already gave.
    disk.Put(1800, craft::SystemRecord(u"$MFT", 0, Data(4, 4), 4096));
    disk.Put(1802, craft::SystemRecord(u"$MFTMirr", 1, Data(100, 1), 4096));
    auto s = Scan(disk);
    auto* c = s.Find(1000, 8);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->flags, kEvBootSector | kEvMftMirrorPair);
    EXPECT_EQ(c->mftRecordSector, 1800u);
}

TEST(NTFSScanMft, GroupClosesOnARecordOutOfPlace) {
    // $MFTMirr where record 1 does not belong (or of the other record size): the group closes
    // without a mirror.
    struct Case {
        uint32_t mftSize;
        uint64_t mirrorOffset;
        uint32_t mirrorSize;
    } cases[] = {{1024, 4, 1024}, {4096, 2, 1024}, {4096, 4, 4096}, {4096, 16, 4096}, {1024, 2, 4096}};
    // Record 1 belongs one record size after record 0: 2 sectors for 1024-byte records, 8 for
    // 4096. Each case misses that position or mixes record sizes, while the $MFT at 1032 still
    // gives a candidate at 1000.
    for (const Case& k : cases) {
        Disk disk(4000);
        disk.Put(1032, craft::SystemRecord(u"$MFT", 0, Data(4, 4), 4096, k.mftSize));
        disk.Put(1032 + k.mirrorOffset, craft::SystemRecord(u"$MFTMirr", 1, Data(100, 1), 4096, k.mirrorSize));
        auto s = Scan(disk);
        auto* c = s.Find(1000, 8);
        ASSERT_NE(c, nullptr) << k.mftSize << " +" << k.mirrorOffset << " " << k.mirrorSize;
        EXPECT_EQ(c->flags, kEvMftAlone) << k.mftSize << " +" << k.mirrorOffset << " " << k.mirrorSize;
    }
}

TEST(NTFSScanMft, RecordAcrossTheChunkEndIsCompletedFromTheNextChunk) {
    // A 1024-byte record in the chunk's last sector; a 4096-byte one starting in each of the
    // last 7 sectors.
    struct Case {
        uint32_t size;
        uint64_t before; // sectors before the chunk end
    } cases[] = {{1024, 1}, {4096, 1}, {4096, 4}, {4096, 7}, {4096, 8}};
    // With before = 8, a 4096-byte record ends exactly at the first chunk's end without crossing
    // it; in the other cases the record crosses.
    for (const Case& k : cases) {
        Disk disk(3 * kCombinedScanChunkSectors);
        const uint64_t at = kCombinedScanChunkSectors - k.before;
        disk.Put(at, craft::SystemRecord(u"$MFT", 0, Data(4, 4), 4096, k.size));
        auto s = Scan(disk);
        // Cluster 4 at 8 sectors per cluster puts the volume 32 sectors before the $MFT record.
        auto* c = s.Find(at - 32, 8);
        ASSERT_NE(c, nullptr) << k.size << " at end - " << k.before;
        EXPECT_EQ(c->mftRecordSector, at);
        ASSERT_EQ(s.scanner->Evidence().recordRuns.size(), 1u) << k.size << " at end - " << k.before;
        EXPECT_EQ(s.scanner->Evidence().recordRuns[0].first, at);
        EXPECT_EQ(s.scanner->Evidence().recordRuns[0].recordSectors, k.size / 512);
    }
}

// ---- $LogFile restart pages ----------------------------------------------------------------

TEST(NTFSScanLogFile, RestartPagesWhereTheLogFileRecordPutsThem) {
    for (bool recordFirst : {true, false}) {
        Disk disk(4000);
        // The $LogFile run at cluster 50 puts its first page at 1000 + 400 = 1400 and the second,
        // one 4096-byte page later, at 1408. The record is scanned either before or after the
        // pages.
        const uint64_t recordAt = recordFirst ? 1100 : 2000;
        disk.Put(recordAt, craft::SystemRecord(u"$LogFile", 2, Data(50, 64), 4096));
        disk.Put(1400, craft::RestartPage());
        disk.Put(1408, craft::RestartPage());
        auto s = Scan(disk);
        auto* c = s.Find(1000, 8);
        ASSERT_NE(c, nullptr) << "record first: " << recordFirst;
        EXPECT_EQ(c->flags, kEvRestartPage1 | kEvRestartPage2) << "record first: " << recordFirst;
        EXPECT_EQ(c->score, 20u);
    }
}

TEST(NTFSScanLogFile, ASinglePageGivesBothReadings) {
    Disk disk(4000);
    disk.Put(1100, craft::SystemRecord(u"$LogFile", 2, Data(50, 64), 4096));
    // One page at 1400 read as the first page gives a start of 1000; read as the second page, 8
    // sectors later in the log, it gives a start of 992.
    disk.Put(1400, craft::RestartPage());
    auto s = Scan(disk);
    ASSERT_NE(s.Find(1000, 8), nullptr);
    EXPECT_EQ(s.Find(1000, 8)->flags, kEvRestartPage1);
    ASSERT_NE(s.Find(992, 8), nullptr);
    EXPECT_EQ(s.Find(992, 8)->flags, kEvRestartPage2);
}

TEST(NTFSScanMatchers, EverySectorOfTheDefaultImagesMatchesAndNothingElse) {
    const auto upcase = ntfs_scan::DefaultUpCaseImage();
    const auto attrdef = ntfs_scan::DefaultAttrDefImage();
    for (size_t k = 0; k < ntfs_scan::kUpCaseSectors; ++k) {
        EXPECT_TRUE(ntfs_scan::MatchesUpCaseSector(upcase.subspan(k * 512, 512))) << "up-case sector " << k;
    }
    for (size_t k = 0; k < ntfs_scan::kAttrDefSectors; ++k) {
        EXPECT_TRUE(ntfs_scan::MatchesAttrDefSector(attrdef.subspan(k * 512, 512))) << "$AttrDef sector " << k;
    }
    // Flipping one bit in sector 45 of the up-case image must stop the match.
    craft::Bytes changed(upcase.begin() + 45 * 512, upcase.begin() + 46 * 512);
    changed[300] ^= 1;
    EXPECT_FALSE(ntfs_scan::MatchesUpCaseSector(changed));
    EXPECT_FALSE(ntfs_scan::MatchesUpCaseSector(craft::Bytes(512, 0)));
    EXPECT_FALSE(ntfs_scan::MatchesAttrDefSector(craft::Bytes(512, 0)));
}

TEST(NTFSScanLogFile, PageTestsRejectBrokenUpdateSequences) {
    auto restart = craft::RestartPage();
    EXPECT_TRUE(ntfs_scan::IsRestartPage(restart));
    // This is the last byte of the third sector, so its update-sequence word no longer matches.
    restart[3 * 512 - 1] ^= 1;
    EXPECT_FALSE(ntfs_scan::IsRestartPage(restart));
    auto log = craft::LogPage();
    EXPECT_TRUE(ntfs_scan::IsLogPage(log));
    // Half a page (2048 bytes) must be refused.
    EXPECT_FALSE(ntfs_scan::IsLogPage(craft::Bytes(log.begin(), log.begin() + 2048)));
}

// ---- Index blocks --------------------------------------------------------------------------

craft::Record Directory(uint64_t number, int64_t lcn, uint64_t clusters) {
    // A directory record whose $I30 allocation is one run of `clusters` clusters at `lcn`.
    craft::Record dir;
    dir.number = number;
    dir.directory = true;
    dir.name = u"folder";
    dir.index = Data(lcn, clusters);
    return dir;
}

TEST(NTFSScanIndex, BlocksWhereTheDirectoryRunsPutThemMakeAndStrengthenACandidate) {
    for (bool directoryFirst : {true, false}) {
        Disk disk(8000);
        disk.Put(directoryFirst ? 1100 : 6000, craft::FileRecord(Directory(40, 300, 2)));
        // The block at cluster 300 lands at 1000 + 300×8 = 3400.
        disk.Put(1000 + 300 * 8, craft::IndexBlock(0, 40, 3));
        auto one = Scan(disk);
        auto* c = one.Find(1000, 8);
        ASSERT_NE(c, nullptr) << "directory first: " << directoryFirst;
        EXPECT_EQ(c->flags, kEvIndex);
        EXPECT_EQ(c->indexMatches, 0u);

        // A second block, VCN 1 in cluster 301, sits where the run predicts and gives one index
        // match.
        disk.Put(1000 + 301 * 8, craft::IndexBlock(1, 40, 5));
        auto two = Scan(disk);
        c = two.Find(1000, 8);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->indexMatches, 1u) << "directory first: " << directoryFirst;
    }
}

TEST(NTFSScanIndex, BadFixupsRootBlocksAndMixedParentsAreIgnored) {
    auto bad = craft::IndexBlock(0, 40, 3);
    // Breaks the update-sequence word of the fourth sector.
    bad[4 * 512 - 2] ^= 0xFF;
    auto root = craft::IndexBlock(0, 5, 3);
    auto mixed = craft::IndexBlock(0, 40, 3);
    // The second entry's parent reference (entries start at 0x40; each is 0x58 bytes long).
    mixed[0x40 + 0x58 + 0x10] = 41;
    EXPECT_FALSE(ntfs_scan::ParseIndexBlock(bad).has_value());
    EXPECT_FALSE(ntfs_scan::ParseIndexBlock(mixed).has_value());
    ASSERT_TRUE(ntfs_scan::ParseIndexBlock(root).has_value());
    // Directories 40 and 5 both claim cluster 300, so a block at 3400 would place a volume at
    // 1000. None of the three blocks may make a candidate.
    for (const auto& block : {bad, root, mixed}) {
        Disk disk(8000);
        disk.Put(1100, craft::FileRecord(Directory(40, 300, 2)));
        disk.Put(1100 + 2, craft::FileRecord(Directory(5, 300, 2)));
        disk.Put(3400, block);
        EXPECT_EQ(Scan(disk).Count(), 0u);
    }
}

TEST(NTFSScanIndex, BlockAcrossTheChunkEndIsCompletedFromTheNextChunk) {
    Disk disk(16000);
    const uint64_t at = kCombinedScanChunkSectors - 3; // 3 sectors in the first chunk
    const int64_t lcn = 200;
    // The directory's run puts the block 200 clusters (1600 sectors) after the volume start.
    const uint64_t first = at - lcn * 8;
    disk.Put(100, craft::FileRecord(Directory(40, lcn, 2)));
    disk.Put(at, craft::IndexBlock(0, 40, 3));
    auto s = Scan(disk);
    ASSERT_NE(s.Find(first, 8), nullptr);
}

// ---- Scores and the candidate limits --------------------------------------------------------

TEST(NTFSScanScore, BootAndMirrorFlagsWithAllThreeMatchersScore70) {
    for (uint32_t size : kRecordSizes) {
        const uint64_t step = size / 512;
        const uint64_t n = 20000;
        Disk disk(n);
        // Boot sector at 0 with the mirror at cluster 2000. The $MFT sits at cluster 4 (sector
        // 32), and its mirror copy at sector 16000.
        disk.Put(0, craft::BootSector(n - 1, 8, 4, 2000));
        const uint64_t p = 32;
        for (uint64_t at : {p, uint64_t{2000 * 8}}) {
            disk.Put(at, craft::SystemRecord(u"$MFT", 0, Data(4, 16), 4096, size));
            disk.Put(at + step, craft::SystemRecord(u"$MFTMirr", 1, Data(2000, 1), 4096, size));
        }
        // The $LogFile, $AttrDef and $UpCase records sit at their numbers 2, 4 and 10 in the
        // group, and their runs point at clusters 100, 20 and 30.
        disk.Put(p + 2 * step, craft::SystemRecord(u"$LogFile", 2, Data(100, 1250), 4096, size));
        disk.Put(p + 4 * step, craft::SystemRecord(u"$AttrDef", 4, Data(20, 1), 4096, size));
        disk.Put(p + 10 * step, craft::SystemRecord(u"$UpCase", 10, Data(30, 32), 4096, size));
        // The $AttrDef image goes at cluster 20 (sector 160) and $UpCase at cluster 30 (sector
        // 240). The up-case run's 32 clusters are the 256 sectors expected below.
        disk.Put(20 * 8, craft::Bytes(ntfs_scan::DefaultAttrDefImage().begin(), ntfs_scan::DefaultAttrDefImage().end()));
        disk.Put(30 * 8, craft::Bytes(ntfs_scan::DefaultUpCaseImage().begin(), ntfs_scan::DefaultUpCaseImage().end()));
        // 1250 log pages of one cluster each fill the $LogFile run: 1250 × 8 = 10000 sectors.
        for (uint64_t k = 0; k < 1250; ++k) {
            disk.Put(100 * 8 + 8 * k, craft::LogPage());
        }
        auto s = Scan(disk);
        auto* c = s.Find(0, 8);
        ASSERT_NE(c, nullptr) << "record size " << size;
        EXPECT_EQ(c->flags, kEvBootSector | kEvMirroredMft) << "record size " << size;
        EXPECT_EQ(c->logFileRecordSector, p + 2 * step) << "record size " << size;
        EXPECT_EQ(c->attrDefSectorsMatched, 5u) << "record size " << size;
        EXPECT_EQ(c->upCaseSectorsMatched, 256u) << "record size " << size;
        EXPECT_EQ(c->logSectorsMatched, 10000u) << "record size " << size;
        EXPECT_EQ(c->score, 70u) << "record size " << size;
    }
}

TEST(NTFSScanLimits, BeyondAThousandCandidatesOnlyWellScoredOnesSurvive) {
    for (int count : {1000, 1200}) {
        const uint64_t step = 64;
        Disk disk(step * (count + 2));
        // Boot sectors every 64 sectors, so candidate k starts at 64×(k+1).
        for (int k = 0; k < count; ++k) {
            disk.Put(step * (k + 1), craft::BootSector(1ull << 40, 8));
        }
        // Candidate 1100 also has its $MFT record where its data puts it: score 20.
        const uint64_t late = step * 1101;
        if (count > 1100) {
            // Places an $MFT at cluster 4 of candidate 1100, 32 sectors after its start.
            disk.Put(late + 32, craft::SystemRecord(u"$MFT", 0, Data(4, 4), 4096));
        }
        const auto start = std::chrono::steady_clock::now();
        auto s = Scan(disk);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
        if (count == 1000) {
            EXPECT_EQ(s.Count(), 1000u);
        } else {
            // With 1200 candidates, the first 1000 stay plus the scored late one. Candidate 1000
            // (at 64×1001) is dropped and candidate 999 (at 64×1000) is kept.
            EXPECT_EQ(s.Count(), 1001u);
            ASSERT_NE(s.Find(late, 8), nullptr);
            EXPECT_EQ(s.Find(late, 8)->score, 20u);
            EXPECT_EQ(s.Find(step * 1001, 8), nullptr);
            EXPECT_NE(s.Find(step * 1000, 8), nullptr);
        }
    }
}

TEST(NTFSScanLimits, WithMoreThan49CandidatesBareIndexCandidatesGo) {
    Disk disk(60000);
    for (int k = 0; k < 50; ++k) {
        // Fifty bare boot-sector candidates, placed far from the index blocks.
        disk.Put(40000 + 64 * k, craft::BootSector(1ull << 40, 8));
    }
    // Directory 40: one block (no match); directory 41: two blocks (one match).
    disk.Put(100, craft::FileRecord(Directory(40, 300, 1)));
    disk.Put(102, craft::FileRecord(Directory(41, 400, 2)));
    disk.Put(5000, craft::IndexBlock(0, 40, 2));
    disk.Put(9000, craft::IndexBlock(0, 41, 2));
    disk.Put(9008, craft::IndexBlock(1, 41, 2));
    auto s = Scan(disk);
    // Directory 40's lone block would place a volume at 5000 - 2400 = 2600. Directory 41's pair
    // gives 9000 - 3200 = 5800 with a match, so the count is the 50 boot candidates plus that one.
    EXPECT_EQ(s.Find(5000 - 300 * 8, 8), nullptr);
    ASSERT_NE(s.Find(9000 - 400 * 8, 8), nullptr);
    EXPECT_EQ(s.Count(), 51u);
}

TEST(NTFSScanContent, FilesWhoseFirstClusterHoldsACarvedFileOfTheirTypeAreCounted) {
    struct Carved : ICarvedFileLookup {
        // Reports a carved file only at 1000 + 100×8 = 1800, the first cluster of the photo's run,
        // and only for type 7.
        bool HasCarvedFileAt(uint64_t sector, int32_t type) const override { return sector == 1000 + 100 * 8 && type == 7; }
    } carved;
    Disk disk(8000);
    disk.Put(1032, craft::SystemRecord(u"$MFT", 0, Data(4, 4), 4096));
    craft::Record photo;
    // Photo.JPG maps to type 7 through the lookup below, and its run starts at cluster 100.
    photo.name = u"Photo.JPG", photo.data = Data(100, 3);
    disk.Put(1070, craft::FileRecord(photo));
    craft::Record other = photo;
    // notes.txt maps to 9, but its cluster 200 holds no carved file, so it adds no content match.
    other.name = u"notes.txt", other.data = Data(200, 1); // a type, but no carved file there
    disk.Put(1072, craft::FileRecord(other));
    CMemoryDev device(disk.bytes);
    CNTFSSearchController scanner;
    scanner.SetFileTypeLookup([](const std::u16string& ext) { return ext == u"JPG" ? 7 : (ext == u"txt" ? 9 : -1); });
    scanner.SetSearchOptions(&carved);
    scanner.SetStorageDevice(&device);
    scanner.BeginSearch();
    CScanStatistics stats;
    // A single call covers the whole 8000-sector disk.
    scanner.SearchSectors(0, 8000, stats);
    scanner.EndSearch();
    EXPECT_EQ(stats.counter(6), 3u);
    bool found = false;
    for (const auto* c : scanner.Candidates()) {
        if (c->firstSector == 1000 && c->sectorsPerCluster == 8) {
            found = true;
            EXPECT_EQ(c->contentMatches, 1u);
        }
    }
    EXPECT_TRUE(found);
}

// ---- Record numbers, parents and the rebuild of a found candidate ---------------------------

TEST(NTFSFoundBuild, RecordNumberThroughTheGroupRuns) {
    // Two MFT runs: 10 clusters at cluster 100 for VCN 0–9, and 10 clusters at cluster 500 for VCN
    // 10–19.
    const std::vector<VcnRun> runs = {{100, 0, 10}, {500, 10, 10}};
    struct Case {
        uint64_t sector;
        uint32_t sectorsPerRecord;
        uint64_t number;
    } cases[] = {
        {1000 + 100 * 8, 2, 0},
        {1000 + 100 * 8 + 2, 2, 1},
        {1000 + 500 * 8 + 4, 2, (10 * 8 + 4) / 2},
        {1000 + 500 * 8 + 3, 2, ntfs::kUnknownRecord}, // not on a record boundary
        {1000 + 300 * 8, 2, ntfs::kUnknownRecord},     // outside the runs
        {999, 2, ntfs::kUnknownRecord},                // before the volume
        {1000 + 500 * 8, 8, 10},                       // 4096-byte records: one per cluster
        {1000 + 500 * 8 + 4, 8, ntfs::kUnknownRecord},
    };
    for (const Case& k : cases) {
        // The volume is at 1000 with 8 sectors per cluster. The third case is 84 sectors into the
        // MFT (80 from the first run plus 4), which at 2 sectors per record is record 42.
        EXPECT_EQ(GroupRecordNumber(runs, 1000, 8, k.sector, k.sectorsPerRecord), k.number) << "sector " << k.sector;
    }
}

// Collects each node path once, narrowing each UTF-16 unit to one char, which keeps ASCII names
// intact.
std::set<std::string> Paths(CFileNode* root) {
    std::set<std::string> out;
    WalkDepthFirst(root, [&](CFileNode* n) {
        const std::u16string p = NodePath(n);
        out.insert(std::string(p.begin(), p.end()));
        return true;
    });
    return out;
}

TEST(NTFSFoundBuild, GroupsParentsLostFilesDuplicatesAndTheSizeRule) {
    for (uint32_t size : kRecordSizes) {
        SCOPED_TRACE("record size " + std::to_string(size));
        const uint64_t step = size / 512;
        // Volume at 1000, 8 sectors per cluster, MFT at cluster 4 (24 clusters).
        Disk disk(12000);
        const uint64_t mft = 1032;
        // Data(4, 24) covers 24 clusters, or 192 sectors: room for 96 records of 1024 bytes or 24
        // of 4096, so records 16 to 21 lie inside the group.
        disk.Put(mft, craft::SystemRecord(u"$MFT", 0, Data(4, 24), 4096, size));
        // Every record written through put takes this pass's record size.
        auto put = [&](uint64_t sector, craft::Record r) {
            r.recordBytes = size;
            disk.Put(sector, craft::FileRecord(r));
        };
        craft::Record docs;
        docs.number = 16, docs.directory = true, docs.name = u"docs";
        // Record n sits n × step sectors after $MFT.
        put(mft + 16 * step, docs);
        craft::Record a;
        a.number = 17, a.name = u"a.txt", a.parent = 16, a.residentData = 100;
        put(mft + 17 * step, a);
        craft::Record second;
        second.number = 18, second.name = u"second.txt", second.parent = 16, second.secondParent = 3,
        second.residentData = 10;
        put(mft + 18 * step, second);
        craft::Record p42;
        // Parent 42 has no record, so p42 lands under LostFiles/#Dir1.
        p42.number = 19, p42.name = u"p42.txt", p42.parent = 42, p42.secondParent = 3, p42.residentData = 10;
        put(mft + 19 * step, p42);
        craft::Record ok900;
        // Without $DATA, the $FILE_NAME size decides: 900 is kept and 901 is not.
        ok900.number = 20, ok900.name = u"ok900.txt", ok900.parent = 16, ok900.fileNameSize = 900;
        put(mft + 20 * step, ok900);
        craft::Record big901 = ok900;
        big901.number = 21, big901.name = u"big901.txt", big901.fileNameSize = 901;
        put(mft + 21 * step, big901);
        // Outside every group: two equal copies of one record, and two copies that differ in one extent.
        craft::Record orphan;
        // Sectors 5000 to 8000 lie past the group (1032 to 1224), and parent 77 has no record.
        orphan.number = 30, orphan.name = u"orphan.bin", orphan.parent = 77, orphan.data = Data(900, 2);
        put(5000, orphan);
        put(6000, orphan);
        craft::Record changed = orphan;
        changed.name = u"changed.bin";
        put(7000, changed);
        // Same name, but the run moves from cluster 900 to 901, so the two copies differ.
        changed.data = Data(901, 2);
        put(8000, changed);

        auto s = Scan(disk);
        FoundPartitionList found;
        s.scanner->GetSearchedPartitions(found);
        CSearchedPartitionInfo* candidate = nullptr;
        for (auto& p : found) {
            if (p->firstSector == 1000 && p->sectorsPerCluster == 8) {
                candidate = p.get();
            }
        }
        ASSERT_NE(candidate, nullptr);
        CNullDIRBuildCallback callback;
        TreeHandle root(s.scanner->BuildDirectoryTree(*candidate, *s.device, 1, callback));
        ASSERT_TRUE(root);
        const auto paths = Paths(root.get());
        const std::set<std::string> expected = {
            "2 NTFS",
            "2 NTFS/docs",
            "2 NTFS/docs/a.txt",
            "2 NTFS/docs/second.txt", // second $FILE_NAME names 3: the first one's parent counts
            "2 NTFS/docs/ok900.txt",  // no $DATA, 900 bytes: kept
            "2 NTFS/LostFiles",
            "2 NTFS/LostFiles/#Dir1",
            "2 NTFS/LostFiles/#Dir1/p42.txt",
            "2 NTFS/LostFiles/#Dir1/orphan.bin",  // two equal copies: one file
            "2 NTFS/LostFiles/#Dir1/changed.bin", // copies that differ: both kept
        };
        // Unlike Paths, a multiset counts how often each path occurs, which the duplicate checks
        // need.
        std::multiset<std::string> all;
        WalkDepthFirst(root.get(), [&](CFileNode* n) {
            const std::u16string p = NodePath(n);
            all.insert(std::string(p.begin(), p.end()));
            return true;
        });
        for (const auto& e : expected) {
            EXPECT_TRUE(paths.count(e)) << "missing " << e;
        }
        for (const auto& e : paths) {
            EXPECT_TRUE(expected.count(e)) << "unexpected " << e;
        }
        EXPECT_FALSE(paths.count("2 NTFS/docs/big901.txt"));
        EXPECT_EQ(all.count("2 NTFS/LostFiles/#Dir1/orphan.bin"), 1u);
        EXPECT_EQ(all.count("2 NTFS/LostFiles/#Dir1/changed.bin"), 2u);
    }
}

TEST(NTFSFoundBuild, CancelledBuildReturnsNothing) {
    Disk disk(4000);
    disk.Put(1032, craft::SystemRecord(u"$MFT", 0, Data(4, 4), 4096));
    craft::Record a;
    a.number = 17, a.name = u"a.txt", a.residentData = 5;
    // 1032 + 17×2 = 1066, record 17's place in the group.
    disk.Put(1066, craft::FileRecord(a));
    auto s = Scan(disk);
    FoundPartitionList found;
    s.scanner->GetSearchedPartitions(found);
    ASSERT_FALSE(found.empty());
    // Every cancel query and step report returns -1, and the build must then give nullptr.
    struct Cancel : CNullDIRBuildCallback {
        int IsCancelled() override { return -1; }
        int Step(uint64_t) override { return -1; }
    } cancel;
    EXPECT_EQ(s.scanner->BuildDirectoryTree(*found.front(), *s.device, 0, cancel), nullptr);
}

// ---- Hostile input -------------------------------------------------------------------------

TEST(NTFSScanHostile, RandomDataLookAlikesAndCandidateFloodsStayBounded) {
    struct Case {
        const char* name;
        std::function<void(Disk&)> fill;
        size_t maxCandidates;
    };
    const uint64_t n = 64 * 1024; // 32 MiB
    std::vector<Case> cases = {
        {"random", [](Disk& d) {
             // A fixed seed makes the random disk the same on every run.
             std::mt19937_64 rng(7);
             for (size_t i = 0; i + 8 <= d.bytes.size(); i += 8) {
                 craft::Put64(d.bytes, i, rng());
             }
         }, 0},
        {"user FILE records everywhere", [](Disk& d) {
             craft::Record r;
             r.residentData = 10;
             const auto rec = craft::FileRecord(r);
             // A plain file record every 2 sectors.
             for (uint64_t s = 0; s + 2 <= d.bytes.size() / 512; s += 2) d.Put(s, rec);
         }, 0},
        {"$MFT records everywhere", [](Disk& d) {
             for (uint64_t s = 0; s + 2 <= d.bytes.size() / 512; s += 2) {
                 // Each $MFT claims a different cluster (1 to 4000), so the volume starts differ.
                 // The count must still stay within kCandidateKeepLimit.
                 d.Put(s, craft::SystemRecord(u"$MFT", 0, Data(1 + static_cast<int64_t>(s % 4000), 4), 4096));
             }
         }, kCandidateKeepLimit},
        {"boot sectors everywhere", [](Disk& d) {
             const auto boot = craft::BootSector(1ull << 40, 8);
             for (uint64_t s = 0; s < d.bytes.size() / 512; ++s) d.Put(s, boot);
         }, kCandidateKeepLimit},
        {"index blocks with bad fixups", [](Disk& d) {
             auto block = craft::IndexBlock(0, 40, 3);
             // Flips the last byte of the first sector, breaking its update-sequence word.
             block[511] ^= 1;
             for (uint64_t s = 0; s + 8 <= d.bytes.size() / 512; s += 8) d.Put(s, block);
         }, 0},
    };
    for (const Case& k : cases) {
        Disk disk(n);
        k.fill(disk);
        const auto start = std::chrono::steady_clock::now();
        auto s = Scan(disk);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 30.0) << k.name;
        EXPECT_LE(s.Count(), k.maxCandidates) << k.name;
        // At most one record run per two sectors.
        EXPECT_LE(s.scanner->Evidence().recordRuns.size(), n / 2) << k.name;
    }
}

TEST(NTFSScanHostile, UnreadableSectorsAreScannedAsZerosAndTheScanGoesOn) {
    Disk disk(3 * kCombinedScanChunkSectors);
    // The primary at 100 and its backup at 2100 make one candidate; the boot sector in the third
    // chunk makes the second.
    disk.Put(100, craft::BootSector(2000, 8));
    disk.Put(2100, craft::BootSector(2000, 8));
    disk.Put(2 * kCombinedScanChunkSectors + 10, craft::BootSector(1ull << 40, 8));
    CMemoryDev device(disk.bytes);
    // Each failing sector counts one read failure, and the scan still covers all three chunks.
    device.FailSector(7000);
    device.FailSector(7001);
    CNTFSSearchController scanner;
    CIntelligentSearchController scan(device);
    scan.AddController(&scanner);
    ASSERT_TRUE(RunCombinedScan(scan, nullptr));
    EXPECT_EQ(scan.ChunksScanned(), 3u);
    EXPECT_EQ(scanner.ReadFailures(), 2u);
    ASSERT_EQ(scanner.CandidateCount(), 2u);
}

} // namespace
