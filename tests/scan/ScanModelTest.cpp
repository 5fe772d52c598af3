// Extent lists, the extent reader, the found-file tree, statistics, check states and filters.
#include "scan/CEngineFileProperties.h"
#include "scan/CFATDataRunList.h"
#include "scan/CFileStateFilter.h"
#include "scan/CMyFileProperties.h"
#include "scan/CRAWDataRunList.h"
#include "scan/ExtentReader.h"
#include "scan/FileTree.h"
#include "storage/CMemoryDev.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Flattens a list into (start, length) pairs through GetCount and At, so that whole lists can be
// compared as vectors.
std::vector<std::pair<int64_t, uint64_t>> Extents(const IDataRunList& l) {
    std::vector<std::pair<int64_t, uint64_t>> out;
    for (size_t i = 0; i < l.GetCount(); ++i) out.emplace_back(l.At(i).start, l.At(i).length);
    return out;
}

TEST(ExtentList, AddMergesOnlyAdjacentAllocatedExtents) {
    CFATDataRunList l;
    // {100, 5} ends at 105, so {105, 3} extends it to {100, 8}; {200, 1} leaves a gap and becomes
    // a second entry.
    l.AddExtent({100, 5});
    l.AddExtent({105, 3});
    EXPECT_EQ(Extents(l), (std::vector<std::pair<int64_t, uint64_t>>{{100, 8}}));
    l.AddExtent({200, 1});
    EXPECT_EQ(l.GetCount(), 2u);

    CFATDataRunList sparse;
    sparse.AddExtent({-1, 4});
    sparse.AddExtent({3, 2}); // -1 + 4 == 3, but a sparse extent never grows
    EXPECT_EQ(sparse.GetCount(), 2u);

    // AppendExtent keeps every extent as given, even where one starts exactly where the last one
    // ended.
    CRAWDataRunList appended;
    appended.AppendExtent({100, 5});
    appended.AppendExtent({105, 3});
    EXPECT_EQ(appended.GetCount(), 2u);
}

// On an empty list First gives null and the cursor is already at the end; with two extents, the
// second Next returns null and leaves IsAtEnd true.
TEST(ExtentList, CursorWalk) {
    CRAWDataRunList empty;
    EXPECT_EQ(empty.First(), nullptr);
    EXPECT_TRUE(empty.IsAtEnd());
    CRAWDataRunList l;
    l.AppendExtent({1, 1});
    l.AppendExtent({5, 2});
    ASSERT_NE(l.First(), nullptr);
    EXPECT_FALSE(l.IsAtEnd());
    ASSERT_NE(l.Next(), nullptr);
    EXPECT_EQ(l.Next(), nullptr);
    EXPECT_TRUE(l.IsAtEnd());
}

// A 1024-sector disk in which every byte of sector n is n + 1, so that a byte identifies its
// sector and 0 can only mean a zero-filled sector.
struct Reader {
    std::vector<uint8_t> disk = std::vector<uint8_t>(1024 * 512);
    Reader() {
        for (size_t i = 0; i < disk.size(); ++i) disk[i] = uint8_t(i / 512 + 1);
    }
};

TEST(ExtentReader, DeliversExactlyTheFileSize) {
    Reader r;
    CMemoryDev dev(r.disk);
    CRAWDataRunList l;
    l.AppendExtent({10, 16});
    ExtentReadContext ctx{nullptr, &dev, 0, 1};
    CMemorySink sink(1 << 20);
    // The extent covers 16 sectors, but a file size of 3 stops delivery after 3 bytes of sector
    // 10, each holding 11.
    EXPECT_EQ(ReadExtents(l, ctx, sink, 3), kReadDone);
    EXPECT_EQ(sink.Data(), (std::vector<uint8_t>{11, 11, 11}));
}

TEST(ExtentReader, SparseAndUnreadableSectorsAreZerosAndTheRestSurvives) {
    Reader r;
    CMemoryDev dev(r.disk);
    dev.FailSector(21);
    CRAWDataRunList l;
    l.AppendExtent({2, 2}); // base 8, 4 sectors per unit: sectors 16..23
    l.AppendExtent({-1, 1});
    l.AppendExtent({1000, 1}); // beyond the device
    // The context gives no callback, the device, base sector 8 and 4 sectors per unit, so unit u
    // starts at sector 8 + 4u.
    ExtentReadContext ctx{nullptr, &dev, 8, 4};
    CMemorySink sink(1 << 20);
    // 16 sectors are asked for: 8 from the first extent, 4 for the sparse unit and 4 for the unit
    // beyond the device; each still fills its place in the output.
    ASSERT_EQ(ReadExtents(l, ctx, sink, 16 * 512), kReadDone);
    const auto& d = sink.Data();
    ASSERT_EQ(d.size(), 16u * 512);
    // d[0] is the start of sector 16, which holds 17; d[4 * 512] is sector 20, which holds 21.
    EXPECT_EQ(d[0], 17);
    EXPECT_EQ(d[4 * 512], 21);
    EXPECT_EQ(d[5 * 512], 0);  // sector 21 failed
    EXPECT_EQ(d[6 * 512], 23); // its neighbours are kept
    EXPECT_EQ(d[8 * 512], 0);  // sparse
    EXPECT_EQ(d[12 * 512], 0); // beyond the device
}

TEST(ExtentReader, OverflowingMemoryFailsAndCancelStops) {
    Reader r;
    CMemoryDev dev(r.disk);
    CRAWDataRunList l;
    l.AppendExtent({0, 300});
    ExtentReadContext ctx{nullptr, &dev, 0, 1};
    CMemorySink small(1000);
    // A sink limited to 1000 bytes cannot take 300 sectors, so the read reports failure.
    EXPECT_EQ(ReadExtents(l, ctx, small, 300 * 512), kReadFailed);

    // A callback that asks to stop both from CheckCancel and from OnBytesWritten.
    struct CancelAtOnce : IFileRecoverCallback {
        void BeginRecovery(uint32_t, uint64_t) override {}
        int OnFileDone(uint32_t) override { return 0; }
        int OnBytesWritten(uint64_t) override { return -1; }
        int OnBytesRetracted(uint32_t) override { return 0; }
        int OnFileBegin(const std::u16string&) override { return 0; }
        int CheckCancel() override { return -1; }
    } cancel;
    ctx.callback = &cancel;
    CMemorySink sink(1 << 20);
    EXPECT_EQ(ReadExtents(l, ctx, sink, 300 * 512), kReadCancelled);
    // 128 sectors of 512 bytes are 64 KiB, so the first piece is delivered before the cancel takes
    // effect.
    EXPECT_EQ(sink.Data().size(), 128u * 512); // stopped after the first 64 KiB piece
    CRAWDataRunList none;
    // An empty list ends at once with kReadDone, even with a cancelling callback and a nonzero
    // size.
    EXPECT_EQ(ReadExtents(none, ctx, sink, 100), kReadDone);
}

// Builds engine properties from a summary with the given name, size, attributes and state; the
// caller owns the result.
IFileProperties* File(const std::u16string& name, uint64_t size, uint16_t attributes = 0, uint8_t state = 0) {
    FileSummary s;
    s.name = name;
    s.size = size;
    s.attributes = attributes;
    s.state = state;
    return new CEngineFileProperties(std::move(s));
}

// Walks the first-child and next-sibling chain, so the names come out in the order in which the
// tree lists them.
std::vector<std::u16string> Children(CFileNode* n) {
    std::vector<std::u16string> out;
    for (CFileNode* c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) out.push_back(c->GetFoundFile()->GetName());
    return out;
}

TEST(FileTree, ChildrenListInReverseInsertionOrder) {
    TreeHandle root(MakeRootNode());
    CFileNode* b = nullptr;
    for (auto name : {u"A", u"B", u"C"}) {
        auto* n = new CFileNode(File(name, 1));
        AddChild(root.get(), n);
        if (name == std::u16string(u"B")) b = n;
    }
    // A, B and C are added in that order and listed as C, B, A.
    EXPECT_EQ(Children(root.get()), (std::vector<std::u16string>{u"C", u"B", u"A"}));
    // The second RemoveChild fails because b is no longer linked under the root; the detached node
    // is then destroyed by the test itself.
    EXPECT_TRUE(RemoveChild(root.get(), b));
    EXPECT_FALSE(RemoveChild(root.get(), b));
    EXPECT_EQ(Children(root.get()), (std::vector<std::u16string>{u"C", u"A"}));
    DestroyTree(b);
    // MakeRootNode with no argument names its root "Root".
    EXPECT_EQ(root->GetFoundFile()->GetName(), std::u16string(u"Root"));
}

TEST(FileTree, GeometryComesFromTheNearestVolume) {
    CFileNode loose(File(u"x", 1));
    uint64_t first = 1;
    uint32_t spc = 1;
    // With no volume above it, a node reports no geometry and an Unknown file-system kind; the
    // test deletes the properties itself.
    EXPECT_FALSE(loose.GetVolumeInfo(first, spc));
    EXPECT_EQ(loose.GetFileSystemKind(), FileSystemKind::Unknown);
    delete loose.GetFoundFile();

    auto* volume = new CFileSystemNode(File(u"1 NTFS", 0, kFileAttrDirectory));
    volume->SetVolumeInfo(2048, 8);
    volume->SetFileSystemKind(FileSystemKind::NTFS);
    auto* folder = new CFileNode(File(u"d", 0, kFileAttrDirectory));
    auto* file = new CFileNode(File(u"f", 5));
    AddChild(volume, folder);
    AddChild(folder, file);
    TreeHandle root(MakeRootAbove(volume));
    // The file is two levels below the volume and still gets the volume's first sector (2048) and
    // sectors per cluster (8).
    ASSERT_TRUE(file->GetVolumeInfo(first, spc));
    EXPECT_EQ(first, 2048u);
    EXPECT_EQ(spc, 8u);
    EXPECT_EQ(file->GetFileSystemKind(), FileSystemKind::NTFS);
    EXPECT_EQ(static_cast<CFileSystemNode*>(root.get())->GetFileSystemKind(), FileSystemKind::NTFS);
    DeviceDescription d{};
    static_cast<CFileSystemNode*>(root.get())->GetDeviceDescription(d);
    EXPECT_EQ(d[1], 2u);
}

// A volume holding one folder of three files (10, 20 and 30 bytes; one compressed, one encrypted),
// with a root built above the volume; Of reads a node's statistics through CFileSystemNode.
struct StatsTree {
    CFileSystemNode* volume;
    CFileNode* folder;
    TreeHandle root;
    StatsTree() {
        volume = new CFileSystemNode(File(u"1 NTFS", 0, kFileAttrDirectory));
        folder = new CFileNode(File(u"d", 0, kFileAttrDirectory));
        AddChild(volume, folder);
        AddChild(folder, new CFileNode(File(u"a", 10)));
        AddChild(folder, new CFileNode(File(u"b", 20, kFileAttrCompressed)));
        AddChild(folder, new CFileNode(File(u"c", 30, kFileAttrEncrypted)));
        root.reset(MakeRootAbove(volume));
    }
    FileStatistics Of(CFileNode* n) {
        FileStatistics s;
        static_cast<CFileSystemNode*>(n)->GetStatistics(s);
        return s;
    }
};

TEST(FileTree, StatisticsCountFilesOnly) {
    StatsTree t;
    t.volume->UpdateStatistics();
    FileStatistics s = t.Of(t.volume);
    // The folder itself is left out: 3 files and 10 + 20 + 30 = 60 bytes.
    EXPECT_EQ(s.files, 3u);
    EXPECT_EQ(s.bytes, 60u);
    EXPECT_EQ(s.compressedFiles, 1u);
    EXPECT_EQ(s.encryptedFiles, 1u);
    EXPECT_EQ(s.checkedFiles, 0u);
}

TEST(FileTree, CheckingAFolderUpdatesEveryVolumeAboveAndTheFolderStates) {
    StatsTree t;
    t.volume->UpdateStatistics();
    auto* root = static_cast<CFileSystemNode*>(t.root.get());
    // Checking the folder marks its three files and updates the checked counts of both the volume
    // and the root, and the volume's own check state becomes checked.
    root->SetCheck(t.folder, true, kChecked);
    EXPECT_EQ(t.Of(t.volume).checkedFiles, 3u);
    EXPECT_EQ(t.Of(root).checkedFiles, 3u);
    EXPECT_EQ(t.Of(t.volume).checkedBytes, 60u);
    EXPECT_EQ(t.Of(t.volume).checkedCompressedFiles, 1u);
    EXPECT_EQ(t.volume->GetFoundFile()->GetCheckState(), kChecked);
    // Passing 3 toggles the state: since all three files were checked, they become unchecked and
    // every count goes back to 0.
    root->SetCheck(t.folder, true, 3); // toggle: unchecks
    EXPECT_EQ(t.Of(t.volume).checkedFiles, 0u);
    EXPECT_EQ(t.Of(root).checkedFiles, 0u);
    EXPECT_EQ(t.Of(root).checkedBytes, 0u);
    // One of three checked: the folder is partly checked.
    t.folder->GetFirstChild()->GetFoundFile()->SetCheckState(kChecked);
    // With one of three children checked, the pass from the root makes the folder partly checked.
    UpdateFolderCheckStates(t.root.get());
    EXPECT_EQ(t.folder->GetFoundFile()->GetCheckState(), kPartlyChecked);
    for (CFileNode* c = t.folder->GetFirstChild(); c; c = c->GetNextSibling()) c->GetFoundFile()->SetCheckState(kPartlyChecked);
    // Children that are all partly checked also leave the folder partly checked.
    UpdateFolderCheckStates(t.folder);
    EXPECT_EQ(t.folder->GetFoundFile()->GetCheckState(), kPartlyChecked);
}

TEST(FileStateFilter, MaskRules) {
    std::unique_ptr<IFileProperties> live(File(u"l", 1, 0, 0));
    std::unique_ptr<IFileProperties> gone(File(u"g", 1, 0, FileStateDeleted));
    CMyFileProperties::Image image;
    image.state = FileStateDeleted;
    CMyFileProperties noStateBit(image); // valid mask 0
    // Mask 7 takes the deleted state but not state 0, an all-ones mask takes the live file, 0x8
    // misses the deleted one, and a file whose valid-properties mask is 0 never matches, whatever
    // its state.
    EXPECT_TRUE(CFileStateFilter(7).Matches(*gone));
    EXPECT_FALSE(CFileStateFilter(7).Matches(*live));
    EXPECT_TRUE(CFileStateFilter(0xFFFFFFFFu).Matches(*live));
    EXPECT_FALSE(CFileStateFilter(0x8).Matches(*gone));
    EXPECT_FALSE(CFileStateFilter(7).Matches(noStateBit));
}

TEST(FileTree, FilterKeepsDeletedFilesAndTheirFoldersThenZeroSizeFilesGo) {
    TreeHandle root(MakeRootNode(u"1 NTFS"));
    auto* live = new CFileNode(File(u"live", 0, kFileAttrDirectory));
    auto* mixed = new CFileNode(File(u"mixed", 0, kFileAttrDirectory));
    auto* empty = new CFileNode(File(u"emptydel", 0, kFileAttrDirectory, FileStateDeleted));
    AddChild(root.get(), live);
    AddChild(root.get(), mixed);
    AddChild(root.get(), empty);
    AddChild(live, new CFileNode(File(u"a", 5)));
    AddChild(mixed, new CFileNode(File(u"b", 5)));
    AddChild(mixed, new CFileNode(File(u"c", 5, 0, FileStateDeleted)));
    AddChild(mixed, new CFileNode(File(u"z", 0, 0, FileStateDeleted)));
    // "live" holds only a live file and is dropped; "emptydel" is deleted but empty and is dropped
    // as well; "mixed" stays with only its deleted files, c and z.
    FilterTree(root.get(), CFileStateFilter(7));
    EXPECT_EQ(Children(root.get()), (std::vector<std::u16string>{u"mixed"}));
    EXPECT_EQ(Children(mixed), (std::vector<std::u16string>{u"z", u"c"}));
    // z is deleted but has size 0, so only c is left.
    RemoveZeroSizeFiles(root.get());
    EXPECT_EQ(Children(mixed), (std::vector<std::u16string>{u"c"}));
}

// A folder of 200,000 files of which every second one is deleted: the filter unlinks the live
// ones in one pass over the folder (one by one, each removal walked the list past the files kept
// before it: 67 s here), keeping the order of what stays.
TEST(FileTree, LargeFolderIsFilteredInOnePass) {
    TreeHandle root(MakeRootNode(u"1 NTFS"));
    auto* folder = new CFileNode(File(u"big", 0, kFileAttrDirectory));
    AddChild(root.get(), folder);
    std::vector<std::u16string> kept;
    for (int i = 0; i < 200000; ++i) {
        const bool deleted = i % 2 == 0;
        // The names repeat every 26 files, so the comparison checks the order of what is kept, not
        // just which names survive.
        const std::u16string name = std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + (deleted ? u"-gone" : u"");
        AddChild(folder, new CFileNode(File(name, 1, 0, deleted ? FileStateDeleted : 0)));
        if (deleted) {
            kept.push_back(name);
        }
    }
    std::reverse(kept.begin(), kept.end()); // children are listed newest first
    FilterTree(root.get(), CFileStateFilter(7));
    EXPECT_EQ(Children(folder), kept);
}

TEST(FileTree, ZeroSizeRemovalKeepsFolders) {
    TreeHandle root(MakeRootNode(u"1 NTFS"));
    auto* folder = new CFileNode(File(u"d", 0, kFileAttrDirectory, FileStateDeleted));
    AddChild(root.get(), folder);
    AddChild(folder, new CFileNode(File(u"z", 0, 0, FileStateDeleted)));
    FilterTree(root.get(), CFileStateFilter(7));
    RemoveZeroSizeFiles(root.get());
    EXPECT_EQ(Children(root.get()), (std::vector<std::u16string>{u"d"}));
    // The deleted folder d, whose size is 0, survives zero-size removal; only its zero-size file
    // goes.
    EXPECT_EQ(folder->GetFirstChild(), nullptr);
}

TEST(FileTree, DeepTreesAreDestroyedWithoutRecursion) {
    CFileNode* top = MakeRootNode();
    CFileNode* at = top;
    for (int i = 0; i < 200000; ++i) {
        auto* n = new CFileNode(File(u"d", 0, kFileAttrDirectory));
        AddChild(at, n);
        at = n;
    }
    // The path is "Root" (4 characters) plus two characters for each of the 200,000 levels.
    EXPECT_EQ(NodePath(at).size(), 4u + 2u * 200000u);
    // A recursive destroy 200,000 levels deep could exhaust the stack; this call must finish.
    DestroyTree(top);
}

} // namespace
