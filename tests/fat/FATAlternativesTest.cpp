// Alternative locations of FAT32 files from carved files that share the low 16 bits of the
// start sector.

#include "fat/CFATFileProperties.h"
#include "fat/FATAlternatives.h"
#include "scan/CFileSystemNode.h"
#include "scan/FileTree.h"

#include <gtest/gtest.h>

namespace {

// Builds a file node with attribute 0x20 and a single one-cluster extent at firstCluster; the node
// takes over the properties through release().
CFileNode* File(const std::u16string& name, uint64_t size, int64_t firstCluster) {
    auto p = std::make_unique<fat::CFATFileProperties>();
    p->SetName(name);
    p->SetSize(size);
    p->SetAttributes(0x20);
    auto runs = std::make_unique<CFATDataRunList>();
    runs->AddExtent(Extent{firstCluster, 1});
    p->SetExtents(std::move(runs));
    return new CFileNode(p.release());
}

TEST(FATAlternatives, SameTypeSameLow16BitsElsewhere) {
    auto* vol = new CFileSystemNode(new fat::CFATFileProperties());
    TreeHandle owner(vol);
    // The data area starts at sector 1000 with 8 sectors per cluster, so in this test cluster c
    // sits at sector 1000 + 8c, and a sector maps back to (sector - 1000) / 8.
    vol->SetVolumeInfo(1000, 8);
    vol->SetFileSystemKind(FileSystemKind::FAT32);
    // Children list in reverse insertion order: b.txt, a.jpg, noext.
    AddChild(vol, File(u"noext", 100, 30));
    AddChild(vol, File(u"a.jpg", 10000, 10));
    AddChild(vol, File(u"b.txt", 100, 20));
    // s is the sector of a.jpg's cluster 10: 1000 + 80 = 1080.
    const uint64_t s = 1000 + 8 * 10;
    const std::vector<fat::CarvedRef> resultSet = {
        {s + 3 * 65536, 1}, {s, 1}, {s + 65536, 2}, {s + 65536, 1}, {s + 2 * 65536, 1}, {1000 + 8 * 30 + 65536, 1},
        {500, 1}, // before the data area: not in the subset
    };
    // Only the ref at sector 500 lies before the data start of 1000, so six of the seven remain.
    const auto subset = fat::CollectCarvedInPartition(1000, 10'000'000, resultSet);
    EXPECT_EQ(subset.size(), 6u);
    fat::TypeOfExtension typeOf = [](const std::u16string& ext) { return ext == u"jpg" ? 1 : ext == u"png" ? 2 : 0; };
    fat::AddFAT32Alternatives(vol, subset, typeOf);
    std::vector<std::u16string> names;
    std::vector<int64_t> starts;
    for (CFileNode* c = vol->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        names.emplace_back(c->GetFoundFile()->GetName());
        starts.push_back(c->GetFoundFile()->GetDataRunList()->At(0).start);
    }
    // a.jpg gains three copies, one for each type-1 ref at s plus a nonzero multiple of 65536. The
    // type-2 ref and the one near noext's cluster 30 add nothing.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"b.txt", u"a.jpg", u"a#2.jpg", u"a#2.jpg", u"a#2.jpg", u"noext"}));
    // In carved-set order: +3*65536 first, then +65536, then +2*65536.
    EXPECT_EQ(starts[2], static_cast<int64_t>((s + 3 * 65536 - 1000) / 8));
    EXPECT_EQ(starts[3], static_cast<int64_t>((s + 65536 - 1000) / 8));
    EXPECT_EQ(starts[4], static_cast<int64_t>((s + 2 * 65536 - 1000) / 8));
    const IDataRunList* alt = vol->GetFirstChild()->GetNextSibling()->GetNextSibling()->GetFoundFile()->GetDataRunList();
    EXPECT_EQ(alt->At(0).length, 3u); // ceil(10000 / 4096)
}

} // namespace
