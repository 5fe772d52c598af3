// Recoverability states: the cluster map, the measure of one file's extents, the assessment
// of a whole volume tree and the folder sums.
#include "scan/CEngineFileProperties.h"
#include "scan/CFATDataRunList.h"
#include "scan/CMyFileProperties.h"
#include "scan/CResidentNTFSDataRunList.h"
#include "scan/FileTree.h"
#include "scan/Recoverability.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>

namespace {

std::unique_ptr<CFATDataRunList> List(std::initializer_list<Extent> extents) {
    auto l = std::make_unique<CFATDataRunList>();
    for (const Extent& e : extents) l->AppendExtent(e);
    return l;
}

TEST(ClusterBitmap, CountsAndSetsAcrossWordsAndPastTheEnd) {
    CClusterBitmap map(200);
    map.SetRange(60, 10);   // crosses the first word boundary
    map.SetRange(195, 50);  // cut at the end of the map
    EXPECT_EQ(map.Count(0, 200), 15u);
    EXPECT_EQ(map.Count(63, 2), 2u);
    EXPECT_EQ(map.Count(70, 125), 0u);
    EXPECT_EQ(map.Count(190, 1000), 5u); // the part past the map counts nothing
    EXPECT_EQ(map.Count(5000, 10), 0u);
    EXPECT_TRUE(map.Test(199));
    EXPECT_FALSE(map.Test(200));

    // Allocation-bitmap byte order: bit k of byte n is unit 8n + k; bits past `units` are dropped.
    const uint8_t bytes[] = {0x81, 0x00, 0xFF};
    CClusterBitmap b = CClusterBitmap::FromBytes(bytes, 20);
    EXPECT_EQ(b.Size(), 20u);
    EXPECT_TRUE(b.Test(0));
    EXPECT_TRUE(b.Test(7));
    EXPECT_FALSE(b.Test(8));
    EXPECT_EQ(b.Count(0, 24), 6u); // units 0, 7, 16..19
    EXPECT_EQ(CClusterBitmap::FromBytes(bytes, 1000).Size(), 24u);
}

TEST(Recoverability, MeasureOfOneFile) {
    // Units of 4096 bytes; units 10..19 are in use.
    CClusterBitmap inUse(100);
    inUse.SetRange(10, 10);
    struct Case {
        const char* what;
        std::initializer_list<Extent> extents;
        uint64_t size;
        Recoverability kind;
        int percent;
    } cases[] = {
        {"all free", {{30, 4}}, 4 * 4096, Recoverability::Good, 0},
        {"all reused", {{10, 3}}, 3 * 4096, Recoverability::Overwritten, 100},
        {"one of four units", {{7, 4}}, 4 * 4096, Recoverability::Partly, 25},
        // The reused last unit holds only 1 byte of the file: 1 of 12289 bytes, at least 1%.
        {"reused short last unit", {{7, 4}}, 3 * 4096 + 1, Recoverability::Partly, 1},
        {"in two extents", {{0, 2}, {18, 2}}, 4 * 4096, Recoverability::Partly, 50},
        {"sparse part reads as zeros", {{-1, 2}, {40, 2}}, 4 * 4096, Recoverability::Good, 0},
        {"extents end early", {{40, 1}}, 4 * 4096, Recoverability::Partly, 75},
        {"extents past the map", {{1000, 4}}, 4 * 4096, Recoverability::Good, 0},
        {"no extent at all", {}, 4096, Recoverability::None, 0},
        {"empty file", {}, 0, Recoverability::Good, 0},
    };
    for (const Case& c : cases) {
        auto l = List(c.extents);
        const RecoverabilityState s = MeasureExtents(l.get(), c.size, 4096, inUse);
        EXPECT_EQ(s.kind, c.kind) << c.what;
        EXPECT_EQ(s.overwrittenPercent, c.percent) << c.what;
    }
    EXPECT_EQ(MeasureExtents(nullptr, 10, 4096, inUse).kind, Recoverability::None);
    CResidentNTFSDataRunList resident(10, 2, 0x18);
    EXPECT_EQ(MeasureExtents(&resident, 100, 4096, inUse).kind, Recoverability::Good);
}

CFileNode* AddFile(CFileNode* parent, const char16_t* name, uint64_t size, uint8_t state,
                   std::unique_ptr<IDataRunList> extents) {
    FileSummary s;
    s.name = name;
    s.size = size;
    s.state = state;
    s.extents = std::move(extents);
    auto* n = new CFileNode(new CEngineFileProperties(std::move(s)));
    AddChild(parent, n);
    return n;
}

TEST(Recoverability, VolumeTreeUsesTheMapAndTheLiveFilesClaims) {
    VolumeTree volume(new CFileSystemNode(CMyFileProperties::MakeFolder(u"1 FAT32")));
    volume->SetVolumeInfo(100, 8); // 4096-byte clusters
    CFileNode* dir = new CFileNode(CMyFileProperties::MakeFolder(u"dir"));
    AddChild(volume.get(), dir);
    CFileNode* live = AddFile(dir, u"live.bin", 2 * 4096, 0, List({{50, 2}}));
    CFileNode* reusedByLive = AddFile(dir, u"a.bin", 4 * 4096, FileStateDeleted, List({{48, 4}}));
    CFileNode* reusedByMap = AddFile(dir, u"b.bin", 4096, FileStateDeleted, List({{5, 1}}));
    CFileNode* intact = AddFile(volume.get(), u"c.bin", 4096, FileStateDeleted, List({{70, 1}}));
    CFileNode* noData = AddFile(volume.get(), u"d.bin", 4096, FileStateDeleted, nullptr);
    // A nested carved-file volume counts in sectors: its files keep the state their tree gave.
    auto* raw = new CFileSystemNode(CMyFileProperties::MakeFolder(u"Raw Files"));
    raw->SetVolumeInfo(0, 1);
    AddChild(volume.get(), raw);
    CFileNode* carved = AddFile(raw, u"FILE001.jpg", 512, FileStateRaw, List({{5, 1}}));
    carved->SetRecoverability({Recoverability::Truncated, 0});

    CClusterBitmap inUse(100);
    inUse.Set(5);
    AssessRecoverability(volume.get(), std::move(inUse));

    EXPECT_EQ(live->GetRecoverability().kind, Recoverability::Good);
    EXPECT_EQ(reusedByLive->GetRecoverability().kind, Recoverability::Partly);
    EXPECT_EQ(reusedByLive->GetRecoverability().overwrittenPercent, 50);
    EXPECT_EQ(reusedByMap->GetRecoverability().kind, Recoverability::Overwritten);
    EXPECT_EQ(intact->GetRecoverability().kind, Recoverability::Good);
    EXPECT_EQ(noData->GetRecoverability().kind, Recoverability::None);
    EXPECT_EQ(carved->GetRecoverability().kind, Recoverability::Truncated);
    EXPECT_EQ(dir->GetRecoverability().kind, Recoverability::NotAssessed);

    const RecoverabilityCounts inDir = CountRecoverability(dir);
    EXPECT_EQ(inDir.Total(), 3u);
    EXPECT_EQ(inDir[Recoverability::Good], 1u);
    EXPECT_EQ(inDir[Recoverability::Partly], 1u);
    EXPECT_EQ(inDir[Recoverability::Overwritten], 1u);
    const RecoverabilityCounts all = CountRecoverability(volume.get());
    EXPECT_EQ(all.Total(), 6u);
    EXPECT_EQ(all[Recoverability::Truncated], 1u);
}

// Records that all claim the whole volume (hostile or damaged input) cost no more than a pass
// over the map each time: 50,000 files over 16 Mi units would take tens of seconds range by range.
TEST(Recoverability, ExtentsRepeatingTheWholeVolumeCostBoundedTime) {
    constexpr uint64_t kUnits = uint64_t{1} << 24;
    VolumeTree volume(new CFileSystemNode(CMyFileProperties::MakeFolder(u"1 NTFS")));
    volume->SetVolumeInfo(0, 8);
    for (int i = 0; i < 50'000; ++i) {
        AddFile(volume.get(), u"f", kUnits * 4096, i % 2 ? FileStateDeleted : 0,
                List({{0, kUnits / 2}, {static_cast<int64_t>(kUnits / 2), kUnits}}));
    }
    const auto start = std::chrono::steady_clock::now();
    AssessRecoverability(volume.get(), CClusterBitmap(kUnits));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    const RecoverabilityCounts counts = CountRecoverability(volume.get());
    EXPECT_EQ(counts[Recoverability::Overwritten], 25'000u);
    EXPECT_EQ(counts[Recoverability::Good], 25'000u);
}

} // namespace
