#pragma once
// The carving member of the combined scan. Every sector of every chunk is offered to the
// signature lookup of the selected file types; a recognised header becomes a CRawFileInfo in
// the result set that the whole full scan shares (the NTFS and FAT scanners consult it, the
// carved-file tree is made from it after the scan).
//
//   CRawResultSet carved;                       // lives as long as the results are browsed
//   CRAWSearchController raw(carved);
//   container.AddController(&raw);              // after the FAT and NTFS scanners
//   RunCombinedScan(container, &progress);
//   VolumeTree files = raw::BuildRAWTree(..., carved.Iterate(), ...);

#include "raw/CRawAnalyserRegistry.h"
#include "raw/CRawFileInfo.h"
#include "raw/CRawSignatureIndex.h"
#include "scan/IFileSystemSearchController.h"
#include "scan/IIterator.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct RawInfoByStart {
    bool operator()(const CRawFileInfo* a, const CRawFileInfo* b) const { return a->StartSector < b->StartSector; }
};

// The carved files of one scan, ordered by start sector; one record per start sector (a second
// record with an equal start sector is refused). Owns its records. Not locked: it is written by
// the scan's worker alone and only read after the scan.
class CRawResultSet : public ICarvedFileLookup {
public:
    using Set = std::set<CRawFileInfo*, RawInfoByStart>;
    using Iterator = SetIterator<CRawFileInfo*, RawInfoByStart>;

    CRawResultSet() = default;
    ~CRawResultSet() override { Clear(); }
    CRawResultSet(const CRawResultSet&) = delete;
    CRawResultSet& operator=(const CRawResultSet&) = delete;

    // Takes the record when no record with its start sector is held yet; false (the record is
    // freed) otherwise.
    bool Insert(std::unique_ptr<CRawFileInfo> record);
    // The record that starts exactly at `sector`, or nullptr.
    const CRawFileInfo* Find(uint64_t sector) const;
    // A carved file of `typeCode` starts at `startSector` (typeCode < 0: of any type).
    bool HasCarvedFileAt(uint64_t startSector, int32_t typeCode) const override;

    const Set& Records() const { return records_; }
    size_t Size() const { return records_.size(); }
    Iterator Iterate() const { return Iterator(records_); }
    void Clear();

private:
    Set records_;
};

class CRAWSearchController : public IFileSystemSearchController {
public:
    // Statistics counters that carving adds to: one per carved file found, and the found-items
    // counter that the other scanners add to as well.
    static constexpr int kCarvedFilesCounter = 7;
    static constexpr int kEntriesCounter = 8;

    // `results` is not owned and must outlive the scanner and the browsing of its results.
    explicit CRAWSearchController(CRawResultSet& results) : results_(results) {}

    void SetStorageDevice(IStorageDev* device) override { device_ = device; }
    void SetSectorsPerChunk(uint64_t /*count*/) override {}
    // Rebuilds the analyser list from the selected file types and the signature lookup.
    void BeginSearch() override;
    // Writes the diagnostics dump when a diagnostics folder is set and exists.
    void EndSearch() override;
    // Reads the chunk through the device (the cache's filled batch) and carves it; returns 1.
    int SearchSectors(uint64_t first, uint64_t count, CScanStatistics& statistics) override;
    void GetSearchedPartitions(FoundPartitionList& /*list*/) override {}
    // The result set is bound at construction; the shared lookup handed here is the same set
    // (or null for callers that pass none) and changes nothing.
    void SetSearchOptions(const ICarvedFileLookup* /*carved*/) override {}
    // Keeps the selected file types and the maximal size of the scan's options.
    void SetScanOptions(const ScanOptions& options) override;
    int GetControllerKind() override { return kControllerRAW; }
    VolumeTree BuildDirectoryTree(CSearchedPartitionInfo&, IStorageDev&, int, IDIRBuildCallback&) override {
        return nullptr;
    }
    bool SupportsFileSystem(FileSystemKind /*kind*/) override { return false; }

    // The carving loop over sectors already in memory: sector i of `data` (count sectors) is
    // absolute sector first + i. Sizing reads further sectors through the device.
    void CarveBuffer(const uint8_t* data, uint64_t first, uint64_t count, CScanStatistics& statistics);

    // Types to carve instead of the scan option SelectedFileTypes (tests and tools); an empty
    // list goes back to the option.
    void SetSelectedTypes(std::vector<int> codes) { selectedOverride_ = std::move(codes); }
    // Makes the analyser list instead of the registry (tests); empty: the registry.
    using AnalyserFactory = std::function<void(const std::vector<int>& codes, RawAnalyserList& list)>;
    void SetAnalyserFactory(AnalyserFactory factory) { factory_ = std::move(factory); }
    // Folder of raw_result.txt (start sector, size, type per line); empty (default): no dump.
    void SetDiagnosticsFolder(std::string folder) { diagnosticsFolder_ = std::move(folder); }

    const RawAnalyserList& Analysers() const { return analysers_; }
    const CRawSignatureIndex& Index() const { return index_; }
    CRawResultSet& Results() { return results_; }
    // Sectors that could not be read (carved as if they were zero-filled).
    uint64_t ReadFailures() const { return readFailures_; }

private:
    CRawResultSet& results_;
    IStorageDev* device_ = nullptr;
    RawAnalyserList analysers_;
    CRawSignatureIndex index_;
    std::vector<int> selected_; // the scan options' SelectedFileTypes
    int64_t maxSize_ = kDefaultMaxRawFileSize;
    std::vector<int> selectedOverride_;
    AnalyserFactory factory_;
    std::string diagnosticsFolder_;
    std::vector<uint8_t> chunk_;
    uint64_t readFailures_ = 0;
};

// Default folder of the diagnostics dump: $REKVORA_RAW_DIAGNOSTICS when set, else none.
std::string DefaultRawDiagnosticsFolder();
