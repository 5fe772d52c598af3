#pragma once
// The engine side of "Full Recovery" and "Partition Recovery": the scanner list from the scan
// options, the combined scan over the target, the pooled found partitions rated, sorted and
// given their suggestions, and the opening of the chosen partitions as one tree. The desktop
// program and rekvora-cli run this same code.
//
//   FullScanSession session;
//   session.options = raw::ScanOptionsFor(RecoveryMode::Partition); // made once by the caller
//   RunFullScan(device, session, &progress);           // scanners, scan, rate, sort, select
//   auto rows = BuildPartitionRows(session.found, true, true);
//   auto opened = OpenFoundPartitions(session, *rows, device, callback);

#include "partitions/FoundPartitions.h"
#include "raw/CRAWSearchController.h"
#include "scan/CombinedScan.h"

#include <functional>
#include <span>
#include <memory>
#include <string>
#include <vector>

using ScannerList = std::vector<std::unique_ptr<IFileSystemSearchController>>;

// Makes one scanner. The FAT and RAW scanners join the list through these when their engines
// provide them; the NTFS scanner is built in.
using ScannerFactory = std::function<std::unique_ptr<IFileSystemSearchController>()>;
struct ScannerFactories {
    ScannerFactory fat;
    ScannerFactory ntfs;
    ScannerFactory raw;
    ScannerFactory exfat;
};
// The factories of this build: FAT, NTFS and exFAT (the RAW one joins through WithCarving).
ScannerFactories DefaultScannerFactories();

// Appends, in this order, the FAT, the NTFS and the exFAT scanner unless the option
// RawFilesOnly is set, then the RAW scanner when RecoverRawFiles is set. A factory that is empty
// is passed over.
void BuildFullScanControllers(ScannerList& list, const ScanOptions& options,
                              const ScannerFactories& factories = DefaultScannerFactories());

struct FullScanSession {
    // The options of this scan, set by the caller before RunFullScan; every scanner, the
    // carved-file folders and the media pruning read them from here.
    ScanOptions options;
    ScannerList scanners;
    FoundPartitionList found; // rated, sorted, suggestions marked
    uint64_t deviceSectors = 0;
    uint64_t chunksScanned = 0;
    bool cancelled = false;
    double seconds = 0.0;
    CScanStatistics statistics;
    // The carved files of the scan, filled by the RAW scanner (see WithCarving in MediaFlow.h).
    std::shared_ptr<CRawResultSet> carved;

    std::vector<IFileSystemSearchController*> ScannerPointers() const;
};

// Builds the scanners (unless the session already holds some), hands every scanner the
// session's options, runs the combined scan over `device` and pools, rates, sorts and selects
// the found partitions. The scanners cross-check
// against the session's carved-file set, the one the RAW scanner fills (made empty when the
// session has none). False when the scan could not start. A cancelled scan still concludes
// every scanner and keeps what was found.
bool RunFullScan(IStorageDev& device, FullScanSession& session, IIntelligentSearchCallback* progress);

// Opens the checked rows of `rows` (made from `session.found`) as one tree under "Root", built
// by the session's scanners; a rebuilt FAT32 volume also lists the carved files of the session
// that agree with its files' start sectors as their "#2" alternatives. Partition and Full
// Recovery open their found partitions through this in every front end.
OpenPartitionsResult OpenFoundPartitions(const FullScanSession& session, const FullScanPartitionListModel& rows,
                                         IStorageDev& device, IDIRBuildCallback& callback);
// As above, each partition built through `run` (one progress callback per partition).
OpenPartitionsResult OpenFoundPartitions(const FullScanSession& session, const FullScanPartitionListModel& rows,
                                         IStorageDev& device, const std::u16string& rootName,
                                         const PartitionBuildRunner& run);

// The volume label of a volume of `kind` starting at sector 0 of `device`: FAT kinds through the
// FAT engine, NTFS from its $Volume record. False when there is none.
bool GetVolumeLabel(FileSystemKind kind, std::u16string& label, IStorageDev& device);
// The file-system kind a boot sector shows: the FAT decision, else NTFS for an NTFS boot
// sector, else Unknown.
FileSystemKind GetBootSectorKind(std::span<const uint8_t> sector);
