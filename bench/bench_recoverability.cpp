// Cost of the recoverability states of a whole tree: a volume of 1,000,000 files (half of them
// deleted, three clusters each, spread over 4,000,000 clusters of which a quarter are in use),
// in folders of 1,000, assessed against its allocation map.
//
//   bench_recoverability --benchmark_counters_tabular=true
// The time is that of one AssessRecoverability call over the whole tree.

#include "scan/CEngineFileProperties.h"
#include "scan/CFATDataRunList.h"
#include "scan/CMyFileProperties.h"
#include "scan/FileTree.h"
#include "scan/Recoverability.h"

#include <benchmark/benchmark.h>

namespace {

constexpr uint64_t kFiles = 1'000'000;
constexpr uint64_t kClusters = 4'000'000;

VolumeTree MakeTree() {
    VolumeTree volume(new CFileSystemNode(CMyFileProperties::MakeFolder(u"1 NTFS")));
    volume->SetVolumeInfo(0, 8);
    CFileNode* folder = nullptr;
    for (uint64_t i = 0; i < kFiles; ++i) {
        if (i % 1000 == 0) {
            folder = new CFileNode(CMyFileProperties::MakeFolder(u"folder"));
            AddChild(volume.get(), folder);
        }
        FileSummary s;
        s.name = u"file.bin";
        s.size = 3 * 4096 - 100;
        s.state = i % 2 != 0 ? FileStateDeleted : 0;
        auto extents = std::make_unique<CFATDataRunList>();
        extents->AppendExtent({static_cast<int64_t>((i * 7919) % (kClusters - 3)), 3});
        s.extents = std::move(extents);
        AddChild(folder, new CFileNode(new CEngineFileProperties(std::move(s))));
    }
    return volume;
}

void BM_AssessMillionFiles(benchmark::State& state) {
    static VolumeTree tree = MakeTree();
    CClusterBitmap map(kClusters);
    map.SetRange(0, kClusters / 4);
    for (auto _ : state) {
        AssessRecoverability(tree.get(), map);
    }
    const RecoverabilityCounts counts = CountRecoverability(tree.get());
    state.counters["files"] = counts.Total();
    state.counters["partly_or_overwritten"] = counts[Recoverability::Partly] + counts[Recoverability::Overwritten];
}
BENCHMARK(BM_AssessMillionFiles)->Unit(benchmark::kMillisecond);

void BM_CountMillionFiles(benchmark::State& state) {
    static VolumeTree tree = [] {
        VolumeTree t = MakeTree();
        AssessRecoverability(t.get(), CClusterBitmap(kClusters));
        return t;
    }();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CountRecoverability(tree.get()));
    }
}
BENCHMARK(BM_CountMillionFiles)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
