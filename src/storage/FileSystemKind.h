#pragma once
// The kind of file system a volume holds. One set of codes serves volume identification, the
// found-partition list, the file tree's volume nodes and the FAT readers; the numbers are the
// ones stored with found partitions and volume records, so they never change.

#include <cstdint>

enum class FileSystemKind : int {
    FAT12 = 0,
    FAT16 = 1,
    FAT32 = 2,
    NTFS = 3,
    RAW = 6,
    Unknown = 7,
    exFAT = 8,
    BitLocker = 9,
    EXT2 = 10,
    EXT3 = 11,
    EXT4 = 12,
};

// Display name: "FAT12", "FAT16", "FAT32", "NTFS", "RAW", "exFAT", "BITLOCKER", "EXT2", "EXT3",
// "EXT4"; "UNKNOWN" for
// Unknown and for any value outside the list.
const char* FileSystemKindName(FileSystemKind kind);

// File-system kind of a partition-table type byte (Unknown for the bytes that name none).
FileSystemKind FileSystemKindOfPartitionType(uint8_t typeByte);

// True for the three FAT kinds (not exFAT).
constexpr bool IsFatKind(FileSystemKind kind) {
    return kind == FileSystemKind::FAT12 || kind == FileSystemKind::FAT16 ||
           kind == FileSystemKind::FAT32;
}

// True for ext2, ext3 and ext4.
constexpr bool IsExtKind(FileSystemKind kind) {
    return kind == FileSystemKind::EXT2 || kind == FileSystemKind::EXT3 || kind == FileSystemKind::EXT4;
}
