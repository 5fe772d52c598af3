// exFAT: mount checks on crafted boot regions, entry-set reading, the deleted-files tree and
// its extents, and malformed entry sets.

#include "FATImageBuilder.h"
#include "FATTestSupport.h"

#include "fat/CExFATTreeBuilder.h"
#include "fat/CExFATVolume.h"
#include "fat/FATDirectoryBuild.h"
#include "storage/CImageFileDev.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace fattest;

// A 256-sector exFAT volume with one sector per cluster (512-byte sectors unless told): FAT at
// sector 24, heap at 32, 200 clusters, root directory at clusters 2 and 5, allocation bitmap at
// 3, up-case table at 4.
class ExFatImage {
public:
    explicit ExFatImage(uint8_t sectorShift = 9) : ss_(size_t{1} << sectorShift), b_(256 * ss_, 0) {
        std::memcpy(&b_[3], "EXFAT   ", 8);
        Put32(b_, 72, 256);
        b_[76] = 0;
        Put32(b_, 80, 24);
        Put32(b_, 84, 8);
        Put32(b_, 88, 32);
        Put32(b_, 92, 200);
        Put32(b_, 96, 2);
        b_[104] = 0;
        b_[105] = 1;
        b_[108] = sectorShift;
        b_[109] = 0;
        b_[110] = 1;
        b_[510] = 0x55;
        b_[511] = 0xAA;
        SetFat(0, 0xFFFFFFF8);
        SetFat(1, 0xFFFFFFFF);
        SetFat(2, 5); // the root spans clusters 2 and 5
        SetFat(5, 0xFFFFFFFF);
        SetFat(3, 0xFFFFFFFF);
        SetFat(4, 0xFFFFFFFF);
        Root(0, Entry({0x81}, 3, 25));
        Root(1, Entry({0x82}, 4, 5836));
        std::vector<uint8_t> label(32, 0);
        label[0] = 0x83;
        label[1] = 4;
        const char16_t* text = u"TEST";
        for (int i = 0; i < 4; ++i) {
            Put16(label, 2 + 2 * i, text[i]);
        }
        Root(2, label);
        Checksum();
    }

    static std::vector<uint8_t> Entry(std::vector<uint8_t> head, uint32_t firstCluster, uint64_t length) {
        head.resize(32, 0);
        Put32(head, 20, firstCluster);
        Put32(head, 24, static_cast<uint32_t>(length));
        Put32(head, 28, static_cast<uint32_t>(length >> 32));
        return head;
    }

    // A File + Stream Extension + File Name entry set.
    static std::vector<uint8_t> Set(const std::u16string& name, uint16_t attrs, uint32_t firstCluster, uint64_t length,
                                    bool inUse, bool noFatChain, int nameLengthOverride = -1) {
        const size_t nameEntries = (name.size() + 14) / 15;
        const uint8_t use = inUse ? 0x80 : 0x00;
        std::vector<uint8_t> file(32, 0);
        file[0] = static_cast<uint8_t>(0x05 | use);
        file[1] = static_cast<uint8_t>(1 + nameEntries);
        Put16(file, 4, attrs);
        Put32(file, 8, 0x4E216000);
        Put32(file, 12, 0x4E216000);
        Put32(file, 16, 0x4E216000);
        std::vector<uint8_t> stream = Entry({static_cast<uint8_t>(0x40 | use), static_cast<uint8_t>(noFatChain ? 3 : 1)},
                                            firstCluster, length);
        stream[3] = static_cast<uint8_t>(nameLengthOverride >= 0 ? nameLengthOverride : static_cast<int>(name.size()));
        std::vector<uint8_t> out = Cat(file, stream);
        for (size_t k = 0; k < nameEntries; ++k) {
            std::vector<uint8_t> n(32, 0);
            n[0] = static_cast<uint8_t>(0x41 | use);
            for (size_t i = 0; i < 15 && k * 15 + i < name.size(); ++i) {
                Put16(n, 2 + 2 * i, name[k * 15 + i]);
            }
            out = Cat(out, n);
        }
        return out;
    }

    void SetFat(uint32_t cluster, uint32_t value) { Put32(b_, 24 * ss_ + cluster * 4, value); }
    size_t ClusterOffset(uint32_t c) const { return (32 + (c - 2)) * ss_; }
    // Root entry `index`: entries 0..15 live in cluster 2, 16..31 in cluster 5.
    void Root(size_t index, const std::vector<uint8_t>& e) {
        for (size_t k = 0; k * 32 < e.size(); ++k) {
            const size_t i = index + k;
            std::memcpy(&b_[ClusterOffset(i < 16 ? 2 : 5) + (i % 16) * 32], e.data() + k * 32, 32);
        }
    }
    void At(uint32_t cluster, size_t index, const std::vector<uint8_t>& e) {
        std::memcpy(&b_[ClusterOffset(cluster) + index * 32], e.data(), e.size());
    }
    void Fill(uint32_t cluster, uint32_t count, uint8_t v) { std::memset(&b_[ClusterOffset(cluster)], v, count * ss_); }
    void Checksum() {
        const uint32_t sum = fat::ExFATBootChecksum(b_.data(), 11 * ss_);
        for (size_t i = 0; i < ss_; i += 4) {
            Put32(b_, 11 * ss_ + i, sum);
        }
    }
    std::vector<uint8_t>& Bytes() { return b_; }
    CMemoryDev Device() const { return CMemoryDev(b_, kDevVolume); }

private:
    size_t ss_; // bytes per sector; one sector per cluster
    std::vector<uint8_t> b_;
};

TEST(ExFATMount, BootRegionChecks) {
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        bool fixChecksum;
        bool mounts;
    } cases[] = {
        {"as made", 0, 0xEB, true, true},
        {"version 1.1", 104, 1, true, false},
        {"version 2.0", 105, 2, true, false},
        {"two FATs", 110, 2, true, false},
        {"wrong checksum", 200, 0x42, false, false},
        {"256-byte sectors", 108, 8, true, false},
        {"shifts adding up to 26", 109, 17, true, false},
        {"file-system name", 3, 'X', true, false},
        {"heap beyond the volume", 90, 0x10, true, false},
        {"volume flags are outside the checksum", 106, 0x02, false, true},
    };
    for (const Case& c : cases) {
        ExFatImage img;
        img.Bytes()[c.offset] = c.value;
        if (c.fixChecksum) {
            img.Checksum();
        }
        CMemoryDev dev = img.Device();
        std::u16string label;
        uint64_t sectors = 0;
        EXPECT_EQ(fat::IdentifyExFAT(dev, 0, &label, &sectors), c.mounts) << c.what;
        if (c.mounts) {
            EXPECT_EQ(label, u"TEST");
            EXPECT_EQ(sectors, 256u);
        }
    }

    // 4096-byte sectors, the main boot sector zeroed: the backup region 12 sectors on is read.
    ExFatImage big(12);
    std::vector<uint8_t>& b = big.Bytes();
    std::copy_n(b.begin(), 12 * 4096, b.begin() + 12 * 4096);
    std::fill_n(b.begin(), 4096, uint8_t{0});
    CMemoryDev dev = big.Device();
    std::u16string label;
    uint64_t sectors = 0;
    EXPECT_TRUE(fat::IdentifyExFAT(dev, 0, &label, &sectors));
    EXPECT_EQ(label, u"TEST");
    EXPECT_EQ(sectors, 256u * 8);
}

// A label of 15 characters, as Linux tools store it (its last four run on into the entry's
// reserved bytes), is kept whole; a count beyond what the entry can hold is cut to 15.
TEST(ExFATMount, LabelsOfUpToFifteenCharacters) {
    for (const uint8_t count : {uint8_t {15}, uint8_t {30}}) {
        ExFatImage img;
        std::vector<uint8_t> label(32, 0);
        label[0] = 0x83;
        label[1] = count;
        const std::u16string text = u"FIFTEEN_LETTERS";
        for (size_t i = 0; i < text.size(); ++i) {
            Put16(label, 2 + 2 * i, text[i]);
        }
        img.Root(2, label);
        CMemoryDev dev = img.Device();
        std::u16string read;
        uint64_t sectors = 0;
        ASSERT_TRUE(fat::IdentifyExFAT(dev, 0, &read, &sectors)) << int {count};
        EXPECT_EQ(read, text) << int {count};
    }
}

TEST(ExFATMount, RootMustDescribeBitmapAndUpcaseTable) {
    struct Case {
        const char* what;
        size_t index;
        std::vector<uint8_t> entry;
        bool mounts;
    } cases[] = {
        {"no bitmap", 0, std::vector<uint8_t>(32, 0x00), false},
        {"no up-case table", 1, ExFatImage::Entry({0x02}, 4, 5836), false},
        {"up-case table of odd length", 1, ExFatImage::Entry({0x82}, 4, 5837), false},
        {"up-case table of zero length", 1, ExFatImage::Entry({0x82}, 4, 0), false},
        {"up-case table too long", 1, ExFatImage::Entry({0x82}, 4, 131072), false},
    };
    for (const Case& c : cases) {
        ExFatImage img;
        img.Root(c.index, c.entry);
        if (c.index == 0) {
            // Keep the directory going past an erased first entry.
            img.Root(0, ExFatImage::Entry({0x01}, 0, 0));
        }
        CMemoryDev dev = img.Device();
        EXPECT_EQ(fat::IdentifyExFAT(dev, 0, nullptr, nullptr), c.mounts) << c.what;
    }
}

std::multimap<std::string, CFileNode*> BuildTree(TreeHandle& owner, CMemoryDev& dev) {
    owner = fat::BuildDeletedExFATTree(nullptr, dev, 0);
    CFileNode* root = owner.get();
    return root != nullptr ? ListTree(root) : std::multimap<std::string, CFileNode*>{};
}

TEST(ExFATTree, DeletedFilesFoldersAndExtents) {
    ExFatImage img;
    // Deleted contiguous file of 3 clusters: one extent, read without the FAT.
    img.Root(3, ExFatImage::Set(u"deleted contiguous.bin", 0x20, 10, 1300, false, true));
    img.Fill(10, 3, 0xAB);
    // Deleted file with a FAT chain 20 -> 22 -> end.
    img.Root(7, ExFatImage::Set(u"chained.dat", 0x20, 20, 1000, false, false));
    img.SetFat(20, 22);
    img.SetFat(22, 0xFFFFFFFF);
    // Live file: left out.
    img.Root(10, ExFatImage::Set(u"live.txt", 0x20, 30, 10, true, true));
    // Deleted folder at 40 whose entries are still marked in use.
    img.Root(13, ExFatImage::Set(u"gone", 0x10, 40, 512, false, true));
    img.At(40, 0, ExFatImage::Set(u"inner.txt", 0x20, 41, 5, true, true));
    // Live folder holding only a live file: nothing retained, so it is dropped.
    img.Root(16, ExFatImage::Set(u"onlylive", 0x10, 50, 512, true, true));
    img.At(50, 0, ExFatImage::Set(u"kept.txt", 0x20, 51, 5, true, true));
    // Live folder holding a deleted file with a 20-character name (two name entries).
    img.Root(19, ExFatImage::Set(u"docs", 0x10, 60, 512, true, true));
    img.At(60, 0, ExFatImage::Set(u"twenty char name.txt", 0x20, 61, 100, false, true));
    img.Checksum();
    CMemoryDev dev = img.Device();
    TreeHandle owner;
    auto tree = BuildTree(owner, dev);
    ASSERT_NE(owner, nullptr);
    auto* root = static_cast<CFileSystemNode*>(owner.get());
    EXPECT_EQ(root->GetFileSystemKind(), FileSystemKind::exFAT);
    EXPECT_EQ(root->GetLabel(), u"TEST");
    uint64_t first = 0;
    uint32_t spc = 0;
    root->GetVolumeInfo(first, spc);
    EXPECT_EQ(first, 32u); // the cluster heap
    EXPECT_EQ(spc, 1u);

    ASSERT_EQ(tree.count("deleted contiguous.bin"), 1u);
    CFileNode* contiguous = tree.find("deleted contiguous.bin")->second;
    const IDataRunList* runs = contiguous->GetFoundFile()->GetDataRunList();
    ASSERT_NE(runs, nullptr);
    ASSERT_EQ(runs->GetCount(), 1u);
    EXPECT_EQ(runs->At(0).start, 8);
    EXPECT_EQ(runs->At(0).length, 3u);
    EXPECT_EQ(ReadFoundFile(dev, contiguous), std::vector<uint8_t>(1300, 0xAB));
    EXPECT_EQ(contiguous->GetFoundFile()->GetFileState(), FileStateDeleted);

    ASSERT_EQ(tree.count("chained.dat"), 1u);
    const IDataRunList* chain = tree.find("chained.dat")->second->GetFoundFile()->GetDataRunList();
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->GetCount(), 2u);
    EXPECT_EQ(chain->At(0).start, 18);
    EXPECT_EQ(chain->At(1).start, 20);

    EXPECT_EQ(tree.count("live.txt"), 0u);
    EXPECT_EQ(tree.count("onlylive"), 0u);
    ASSERT_EQ(tree.count("gone/inner.txt"), 1u);
    EXPECT_EQ(tree.find("gone/inner.txt")->second->GetFoundFile()->GetFileState(), FileStateDeleted);
    EXPECT_EQ(tree.count("docs/twenty char name.txt"), 1u);
    EXPECT_EQ(tree.find("docs")->second->GetFoundFile()->GetFileState(), 0);
}

TEST(ExFATTree, MalformedEntrySetsAreDroppedOrBounded) {
    ExFatImage img;
    // Name length 0, and a name longer than its entries: impossible sets.
    img.Root(3, ExFatImage::Set(u"noname", 0x20, 10, 10, false, true, 0));
    img.Root(6, ExFatImage::Set(u"short", 0x20, 10, 10, false, true, 40));
    // A folder whose length is not whole clusters.
    img.Root(9, ExFatImage::Set(u"odd folder", 0x10, 70, 700, false, true));
    // A Stream Extension missing: File entry followed directly by a name entry.
    std::vector<uint8_t> broken = ExFatImage::Set(u"broken", 0x20, 10, 10, false, true);
    broken.erase(broken.begin() + 32, broken.begin() + 64);
    img.Root(12, broken);
    img.Root(14, ExFatImage::Entry({0x01}, 0, 0)); // unknown type, not in use: ignored
    // A set whose checksum field is wrong is still read (deleted sets keep stale checksums).
    std::vector<uint8_t> badsum = ExFatImage::Set(u"bad checksum.txt", 0x20, 80, 10, false, true);
    badsum[2] = 0x12;
    badsum[3] = 0x34;
    img.Root(15, badsum);
    // A huge length over a FAT chain that loops: extents stay within the heap.
    img.Root(19, ExFatImage::Set(u"looping.bin", 0x20, 90, 0xFFFFFFFFFFull, false, false));
    img.SetFat(90, 91);
    img.SetFat(91, 90);
    // A huge contiguous length runs to the end of the heap only.
    img.Root(22, ExFatImage::Set(u"toolong.bin", 0x20, 195, 1ull << 40, false, true));
    // A folder that names the root's cluster, and one that names its own parent.
    img.Root(25, ExFatImage::Set(u"rootagain", 0x10, 2, 512, false, true));
    img.Root(28, ExFatImage::Set(u"selfish", 0x10, 100, 512, true, true));
    img.At(100, 0, ExFatImage::Set(u"selfish", 0x10, 100, 512, false, true));
    img.At(100, 3, ExFatImage::Set(u"x.txt", 0x20, 101, 10, false, true));
    img.Checksum();
    CMemoryDev dev = img.Device();
    TreeHandle owner;
    auto tree = BuildTree(owner, dev);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(tree.count("noname"), 0u);
    EXPECT_EQ(tree.count(""), 0u);
    EXPECT_EQ(tree.count("short"), 0u);
    EXPECT_EQ(tree.count("odd folder"), 0u);
    EXPECT_EQ(tree.count("broken"), 0u);
    EXPECT_EQ(tree.count("bad checksum.txt"), 1u);
    EXPECT_EQ(tree.count("rootagain"), 0u);
    EXPECT_EQ(tree.count("selfish/x.txt"), 1u);
    EXPECT_EQ(tree.count("selfish/selfish/x.txt"), 0u);
    ASSERT_EQ(tree.count("looping.bin"), 1u);
    const IDataRunList* loop = tree.find("looping.bin")->second->GetFoundFile()->GetDataRunList();
    ASSERT_NE(loop, nullptr);
    EXPECT_LE(loop->TotalUnits(), 200u);
    const IDataRunList* tail = tree.find("toolong.bin")->second->GetFoundFile()->GetDataRunList();
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->TotalUnits(), 7u); // clusters 195..201
}

TEST(ExFATTree, MountFailureGivesNoTree) {
    ExFatImage img;
    img.Bytes()[110] = 2;
    img.Checksum();
    CMemoryDev dev = img.Device();
    EXPECT_EQ(fat::BuildDeletedExFATTree(nullptr, dev, 0), nullptr);
}

TEST(ExFATTree, FixtureVolumeLabelAndLength) {
    const std::string dir = FixtureDir();
    if (dir.empty() || !std::filesystem::exists(dir + "/exfat.img")) {
        REKVORA_FIXTURE_MISSING("exFAT fixture not made (mkfs.exfat, FUSE or loop devices unavailable)");
    }
    CImageFileDev dev(dir + "/exfat.img");
    std::u16string label;
    uint64_t sectors = 0;
    ASSERT_TRUE(fat::IdentifyExFAT(dev, 0, &label, &sectors));
    EXPECT_EQ(label, u"EXVOLUME");
    EXPECT_EQ(sectors, 64u * 2048);
}

} // namespace
