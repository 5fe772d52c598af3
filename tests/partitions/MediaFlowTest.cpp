// Digital Media Recovery on the engine side: which found partitions are opened, the pruning to
// the selected types, and the carved files as the fallback result.
#include "partitions/MediaFlow.h"
#include "raw/CRAWFileProperties.h"
#include "scan/FileTree.h"

#include <gtest/gtest.h>

namespace {

// Found: builds a partition record with only the file-system kind, first sector and sector count
// set, the three fields the matching tests compare.
std::unique_ptr<CSearchedPartitionInfo> Found(FileSystemKind kind, uint64_t first,
                                              uint64_t sectors) {
    auto p = std::make_unique<CSearchedPartitionInfo>();
    p->fileSystemKind = kind;
    p->firstSector = first;
    p->sectorCount = sectors;
    return p;
}

// Paths: gathers the path of every node in depth-first order. Each UTF-16 unit is cast to char,
// which keeps the ASCII names used in these tests intact. The visitor returns true so that every
// node is listed.
std::vector<std::string> Paths(CFileNode* root) {
    std::vector<std::string> out;
    WalkDepthFirst(root, [&](CFileNode* n) {
        std::string s;
        for (char16_t c : NodePath(n)) {
            s.push_back(static_cast<char>(c));
        }
        out.push_back(s);
        return true;
    });
    return out;
}

// File: creates a file node of the given size (10 by default), attaches it under parent and
// returns it so that tests can refer to it.
CFileNode* File(CFileNode* parent, const std::u16string& name, uint64_t size = 10) {
    auto* n = new CFileNode(CRAWFileProperties::MakeFile(name, size, 100));
    AddChild(parent, n);
    return n;
}
CFileNode* Folder(CFileNode* parent, const std::u16string& name) {
    auto* n = new CFileNode(CRAWFileProperties::MakeFolder(name));
    AddChild(parent, n);
    return n;
}

} // namespace

// The volume target holds one NTFS volume at sector 0 with 1000 sectors. A candidate matches only
// with the same kind, a start of 0 and a length within 128 sectors: 63 fails on start, FAT32 on
// kind, 1129 is 129 over, and 872 is exactly 128 under, so it is picked. The later exact 1000 is
// ignored because a volume target takes only the first match.
TEST(MediaFlow, VolumeTargetTakesTheFirstPartitionOfItsKindAtZeroWithin128Sectors) {
    FoundPartitionList found;
    found.push_back(Found(FileSystemKind::NTFS, 63, 1000)); // not at sector 0
    found.push_back(Found(FileSystemKind::FAT32, 0, 1000)); // other kind
    found.push_back(Found(FileSystemKind::NTFS, 0, 1129));  // 129 sectors more
    found.push_back(Found(FileSystemKind::NTFS, 0, 872));   // 128 sectors fewer: matches
    found.push_back(
        Found(FileSystemKind::NTFS, 0, 1000)); // matches too, but only the first is taken
    MediaTarget volume{true, {{FileSystemKind::NTFS, 0, 1000}}};
    const auto picked = MatchMediaPartitions(found, volume);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], found[3].get());
}

// A disk target compares each found partition with every existing volume by kind, exact start and
// near size. Both found[0] (40000) and found[4] (39900, 100 under) match volume 1. found[2]
// (20100) matches FAT32 volume 2, the exFAT at 50000 fails on kind, and found[6] matches volume 3.
// The result keeps the order of the found list.
TEST(MediaFlow, DiskTargetTakesEveryPartitionMatchingAnExistingVolume) {
    FoundPartitionList found;
    found.push_back(Found(FileSystemKind::NTFS, 2048, 40000));   // volume 1
    found.push_back(Found(FileSystemKind::NTFS, 2049, 40000));   // start differs
    found.push_back(Found(FileSystemKind::FAT32, 50000, 20100)); // volume 2 (100 sectors more)
    found.push_back(Found(FileSystemKind::NTFS, 90000, 5000));   // no volume there
    found.push_back(Found(FileSystemKind::NTFS, 2048, 39900)); // volume 1 again (another candidate)
    found.push_back(Found(FileSystemKind::exFAT, 50000, 20000)); // volume 2 is FAT32, not exFAT
    found.push_back(Found(FileSystemKind::exFAT, 80000, 61440)); // volume 3, a card's exFAT volume
    MediaTarget disk{false,
                     {{FileSystemKind::NTFS, 2048, 40000},
                      {FileSystemKind::FAT32, 50000, 20000},
                      {FileSystemKind::exFAT, 80000, 61440}}};
    const auto picked = MatchMediaPartitions(found, disk);
    EXPECT_EQ(picked, (std::vector<CSearchedPartitionInfo*>{found[0].get(), found[2].get(), found[4].get(),
                                                            found[6].get()}));
    // With no existing volumes nothing can match, so the list is empty.
    EXPECT_TRUE(MatchMediaPartitions(found, MediaTarget{false, {}}).empty());
}

TEST(MediaFlow, FileTypeOfNameByExtension) {
    struct Case {
        std::u16string name;
        int32_t type;
    };
    // The type comes from the last extension, ignoring case: "A.JPG" gives JPEG and "x.tar.gz"
    // gives GZ. A name with no dot, an empty extension, an unknown extension or a non-ASCII one
    // gives -1.
    for (const Case& c : {Case{u"a.jpg", raw::kTypeJPG}, Case{u"A.JPG", raw::kTypeJPG}, Case{u"x.tar.gz", raw::kTypeGZ},
                          Case{u"photo", -1}, Case{u"dot.", -1}, Case{u"b.unknownext", -1}, Case{u"c.j\u00e9g", -1}}) {
        EXPECT_EQ(FileTypeOfName(c.name), c.type) << std::string(c.name.begin(), c.name.end());
    }
}

TEST(MediaFlow, PruningKeepsSelectedTypesAndTheFoldersLeadingToThem) {
    TreeHandle root(MakeRootNode(u"Root"));
    CFileNode* docs = Folder(root.get(), u"docs");
    File(docs, u"b.pdf");
    CFileNode* pics = Folder(root.get(), u"pics");
    File(pics, u"a.jpg");
    File(pics, u"photo");  // no extension: removed
    CFileNode* deep = Folder(pics, u"deep");
    File(deep, u"c.PNG");
    Folder(pics, u"empty");
    // Pruning drops b.pdf, the extension-less "photo", the now-empty "docs" folder and the
    // already-empty "empty" folder. It keeps "pics" and "deep" because they lead to a kept file.
    // "c.PNG" survives because the extension is matched case-insensitively.
    PruneToSelectedTypes(root.get(), {raw::kTypeJPG, raw::kTypePNG});
    auto paths = Paths(root.get());
    // Sorted, so only the set of remaining nodes is checked and not the walk order.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"Root", "Root/pics", "Root/pics/a.jpg", "Root/pics/deep",
                                               "Root/pics/deep/c.PNG"}));
}

// No found partition matches the target, so the carved records become the tree. Only the selected
// JPEG type is listed, and only records with a non-zero size.
TEST(MediaFlow, WithoutAMatchingPartitionTheCarvedFilesOfSelectedTypesAreTheResult) {
    FullScanSession session;
    session.carved = std::make_shared<CRawResultSet>();
    auto add = [&](uint64_t s, int t, uint64_t size) {
        auto r = std::make_unique<CRawFileInfo>();
        r->StartSector = s;
        r->TypeCode = t;
        r->Size = size;
        session.carved->Insert(std::move(r));
    };
    add(10, raw::kTypeJPG, 5000);
    add(30, raw::kTypePDF, 5000);
    add(50, raw::kTypeJPG, 0); // size 0: never listed
    // This partition starts at sector 100, and the volume target needs a start of 0, so it is
    // never opened.
    session.found.push_back(Found(FileSystemKind::NTFS, 100, 1000)); // matches no existing volume
    CNullDIRBuildCallback cb;
    // NoDevice: every sector read fails, so the result can only come from the carved set. It
    // reports 2000 sectors, the size of the target volume.
    struct NoDevice : IStorageDev {
        bool ReadSectors(void*, uint64_t, uint64_t) override { return false; }
        uint64_t GetSectorCount() override { return 2000; }
        int GetDeviceType() override { return 0; }
    } device;
    MediaResult r = BuildMediaTree(
        session, device, MediaTarget{true, {{FileSystemKind::NTFS, 0, 2000}}}, cb, {raw::kTypeJPG});
    ASSERT_EQ(r.status, kMediaDone);
    // No partition matched, so none was opened.
    EXPECT_TRUE(r.opened.empty());
    EXPECT_EQ(Paths(r.root.get()), (std::vector<std::string>{"Root", "Root/Raw Files",
                                                             "Root/Raw Files/JPEG Graphics file(.jpg.jpeg)",
                                                             "Root/Raw Files/JPEG Graphics file(.jpg.jpeg)/FILE001.JPG"}));
}
