#pragma once
// The interface of every scanner of a full scan (NTFS, FAT, RAW). The combined scan
// (CombinedScan.h) hands each scanner every chunk of the device in ascending order, then asks
// it to conclude and to hand over the partitions it found. A scanner stays alive after the
// scan so that the partitions it found can be opened as trees.

#include "base/ScanOptions.h"
#include "scan/CSearchedPartitionInfo.h"
#include "scan/FileTree.h"
#include "scan/IDIRBuildCallback.h"
#include "storage/IStorageDev.h"

#include <array>
#include <cstdint>

class CFileNode;
class CFileSystemNode;

// Sixteen counters that the scanners add to and the scan hands to its progress callback after
// every chunk. Numbered 1..16 as the progress dialog knows them: counter(n) is at index n - 1.
struct CScanStatistics {
    std::array<uint64_t, 16> counters{};
    uint64_t& counter(int n) { return counters[static_cast<size_t>(n - 1)]; }
    // Counters 9, 10, 12, 15 and 16 describe one chunk and are zeroed before every chunk.
    void ZeroPerChunk() {
        for (int n : {9, 10, 12, 15, 16}) {
            counter(n) = 0;
        }
    }
};

// What a file-system scanner may ask of the carved files that the RAW scanner of the same
// scan found (a shared result set): whether a carved file of a type starts at a sector.
class ICarvedFileLookup {
public:
    virtual ~ICarvedFileLookup() = default;
    virtual bool HasCarvedFileAt(uint64_t startSector, int32_t typeCode) const = 0;

protected:
    ICarvedFileLookup() = default;
};

enum SearchControllerKind : int { kControllerNTFS = 0, kControllerFAT = 1, kControllerRAW = 2 };

class IFileSystemSearchController {
public:
    virtual ~IFileSystemSearchController() = default;
    IFileSystemSearchController(const IFileSystemSearchController&) = delete;
    IFileSystemSearchController& operator=(const IFileSystemSearchController&) = delete;

    // Once before the scan; during a combined scan the device is the read-ahead cache.
    virtual void SetStorageDevice(IStorageDev* device) = 0;
    virtual void SetSectorsPerChunk(uint64_t count) = 0;
    virtual void BeginSearch() {}
    // Once after the last chunk, also after a cancel.
    virtual void EndSearch() {}
    // Once per chunk, in ascending order; the chunk is already in the cache.
    virtual int SearchSectors(uint64_t first, uint64_t count, CScanStatistics& statistics) = 0;
    // Appends the found partitions; ownership passes to the list.
    virtual void GetSearchedPartitions(FoundPartitionList& list) = 0;
    // The carved-file set shared by every scanner of the scan (not owned; may be null).
    virtual void SetSearchOptions(const ICarvedFileLookup* /*carved*/) {}
    // The options of the scan about to begin (called before BeginSearch); each scanner keeps
    // a copy of what it reads. A scanner never given any uses the defaults of ScanOptions.
    virtual void SetScanOptions(const ScanOptions& /*options*/) {}
    virtual int GetControllerKind() = 0;
    // Rebuilds the files of a partition this scanner found; the caller owns the tree. Null when
    // nothing usable was found or the callback cancelled.
    virtual VolumeTree BuildDirectoryTree(CSearchedPartitionInfo& partition, IStorageDev& device, int partitionNumber,
                                          IDIRBuildCallback& callback) = 0;
    virtual bool SupportsFileSystem(FileSystemKind /*kind*/) { return false; }

protected:
    IFileSystemSearchController() = default;
};

// Progress of a combined scan; called from the scan's worker thread.
class IIntelligentSearchCallback {
public:
    virtual ~IIntelligentSearchCallback() = default;
    virtual void SetPosition(uint64_t chunk) = 0;
    virtual void SetRange(uint64_t first, uint64_t last) = 0;
    // Non-zero when the user cancelled.
    virtual int IsCancelled() = 0;
    virtual void GetStatistics(CScanStatistics& out) = 0;
    virtual void SetStatistics(const CScanStatistics& statistics) = 0;

protected:
    IIntelligentSearchCallback() = default;
};
