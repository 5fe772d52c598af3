#pragma once
// Carving in the full-scan flows and the engine side of "Digital Media Recovery".
//
// Carving joins a full scan through WithCarving: the RAW scanner fills one shared carved-file
// set, and every NTFS volume rebuilt from the scan gets a "Raw Files" folder of the carved
// files that start in its unused clusters. When a scan finds no partition, BuildRawFilesRoot
// makes "Root" with the "Raw Files" folder.
//
// Digital Media Recovery runs the same scan with the picture and audio/video types selected
// (raw::ScanOptionsFor(RecoveryMode::DigitalMedia)), then BuildMediaTree opens only the found
// partitions that match existing volumes of the target and keeps only files of the selected
// types; without such a partition the carved files are the result.
//
//   FullScanSession session;
//   session.options = raw::ScanOptionsFor(RecoveryMode::DigitalMedia);
//   RunFullScan(device, session, &progress);
//   MediaResult media = BuildMediaTree(session, device, MediaTargetOfVolume(kind, sectors), cb);

#include "fat/FATDirectoryBuild.h"
#include "partitions/FullScanFlow.h"
#include "raw/CRAWSearchController.h"
#include "raw/RawFileTypes.h"

#include <memory>
#include <vector>

// `base` plus the RAW scanner over `carved`, and the NTFS scanner's hook that lists carved
// files of unused clusters in the volumes it rebuilds (the files `options` select).
ScannerFactories WithCarving(ScannerFactories base, std::shared_ptr<CRawResultSet> carved, const ScanOptions& options);

// For the rebuild of a found FAT partition: the "Raw Files" folder of the carved files that
// start in its free clusters and that `options` select (fat::BuildFromCandidate's rawFolder).
fat::RawFolderMaker MakeFatRawFolderMaker(std::shared_ptr<CRawResultSet> carved, const ScanOptions& options);
// For OpenCheckedPartitions (through OpenFoundPartitions) and BuildMediaTree: carved files
// inside a rebuilt FAT32 or exFAT partition become "#2" alternatives of its files.
Fat32TreeHook MakeFat32CarvedHook(std::shared_ptr<CRawResultSet> carved);

// "Root" holding the "Raw Files" folder of every carved file of the types `options` select (the
// flow when the scan found no partition); null when nothing is listed (RecoverRawFiles off, or
// no carved file kept).
TreeHandle BuildRawFilesRoot(const CRawResultSet& carved, IStorageDev& device, IDIRBuildCallback* callback,
                             const ScanOptions& options);

// An existing volume of the scanned target: file-system kind, first sector on the scanned
// device and size in sectors.
struct MediaVolume {
    FileSystemKind kind = FileSystemKind::Unknown;
    uint64_t start = 0;
    uint64_t sectors = 0;
};
struct MediaTarget {
    bool isVolume = true;
    // A volume target: the one volume (start 0). A disk target: the volumes the drive list
    // shows on that disk.
    std::vector<MediaVolume> volumes;
};
constexpr uint64_t kMediaSizeTolerance = 128; // sectors

// The found partitions to open, in list order: for a volume the first one of the same kind,
// starting at sector 0, whose size differs by at most 128 sectors; for a disk every one that
// matches an existing volume by kind, start and the same size rule.
std::vector<CSearchedPartitionInfo*> MatchMediaPartitions(const FoundPartitionList& found, const MediaTarget& target);

// Keeps below `top` only files whose extension names a selected file type, and the folders
// that lead to them; files without an extension go, folders left empty go. `top` stays.
void PruneToSelectedTypes(CFileNode* top, const std::vector<int>& selectedTypes);

// The file-type code of a name's extension (text after the last '.', any case), -1 when the
// name has none or the table does not list it.
int32_t FileTypeOfName(const std::u16string& name);

enum MediaStatus : int { kMediaDone = 0, kMediaCancelled = 1 };
struct MediaResult {
    int status = kMediaDone;
    TreeHandle root;                          // "Root"; may have no children
    std::vector<CSearchedPartitionInfo*> opened; // the matched partitions, in build order
};

// The result of a Digital Media Recovery scan: matched partitions rebuilt (carved files inside
// a FAT32 or exFAT one merged in as alternatives), each pruned to the selected types and appended to
// "Root" when it keeps anything; else the "Raw Files" folder. Zero-size files are removed. A
// cancelled build frees everything (status kMediaCancelled, no root). The selected types are
// those of the session's options.
MediaResult BuildMediaTree(FullScanSession& session, IStorageDev& device, const MediaTarget& target,
                           IDIRBuildCallback& callback);
// As above with the files of `selectedTypes` kept instead.
MediaResult BuildMediaTree(FullScanSession& session, IStorageDev& device, const MediaTarget& target,
                           IDIRBuildCallback& callback, const std::vector<int>& selectedTypes);
