#pragma once
// On-disk layouts of exFAT: the main boot sector and the 32-byte directory entries the
// reader handles. Byte arrays only; values are read through storage/ByteReader.h at the
// offsets named here.

#include <cstddef>
#include <cstdint>

namespace exfat {

struct BootSectorLayout {
    uint8_t jumpBoot[3];                 // 0
    uint8_t fileSystemName[8];           // 3   "EXFAT   "
    uint8_t mustBeZero[53];              // 11
    uint8_t partitionOffset[8];          // 64
    uint8_t volumeLength[8];             // 72  sectors of 1 << BytesPerSectorShift bytes
    uint8_t fatOffset[4];                // 80
    uint8_t fatLength[4];                // 84
    uint8_t clusterHeapOffset[4];        // 88
    uint8_t clusterCount[4];             // 92
    uint8_t firstClusterOfRootDir[4];    // 96
    uint8_t volumeSerialNumber[4];       // 100
    uint8_t fileSystemRevisionMinor;     // 104
    uint8_t fileSystemRevisionMajor;     // 105
    uint8_t volumeFlags[2];              // 106
    uint8_t bytesPerSectorShift;         // 108
    uint8_t sectorsPerClusterShift;      // 109
    uint8_t numberOfFats;                // 110
    uint8_t driveSelect;                 // 111
    uint8_t percentInUse;                // 112
    uint8_t reserved[7];                 // 113
    uint8_t bootCode[390];               // 120
    uint8_t bootSignature[2];            // 510 0x55 0xAA
};
static_assert(sizeof(BootSectorLayout) == 512);
static_assert(offsetof(BootSectorLayout, volumeLength) == 72);
static_assert(offsetof(BootSectorLayout, firstClusterOfRootDir) == 96);
static_assert(offsetof(BootSectorLayout, percentInUse) == 112);

// File directory entry (type 0x85, deleted 0x05).
struct FileEntryLayout {
    uint8_t entryType;                   // 0
    uint8_t secondaryCount;              // 1
    uint8_t setChecksum[2];              // 2
    uint8_t fileAttributes[2];           // 4
    uint8_t reserved1[2];                // 6
    uint8_t createTimestamp[4];          // 8   DOS time (low word) and date (high word)
    uint8_t lastModifiedTimestamp[4];    // 12
    uint8_t lastAccessedTimestamp[4];    // 16
    uint8_t create10ms;                  // 20
    uint8_t lastModified10ms;            // 21
    uint8_t createUtcOffset;             // 22
    uint8_t lastModifiedUtcOffset;       // 23
    uint8_t lastAccessedUtcOffset;       // 24
    uint8_t reserved2[7];                // 25
};
static_assert(sizeof(FileEntryLayout) == 32);

// Stream Extension entry (type 0xC0, deleted 0x40).
struct StreamExtensionLayout {
    uint8_t entryType;                   // 0
    uint8_t generalSecondaryFlags;       // 1   bit 0 AllocationPossible, bit 1 NoFatChain
    uint8_t reserved1;                   // 2
    uint8_t nameLength;                  // 3
    uint8_t nameHash[2];                 // 4
    uint8_t reserved2[2];                // 6
    uint8_t validDataLength[8];          // 8
    uint8_t reserved3[4];                // 16
    uint8_t firstCluster[4];             // 20
    uint8_t dataLength[8];               // 24
};
static_assert(sizeof(StreamExtensionLayout) == 32);
static_assert(offsetof(StreamExtensionLayout, firstCluster) == 20);

// File Name entry (type 0xC1, deleted 0x41): 15 UTF-16 characters.
struct FileNameLayout {
    uint8_t entryType;                   // 0
    uint8_t generalSecondaryFlags;       // 1
    uint8_t fileName[30];                // 2
};
static_assert(sizeof(FileNameLayout) == 32);

// Allocation Bitmap (0x81) and Up-case Table (0x82) share first cluster and length.
struct BitmapEntryLayout {
    uint8_t entryType;                   // 0
    uint8_t bitmapFlags;                 // 1
    uint8_t reserved[18];                // 2
    uint8_t firstCluster[4];             // 20
    uint8_t dataLength[8];               // 24
};
static_assert(sizeof(BitmapEntryLayout) == 32);

// Volume Label (0x83).
struct VolumeLabelLayout {
    uint8_t entryType;                   // 0
    uint8_t characterCount;              // 1
    uint8_t volumeLabel[22];             // 2   up to 11 UTF-16 characters
    uint8_t reserved[8];                 // 24
};
static_assert(sizeof(VolumeLabelLayout) == 32);

constexpr size_t kEntrySize = 32;
constexpr uint8_t kInUseBit = 0x80;

constexpr uint8_t kTypeEndOfDirectory = 0x00;
constexpr uint8_t kTypeAllocationBitmap = 0x81;
constexpr uint8_t kTypeUpcaseTable = 0x82;
constexpr uint8_t kTypeVolumeLabel = 0x83;
constexpr uint8_t kTypeFile = 0x85;
constexpr uint8_t kTypeStreamExtension = 0xC0;
constexpr uint8_t kTypeFileName = 0xC1;

constexpr uint8_t kFlagNoFatChain = 0x02;
constexpr uint16_t kAttrDirectory = 0x10;

constexpr uint32_t kClusterBad = 0xFFFFFFF7;
constexpr uint32_t kClusterEnd = 0xFFFFFFFF;

constexpr char kFileSystemName[8] = {'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
constexpr unsigned kNameCharsPerEntry = 15;
constexpr unsigned kMaxNameChars = 255;
constexpr uint64_t kMaxUpcaseLength = 131070;

} // namespace exfat
