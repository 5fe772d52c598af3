#pragma once
// Entry points of the FAT and exFAT directory rebuilds. Each returns a volume node owning its
// whole tree (free it with DestroyTree), or nullptr when the volume is not accepted or the
// build was cancelled through the callback.

#include "fat/FATPartitionInfo.h"

#include <cstdint>

class CFileSystemNode;
class IDIRBuildCallback;
class IStorageDev;

namespace fat {

// String ids the FAT builds ask their callback for.
enum FATStringId : int {
    kStrReadingPartitionInfo = 1601,
    kStrBuildingFATTree = 1602,
    kStrBuildingFilesToDirectory = 1604,
    kStrReadingFATParameters = 1607,
    kStrLostDir = 1608,
};

// Rebuilds an existing FAT volume from its boot sector: deleted entries, the folders needed
// to reach them, and everything inside deleted folders. Runs on a worker thread and blocks
// until it ends. `progress` may be null.
CFileSystemNode* BuildFromBootSector(IDIRBuildCallback* progress, const FATPartitionInfo& info, IStorageDev& dev);

// Candidate flags of a Deleted Recovery scan of an existing volume of `kind`: 12 for FAT32
// (boot sector and backup), 3 otherwise, plus 0xC0 when the scan setting UseFirstFAT is on
// and 0x300 when UseSecondFAT is on.
uint32_t DeletedRecoveryFATFlags(int kind);

// The Deleted Recovery build of the FAT volume that starts at `start` on `dev` (kind 0, 1, 2).
CFileSystemNode* BuildDeletedFATTree(IDIRBuildCallback* progress, IStorageDev& dev, uint64_t start, int kind);

// The Deleted Recovery build of the exFAT volume that starts at `start` on `dev`: mounts it,
// walks its whole tree, keeps deleted files and every folder. Runs on a worker thread.
CFileSystemNode* BuildDeletedExFATTree(IDIRBuildCallback* progress, IStorageDev& dev, uint64_t start);

} // namespace fat
