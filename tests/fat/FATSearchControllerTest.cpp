// The FAT scanner of the full scan on crafted sectors: directory-sector classification, the
// candidates made from boot sectors, FAT copies and sub-folders, their ranks and filtering,
// file matches against carved files, labels, and a hostile device.

#include "FATImageBuilder.h"

#include "base/ScanOptions.h"
#include "fat/CFATSearchController.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <set>

namespace {

using namespace fattest;
using fat::CFATSearchController;
using fat::CFATSearchedPartitionInfo;

using Sector = std::array<uint8_t, 512>;

// A device of any size that holds zeros except where a sector was put, or what a generator
// makes of each sector number.
class SparseDev : public IStorageDev {
public:
    // Holds only the sector count. Sectors never put read as zeros, or as the generator's output
    // when one is set.
    explicit SparseDev(uint64_t sectors) : sectors_(sectors) {}
    // Copies bytes into sector s from offset on, cut at the sector's end, so a longer vector
    // writes only the first 512 - offset bytes. A sector not yet put starts as zeros because
    // map::operator[] value-initializes the array. Bytes outside the copied range keep what an
    // earlier Put wrote.
    void Put(uint64_t s, const std::vector<uint8_t>& bytes, size_t offset = 0) {
        Sector& sec = map_[s];
        std::memcpy(sec.data() + offset, bytes.data(), std::min(bytes.size(), sec.size() - offset));
    }
    // Replaces the whole sector, dropping anything an earlier Put wrote into it.
    void Put(uint64_t s, const Sector& sector) { map_[s] = sector; }
    // Called once per sector read, with the sector number and that sector's 512-byte slot of the
    // buffer. Sectors given by Put are copied over its output.
    std::function<void(uint64_t, uint8_t*)> generator;

    // Fails the whole read when any part of the range lies past the end. The two-step test keeps
    // first + count from wrapping: with 100 sectors, first 98 and count 3 fail because 3 > 100 -
    // 98.
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        if (first > sectors_ || count > sectors_ - first) {
            return false;
        }
        auto* out = static_cast<uint8_t*>(buffer);
        // Zeroing first makes unset sectors read as zeros whether or not a generator is present.
        std::memset(out, 0, count * 512);
        if (generator) {
            for (uint64_t i = 0; i < count; ++i) {
                generator(first + i, out + i * 512);
            }
        }
        // lower_bound starts at the first put sector inside the range, so only stored sectors
        // within [first, first + count) are visited. Copying them after the generator lets put
        // sectors win.
        for (auto it = map_.lower_bound(first); it != map_.end() && it->first < first + count; ++it) {
            std::memcpy(out + (it->first - first) * 512, it->second.data(), 512);
        }
        return true;
    }
    uint64_t GetSectorCount() override { return sectors_; }
    // Reported as a physical disk, whatever its size.
    int GetDeviceType() override { return kDevPhysicalDisk; }

private:
    uint64_t sectors_;
    std::map<uint64_t, Sector> map_;
};

// A boot sector of `kind` (FAT12, FAT16, FAT32) as mkfs would write it.
Sector BootSector(FileSystemKind kind, uint8_t spc, uint16_t reserved, uint32_t spf, uint32_t total,
                  uint32_t rootCluster = 2) {
    // Lays out the usual boot-sector fields: jump bytes, OEM text, 512 bytes per sector at 11,
    // sectors per cluster at 13, the reserved count at 14, two FAT copies at 16 and media byte
    // 0xF8 at 21.
    std::vector<uint8_t> b(512, 0);
    b[0] = 0xEB;
    b[1] = 0x58;
    b[2] = 0x90;
    std::memcpy(&b[3], "MSWIN4.1", 8);
    Put16(b, 11, 512);
    b[13] = spc;
    Put16(b, 14, reserved);
    b[16] = 2;
    b[21] = 0xF8;
    // FAT32 keeps total and FAT size in 32-bit fields at 32 and 36, the root cluster at 44, backup
    // boot sector 6 at 50 and its type text at 82. The 16-bit size fields and the root entry count
    // stay zero.
    if (kind == FileSystemKind::FAT32) {
        Put32(b, 32, total);
        Put32(b, 36, spf);
        Put32(b, 44, rootCluster);
        Put16(b, 50, 6);
        std::memcpy(&b[82], "FAT32   ", 8);
    } else {
        // FAT12 and FAT16 get 512 root entries, 32 sectors of 32-byte entries. The FAT size goes
        // into the 16-bit field at 22 and the type text at 54.
        Put16(b, 17, 512);
        // A total of 65536 or more cannot go into the 16-bit field at 19. That field then stays
        // zero and the 32-bit field at 32 carries the total.
        if (total < 0x10000) {
            Put16(b, 19, static_cast<uint16_t>(total));
        } else {
            Put32(b, 32, total);
        }
        Put16(b, 22, static_cast<uint16_t>(spf));
        std::memcpy(&b[54], kind == FileSystemKind::FAT12 ? "FAT12   " : "FAT16   ", 8);
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    Sector s{};
    std::memcpy(s.data(), b.data(), 512);
    return s;
}

// Returns the opening bytes of a FAT copy: media byte 0xF8 and the filled rest of the first two
// entries. That is 8 bytes for FAT32, 4 for FAT16 and 3 for FAT12, where two 12-bit entries share
// three bytes.
std::vector<uint8_t> FATStart(FileSystemKind kind) {
    if (kind == FileSystemKind::FAT32) {
        return {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    }
    return kind == FileSystemKind::FAT16 ? std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0xFF}
                                         : std::vector<uint8_t>{0xF8, 0xFF, 0xFF};
}

// The first sector of a sub-folder: "." (its own cluster), ".." and the given entries.
std::vector<uint8_t> FolderStart(uint32_t cluster, uint32_t parent, const std::vector<std::vector<uint8_t>>& more = {}) {
    // Both dot entries are folders (attribute 0x10) of size 0. The given entries follow them in
    // order, and anything past 512 bytes is dropped when the vector is put into a sector.
    std::vector<uint8_t> s = Cat(ShortEntry(".", 0x10, cluster, 0), ShortEntry("..", 0x10, parent, 0));
    for (const auto& e : more) {
        s = Cat(s, e);
    }
    return s;
}

// Runs one full scan of a device and keeps the controller, its statistics and the partitions it
// reports for the test to inspect.
struct Scan {
    CFATSearchController controller;
    CScanStatistics stats;
    FoundPartitionList found;
    // Calls the controller in the order it needs: device, chunk size, BeginSearch, every chunk in
    // rising sector order, then EndSearch. The last chunk is shorter when the size is no multiple
    // of 6144; 68100 sectors give 11 full chunks and one of 516.
    void Run(IStorageDev& dev) {
        controller.SetStorageDevice(&dev);
        controller.SetSectorsPerChunk(6144);
        controller.BeginSearch();
        for (uint64_t s = 0; s < dev.GetSectorCount(); s += 6144) {
            controller.SearchSectors(s, std::min<uint64_t>(6144, dev.GetSectorCount() - s), stats);
        }
        controller.EndSearch();
    }
    // Only meaningful after Run. The tests expect the controller's own candidate, expectation and
    // entry lists to be empty afterwards.
    void Conclude() { controller.GetSearchedPartitions(found); }
    // Finds a reported partition by the start sector it reports. Returns nullptr when none starts
    // there or when the one found is not FAT partition info.
    const CFATSearchedPartitionInfo* At(uint64_t start) const {
        for (const auto& p : found) {
            if (p->reportedFirstSector == start) {
                return dynamic_cast<const CFATSearchedPartitionInfo*>(p.get());
            }
        }
        return nullptr;
    }
};

// ---- Directory-sector classification ----------------------------------------------------------

TEST(FATSearchClassify, KindsOfSectors) {
    // Attribute 0x20 makes a plain file entry with the given first cluster and size.
    const auto file = [](const char* name, uint32_t cluster, uint32_t size) { return ShortEntry(name, 0x20, cluster, size); };
    // One entry of 0x01 bytes, which the cases use as sector content that is no directory entry.
    std::vector<uint8_t> garbage(32, 0x01);
    // kind is what the cases expect from ClassifyDirectorySector: 2 when dot entries open the
    // sector, 1 for plain entries that pass together, 0 otherwise. counted is the number of
    // entries the classifier counts.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int kind;
        uint32_t counted;
    };
    // A single counted entry does not reach kind 1, and a second empty file is not counted. A bad
    // entry after two good ones drops the kind to 0 but keeps the count of 2. A bad first entry,
    // or a size without a cluster, leaves the count at 0.
    const Case cases[] = {
        {"dot entries begin a sub-folder", FolderStart(7, 0, {file("A       TXT", 9, 10)}), 2, 1},
        {"dot entries alone", FolderStart(7, 0), 2, 0},
        {"two files", Cat(file("A       TXT", 9, 10), file("B       TXT", 10, 10)), 1, 2},
        {"one file", file("A       TXT", 9, 10), 0, 1},
        {"two empty files in a row", Cat(file("A       TXT", 0, 0), file("B       TXT", 0, 0)), 0, 1},
        {"deleted entries may share a cluster",
         Cat(file("\xE5" "A      TXT", 9, 10), file("\xE5" "B      TXT", 9, 10)), 1, 2},
        {"long-name pieces are passed over",
         Cat(Cat(LongNameEntries(u"long name.txt", false), file("LONGNA~1TXT", 9, 10)), file("B       TXT", 11, 5)), 1,
         2},
        {"garbage after two files", Cat(Cat(file("A       TXT", 9, 10), file("B       TXT", 10, 10)), garbage), 0, 2},
        {"garbage first", Cat(garbage, file("A       TXT", 9, 10)), 0, 0},
        {"size without a cluster", Cat(file("A       TXT", 0, 10), file("B       TXT", 10, 10)), 0, 0},
    };
    // Each case is padded with zeros to a full sector, so nothing but zero bytes follows its
    // entries.
    for (const Case& c : cases) {
        std::vector<uint8_t> sector(512, 0);
        std::memcpy(sector.data(), c.bytes.data(), std::min<size_t>(512, c.bytes.size()));
        const fat::CFATDirSectorInfo info = fat::ClassifyDirectorySector(sector);
        EXPECT_EQ(info.kind, c.kind) << c.what;
        EXPECT_EQ(info.counted, c.counted) << c.what;
        // Every kind-2 case is made by FolderStart with "." cluster 7.
        if (c.kind == 2) {
            EXPECT_EQ(info.dotCluster, 7u) << c.what;
        }
    }
}

// ---- Candidates, ranks and filtering ------------------------------------------------------------

// FAT32: 1 sector per cluster, 32 reserved sectors, FATs of 547 sectors, 70000 sectors.
constexpr uint64_t kP32 = 100;
constexpr uint32_t kSpf32 = 547;
// The data area begins after the reserved sectors and both FATs: 100 + 32 + 2 * 547 = 1226, the
// first sector of cluster 2.
constexpr uint64_t kData32 = kP32 + 32 + 2 * kSpf32;

// Places the FAT32 volume at kP32: the boot sector, optionally its backup 6 sectors on, and the
// first bytes of each FAT copy. The first copy starts after the 32 reserved sectors, the second
// 547 sectors later.
void PutFat32(SparseDev& dev, bool backup, bool fat1, bool fat2) {
    const Sector boot = BootSector(FileSystemKind::FAT32, 1, 32, kSpf32, 70000);
    dev.Put(kP32, boot);
    if (backup) {
        dev.Put(kP32 + 6, boot);
    }
    if (fat1) {
        dev.Put(kP32 + 32, FATStart(FileSystemKind::FAT32));
    }
    if (fat2) {
        dev.Put(kP32 + 32 + kSpf32, FATStart(FileSystemKind::FAT32));
    }
}

// FAT16: 4 sectors per cluster, 1 reserved sector, FATs of 40 sectors, 512 root entries.
constexpr uint64_t kP16 = 200000;
constexpr uint32_t kSpf16 = 40;
// The root region follows the reserved sector and both 40-sector FATs, at 200081. Its 512 entries
// of 32 bytes fill 32 sectors, so data begins at 200113.
constexpr uint64_t kRoot16 = kP16 + 1 + 2 * kSpf16;
constexpr uint64_t kData16 = kRoot16 + 32;
// Clusters are numbered from 2, so cluster 10 starts at 200113 + 4 * 8 = 200145.
uint64_t Cluster16(uint32_t c) { return kData16 + 4 * uint64_t{c - 2}; }

// The expected ranks are 100 for full evidence and 96 with one piece missing. A FAT16 boot sector
// backed only by a sub-folder gets 65, and sub-folders alone get 30. A boot sector with neither a
// FAT nor a folder is not reported.
TEST(FATSearchRank, EvidenceGivesRank) {
    struct Case {
        const char* what;
        std::function<void(SparseDev&)> build;
        uint64_t start;
        FileSystemKind kind;
        uint64_t rank; // 0: dropped
        uint64_t folderMatches;
    };
    const Case cases[] = {
        {"FAT32 boot sector, backup and both FATs",
         [](SparseDev& d) { PutFat32(d, true, true, true); }, kP32, FileSystemKind::FAT32, 100, 0},
        {"FAT32 without its backup boot sector",
         [](SparseDev& d) { PutFat32(d, false, true, true); }, kP32, FileSystemKind::FAT32, 96, 0},
        {"FAT32 with one FAT copy", [](SparseDev& d) { PutFat32(d, true, false, true); }, kP32,
         FileSystemKind::FAT32, 96, 0},
        {"FAT32 boot sector without FATs or folders",
         [](SparseDev& d) { PutFat32(d, true, false, false); }, kP32, FileSystemKind::FAT32, 0, 0},
        {"FAT16 whose FATs are overwritten, with a sub-folder",
         [](SparseDev& d) {
             d.Put(kP16, BootSector(FileSystemKind::FAT16, 4, 1, kSpf16, 40000));
             // The folder in cluster 10 names itself as cluster 10, which agrees with the data
             // area this boot sector gives. That agreement is the one folder match the case
             // expects.
             d.Put(Cluster16(10), FolderStart(10, 0, {ShortEntry("A       TXT", 0x20, 11, 5)}));
         },
         kP16, FileSystemKind::FAT16, 65, 1},
        {"FAT16 whose FATs are overwritten, no sub-folder",
         [](SparseDev& d) { d.Put(kP16, BootSector(FileSystemKind::FAT16, 4, 1, kSpf16, 40000)); },
         kP16, FileSystemKind::FAT16, 0, 0},
        {"FAT16 with both FATs and a sub-folder",
         [](SparseDev& d) {
             // FAT16 has no backup boot sector, so both FAT copies and one agreeing folder already
             // give the full 100.
             d.Put(kP16, BootSector(FileSystemKind::FAT16, 4, 1, kSpf16, 40000));
             d.Put(kP16 + 1, FATStart(FileSystemKind::FAT16));
             d.Put(kP16 + 1 + kSpf16, FATStart(FileSystemKind::FAT16));
             d.Put(Cluster16(10), FolderStart(10, 0));
         },
         kP16, FileSystemKind::FAT16, 100, 1},
        // Two sub-folders 8-sector clusters apart from a data area at 5000 on a 512 MiB disk:
        // FAT32 with FATs of 1020 sectors, starting at 5000 - 2 * 1020 - 1.
        {"only sub-folders",
         [](SparseDev& d) {
             // With 8-sector clusters, cluster 12 starts at 5000 + 8 * 10 and cluster 32 at 5000 +
             // 8 * 30. Both folders therefore point at data area 5000.
             d.Put(5000 + 8 * 10, FolderStart(12, 0));
             d.Put(5000 + 8 * 30, FolderStart(32, 0));
         },
         5000 - 2 * 1020 - 1, FileSystemKind::FAT32, 30, 1},
    };
    for (const Case& c : cases) {
        // A fresh device of 1 << 20 sectors per case; its size enters the geometry derived in the
        // sub-folder case.
        SparseDev dev(1u << 20);
        c.build(dev);
        Scan scan;
        scan.Run(dev);
        scan.Conclude();
        const CFATSearchedPartitionInfo* p = scan.At(c.start);
        // A rank of 0 means no partition may be reported at that start.
        if (c.rank == 0) {
            EXPECT_EQ(p, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ(p->score, c.rank) << c.what;
        EXPECT_EQ(p->fileSystemKind, c.kind) << c.what;
        // indexMatches is the number of agreeing sub-folders the case expects.
        EXPECT_EQ(p->indexMatches, c.folderMatches) << c.what;
        EXPECT_EQ(p->GetFinderKind(), 1) << c.what;
        EXPECT_EQ(p->GetDisplayFirstSector(), c.start) << c.what;
    }
}

TEST(FATSearchRank, Fat32BootSectorGeometryAndStatistics) {
    SparseDev dev(1u << 20);
    PutFat32(dev, true, true, true);
    Scan scan;
    scan.Run(dev);
    EXPECT_EQ(scan.stats.counter(2), 2u); // boot sector and backup
    scan.Conclude();
    const CFATSearchedPartitionInfo* p = scan.At(kP32);
    ASSERT_NE(p, nullptr);
    // firstSector is the data area start, 1226, while the reported start is the boot sector's
    // sector.
    EXPECT_EQ(p->firstSector, kData32);
    EXPECT_EQ(p->sectorCount, 70000u);
    // With one sector per cluster, the clusters are 70000 - 32 - 1094 = 68874.
    EXPECT_EQ(p->clusterCount, 70000u - 32 - 2 * kSpf32);
    // 0x004 and 0x008 are the own and the backup reading of a boot sector, as
    // BackupReadingNeedsSixSectorsBefore shows. The option tests tie 0x080 to the first FAT choice
    // and 0x200 to the second, while 0x040 and 0x100 appear in every case shown.
    EXPECT_EQ(p->flags, 0x004u | 0x008u | 0x040u | 0x080u | 0x100u | 0x200u);
    EXPECT_EQ(p->GetOptionText(), "\tFAT1\tFAT2");
    // Option value 3 sets both bits: bit 0 for FAT1 and bit 1 for FAT2, in the order the option
    // text lists them.
    EXPECT_EQ(p->GetOptionValue(), 3);
    // Only the true volume survives: the other readings of the two boot sectors saw no FAT.
    EXPECT_EQ(scan.found.size(), 1u);
    // The controller's evidence is handed over once.
    EXPECT_TRUE(scan.controller.Candidates().empty());
    // After Conclude the controller holds no expectations either.
    EXPECT_EQ(scan.controller.ExpectationCount(), 0u);
}

TEST(FATSearchRank, UseFatSettingsDecideTheUseFlags) {
    ScanOptions options;
    // Forbids the second FAT copy.
    options.UseSecondFAT = 0;
    SparseDev dev(1u << 20);
    PutFat32(dev, true, true, true);
    Scan scan;
    // Set before Run, so the scan builds its candidates with them.
    scan.controller.SetScanOptions(options);
    scan.Run(dev);
    scan.Conclude();
    const CFATSearchedPartitionInfo* p = scan.At(kP32);
    ASSERT_NE(p, nullptr);
    // With the second copy forbidden, 0x200 is missing and the option value drops to 1.
    EXPECT_EQ(p->flags & 0x3C0u, 0x040u | 0x080u | 0x100u);
    EXPECT_EQ(p->GetOptionValue(), 1);
    // At hands out a const pointer, while the partition itself is owned by the found list and may
    // be changed.
    auto* writable = const_cast<CFATSearchedPartitionInfo*>(p);
    // Choosing only the second copy clears 0x080 and sets 0x200, leaving 0x040 and 0x100.
    writable->SetOptionValue(2);
    EXPECT_EQ(p->flags & 0x3C0u, 0x040u | 0x100u | 0x200u);
}

// A FAT32 boot sector at s is also read as the backup of a volume starting 6 sectors earlier,
// which needs s >= 6. At 5 only one candidate is made; at 6 a second one starts at 0, and at 10
// one starts at 4.
TEST(FATSearchBoot, BackupReadingNeedsSixSectorsBefore) {
    struct Case {
        uint64_t sector;
        std::set<uint64_t> starts; // partition starts of the candidates made
    };
    const Case cases[] = {{3, {3}}, {5, {5}}, {6, {6, 0}}, {10, {10, 4}}};
    for (const Case& c : cases) {
        SparseDev dev(1u << 20);
        dev.Put(c.sector, BootSector(FileSystemKind::FAT32, 1, 32, kSpf32, 70000));
        Scan scan;
        scan.Run(dev);
        std::set<uint64_t> starts;
        // Candidates are read before Conclude, so readings with no FAT behind them are still
        // present.
        for (const auto* p : scan.controller.Candidates()) {
            starts.insert(p->reportedFirstSector);
            EXPECT_EQ(p->flags, p->reportedFirstSector == c.sector ? 0x004u : 0x008u);
        }
        EXPECT_EQ(starts, c.starts) << "boot sector at " << c.sector;
    }
}

// The first case gives 100 FAT sectors of 128 entries, 12800, for 70000 - 32 - 200 = 69768
// clusters. The second gives (8000 - 1 - 80 - 32) / 4 = 1971 clusters under a FAT16 text. Root
// cluster 900000 lies beyond the 68874 clusters.
TEST(FATSearchBoot, ImplausibleGeometryMakesNoCandidate) {
    struct Case {
        const char* what;
        Sector boot;
    };
    const Case cases[] = {
        {"FAT too short for the clusters", BootSector(FileSystemKind::FAT32, 1, 32, 100, 70000)},
        {"FAT16 with FAT12 cluster count", BootSector(FileSystemKind::FAT16, 4, 1, 40, 8000)},
        {"root cluster beyond the clusters",
         BootSector(FileSystemKind::FAT32, 1, 32, kSpf32, 70000, 900000)},
        {"no total sectors", BootSector(FileSystemKind::FAT32, 1, 32, kSpf32, 0)},
    };
    for (const Case& c : cases) {
        SparseDev dev(1u << 20);
        dev.Put(3, c.boot);
        Scan scan;
        scan.Run(dev);
        EXPECT_TRUE(scan.controller.Candidates().empty()) << c.what;
        // A refused boot sector is not counted in statistic 2 either.
        EXPECT_EQ(scan.stats.counter(2), 0u) << c.what;
    }
}

TEST(FATSearchBoot, VolumeLongerThanTheDeviceIsCut) {
    // The device ends 68000 sectors after the volume start, 2000 short of the 70000 the boot
    // sector claims. It is scanned as 11 chunks of 6144 and one of 516.
    SparseDev dev(kP32 + 68000);
    PutFat32(dev, true, true, true);
    Scan scan;
    scan.Run(dev);
    scan.Conclude();
    const CFATSearchedPartitionInfo* p = scan.At(kP32);
    ASSERT_NE(p, nullptr);
    // The size is cut to what the device holds after the start.
    EXPECT_EQ(p->sectorCount, 68000u);
}

// ---- Directory derivation -----------------------------------------------------------------------

TEST(FATSearchDerivation, StopsAtTheFirstMatchingClusterSize) {
    SparseDev dev(1u << 22);
    // Folder A at 100000 with "." 1002 and folder B at 200000 with "." 3002: each makes a
    // candidate per cluster size (data areas 100000 - k * 1000 and 200000 - k * 3000).
    dev.Put(100000, FolderStart(1002, 0));
    dev.Put(200000, FolderStart(3002, 0));
    // Folder C fits B's 2-sector reading (194000) and A's 4-sector one (96000).
    dev.Put(292000, FolderStart(49002, 0));
    Scan scan;
    scan.Run(dev);
    std::map<uint64_t, const CFATSearchedPartitionInfo*> byData;
    for (const auto* p : scan.controller.Candidates()) {
        byData[p->firstSector] = p;
    }
    // Folders A and B times the five cluster sizes 2 to 32 give all 10 candidates. With 2-sector
    // clusters C's cluster 49002 lies 49000 clusters in, so its data area is 292000 - 98000 =
    // 194000, B's reading. With 4-sector clusters it is 292000 - 196000 = 96000, A's reading.
    ASSERT_EQ(byData.size(), 10u);
    for (uint32_t k : {2u, 4u, 8u, 16u, 32u}) {
        ASSERT_TRUE(byData.count(100000 - k * 1000)) << k;
        ASSERT_TRUE(byData.count(200000 - k * 3000)) << k;
        EXPECT_EQ(byData[100000 - k * 1000]->sectorsPerCluster, k);
    }
    // C is credited once, at the smallest size that matches, so B's 2-sector reading gains the
    // folder match and A's 4-sector reading gets none.
    EXPECT_EQ(byData[194000]->indexMatches, 1u);
    EXPECT_EQ(byData[96000]->indexMatches, 0u);
    // Statistic 3 counts the three directory sectors seen.
    EXPECT_EQ(scan.stats.counter(3), 3u);
    // Directory sectors are recorded in scan order with their "." cluster, so C comes third.
    ASSERT_EQ(scan.controller.DirectorySectors().size(), 3u);
    EXPECT_EQ(scan.controller.DirectorySectors()[2].sector, 292000u);
    EXPECT_EQ(scan.controller.DirectorySectors()[2].dotCluster, 49002u);
}

TEST(FATSearchDerivation, GeometryFromTheDeviceSize) {
    struct Case {
        uint64_t device;
        uint64_t data;
        uint32_t spc;
        FileSystemKind kind; // Unknown: none
        uint64_t start;
        uint32_t spf;
    };
    const Case cases[] = {
        // 24519 clusters of 4 sectors: FAT16 with 96-sector FATs and a 32-sector root.
        {98304, 225, 4, FileSystemKind::FAT16, 0, 96},
        // 100000 clusters: FAT32, FATs of 782 sectors, no root region.
        {5000 + 800000, 5000, 8, FileSystemKind::FAT32, 5000 - 2 * 782 - 1, 782},
        // Few clusters: FAT12 (3 nibbles per entry), root cut to what fits before the data.
        {2000 + 30, 30, 2, FileSystemKind::FAT12, 0, 3},
        // FAT32-sized, but its FATs do not fit before the data area: no candidate.
        {1000 + 8000000, 1000, 2, FileSystemKind::Unknown, 0, 0},
    };
    // In the first case, (98304 - 225) / 4 = 24519 clusters need 24521 * 2 bytes, 96 sectors per
    // FAT, and 225 - 1 - 192 - 32 = 0 is the start. In the FAT32 case, 100002 entries of 4 bytes
    // need 782 sectors. In the last case, 4000000 clusters need 31250 FAT sectors each, far more
    // than the 1000 before the data.
    for (const Case& c : cases) {
        auto p = fat::CandidateFromGeometry(c.data, c.spc, c.device);
        if (c.kind == FileSystemKind::Unknown) {
            EXPECT_EQ(p, nullptr) << c.data;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.data;
        EXPECT_EQ(p->fileSystemKind, c.kind) << c.data;
        EXPECT_EQ(p->reportedFirstSector, c.start) << c.data;
        EXPECT_EQ(p->sectorsPerFAT, c.spf) << c.data;
        // The derived volume never runs past the device's end.
        EXPECT_LE(p->reportedFirstSector + p->sectorCount, c.device) << c.data;
        // Start plus reserved sectors, both FATs and, for FAT12 and FAT16, the root region lands
        // on the given data sector. In the FAT12 case the root is cut to 30 - 1 - 6 = 23 sectors.
        EXPECT_EQ(p->reportedFirstSector + p->reservedSectors + 2 * p->sectorsPerFAT +
                      (c.kind == FileSystemKind::FAT32 ? 0 : p->root),
                  c.data)
            << c.data;
    }
}

// ---- File matches and labels --------------------------------------------------------------------

class FakeCarved : public ICarvedFileLookup {
public:
    // Sector and type pairs at which a carved file of that type is said to start.
    std::set<std::pair<uint64_t, int32_t>> files;
    bool HasCarvedFileAt(uint64_t s, int32_t type) const override { return files.count({s, type}) != 0; }
};

// Gives JPG and PDF the type numbers the fake lookups use, and 0 to any other extension.
int32_t TypeOf(const std::u16string& ext) { return ext == u"JPG" ? 32 : ext == u"PDF" ? 45 : 0; }

TEST(FATSearchMatches, EntriesWhoseClusterHoldsACarvedFileOfTheirType) {
    SparseDev dev(1u << 20);
    dev.Put(kP16, BootSector(FileSystemKind::FAT16, 4, 1, kSpf16, 40000));
    dev.Put(Cluster16(10), FolderStart(10, 0,
                                       {ShortEntry("PIC1    JPG", 0x20, 20, 5000), ShortEntry("PIC2    JPG", 0x20, 30, 5000),
                                        ShortEntry("DOC1    PDF", 0x20, 40, 5000), ShortEntry("EMPTY   JPG", 0x20, 0, 0),
                                        ShortEntry("\xE5" "IC3    JPG", 0x20, 50, 100)}));
    // A directory sector before the data area names cluster 20 too: not counted.
    dev.Put(kP16 - 100, Cat(ShortEntry("OUT1    JPG", 0x20, 20, 5), ShortEntry("OUT2    JPG", 0x20, 21, 5)));
    FakeCarved carved;
    // PIC2 and DOC1 find a carved file of the other type in their cluster, so only PIC1 and the
    // deleted IC3 can match.
    carved.files = {{Cluster16(20), 32}, {Cluster16(30), 45}, {Cluster16(40), 32}, {Cluster16(50), 32}};
    Scan scan;
    // Both lookups are set before Run. carved is declared before scan, so it outlives the
    // controller that points at it.
    scan.controller.SetFileTypeLookup(TypeOf);
    scan.controller.SetSearchOptions(&carved);
    scan.Run(dev);
    EXPECT_EQ(scan.controller.RecordedEntryCount(), 6u); // the empty file has no cluster
    scan.Conclude();
    const CFATSearchedPartitionInfo* p = scan.At(kP16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->contentMatches, 2u); // PIC1 and the deleted IC3
    // Conclude uses up the recorded entries.
    EXPECT_EQ(scan.controller.RecordedEntryCount(), 0u);
}

// FAT32's root is cluster 2, which starts at data sector 1226, so its label entry sits at kData32.
// FAT16's label is the second entry of the first root sector.
TEST(FATSearchLabels, RootSectorOrFirstClusterGivesTheLabel) {
    SparseDev dev(1u << 20);
    PutFat32(dev, true, true, true);
    dev.Put(kData32, Cat(ShortEntry("FAT32LABEL ", 0x08, 0, 0), ShortEntry("README  TXT", 0x20, 3, 10)));
    dev.Put(kP16, BootSector(FileSystemKind::FAT16, 4, 1, kSpf16, 40000));
    dev.Put(kP16 + 1, FATStart(FileSystemKind::FAT16));
    dev.Put(kP16 + 1 + kSpf16, FATStart(FileSystemKind::FAT16));
    dev.Put(Cluster16(10), FolderStart(10, 0));
    // Label entries use attribute 0x08. The shown label joins name and extension without a dot and
    // drops the padding, so "FAT16   LBL" becomes "FAT16LBL".
    dev.Put(kRoot16, Cat(ShortEntry("ROOT16  TXT", 0x20, 3, 10), ShortEntry("FAT16   LBL", 0x08, 0, 0)));
    // A label in the second root sector is not the volume's.
    dev.Put(kRoot16 + 1, Cat(ShortEntry("OTHER      ", 0x08, 0, 0), ShortEntry("X       TXT", 0x20, 4, 10)));
    Scan scan;
    scan.Run(dev);
    // All three label entries are seen during the scan, the one in the second root sector
    // included.
    EXPECT_EQ(scan.controller.LabelCount(), 3u);
    scan.Conclude();
    ASSERT_NE(scan.At(kP32), nullptr);
    ASSERT_NE(scan.At(kP16), nullptr);
    EXPECT_EQ(scan.At(kP32)->GetDisplayLabel(), u"FAT32LABEL");
    EXPECT_EQ(scan.At(kP16)->GetDisplayLabel(), u"FAT16LBL");
}

// ---- Hostile input -------------------------------------------------------------------------------

TEST(FATSearchHostile, DirectoryAndBootLookAlikesStayBounded) {
    // 256 MiB of sub-folders full of JPG entries whose "." clusters agree with a data area of
    // 2-sector clusters that moves every 16384 sectors, so hundreds of candidates gather folder
    // matches, each spanning the rest of the device, and their file matches meet millions of
    // entries; in the last quarter every 4th sector is a FAT32 boot sector, more than the
    // candidate limit.
    const uint64_t sectors = 1u << 19;
    // 1 << 19 sectors of 512 bytes make the 256 MiB device.
    SparseDev dev(sectors);
    const Sector boot = BootSector(FileSystemKind::FAT32, 1, 32, kSpf32, 70000);
    // The "." cluster and each file's cluster are written per sector by the generator.
    std::vector<uint8_t> folder = FolderStart(0, 0);
    // Two dot entries and 14 files fill all 16 slots of a sector. Each name is "PIC", a digit,
    // four spaces and "JPG", 11 bytes.
    for (uint32_t i = 0; i < 14; ++i) {
        folder = Cat(folder, ShortEntry("PIC" + std::to_string(i % 10) + "    JPG", 0x20, 0, 4000));
    }
    // Writes a cluster number into an entry: the high word at bytes 20 and 21, the low word at 26
    // and 27, each little-endian.
    auto putCluster = [](uint8_t* entry, uint32_t c) {
        entry[20] = static_cast<uint8_t>(c >> 16);
        entry[21] = static_cast<uint8_t>(c >> 24);
        entry[26] = static_cast<uint8_t>(c);
        entry[27] = static_cast<uint8_t>(c >> 8);
    };
    // Captures boot, folder, putCluster and sectors by reference. They live until the test ends,
    // after the last read.
    dev.generator = [&](uint64_t s, uint8_t* out) {
        // From sector 393216, three quarters in, every sector divisible by 4 is a whole FAT32 boot
        // sector.
        if (s >= sectors / 4 * 3 && s % 4 == 0) {
            std::memcpy(out, boot.data(), 512);
            return;
        }
        std::memcpy(out, folder.data(), 512);
        // The "." cluster puts each pair of sectors on a data area of 2-sector clusters that
        // restarts every 16384 sectors. Sector 20000 names cluster 2 + 10000 % 8192 = 1810, giving
        // data area 20000 - 2 * 1808 = 16384. Sector 20001 names the same cluster, giving 16385.
        putCluster(out, static_cast<uint32_t>(2 + (s / 2) % 8192));
        for (uint32_t i = 0; i < 14; ++i) {
            // File entry i names cluster s + i + 2, so every generated sector adds 14 entries with
            // a cluster.
            putCluster(out + 32 * (2 + i), static_cast<uint32_t>(s + i + 2));
        }
    };
    // Every probe finds a carved file, so no file match is refused for lack of one.
    class AllCarved : public ICarvedFileLookup {
    public:
        bool HasCarvedFileAt(uint64_t, int32_t) const override { return true; }
    } carved;
    Scan scan;
    scan.controller.SetFileTypeLookup(TypeOf);
    scan.controller.SetSearchOptions(&carved);
    // The timing covers both the scan and Conclude.
    const auto t0 = std::chrono::steady_clock::now();
    scan.Run(dev);
    // Candidates reach their limit exactly, expectations stay within twice it, recorded entries
    // fill their limit and directory-sector records stay within theirs.
    EXPECT_EQ(scan.controller.Candidates().size(), fat::kMaxCandidates);
    EXPECT_LE(scan.controller.ExpectationCount(), 2 * fat::kMaxCandidates);
    EXPECT_EQ(scan.controller.RecordedEntryCount(), fat::kMaxRecordedEntries);
    EXPECT_LE(scan.controller.DirectorySectors().size(), fat::kMaxDirSectorRecords);
    scan.Conclude();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LE(scan.found.size(), fat::kMaxCandidates);
    uint64_t matches = 0;
    for (const auto& p : scan.found) {
        matches += p->contentMatches;
    }
    // File matches summed over all kept partitions stay within the probe limit.
    EXPECT_LE(matches, fat::kMaxFileMatchProbes);
    // Prints the measured time and counts to the test output.
    std::printf("hostile device of %llu sectors: %.2f s, %zu partitions kept, %llu file matches\n",
                static_cast<unsigned long long>(sectors), seconds, scan.found.size(),
                static_cast<unsigned long long>(matches));
    EXPECT_GT(scan.found.size(), 40u); // about one per 16384-sector group and sector parity
    // The scan and Conclude together must finish in under 100 seconds.
    EXPECT_LT(seconds, 100.0);
}

} // namespace
