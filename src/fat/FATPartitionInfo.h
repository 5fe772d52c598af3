#pragma once
// A FAT volume handed to a directory rebuild: where it lies, what it is, and flags saying
// which boot sectors and FAT copies are there and to be used.

#include "fat/CFATDirEntry.h"
#include "storage/FileSystemKind.h"

#include <cstdint>

namespace fat {

enum FATPartitionFlags : uint32_t {
    kFlagBootFAT12 = 0x001,      // FAT12 boot sector at the start
    kFlagBootFAT16 = 0x002,      // FAT16 boot sector at the start
    kFlagBootFAT32 = 0x004,      // FAT32 boot sector at the start
    kFlagBootFAT32Backup = 0x008, // FAT32 backup boot sector at start + 6
    kFlagFirstFATFound = 0x040,
    kFlagUseFirstFAT = 0x080,
    kFlagSecondFATFound = 0x100,
    kFlagUseSecondFAT = 0x200,
};

struct FATPartitionInfo {
    uint64_t start = 0;           // first sector of the volume on the device
    uint64_t length = 0;          // sectors
    FileSystemKind kind = FileSystemKind::Unknown; // FAT12, FAT16 or FAT32
    uint32_t flags = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t sectorsPerFAT = 0;
    uint32_t rootCluster = 0;     // FAT32
    uint32_t rootDirSectors = 0;  // FAT12/FAT16
    DirEntryChecks checks;        // the scan's date and time tests of directory entries
};

} // namespace fat
