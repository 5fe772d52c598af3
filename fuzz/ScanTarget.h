#pragma once
// The scanner targets' common run: the input is a whole device; one scanner is driven as the
// combined scan drives it (device, chunk size, begin, every chunk in ascending order, end), and
// hands over its found partitions, which are rated, sorted and selected as in a full scan; then
// the first few are rebuilt as trees from the same device. The read-ahead cache of the combined
// scan is left out: it parses nothing, and its 60 MiB of slots per run would make each run
// slower by a factor of a hundred.

#include "FuzzSupport.h"
#include "scan/CombinedScan.h"
#include "scan/FileTree.h"

namespace fuzz {

inline void ScanAndBuild(IStorageDev& device, IFileSystemSearchController& scanner, size_t maxTrees = 4) {
    scanner.SetStorageDevice(&device);
    scanner.SetSectorsPerChunk(kCombinedScanChunkSectors);
    scanner.BeginSearch();
    CScanStatistics statistics;
    const uint64_t sectors = device.GetSectorCount();
    for (uint64_t first = 0; first < sectors; first += kCombinedScanChunkSectors) {
        statistics.ZeroPerChunk();
        scanner.SearchSectors(first, std::min(kCombinedScanChunkSectors, sectors - first), statistics);
    }
    scanner.EndSearch();
    FoundPartitionList found;
    scanner.GetSearchedPartitions(found);
    RateFoundPartitions(found);
    SortFoundPartitions(found);
    SelectFoundPartitions(found, device.GetSectorCount());
    CNullDIRBuildCallback callback;
    for (size_t i = 0; i < found.size() && i < maxTrees; ++i) {
        TreeHandle tree(scanner.BuildDirectoryTree(*found[i], device, static_cast<int>(i), callback));
    }
}

} // namespace fuzz
