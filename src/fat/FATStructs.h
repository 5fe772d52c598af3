#pragma once
// On-disk layouts of FAT12/16/32: the boot sector (BIOS parameter block) and the 32-byte
// directory entry. The structs are built only from byte arrays so that their layout is the
// disk's; values are read through the bounds-checked reader (storage/ByteReader.h) at the
// offsets below, never by casting a sector buffer.

#include "storage/FileSystemKind.h"

#include <cstddef>
#include <cstdint>

namespace fat {

struct FATBootSectorLayout {
    uint8_t jump[3];              // 0
    uint8_t oemName[8];           // 3
    uint8_t bytesPerSector[2];    // 11
    uint8_t sectorsPerCluster;    // 13
    uint8_t reservedSectors[2];   // 14
    uint8_t fatCount;             // 16
    uint8_t rootEntryCount[2];    // 17
    uint8_t totalSectors16[2];    // 19
    uint8_t media;                // 21
    uint8_t sectorsPerFat16[2];   // 22
    uint8_t sectorsPerTrack[2];   // 24
    uint8_t headCount[2];         // 26
    uint8_t hiddenSectors[4];     // 28
    uint8_t totalSectors32[4];    // 32
    uint8_t sectorsPerFat32[4];   // 36  (FAT12/16: drive number, flags, signature 0x29...)
    uint8_t extFlags[2];          // 40
    uint8_t fsVersion[2];         // 42
    uint8_t rootCluster[4];       // 44
    uint8_t fsInfoSector[2];      // 48
    uint8_t backupBootSector[2];  // 50
    uint8_t reserved1[2];         // 52
    uint8_t fat16TypeText[8];     // 54  "FAT12   " / "FAT16   " (inside the FAT16 extended block)
    uint8_t reserved2[20];        // 62
    uint8_t fat32TypeText[8];     // 82  "FAT32   "
    uint8_t bootCode[420];        // 90
    uint8_t signature[2];         // 510 0x55 0xAA
};
static_assert(sizeof(FATBootSectorLayout) == 512);
static_assert(offsetof(FATBootSectorLayout, fat16TypeText) == 54);
static_assert(offsetof(FATBootSectorLayout, fat32TypeText) == 82);
static_assert(offsetof(FATBootSectorLayout, signature) == 510);

struct FATDirEntryLayout {
    uint8_t name[8];              // 0   byte 0 = 0xE5: deleted; 0x00: end of directory
    uint8_t extension[3];         // 8
    uint8_t attributes;           // 11
    uint8_t caseFlags;            // 12  kCaseLowerName | kCaseLowerExtension
    uint8_t creationFine;         // 13  10 ms units (0..199) added to the creation time
    uint8_t creationTime[2];      // 14
    uint8_t creationDate[2];      // 16
    uint8_t accessDate[2];        // 18
    uint8_t firstClusterHigh[2];  // 20
    uint8_t modificationTime[2];  // 22
    uint8_t modificationDate[2];  // 24
    uint8_t firstClusterLow[2];   // 26
    uint8_t fileSize[4];          // 28
};
static_assert(sizeof(FATDirEntryLayout) == 32);
static_assert(offsetof(FATDirEntryLayout, fileSize) == 28);

// A long-name piece shares the 32 bytes: 13 UTF-16 characters at three places.
struct FATLongNameLayout {
    uint8_t sequence;             // 0
    uint8_t chars1[10];           // 1   5 characters
    uint8_t attributes;           // 11  always 0x0F
    uint8_t type;                 // 12
    uint8_t checksum;             // 13
    uint8_t chars2[12];           // 14  6 characters
    uint8_t firstCluster[2];      // 26  always 0
    uint8_t chars3[4];            // 28  2 characters
};
static_assert(sizeof(FATLongNameLayout) == 32);
static_assert(offsetof(FATLongNameLayout, chars2) == 14);
static_assert(offsetof(FATLongNameLayout, chars3) == 28);

// Field offsets of the layouts above, for the bounds-checked reader and the fast paths.
namespace boot {
constexpr size_t kOemName = offsetof(FATBootSectorLayout, oemName);
constexpr size_t kBytesPerSector = offsetof(FATBootSectorLayout, bytesPerSector);       // uint16
constexpr size_t kSectorsPerCluster = offsetof(FATBootSectorLayout, sectorsPerCluster); // uint8
constexpr size_t kReservedSectors = offsetof(FATBootSectorLayout, reservedSectors);     // uint16
constexpr size_t kFatCount = offsetof(FATBootSectorLayout, fatCount);                   // uint8
constexpr size_t kRootEntryCount = offsetof(FATBootSectorLayout, rootEntryCount);       // uint16
constexpr size_t kTotalSectors16 = offsetof(FATBootSectorLayout, totalSectors16);       // uint16
constexpr size_t kSectorsPerFat16 = offsetof(FATBootSectorLayout, sectorsPerFat16);     // uint16
constexpr size_t kTotalSectors32 = offsetof(FATBootSectorLayout, totalSectors32);       // uint32
constexpr size_t kSectorsPerFat32 = offsetof(FATBootSectorLayout, sectorsPerFat32);     // uint32
constexpr size_t kRootCluster = offsetof(FATBootSectorLayout, rootCluster);             // uint32
constexpr size_t kFat16TypeText = offsetof(FATBootSectorLayout, fat16TypeText);         // 8 bytes
constexpr size_t kFat32TypeText = offsetof(FATBootSectorLayout, fat32TypeText);         // 8 bytes
constexpr size_t kSignature = offsetof(FATBootSectorLayout, signature);                 // 0x55 0xAA
constexpr size_t kTypeTextSize = sizeof(FATBootSectorLayout::fat16TypeText);
constexpr size_t kSize = sizeof(FATBootSectorLayout);
} // namespace boot

namespace entry {
constexpr size_t kName = offsetof(FATDirEntryLayout, name);
constexpr size_t kNameSize = sizeof(FATDirEntryLayout::name);
constexpr size_t kExtension = offsetof(FATDirEntryLayout, extension);
constexpr size_t kExtensionSize = sizeof(FATDirEntryLayout::extension);
constexpr size_t kShortNameSize = kNameSize + kExtensionSize; // 11
constexpr size_t kAttributes = offsetof(FATDirEntryLayout, attributes);
constexpr size_t kCaseFlags = offsetof(FATDirEntryLayout, caseFlags);
constexpr size_t kCreationFine = offsetof(FATDirEntryLayout, creationFine);
constexpr size_t kCreationTime = offsetof(FATDirEntryLayout, creationTime);
constexpr size_t kCreationDate = offsetof(FATDirEntryLayout, creationDate);
constexpr size_t kAccessDate = offsetof(FATDirEntryLayout, accessDate);
constexpr size_t kFirstClusterHigh = offsetof(FATDirEntryLayout, firstClusterHigh);
constexpr size_t kModificationTime = offsetof(FATDirEntryLayout, modificationTime);
constexpr size_t kModificationDate = offsetof(FATDirEntryLayout, modificationDate);
constexpr size_t kFirstClusterLow = offsetof(FATDirEntryLayout, firstClusterLow);
constexpr size_t kFileSize = offsetof(FATDirEntryLayout, fileSize);
} // namespace entry

namespace longname {
// Byte offsets of the 13 UTF-16 characters of a long-name piece, in name order.
constexpr size_t kCharOffsets[13] = {
    offsetof(FATLongNameLayout, chars1) + 0, offsetof(FATLongNameLayout, chars1) + 2,
    offsetof(FATLongNameLayout, chars1) + 4, offsetof(FATLongNameLayout, chars1) + 6,
    offsetof(FATLongNameLayout, chars1) + 8, offsetof(FATLongNameLayout, chars2) + 0,
    offsetof(FATLongNameLayout, chars2) + 2, offsetof(FATLongNameLayout, chars2) + 4,
    offsetof(FATLongNameLayout, chars2) + 6, offsetof(FATLongNameLayout, chars2) + 8,
    offsetof(FATLongNameLayout, chars2) + 10, offsetof(FATLongNameLayout, chars3) + 0,
    offsetof(FATLongNameLayout, chars3) + 2};
static_assert(kCharOffsets[12] + 2 == sizeof(FATLongNameLayout));
} // namespace longname

constexpr size_t kDirEntrySize = 32;
constexpr uint8_t kDeletedMark = 0xE5;

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
constexpr uint8_t kAttrRejected = 0x40;
constexpr uint8_t kAttrLongName = 0x0F;

// Byte 12 of a short entry: an 8.3 name written in lower case is stored in capitals with
// these flags, and shown in lower case again.
constexpr uint8_t kCaseLowerName = 0x08;
constexpr uint8_t kCaseLowerExtension = 0x10;

// Values that GetNextCluster hands out after widening the table entry.
constexpr uint32_t kClusterAllOnes = 0xFFFFFFFF;   // FAT12 0xFFF, FAT16 0xFFFF, FAT32 0xFFFFFFFF
constexpr uint32_t kClusterEndMark = 0x0FFFFFF8;   // other end-of-chain values
constexpr uint32_t kClusterLastValid = 0x0FFFFFF7; // extents: values above end a chain

// Signature of a boot sector.
constexpr uint8_t kBootSig0 = 0x55;
constexpr uint8_t kBootSig1 = 0xAA;

// FAT32 keeps a backup boot sector this many sectors after the first one.
constexpr uint64_t kFAT32BackupBootOffset = 6;

// Bytes per sector a FAT volume may have: 512, 1024, 2048 or 4096.
inline constexpr bool IsFATSectorSize(uint32_t v) {
    return v >= 512 && v <= 4096 && (v & (v - 1)) == 0;
}

inline constexpr bool IsPowerOfTwoUpTo128(uint32_t v) {
    return v != 0 && v <= 128 && (v & (v - 1)) == 0;
}

} // namespace fat
