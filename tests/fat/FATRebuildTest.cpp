// Cluster extents of FAT files and the boot-sector rebuild of crafted volumes: what is listed,
// the FAT-copy settings, and malformed input (loops, self references, clusters beyond the
// volume, absurd geometry).

#include "FATImageBuilder.h"
#include "FATTestSupport.h"

#include "base/ScanOptions.h"
#include "fat/CFATTable.h"
#include "fat/CFATVolumeReader.h"
#include "fat/FATDirectoryBuild.h"
#include "scan/IDIRBuildCallback.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace fattest;

class MapTable : public fat::IFATTable {
public:
    std::map<uint32_t, uint32_t> next;
    uint32_t GetNextCluster(uint32_t c) const override {
        auto it = next.find(c);
        return it == next.end() ? 0 : it->second;
    }
};

std::vector<std::pair<int64_t, uint64_t>> Runs(const CFATDataRunList* list) {
    std::vector<std::pair<int64_t, uint64_t>> out;
    if (list != nullptr) {
        for (size_t i = 0; i < list->GetCount(); ++i) {
            out.emplace_back(list->At(i).start, list->At(i).length);
        }
    }
    return out;
}

using RunVec = std::vector<std::pair<int64_t, uint64_t>>;

TEST(FATExtents, DeletedFilesTakeFollowingFreeClusters) {
    // Clusters 100.. of 4 KiB; the deleted file of 10000 bytes needs three clusters.
    struct Case {
        const char* what;
        std::map<uint32_t, uint32_t> next;
        RunVec runs;
    };
    const Case cases[] = {
        {"all free: contiguous", {}, {{98, 3}}},
        {"a FAT16 live chain's all-ones end is passed over", {{101, 0xFFFFFFFF}}, {{98, 1}, {100, 2}}},
        {"a FAT32 end mark is used too", {{101, 0x0FFFFFFF}}, {{98, 1}, {100, 2}}},
        {"a live chain through the guess is passed over",
         {{101, 102}, {102, 103}, {103, 0x0FFFFFF8}},
         {{98, 1}, {102, 2}}},
        {"a bad cluster is passed over", {{102, 0x0FFFFFF7}}, {{98, 2}, {101, 1}}},
        // The first cluster belongs to a live file again: the clusters were reused, the guess
        // stays contiguous and passes over only all-ones ends.
        {"first cluster reused", {{100, 101}, {101, 102}, {102, 0x0FFFFFF8}}, {{98, 3}}},
        {"first cluster reused, all-ones end", {{100, 101}, {101, 0xFFFFFFFF}}, {{98, 1}, {100, 2}}},
    };
    fat::FATExtentContext ctx;
    ctx.sectorsPerCluster = 8;
    ctx.partitionLength = 100000;
    ctx.dataClusters = 12000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapTable t;
        t.next = c.next;
        ctx.fat = &t;
        EXPECT_EQ(Runs(fat::BuildFATExtents(ctx, 100, 10000, true).get()), c.runs);
    }
    // Used clusters up to the end of the data area: the guess ends there.
    MapTable full;
    for (uint32_t k = 101; k < 12002; ++k) {
        full.next[k] = k + 1;
    }
    ctx.fat = &full;
    EXPECT_EQ(Runs(fat::BuildFATExtents(ctx, 100, 10000, true).get()), (RunVec{{98, 1}}));
    ctx.fat = nullptr;
    EXPECT_EQ(fat::BuildFATExtents(ctx, 100, 0, true), nullptr);
    EXPECT_EQ(fat::BuildFATExtents(ctx, 0, 5000, true), nullptr);
    // The guess stops at the end of the data area instead of reading past the volume.
    EXPECT_EQ(Runs(fat::BuildFATExtents(ctx, 12000, 1000000, true).get()), (RunVec{{11998, 2}}));
    EXPECT_EQ(fat::BuildFATExtents(ctx, 0x0FFFFFF0, 1000, true), nullptr);
}

TEST(FATExtents, LiveFilesFollowTheChainAndSizeTheLastRun) {
    MapTable t;
    t.next = {{5, 6}, {6, 9}, {9, 0xFFFFFFFF}};
    fat::FATExtentContext ctx;
    ctx.fat = &t;
    ctx.sectorsPerCluster = 1;
    ctx.partitionLength = 1000;
    ctx.dataClusters = 900;
    std::vector<bool> use(903, false);
    ctx.clusterUse = &use;
    EXPECT_EQ(Runs(fat::BuildFATExtents(ctx, 5, 4 * 512, false).get()), (RunVec{{3, 2}, {7, 2}}));
    EXPECT_TRUE(use[3] && use[4] && use[7] && use[8]);
    EXPECT_FALSE(use[5] || use[6]);
    // A chain jumping beyond the partition: no extents.
    t.next = {{5, 5000}};
    EXPECT_EQ(fat::BuildFATExtents(ctx, 5, 4 * 512, false), nullptr);
    // A chain that breaks early is completed contiguously.
    t.next = {{5, 0}};
    EXPECT_EQ(Runs(fat::BuildFATExtents(ctx, 5, 3 * 512, false).get()), (RunVec{{3, 3}}));
    // A loop in an unchecked table ends once the size is gathered or the hop limit is hit.
    t.next = {{5, 6}, {6, 5}};
    EXPECT_EQ(Runs(fat::BuildFATExtents(ctx, 5, 3 * 512, false).get()), (RunVec{{3, 2}, {3, 2}}));
    EXPECT_EQ(fat::BuildFATExtents(ctx, 5, 0xFFFFFFFF, false), nullptr);
    // Empty file without a cluster.
    EXPECT_EQ(fat::BuildFATExtents(ctx, 0, 0, false), nullptr);
}

// Builds the deleted-files tree of a crafted volume.
struct Built {
    TreeHandle root;
    std::multimap<std::string, CFileNode*> tree;
};

Built Build(FatImage& img, FileSystemKind kind, IDIRBuildCallback* progress = nullptr,
            const ScanOptions& options = {}) {
    CMemoryDev dev = img.Device();
    Built b;
    b.root = fat::BuildDeletedFATTree(progress, dev, 0, kind, options);
    CFileNode* root = b.root.get();
    if (root != nullptr) {
        b.tree = ListTree(root);
    }
    return b;
}

CFileNode* Find(const Built& b, const std::string& path) {
    auto it = b.tree.find(path);
    return it == b.tree.end() ? nullptr : it->second;
}

// Root: a live folder "LIVE" (cluster 10) holding a deleted file with a long name, a deleted
// folder "OLD" (cluster 20) holding a live and a deleted file, a live file, a deleted 8.3 file.
FatImage SampleVolume(FileSystemKind kind) {
    FatImage img(kind, kind == FileSystemKind::FAT12 ? 2 : 16, 200);
    img.RootEntries(0, ShortEntry("SAMPLE     ", 0x08, 0, 0));
    img.RootEntries(1, ShortEntry("LIVE       ", 0x10, 10, 0));
    img.RootEntries(2, ShortEntry("\xE5LD        ", 0x10, 20, 0));
    img.RootEntries(3, ShortEntry("KEEP    TXT", 0x20, 30, 100));
    img.RootEntries(4, ShortEntry("\xE5ONE    BIN", 0x20, 40, 1500));
    img.Chain({10});
    img.Chain({30});
    img.DotEntries(10, 0);
    img.ClusterEntries(10, 2, Cat(LongNameEntries(u"Deleted report.docx", true), ShortEntry("\xE5" "ELETE~1DOC", 0x20, 50, 700)));
    img.DotEntries(20, 0);
    img.ClusterEntries(20, 2, ShortEntry("INNER   TXT", 0x20, 60, 10));
    img.ClusterEntries(20, 3, ShortEntry("\xE5NNER2  TXT", 0x20, 61, 10));
    for (uint32_t c = 40; c < 43; ++c) {
        img.Fill(c, static_cast<uint8_t>(c));
    }
    img.Fill(50, 0x50);
    img.Fill(51, 0x50);
    return img;
}

TEST(FATRebuild, ListsDeletedEntriesAndFoldersLeadingToThem) {
    for (FileSystemKind kind : {FileSystemKind::FAT12, FileSystemKind::FAT16}) {
        SCOPED_TRACE(FileSystemKindName(kind));
        FatImage img = SampleVolume(kind);
        CMemoryDev dev = img.Device();
        Built b = Build(img, kind);
        ASSERT_NE(b.root, nullptr);
        auto* root = static_cast<CFileSystemNode*>(b.root.get());
        EXPECT_EQ(std::u16string(root->GetFoundFile()->GetName()),
                  kind == FileSystemKind::FAT12 ? u"1 FAT12" : u"1 FAT16");
        EXPECT_EQ(root->GetLabel(), u"SAMPLE");
        EXPECT_EQ(root->GetFileSystemKind(), kind);
        uint64_t first = 0;
        uint32_t spc = 0;
        ASSERT_TRUE(root->GetVolumeInfo(first, spc));
        EXPECT_EQ(first, img.DataStartSector());
        EXPECT_EQ(spc, 1u);

        EXPECT_EQ(Find(b, "KEEP.TXT"), nullptr); // live file
        ASSERT_NE(Find(b, "LIVE"), nullptr);
        EXPECT_EQ(Find(b, "LIVE")->GetFoundFile()->GetFileState(), 0);
        CFileNode* report = Find(b, "LIVE/Deleted report.docx");
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->GetFoundFile()->GetFileSize(), 700u);
        EXPECT_EQ(ReadFoundFile(dev, report), std::vector<uint8_t>(700, 0x50));
        CFileNode* one = Find(b, "#ONE.BIN");
        ASSERT_NE(one, nullptr);
        std::vector<uint8_t> want(1500);
        for (size_t i = 0; i < want.size(); ++i) {
            want[i] = static_cast<uint8_t>(40 + i / 512);
        }
        EXPECT_EQ(ReadFoundFile(dev, one), want);
        // Everything inside a deleted folder counts as deleted, live entries included.
        ASSERT_NE(Find(b, "#LD/INNER.TXT"), nullptr);
        EXPECT_EQ(Find(b, "#LD/INNER.TXT")->GetFoundFile()->GetFileState(), FileStateDeleted);
        EXPECT_NE(Find(b, "#LD/#NNER2.TXT"), nullptr);
    }
}

TEST(FATRebuild, UseFirstAndSecondFATSettingsChooseTheCopy) {
    // A deleted 3-cluster file at 40 where cluster 41 ends a live chain in the second copy
    // only; the first copy is broken by a loop.
    FatImage img = SampleVolume(FileSystemKind::FAT16);
    img.SetFat(1, 41, 0xFFFF);
    img.SetFat(1, 70, 41);
    img.SetFat(0, 80, 81);
    img.SetFat(0, 81, 80);
    struct Case {
        int useFirst, useSecond;
        RunVec runs;
    } cases[] = {
        {1, 1, {{38, 1}, {40, 2}}}, // first copy invalid: second used, cluster 41 skipped
        {0, 1, {{38, 1}, {40, 2}}},
        {1, 0, {{38, 3}}},          // no usable copy: plain contiguous guess
        {0, 0, {{38, 3}}},
    };
    for (const Case& c : cases) {
        ScanOptions options;
        options.UseFirstFAT = c.useFirst;
        options.UseSecondFAT = c.useSecond;
        const uint32_t flags = fat::DeletedRecoveryFATFlags(FileSystemKind::FAT16, options);
        EXPECT_EQ((flags & 0xC0) != 0, c.useFirst != 0);
        EXPECT_EQ((flags & 0x300) != 0, c.useSecond != 0);
        EXPECT_EQ(flags & 0x0F, 3u);
        Built b = Build(img, FileSystemKind::FAT16, nullptr, options);
        ASSERT_NE(b.root, nullptr);
        CFileNode* one = Find(b, "#ONE.BIN");
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(Runs(fat::FATProps(one)->GetExtents()), c.runs) << c.useFirst << c.useSecond;
    }
    EXPECT_EQ(fat::DeletedRecoveryFATFlags(FileSystemKind::FAT32, ScanOptions{}), 12u | 0xC0u | 0x300u);
}

TEST(FATRebuild, MalformedDirectoriesEndWithoutLoopsOrCycles) {
    FatImage img(FileSystemKind::FAT12, 2, 200); // FAT12: its table is not checked for loops
    img.RootEntries(0, ShortEntry("LOOPDIR    ", 0x10, 10, 0));
    img.RootEntries(1, ShortEntry("\xE5" "D1        ", 0x10, 20, 0, 0x4E21));
    img.RootEntries(2, ShortEntry("FAR        ", 0x10, 0xF00, 0));   // beyond the volume
    img.RootEntries(3, ShortEntry("\xE5" "FAR    BIN", 0x20, 0xF00, 999));
    img.RootEntries(4, ShortEntry("EDGE       ", 0x10, 195, 0));     // inside the length, past the data area
    img.RootEntries(5, ShortEntry("OUT        ", 0x10, 30, 0));      // chain 30 -> beyond the FAT
    img.SetFat(-1, 30, 0xF00);
    img.DotEntries(30, 0);
    img.ClusterEntries(30, 2, ShortEntry("\xE5" "UT     TXT", 0x20, 31, 10));
    // LOOPDIR: chain 10 -> 11 -> 10; it names itself and its parent.
    img.SetFat(-1, 10, 11);
    img.SetFat(-1, 11, 10);
    img.DotEntries(10, 0);
    img.ClusterEntries(10, 2, ShortEntry("\xE5" "SELF      ", 0x10, 10, 0));
    img.ClusterEntries(11, 0, ShortEntry("\xE5" "ILE    TXT", 0x20, 100, 10));
    // D1 (deleted, older) holds D2, which names D1's cluster with a newer date.
    img.DotEntries(20, 0);
    img.ClusterEntries(20, 2, ShortEntry("\xE5" "D2        ", 0x10, 21, 0, 0x4E21));
    img.DotEntries(21, 20);
    img.ClusterEntries(21, 2, ShortEntry("\xE5" "D1AGAIN   ", 0x10, 20, 0, 0x5021));
    img.ClusterEntries(21, 3, ShortEntry("\xE5" "EAF    TXT", 0x20, 120, 10));
    Built b = Build(img, FileSystemKind::FAT12);
    ASSERT_NE(b.root, nullptr);
    EXPECT_NE(Find(b, "LOOPDIR/#ILE.TXT"), nullptr);
    EXPECT_EQ(Find(b, "LOOPDIR/#SELF"), nullptr);
    EXPECT_NE(Find(b, "#D1/#D2/#EAF.TXT"), nullptr);
    EXPECT_EQ(Find(b, "#D1/#D2/#D1AGAIN"), nullptr);
    EXPECT_NE(Find(b, "OUT/#UT.TXT"), nullptr);
    EXPECT_EQ(Find(b, "FAR"), nullptr);
    EXPECT_EQ(Find(b, "#FAR.BIN"), nullptr);
    // The tree is finite and every node's parent link agrees with the walk.
    size_t nodes = 0;
    WalkDepthFirst(b.root.get(), [&](CFileNode* n) {
        ++nodes;
        for (CFileNode* c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            EXPECT_EQ(c->GetParent(), n);
        }
        return nodes < 1000;
    });
    EXPECT_LT(nodes, 20u);
}

TEST(FATRebuild, RejectedOrAbsurdBootSectorsGiveNoTreeOrABoundedOne) {
    struct Case {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
        bool tree;
    } cases[] = {
        {"zero sectors per cluster", 13, {0}, false},
        {"one FAT", 16, {1}, false},
        {"reserved sectors past the device", 14, {0xFF, 0xFF}, false},
        {"total sectors below the FATs", 19, {10, 0}, false},
        {"huge total sectors", 19, {0, 0}, true}, // 32-bit total then 0xFFFFFFFF below
        {"128 sectors per cluster", 13, {128}, true},
        {"2048 root entries", 17, {0x00, 0x08}, true},
    };
    for (const Case& c : cases) {
        FatImage img = SampleVolume(FileSystemKind::FAT16);
        img.Write(c.offset, c.bytes);
        if (std::string(c.what) == "huge total sectors") {
            Put32(img.Bytes(), 32, 0xFFFFFFFF);
        }
        Built b = Build(img, FileSystemKind::FAT16);
        EXPECT_EQ(b.root != nullptr, c.tree) << c.what;
    }
}

TEST(FATRebuild, LongNameStraddlingA64KiBRunIsJoined) {
    FatImage img(FileSystemKind::FAT16, 16, 300);
    img.RootEntries(0, ShortEntry("BIGDIR     ", 0x10, 10, 0));
    std::vector<uint32_t> chain;
    for (uint32_t c = 10; c < 140; ++c) {
        chain.push_back(c);
    }
    img.Chain(chain); // 130 clusters: runs of 128 and 2 clusters
    img.DotEntries(10, 0);
    // Three long-name pieces and the short entry: two pieces end cluster 137 (the end of the
    // first 64 KiB run), the rest opens cluster 138.
    const auto entries = Cat(LongNameEntries(u"A name spread over two runs.txt", true),
                             ShortEntry("\xE5" "NAMESP~1TXT", 0x20, 200, 10));
    ASSERT_EQ(entries.size(), 4u * 32);
    img.Write(img.ClusterOffset(137) + 14 * 32, entries);
    Built b = Build(img, FileSystemKind::FAT16);
    ASSERT_NE(b.root, nullptr);
    EXPECT_NE(Find(b, "BIGDIR/A name spread over two runs.txt"), nullptr);
}

class CancelAfter : public IDIRBuildCallback {
public:
    explicit CancelAfter(int calls) : left_(calls) {}
    int BeginPhase(const std::u16string&, uint64_t) override { return Tick(); }
    int Step(uint64_t) override { return Tick(); }
    int SetPosition(uint64_t) override { return Tick(); }
    int ResetProgress() override { return Tick(); }
    int IsCancelled() override { return Tick(); }

private:
    int Tick() { return --left_ < 0 ? -1 : 0; }
    int left_;
};

TEST(FATRebuild, CancelledBuildReturnsNothing) {
    for (int calls : {0, 3, 6}) {
        FatImage img = SampleVolume(FileSystemKind::FAT16);
        CancelAfter cancel(calls);
        Built b = Build(img, FileSystemKind::FAT16, &cancel);
        EXPECT_EQ(b.root, nullptr) << calls;
    }
    FatImage img = SampleVolume(FileSystemKind::FAT16);
    CNullDIRBuildCallback never;
    EXPECT_NE(Build(img, FileSystemKind::FAT16, &never).root, nullptr);
}

} // namespace
