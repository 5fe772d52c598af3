// The found-partition rebuild: folders read from their directory-sector records, orphans under
// "LOST DIR", lost directory sectors, pairing of deleted folders with lost ones, the carved
// folder hook and the file-name filter.

#include "FATImageBuilder.h"
#include "FATTestSupport.h"

#include "fat/FATDirectoryBuild.h"
#include "scan/IDIRBuildCallback.h"

#include <gtest/gtest.h>

namespace {

using namespace fattest;

// A FAT32-shaped area: 1 reserved sector, two 1-sector FATs (too short to load, so no table),
// data from sector 3, 1 sector per cluster, root at cluster 2.
struct Fat32Area {
    std::vector<uint8_t> bytes;
    explicit Fat32Area(uint32_t clusters) : bytes((3 + size_t{clusters}) * 512, 0) {}
    size_t Cluster(uint32_t c) const { return (3 + size_t{c} - 2) * 512; }
    void Entries(uint32_t c, size_t index, const std::vector<uint8_t>& e) {
        std::memcpy(&bytes[Cluster(c) + index * 32], e.data(), e.size());
    }
    void Dots(uint32_t c, uint32_t parent) {
        Entries(c, 0, ShortEntry(".", 0x10, c, 0));
        Entries(c, 1, ShortEntry("..", 0x10, parent, 0));
    }
};

TEST(FATCandidate, FoldersFromRecordsOrphansLostSectorsAndPairing) {
    const uint32_t far = 0x10005;
    Fat32Area a(far + 4);
    a.Entries(2, 0, ShortEntry("LIVE       ", 0x10, 3, 0));
    a.Entries(2, 1, ShortEntry("\xE5" "OLD       ", 0x10, far & 0xFFFF, 0)); // high word cleared on delete
    a.Entries(2, 2, ShortEntry("ROOTFILEBIN", 0x20, 9, 100));
    a.Entries(2, 3, ShortEntry("NOTE    TXT", 0x20, 11, 10));
    a.Dots(3, 0);
    a.Entries(3, 2, ShortEntry("\xE5" "ONE    TXT", 0x20, 8, 10));
    a.Entries(3, 3, ShortEntry("KEPT    JPG", 0x20, 10, 10));
    a.Dots(far, 0);
    a.Entries(far, 2, ShortEntry("\xE5" "NSIDE  TXT", 0x20, far + 1, 10));
    a.Dots(20, 777); // a folder whose parent nobody knows
    a.Entries(20, 2, ShortEntry("ORPHAN  TXT", 0x20, 21, 10));
    a.Entries(7, 0, ShortEntry("\xE5" "OST    TXT", 0x20, 12, 10)); // continuation sector, no dots
    CMemoryDev dev(a.bytes, kDevVolume);

    fat::FATPartitionInfo info;
    info.start = 0;
    info.length = a.bytes.size() / 512;
    info.kind = FileSystemKind::FAT32;
    info.flags = fat::kFlagBootFAT32;
    info.sectorsPerCluster = 1;
    info.reservedSectors = 1;
    info.sectorsPerFAT = 1;
    info.rootCluster = 2;
    auto sectorOf = [](uint32_t c) { return uint64_t{3} + c - 2; };
    std::vector<fat::DirSectorRecord> records = {
        {sectorOf(far), far, 0},
        {sectorOf(3), 3, 0},
        {sectorOf(20), 20, 777},
        {sectorOf(7), fat::kNoCluster, fat::kNoCluster},
        {1, 5, 0}, // before the data area: ignored
    };
    std::vector<bool> seenUse;
    uint64_t seenClusters = 0;
    CNullDIRBuildCallback progress;
    fat::RawFolderMaker raw = [&](uint64_t dataStart, uint32_t spc, uint64_t clusters, const std::vector<bool>& use,
                                  IDIRBuildCallback* given) {
        EXPECT_EQ(given, &progress); // the build's own callback: its progress and folder names
        EXPECT_EQ(dataStart, 3u);
        EXPECT_EQ(spc, 1u);
        seenUse = use;
        seenClusters = clusters;
        return TreeHandle();
    };
    fat::FileNameFilter noJpg = [](const std::u16string& name) { return name.find(u".JPG") == std::u16string::npos; };
    const VolumeTree owner = fat::BuildFromCandidate(&progress, records, info, dev, 2, noJpg, raw);
    CFileSystemNode* root = owner.get();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::u16string(root->GetFoundFile()->GetName()), u"3 FAT32");
    const auto tree = ListTree(root);
    auto has = [&](const std::string& p) { return tree.count(p) == 1; };
    EXPECT_TRUE(has("ROOTFILE.BIN")); // live files are listed on this path
    EXPECT_TRUE(has("LIVE/#ONE.TXT"));
    EXPECT_FALSE(has("LIVE/KEPT.JPG")); // filtered by type
    EXPECT_TRUE(has("LOST DIR"));
    // The deleted folder took over the lost folder that holds its content.
    ASSERT_TRUE(has("#OLD/#NSIDE.TXT"));
    EXPECT_EQ(fat::FATProps(tree.find("#OLD")->second)->GetFirstCluster(), far);
    // An orphan folder goes under "LOST DIR" as "DIR%d".
    bool orphanUnderLost = false;
    bool lostSector = false;
    for (const auto& [path, node] : tree) {
        orphanUnderLost = orphanUnderLost || (path.rfind("LOST DIR/DIR", 0) == 0 && path.find("/ORPHAN.TXT") != std::string::npos);
        lostSector = lostSector || (path.rfind("LOST DIR/DIR", 0) == 0 && path.find("/#OST.TXT") != std::string::npos);
    }
    EXPECT_TRUE(orphanUnderLost);
    EXPECT_TRUE(lostSector);
    const CFileNode* lostDir = tree.find("LOST DIR")->second;
    EXPECT_EQ(lostDir->GetFoundFile()->GetFileState(), 0x09);
    EXPECT_EQ(lostDir->GetFirstChild()->GetFoundFile()->GetFileState(), 0x29);
    // Live files marked their clusters for the carved-file merge.
    EXPECT_EQ(seenClusters, uint64_t{far + 4});
    ASSERT_GT(seenUse.size(), 9u);
    EXPECT_TRUE(seenUse[9 - 2]);   // ROOTFILE.BIN at cluster 9
    EXPECT_FALSE(seenUse[8 - 2]);  // deleted file: not marked
}

TEST(FATCandidate, LostDirExistsEvenWhenEmptyAndCancelDropsTree) {
    Fat32Area a(40);
    CMemoryDev dev(a.bytes, kDevVolume);
    fat::FATPartitionInfo info;
    info.length = a.bytes.size() / 512;
    info.kind = FileSystemKind::FAT16;
    info.sectorsPerCluster = 1;
    info.reservedSectors = 1;
    info.sectorsPerFAT = 1;
    info.rootDirSectors = 0;
    // Without a progress callback the post-pass does not run, and the empty "LOST DIR" stays;
    // with one, the post-pass removes it like any deleted folder without children.
    const VolumeTree owner = fat::BuildFromCandidate(nullptr, {}, info, dev, 0, {}, {});
    CFileSystemNode* root = owner.get();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(ListTree(root).count("LOST DIR"), 1u);
    CNullDIRBuildCallback progress;
    TreeHandle withPostPass(fat::BuildFromCandidate(&progress, {}, info, dev, 0, {}, {}));
    ASSERT_NE(withPostPass, nullptr);
    EXPECT_EQ(ListTree(withPostPass.get()).count("LOST DIR"), 0u);

    class Cancel : public CNullDIRBuildCallback {
    public:
        int IsCancelled() override { return -1; }
        int Step(uint64_t) override { return -1; }
    } cancel;
    EXPECT_EQ(fat::BuildFromCandidate(&cancel, {{3, 2, 0}}, info, dev, 0, {}, {}), nullptr);
}

} // namespace
