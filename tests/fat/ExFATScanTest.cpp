// The exFAT scanner of the full scan: boot-region validation on a table of damaged regions,
// candidates from the main and the backup region, from a root directory alone, their ranks,
// the opening of a found volume through the exFAT reader, and hostile devices.

#include "FATTestSupport.h"

#include "fat/CExFATSearchController.h"
#include "fat/ExFATStructs.h"
#include "scan/CFileSystemNode.h"
#include "scan/CombinedScan.h"
#include "scan/FileTree.h"
#include "storage/CMemoryDev.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>

namespace {

using fat::CExFATSearchController;
using fat::CExFATSearchedPartitionInfo;

void Put16(std::vector<uint8_t>& b, size_t o, uint16_t v) {
    b[o] = static_cast<uint8_t>(v);
    b[o + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[o + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
void Put64(std::vector<uint8_t>& b, size_t o, uint64_t v) {
    Put32(b, o, static_cast<uint32_t>(v));
    Put32(b, o + 4, static_cast<uint32_t>(v >> 32));
}

// The set checksum as the exFAT format defines it, written out here on its own.
uint16_t SpecSetChecksum(const std::vector<uint8_t>& set) {
    uint16_t sum = 0;
    for (size_t i = 0; i < set.size(); ++i) {
        if (i == 2 || i == 3) {
            continue;
        }
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
}

// File + Stream Extension + File Name entries; `inUse` false gives a deleted set whose
// checksum is the one it had while in use.
std::vector<uint8_t> EntrySet(const std::u16string& name, uint16_t attributes, uint32_t cluster, uint64_t length,
                              bool inUse) {
    const size_t nameEntries = (name.size() + 14) / 15;
    std::vector<uint8_t> set((2 + nameEntries) * 32, 0);
    set[0] = 0x85;
    set[1] = static_cast<uint8_t>(1 + nameEntries);
    Put16(set, 4, attributes);
    set[32] = 0xC0;
    set[33] = 0x03; // allocation possible, no FAT chain
    set[35] = static_cast<uint8_t>(name.size());
    Put64(set, 32 + 8, length);
    Put32(set, 32 + 20, cluster);
    Put64(set, 32 + 24, length);
    for (size_t i = 0; i < nameEntries; ++i) {
        set[64 + 32 * i] = 0xC1;
        for (size_t c = 0; c < 15 && 15 * i + c < name.size(); ++c) {
            Put16(set, 64 + 32 * i + 2 + 2 * c, name[15 * i + c]);
        }
    }
    Put16(set, 2, SpecSetChecksum(set));
    if (!inUse) {
        for (size_t o = 0; o < set.size(); o += 32) {
            set[o] &= 0x7F;
        }
    }
    return set;
}

// A disk of 16384 sectors holding one exFAT volume of 4096 sectors at sector 2048: 4-sector
// clusters, FAT at +128, heap at +256, 960 clusters; bitmap at cluster 2, up-case table at 3,
// root at 4 (label "CARD", folder "docs" at 5, live "a.jpg" at 6..7), "docs" holding the
// deleted "b.txt" at 8.
struct ExFatDisk {
    static constexpr uint64_t kStart = 2048;
    static constexpr uint64_t kSectors = 4096;
    static constexpr uint32_t kFatOffset = 128;
    static constexpr uint32_t kHeapOffset = 256;
    static constexpr uint32_t kClusters = 960;
    static constexpr uint32_t kK = 4;

    std::vector<uint8_t> bytes = std::vector<uint8_t>(16384 * 512, 0);
    std::vector<uint8_t> fileA;
    std::vector<uint8_t> fileB;

    uint8_t* Sector(uint64_t s) { return bytes.data() + s * 512; }
    uint64_t Cluster(uint32_t c) const { return kStart + kHeapOffset + uint64_t{c - 2} * kK; }
    void Write(uint64_t sector, const std::vector<uint8_t>& data, size_t offset = 0) {
        std::memcpy(bytes.data() + sector * 512 + offset, data.data(), data.size());
    }

    ExFatDisk() {
        std::vector<uint8_t> region(12 * 512, 0);
        std::memcpy(region.data() + 3, "EXFAT   ", 8);
        Put64(region, 72, kSectors);
        Put32(region, 80, kFatOffset);
        Put32(region, 84, 8);
        Put32(region, 88, kHeapOffset);
        Put32(region, 92, kClusters);
        Put32(region, 96, 4);
        region[105] = 1;
        region[108] = 9;
        region[109] = 2;
        region[110] = 1;
        region[510] = 0x55;
        region[511] = 0xAA;
        for (int i = 1; i <= 8; ++i) {
            region[i * 512 + 510] = 0x55;
            region[i * 512 + 511] = 0xAA;
        }
        const uint32_t sum = fat::ExFATBootChecksum(region.data(), 11 * 512);
        for (size_t o = 11 * 512; o < 12 * 512; o += 4) {
            Put32(region, o, sum);
        }
        Write(kStart, region);
        Write(kStart + 12, region);
        // FAT: media entries and the chains of the bitmap, up-case table, root and "docs".
        std::vector<uint8_t> fat(512, 0);
        Put32(fat, 0, 0xFFFFFFF8);
        Put32(fat, 4, 0xFFFFFFFF);
        for (uint32_t c = 2; c <= 5; ++c) {
            Put32(fat, c * 4, 0xFFFFFFFF);
        }
        Write(kStart + kFatOffset, fat);
        // Bitmap: clusters 2..7 in use (8, the deleted file's, is free).
        Write(Cluster(2), {0x3F});
        // Up-case table: the identity of 64 characters.
        std::vector<uint8_t> table(128, 0);
        for (uint16_t i = 0; i < 64; ++i) {
            Put16(table, 2 * i, i);
        }
        Write(Cluster(3), table);
        // Root directory.
        std::vector<uint8_t> root(3 * 32, 0);
        root[0] = 0x83;
        root[1] = 4;
        for (int i = 0; i < 4; ++i) {
            Put16(root, 2 + 2 * i, u"CARD"[i]);
        }
        root[32] = 0x81;
        Put32(root, 32 + 20, 2);
        Put64(root, 32 + 24, (kClusters + 7) / 8);
        root[64] = 0x82;
        Put32(root, 64 + 4, fat::ExFATTableChecksum(table));
        Put32(root, 64 + 20, 3);
        Put64(root, 64 + 24, table.size());
        std::vector<uint8_t> docs = EntrySet(u"docs", 0x10, 5, kK * 512, true);
        std::vector<uint8_t> a = EntrySet(u"a.jpg", 0x20, 6, 3000, true);
        root.insert(root.end(), docs.begin(), docs.end());
        root.insert(root.end(), a.begin(), a.end());
        Write(Cluster(4), root);
        Write(Cluster(5), EntrySet(u"b.txt", 0x20, 8, 100, false));
        for (int i = 0; i < 3000; ++i) {
            fileA.push_back(static_cast<uint8_t>(i * 7 + 1));
        }
        Write(Cluster(6), fileA);
        fileB.assign(100, 'b');
        Write(Cluster(8), fileB);
    }
};

void Zero(ExFatDisk& d, uint64_t first, uint64_t count) { std::memset(d.Sector(first), 0, count * 512); }

struct Found {
    FoundPartitionList list;
    std::unique_ptr<CExFATSearchController> scanner;
};

// The combined scan with the exFAT scanner alone.
Found Scan(IStorageDev& dev) {
    Found f;
    f.scanner = std::make_unique<CExFATSearchController>();
    CIntelligentSearchController scan(dev);
    scan.AddController(f.scanner.get());
    EXPECT_TRUE(RunCombinedScan(scan, nullptr));
    f.scanner->GetSearchedPartitions(f.list);
    RateFoundPartitions(f.list);
    SortFoundPartitions(f.list);
    SelectFoundPartitions(f.list, dev.GetSectorCount());
    return f;
}

TEST(ExFATScanTest, SetChecksumOfADeletedSetIsTheOneItHadInUse) {
    const std::vector<uint8_t> live = EntrySet(u"photo.jpg", 0x20, 9, 1234, true);
    const std::vector<uint8_t> gone = EntrySet(u"photo.jpg", 0x20, 9, 1234, false);
    EXPECT_EQ(fat::ExFATEntrySetChecksum(live), SpecSetChecksum(live));
    EXPECT_EQ(fat::ExFATEntrySetChecksum(gone), SpecSetChecksum(live));
}

// Damaged boot regions: which ones still make a candidate.
TEST(ExFATScanTest, BootRegionValidationTable) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool rechecksum; // the damage is made before the checksum sector is written
        bool valid;
    };
    auto set8 = [](size_t o, uint8_t v) { return [o, v](std::vector<uint8_t>& r) { r[o] = v; }; };
    auto set32 = [](size_t o, uint32_t v) { return [o, v](std::vector<uint8_t>& r) { Put32(r, o, v); }; };
    const std::vector<Case> cases = {
        {"intact", [](std::vector<uint8_t>&) {}, true, true},
        {"volume flags and percent in use are outside the checksum",
         [](std::vector<uint8_t>& r) { r[106] = 2; r[112] = 50; }, false, true},
        {"wrong name", set8(10, 'X'), true, false},
        {"non-zero byte in the must-be-zero field", set8(40, 1), true, false},
        {"sector shift 8", set8(108, 8), true, false},
        {"sector shift 13", set8(108, 13), true, false},
        {"sector and cluster shift 26", set8(109, 17), true, false},
        {"no FAT", set8(110, 0), true, false},
        {"two FATs", set8(110, 2), true, false},
        {"version 1.1", set8(104, 1), true, false},
        {"FAT inside the boot regions", set32(80, 12), true, false},
        {"FAT running into the heap", set32(84, 200), true, false},
        {"FAT too short for the clusters", set32(84, 7), true, false},
        {"clusters that do not fit the volume", set32(92, 961), true, false},
        {"heap past the volume", set32(88, 5000), true, false},
        {"root cluster below the heap", set32(96, 1), true, false},
        {"root cluster past the clusters", set32(96, 962), true, false},
        {"no boot signature", set8(511, 0), true, false},
        {"extended boot sector without its signature", set8(3 * 512 + 511, 0), true, false},
        {"a byte of an extended sector changed", set8(5 * 512 + 7, 1), false, false},
        {"checksum sector with one wrong word", set8(11 * 512 + 100, 0x5A), false, false},
    };
    for (const Case& c : cases) {
        ExFatDisk disk;
        std::vector<uint8_t> region(disk.Sector(ExFatDisk::kStart), disk.Sector(ExFatDisk::kStart) + 12 * 512);
        c.damage(region);
        if (c.rechecksum) {
            const uint32_t sum = fat::ExFATBootChecksum(region.data(), 11 * 512);
            for (size_t o = 11 * 512; o < 12 * 512; o += 4) {
                Put32(region, o, sum);
            }
        }
        EXPECT_EQ(fat::ExFATBootRegionValid(region), c.valid) << c.what;
        auto candidate = fat::ExFATCandidateFromBootSector(ExFatDisk::kStart, std::span(region).first(512), true, 16384);
        if (c.valid) {
            ASSERT_NE(candidate, nullptr) << c.what;
            EXPECT_EQ(candidate->PartitionStart(), ExFatDisk::kStart);
            EXPECT_EQ(candidate->sectorCount, ExFatDisk::kSectors);
            EXPECT_EQ(candidate->HeapStart(), ExFatDisk::kStart + ExFatDisk::kHeapOffset);
            EXPECT_EQ(candidate->sectorsPerCluster, ExFatDisk::kK);
        }
    }
}

TEST(ExFATScanTest, BootCandidatePlacement) {
    ExFatDisk disk;
    const std::span<const uint8_t> sector(disk.Sector(ExFatDisk::kStart), 512);
    // Read as the backup region, the volume starts 12 sectors earlier; none before sector 12.
    auto backup = fat::ExFATCandidateFromBootSector(100, sector, false, 16384);
    ASSERT_NE(backup, nullptr);
    EXPECT_EQ(backup->PartitionStart(), 88u);
    EXPECT_EQ(fat::ExFATCandidateFromBootSector(11, sector, false, 16384), nullptr);
    // A heap past the device: none; a volume running past the device end is cut there.
    EXPECT_EQ(fat::ExFATCandidateFromBootSector(16384 - 200, sector, true, 16384), nullptr);
    auto cut = fat::ExFATCandidateFromBootSector(16384 - 1000, sector, true, 16384);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->sectorCount, 1000u);
    // 4 KiB sectors: the device counts eight 512-byte sectors for each.
    std::vector<uint8_t> big(sector.begin(), sector.end());
    big[108] = 12;
    big[109] = 0;
    Put64(big, 72, 512);
    Put32(big, 80, 24);
    Put32(big, 84, 1);
    Put32(big, 88, 32);
    Put32(big, 92, 400);
    auto c4k = fat::ExFATCandidateFromBootSector(960, big, false, 16384);
    ASSERT_NE(c4k, nullptr);
    EXPECT_EQ(c4k->PartitionStart(), 960u - 96u);
    EXPECT_EQ(c4k->sectorCount, 4096u);
    EXPECT_EQ(c4k->HeapStart(), 960u - 96u + 256u);
}

TEST(ExFATScanTest, PartitionStartGuessedFromFATAndHeap) {
    struct Case {
        uint64_t heap;
        std::optional<uint64_t> fat;
        uint64_t start;
    };
    const std::vector<Case> cases = {
        {256, 128, 0},          // a small volume formatted with 64 KiB units at sector 0
        {2304, 2176, 2048},     // the same at 1 MiB
        {4096, 2048, 0},        // 1 MiB units at sector 0
        {6144, 4096, 2048},     // 1 MiB units at 1 MiB
        {2304, std::nullopt, 2048}, // no FAT: the most aligned start with room for a FAT
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fat::GuessExFATPartitionStart(c.heap, c.fat, 8), c.start) << c.heap;
    }
}

// What the scan finds of the volume after each kind of damage.
TEST(ExFATScanTest, FoundVolumesAfterDamage) {
    struct Case {
        const char* what;
        std::function<void(ExFatDisk&)> damage;
        bool found;
        uint64_t start;
        uint64_t score;
        uint32_t flags;
    };
    using namespace fat;
    auto zero = [](uint64_t first, uint64_t count) {
        return [first, count](ExFatDisk& d) { Zero(d, first, count); };
    };
    const uint64_t p = ExFatDisk::kStart;
    const std::vector<Case> cases = {
        {"intact", [](ExFatDisk&) {}, true, p, 100,
         kExFlagMainBoot | kExFlagBackupBoot | kExFlagFATSeen | kExFlagRootSeen},
        {"main region zeroed", zero(p, 12), true, p, 96, kExFlagBackupBoot | kExFlagFATSeen | kExFlagRootSeen},
        {"main region checksum broken", [p](ExFatDisk& d) { d.Sector(p + 3)[17] ^= 1; }, true, p, 96,
         kExFlagBackupBoot | kExFlagFATSeen | kExFlagRootSeen},
        {"both regions zeroed", zero(p, 24), true, p, 65, kExFlagDerived | kExFlagFATSeen | kExFlagRootSeen},
        {"boot regions and FAT zeroed", [p](ExFatDisk& d) { Zero(d, p, 24); Zero(d, p + 128, 1); }, true, p, 61,
         kExFlagDerived | kExFlagRootSeen},
        {"boot regions and up-case table zeroed", [p](ExFatDisk& d) { Zero(d, p, 24); Zero(d, d.Cluster(3), 1); },
         false, 0, 0, 0},
        {"a boot region alone", [p](ExFatDisk& d) { Zero(d, p + 12, 12); Zero(d, p + 128, 1); Zero(d, d.Cluster(4), 4); Zero(d, d.Cluster(5), 4); },
         false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ExFatDisk disk;
        c.damage(disk);
        CMemoryDev dev(disk.bytes);
        Found f = Scan(dev);
        if (!c.found) {
            EXPECT_TRUE(f.list.empty()) << c.what << ": " << f.list.size() << " found, first at "
                                        << (f.list.empty() ? 0 : f.list[0]->reportedFirstSector);
            continue;
        }
        ASSERT_EQ(f.list.size(), 1u) << c.what;
        auto* x = dynamic_cast<CExFATSearchedPartitionInfo*>(f.list[0].get());
        ASSERT_NE(x, nullptr) << c.what;
        EXPECT_EQ(x->fileSystemKind, FileSystemKind::exFAT);
        EXPECT_EQ(x->reportedFirstSector, c.start) << c.what;
        EXPECT_EQ(x->sectorCount, ExFatDisk::kSectors) << c.what;
        EXPECT_EQ(x->score, c.score) << c.what;
        EXPECT_EQ(x->flags, c.flags) << c.what;
        EXPECT_EQ(x->indexMatches, 2u) << c.what; // the root and "docs"
        EXPECT_EQ(x->selected, 1) << c.what;
        EXPECT_EQ(fattest::Utf8(x->label), "CARD") << c.what;

        // Opened: the live file and the deleted one inside the live folder, with their bytes.
        CNullDIRBuildCallback callback;
        TreeHandle tree(f.scanner->BuildDirectoryTree(*x, dev, 1, callback));
        ASSERT_NE(tree, nullptr) << c.what;
        EXPECT_EQ(fattest::Utf8(std::u16string(tree->GetFoundFile()->GetName())), "2 exFAT");
        EXPECT_EQ(static_cast<CFileSystemNode*>(tree.get())->GetFileSystemKind(), FileSystemKind::exFAT);
        const auto files = fattest::ListTree(tree.get());
        ASSERT_EQ(files.count("a.jpg"), 1u) << c.what;
        ASSERT_EQ(files.count("docs/b.txt"), 1u) << c.what;
        EXPECT_EQ(files.find("a.jpg")->second->GetFoundFile()->GetFileState() & 1, 0u);
        EXPECT_EQ(files.find("docs/b.txt")->second->GetFoundFile()->GetFileState() & 1, 1u);
        EXPECT_EQ(fattest::ReadFoundFile(dev, files.find("a.jpg")->second), disk.fileA) << c.what;
        EXPECT_EQ(fattest::ReadFoundFile(dev, files.find("docs/b.txt")->second), disk.fileB) << c.what;
    }
}

// The backup region read as a main region names a volume 12 sectors later: it is not listed.
TEST(ExFATScanTest, BackupRegionIsNotASecondVolume) {
    ExFatDisk disk;
    CMemoryDev dev(disk.bytes);
    Found f = Scan(dev);
    ASSERT_EQ(f.list.size(), 1u);
    EXPECT_EQ(f.list[0]->reportedFirstSector, ExFatDisk::kStart);
}

// A root directory whose chain loops, and a folder naming the root's cluster: the opening ends.
TEST(ExFATScanTest, LoopingChainsEndTheWalk) {
    ExFatDisk disk;
    std::vector<uint8_t> fat(4, 0);
    Put32(fat, 0, 4); // root cluster 4 points at itself
    disk.Write(ExFatDisk::kStart + ExFatDisk::kFatOffset, fat, 16);
    disk.Write(disk.Cluster(4) + 1, EntrySet(u"again", 0x10, 4, 4 * 512, true));
    CMemoryDev dev(disk.bytes);
    Found f = Scan(dev);
    ASSERT_EQ(f.list.size(), 1u);
    CNullDIRBuildCallback callback;
    const auto t0 = std::chrono::steady_clock::now();
    TreeHandle tree(f.scanner->BuildDirectoryTree(*f.list[0], dev, 0, callback));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(fattest::ListTree(tree.get()).count("a.jpg"), 1u);
}

// A device whose sectors all look like evidence: boot regions, root directories, entry sets,
// FAT and up-case starts. The scan stays within its limits and ends.
class CraftedDev : public IStorageDev {
public:
    explicit CraftedDev(uint64_t sectors) : sectors_(sectors) {
        ExFatDisk disk;
        boot_.assign(disk.Sector(ExFatDisk::kStart), disk.Sector(ExFatDisk::kStart) + 12 * 512);
        root_.assign(disk.Sector(disk.Cluster(4)), disk.Sector(disk.Cluster(4)) + 512);
        sets_.assign(512, 0);
        for (size_t o = 0; o + 96 <= 512; o += 96) {
            const auto s = EntrySet(u"dir", 0x10, static_cast<uint32_t>(2 + o), 2048, true);
            std::memcpy(sets_.data() + o, s.data(), s.size());
        }
        markers_.assign(512, 0);
    }
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        if (first >= sectors_ || count > sectors_ - first) {
            return false;
        }
        auto* out = static_cast<uint8_t*>(buffer);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t s = first + i;
            uint8_t* o = out + i * 512;
            switch (s % 64) {
            case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11:
                std::memcpy(o, boot_.data() + (s % 64) * 512, 512);
                break;
            case 20:
                std::memcpy(o, root_.data(), 512);
                break;
            case 21:
                std::memset(o, 0xFF, 512);
                o[0] = 0xF8;
                break;
            case 22:
                for (int c = 0; c < 256; ++c) {
                    o[2 * c] = static_cast<uint8_t>(c);
                    o[2 * c + 1] = 0;
                }
                break;
            default:
                std::memcpy(o, sets_.data(), 512);
                break;
            }
        }
        return true;
    }
    uint64_t GetSectorCount() override { return sectors_; }
    int GetDeviceType() override { return kDevPhysicalDisk; }

private:
    uint64_t sectors_;
    std::vector<uint8_t> boot_, root_, sets_, markers_;
};

TEST(ExFATScanTest, HostileDeviceStaysWithinLimits) {
    CraftedDev dev(256ull * 2048); // 256 MiB
    const auto t0 = std::chrono::steady_clock::now();
    CExFATSearchController scanner;
    CIntelligentSearchController scan(dev);
    scan.AddController(&scanner);
    ASSERT_TRUE(RunCombinedScan(scan, nullptr));
    // 8192 boot regions, each read as a main and a backup region; 2.3 million folder sets.
    EXPECT_EQ(scanner.Candidates().size(), fat::kMaxExFATCandidates);
    EXPECT_LE(scanner.DirStartCount(), fat::kMaxExFATDirStarts);
    EXPECT_EQ(scanner.FolderRefCount(), fat::kMaxExFATFolderRefs);
    EXPECT_LE(scanner.RootRecordCount(), fat::kMaxExFATRootRecords);
    EXPECT_LE(scanner.BootChecks(), fat::kMaxExFATBootChecks);
    FoundPartitionList list;
    scanner.GetSearchedPartitions(list);
    EXPECT_LE(scanner.DerivationReads(), fat::kMaxExFATDerivationReads);
    EXPECT_LE(list.size(), fat::kMaxExFATCandidates);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, 120.0);
    std::printf("hostile 256 MiB: %.1f s, %zu found\n", seconds, list.size());
}

} // namespace
