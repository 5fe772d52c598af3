#pragma once
// The combined scan: one sequential read pass over a device, through the read-ahead cache,
// that hands every chunk of 6144 sectors to every scanner in turn; then the rating, sorting and
// non-overlapping selection of the partitions that the scanners found.
//
//   CIntelligentSearchController scan(device);
//   scan.AddController(&ntfs);                  // scanners are owned by the caller
//   RunCombinedScan(scan, &progress);
//   FoundPartitionList found; ntfs.GetSearchedPartitions(found);
//   RateFoundPartitions(found); SortFoundPartitions(found);
//   SelectFoundPartitions(found, device.GetSectorCount());

#include "scan/IFileSystemSearchController.h"
#include "storage/IStorageDev.h"

#include <atomic>
#include <cstdint>
#include <vector>

constexpr uint64_t kCombinedScanChunkSectors = 6144;

class IContainerofFileSystemSearchController {
public:
    virtual ~IContainerofFileSystemSearchController() = default;
    // Appends a scanner (not owned).
    virtual void AddController(IFileSystemSearchController* controller) = 0;

protected:
    IContainerofFileSystemSearchController() = default;
};

class CIntelligentSearchController : public IContainerofFileSystemSearchController {
public:
    // `device` is not owned and must outlive the scan.
    explicit CIntelligentSearchController(IStorageDev& device) : device_(device) {}

    void AddController(IFileSystemSearchController* controller) override { controllers_.push_back(controller); }
    const std::vector<IFileSystemSearchController*>& Controllers() const { return controllers_; }
    IStorageDev& Device() { return device_; }
    const CScanStatistics& Statistics() const { return statistics_; }
    bool Done() const { return done_.load(); }
    // Chunks handed to the scanners by the last run, and whether it stopped on a cancel.
    uint64_t ChunksScanned() const { return chunksScanned_; }
    bool WasCancelled() const { return cancelled_; }
    double ScanSeconds() const { return seconds_; }

    // The worker's pass (runs on the calling thread; RunCombinedScan puts it on its own).
    void RunWorker(IIntelligentSearchCallback* progress);
    void SetScanSeconds(double s) { seconds_ = s; }

private:
    std::vector<IFileSystemSearchController*> controllers_;
    IStorageDev& device_;
    CScanStatistics statistics_;
    std::atomic<bool> done_{false};
    uint64_t chunksScanned_ = 0;
    bool cancelled_ = false;
    double seconds_ = 0.0;
};

// Runs the scan on a worker thread and waits for it. False only when the thread could not be
// started (nothing was scanned).
bool RunCombinedScan(CIntelligentSearchController& container, IIntelligentSearchCallback* progress);

// Confidence of every partition: ln v / ln M (v >= 2) or v / ln M, where v is the rating value
// and M the largest value (ln M taken as 1 when M < 2).
void RateFoundPartitions(FoundPartitionList& list);
// Highest confidence first; equal ones keep their order.
void SortFoundPartitions(FoundPartitionList& list);
// Marks (selected = 1) a non-overlapping set of partitions inside the device, most confident
// first; partitions with confidence 0 are never selected.
void SelectFoundPartitions(FoundPartitionList& list, uint64_t deviceSectors);

// "SIMPLE", "MIRROR", "SPANNED", "STRIPPED", "RAID5" for layouts 0..4, otherwise "UNKNOWN".
const char* DynamicVolumeLayoutName(int layout);
