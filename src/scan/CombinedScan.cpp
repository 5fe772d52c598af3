/*
 * RunWorker makes one pass over the device through a read-ahead cache. It hands each chunk to
 * every registered scanner in registration order and reports progress. RunCombinedScan runs that
 * pass on a thread and records its duration. Rating, sorting and selection then work on the pooled
 * partition list, with selection placing partitions into free device space by confidence.
 */
#include "scan/CombinedScan.h"

#include "base/Log.h"
#include "storage/StorageDevCache.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <system_error>
#include <thread>

void CIntelligentSearchController::RunWorker(IIntelligentSearchCallback* progress) {
    // Resetting these lets a second run on the same container start from zero.
    done_ = false;
    cancelled_ = false;
    chunksScanned_ = 0;
    {
        // The cache lives only within this block, and every scanner is pointed back at the device
        // before it ends.
        StorageDevCache cache(device_);
        for (IFileSystemSearchController* c : controllers_) {
            c->SetStorageDevice(&cache);
            c->SetSectorsPerChunk(kCombinedScanChunkSectors);
        }
        for (IFileSystemSearchController* c : controllers_) {
            c->BeginSearch();
        }
        const uint64_t n = cache.GetSectorCount();
        // Rounds up: 10000 sectors give 2 chunks, the second holding 3856 sectors.
        const uint64_t chunks = (n + kCombinedScanChunkSectors - 1) / kCombinedScanChunkSectors;
        if (progress != nullptr) {
            progress->SetRange(0, chunks);
        }
        for (uint64_t i = 0; i < chunks; ++i) {
            // Cancel is checked only between chunks, so a chunk already handed out is finished.
            if (progress != nullptr && progress->IsCancelled() != 0) {
                cancelled_ = true;
                break;
            }
            cache.WaitForBatch();
            // Clears the per-chunk figures before this chunk's scanners add to them.
            statistics_.ZeroPerChunk();
            const uint64_t first = i * kCombinedScanChunkSectors;
            const uint64_t count = std::min(kCombinedScanChunkSectors, n - first);
            for (IFileSystemSearchController* c : controllers_) {
                try {
                    c->SearchSectors(first, count, statistics_);
                } catch (const std::exception& e) {
                    // A failing scanner ends this chunk's round; the scan goes on.
                    LogA3("scanner %d failed at sector %llu: %s", c->GetControllerKind(),
                          static_cast<unsigned long long>(first), e.what());
                    // The break skips the remaining scanners for this chunk only; they still
                    // receive the next chunk.
                    break;
                }
            }
            ++chunksScanned_;
            if (progress != nullptr) {
                progress->SetStatistics(statistics_);
                progress->SetPosition(i);
            }
            cache.ReleaseBatch();
        }
        // Every scanner concludes, also after a cancel, so that partial results exist.
        for (IFileSystemSearchController* c : controllers_) {
            c->EndSearch();
        }
        // The scanners keep no pointer to the cache past the scan: later reads (tree builds)
        // go to the device itself.
        for (IFileSystemSearchController* c : controllers_) {
            c->SetStorageDevice(&device_);
        }
    }
    // done_ is atomic and set only after the cache is gone, so a reader who sees true knows the
    // scanners point at the device.
    done_ = true;
}

bool RunCombinedScan(CIntelligentSearchController& container, IIntelligentSearchCallback* progress) {
    const auto start = std::chrono::steady_clock::now();
    std::thread worker;
    try {
        // The lambda holds references to container and progress; the join below keeps both alive
        // for the whole thread run.
        worker = std::thread([&] { container.RunWorker(progress); });
    } catch (const std::system_error&) {
        return false;
    }
    worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    container.SetScanSeconds(seconds);
    LogA2("scan time: %f second", seconds);
    return true;
}

void RateFoundPartitions(FoundPartitionList& list) {
    uint64_t largest = 0;
    for (const auto& p : list) {
        largest = std::max(largest, PartitionRatingValue(*p));
    }
    // Dividing by ln of the largest value gives the top partition confidence 1. For example, with
    // values 1000 and 10, the confidences are 1 and ln 10 / ln 1000 = 1/3.
    const double d = largest >= 2 ? std::log(static_cast<double>(largest)) : 1.0;
    for (auto& p : list) {
        const uint64_t v = PartitionRatingValue(*p);
        // Values 0 and 1 are scaled linearly because ln would give 0. A value of 0 gets confidence
        // 0 and is never selected.
        p->confidence = v >= 2 ? std::log(static_cast<double>(v)) / d : static_cast<double>(v) / d;
    }
}

void SortFoundPartitions(FoundPartitionList& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->confidence > b->confidence; });
}

void SelectFoundPartitions(FoundPartitionList& list, uint64_t deviceSectors) {
    // Taking the most confident partition that still fits, again and again, is the same as one
    // pass in confidence order (ties: list order) that takes every partition that still fits.
    std::vector<CSearchedPartitionInfo*> order;
    for (auto& p : list) {
        // Clears earlier selections; only partitions with positive confidence compete.
        p->selected = 0;
        if (p->confidence > 0.0) {
            order.push_back(p.get());
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return a->confidence > b->confidence; });
    // Disjoint free ranges keyed by start; at first the whole device is free.
    std::map<uint64_t, uint64_t> free; // start -> end (exclusive)
    if (deviceSectors > 0) {
        free.emplace(0, deviceSectors);
    }
    for (CSearchedPartitionInfo* p : order) {
        const uint64_t start = p->reportedFirstSector;
        // Skips empty partitions and those not wholly inside the device. The test is written as
        // start > deviceSectors - sectorCount so that start + count cannot overflow.
        if (p->sectorCount == 0 || p->sectorCount > deviceSectors || start > deviceSectors - p->sectorCount) {
            continue;
        }
        const uint64_t end = start + p->sectorCount;
        // Finds the free range that starts at or before start. For example, free [0,1000) with a
        // partition at 100 of 200 sectors leaves [0,100) and [300,1000).
        auto it = free.upper_bound(start);
        if (it == free.begin()) {
            continue;
        }
        --it;
        const uint64_t regionStart = it->first;
        const uint64_t regionEnd = it->second;
        if (start < regionStart || end > regionEnd) {
            continue;
        }
        p->selected = 1;
        free.erase(it);
        if (regionStart < start) {
            free.emplace(regionStart, start);
        }
        if (end < regionEnd) {
            free.emplace(end, regionEnd);
        }
    }
}

const char* DynamicVolumeLayoutName(int layout) {
    static const char* const kNames[] = {"SIMPLE", "MIRROR", "SPANNED", "STRIPPED", "RAID5"};
    return layout >= 0 && layout < 5 ? kNames[layout] : "UNKNOWN";
}
