#pragma once
// Entry points of the FAT and exFAT directory rebuilds. Each returns a volume node owning its
// whole tree, or nullptr when the volume is not accepted or the build was cancelled through the
// callback.

#include "fat/FATPartitionInfo.h"

#include "fat/CFATVolumeReader.h"
#include "scan/EngineStrings.h"
#include "scan/FileTree.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CFileNode;
class CFileSystemNode;
class IDIRBuildCallback;
class IStorageDev;

namespace fat {

// Rebuilds an existing FAT volume from its boot sector: deleted entries, the folders needed
// to reach them, and everything inside deleted folders. Runs on the caller's thread (a worker
// thread of the flow). `progress` may be null.
VolumeTree BuildFromBootSector(IDIRBuildCallback* progress, const FATPartitionInfo& info, IStorageDev& dev);

// The carved-file folder of a found partition: given the data area start, sectors per
// cluster, cluster count, the clusters that live files use and the build's callback (its
// progress and folder names; may be null), returns a folder of the carved files lying in
// unused clusters, or nullptr. Supplied by the carving side.
using RawFolderMaker = std::function<TreeHandle(uint64_t dataAreaStart, uint32_t sectorsPerCluster,
                                                uint64_t clusterCount, const std::vector<bool>& clusterUse,
                                                IDIRBuildCallback* progress)>;
// Whether a file of this name is kept (include and exclude type lists); folders always are.
using FileNameFilter = std::function<bool(const std::u16string& name)>;

// Rebuilds a FAT partition found by the whole-disk search: every entry, folders found only
// through their directory sectors, unreachable ones under "LOST DIR", then the carved files
// of unused clusters. `partitionNumber` numbers the root ("%d FAT32" with number + 1).
// `keep` and `rawFolder` may be empty. Runs on the caller's thread.
VolumeTree BuildFromCandidate(IDIRBuildCallback* progress, const std::vector<DirSectorRecord>& records,
                              const FATPartitionInfo& candidate, IStorageDev& dev, int partitionNumber,
                              const FileNameFilter& keep, const RawFolderMaker& rawFolder);

// Candidate flags of a Deleted Recovery scan of an existing volume of `kind`: 12 for FAT32
// (boot sector and backup), 3 otherwise, plus 0xC0 when the scan option UseFirstFAT is on
// and 0x300 when UseSecondFAT is on.
uint32_t DeletedRecoveryFATFlags(FileSystemKind kind, const ScanOptions& options);

// The Deleted Recovery build of the FAT volume that starts at `start` on `dev` (kind 0, 1, 2),
// with the FAT copies and entry tests that `options` choose.
VolumeTree BuildDeletedFATTree(IDIRBuildCallback* progress, IStorageDev& dev, uint64_t start, FileSystemKind kind,
                               const ScanOptions& options);

// The Deleted Recovery build of the exFAT volume that starts at `start` on `dev`: mounts it,
// walks its whole tree, keeps deleted files and every folder. Runs on the caller's thread.
VolumeTree BuildDeletedExFATTree(IDIRBuildCallback* progress, IStorageDev& dev, uint64_t start);

} // namespace fat
