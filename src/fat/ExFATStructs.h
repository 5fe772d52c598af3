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
    uint8_t volumeLabel[22];             // 2   11 UTF-16 characters; Linux tools store up to 15,
                                         //     running on into the reserved bytes
    uint8_t reserved[8];                 // 24
};
static_assert(sizeof(VolumeLabelLayout) == 32);

// Field offsets of the layouts above, for the bounds-checked reader.
namespace boot {
constexpr size_t kFileSystemName = offsetof(BootSectorLayout, fileSystemName);
constexpr size_t kFileSystemNameSize = sizeof(BootSectorLayout::fileSystemName);
constexpr size_t kVolumeLength = offsetof(BootSectorLayout, volumeLength);               // uint64
constexpr size_t kFatOffset = offsetof(BootSectorLayout, fatOffset);                     // uint32
constexpr size_t kFatLength = offsetof(BootSectorLayout, fatLength);                     // uint32
constexpr size_t kClusterHeapOffset = offsetof(BootSectorLayout, clusterHeapOffset);     // uint32
constexpr size_t kClusterCount = offsetof(BootSectorLayout, clusterCount);               // uint32
constexpr size_t kFirstClusterOfRootDir = offsetof(BootSectorLayout, firstClusterOfRootDir); // uint32
constexpr size_t kRevisionMinor = offsetof(BootSectorLayout, fileSystemRevisionMinor);   // uint8
constexpr size_t kRevisionMajor = offsetof(BootSectorLayout, fileSystemRevisionMajor);   // uint8
constexpr size_t kVolumeFlags = offsetof(BootSectorLayout, volumeFlags);                 // uint16
constexpr size_t kBytesPerSectorShift = offsetof(BootSectorLayout, bytesPerSectorShift); // uint8
constexpr size_t kSectorsPerClusterShift = offsetof(BootSectorLayout, sectorsPerClusterShift); // uint8
constexpr size_t kNumberOfFats = offsetof(BootSectorLayout, numberOfFats);               // uint8
constexpr size_t kPercentInUse = offsetof(BootSectorLayout, percentInUse);               // uint8
constexpr size_t kSignature = offsetof(BootSectorLayout, bootSignature);                 // 0x55 0xAA
} // namespace boot

namespace file {
constexpr size_t kSecondaryCount = offsetof(FileEntryLayout, secondaryCount);            // uint8
constexpr size_t kFileAttributes = offsetof(FileEntryLayout, fileAttributes);            // uint16
constexpr size_t kCreateTimestamp = offsetof(FileEntryLayout, createTimestamp);          // uint32
constexpr size_t kLastModifiedTimestamp = offsetof(FileEntryLayout, lastModifiedTimestamp); // uint32
constexpr size_t kLastAccessedTimestamp = offsetof(FileEntryLayout, lastAccessedTimestamp); // uint32
constexpr size_t kCreate10ms = offsetof(FileEntryLayout, create10ms);                    // uint8
constexpr size_t kLastModified10ms = offsetof(FileEntryLayout, lastModified10ms);        // uint8
constexpr size_t kCreateUtcOffset = offsetof(FileEntryLayout, createUtcOffset);          // uint8
constexpr size_t kLastModifiedUtcOffset = offsetof(FileEntryLayout, lastModifiedUtcOffset); // uint8
constexpr size_t kLastAccessedUtcOffset = offsetof(FileEntryLayout, lastAccessedUtcOffset); // uint8
} // namespace file

namespace stream {
constexpr size_t kFlags = offsetof(StreamExtensionLayout, generalSecondaryFlags);        // uint8
constexpr size_t kNameLength = offsetof(StreamExtensionLayout, nameLength);              // uint8
constexpr size_t kValidDataLength = offsetof(StreamExtensionLayout, validDataLength);    // uint64
constexpr size_t kFirstCluster = offsetof(StreamExtensionLayout, firstCluster);          // uint32
constexpr size_t kDataLength = offsetof(StreamExtensionLayout, dataLength);              // uint64
} // namespace stream

namespace name {
constexpr size_t kFileName = offsetof(FileNameLayout, fileName);                         // UTF-16
} // namespace name

namespace bitmap {
constexpr size_t kFirstCluster = offsetof(BitmapEntryLayout, firstCluster);              // uint32
constexpr size_t kDataLength = offsetof(BitmapEntryLayout, dataLength);                  // uint64
} // namespace bitmap

namespace label {
constexpr size_t kCharacterCount = offsetof(VolumeLabelLayout, characterCount);          // uint8
constexpr size_t kVolumeLabel = offsetof(VolumeLabelLayout, volumeLabel);                // UTF-16
constexpr size_t kMaxCharacters = (sizeof(VolumeLabelLayout) - kVolumeLabel) / 2;         // 15
} // namespace label

// The entry-type byte every directory entry begins with.
constexpr size_t kEntryTypeOffset = 0;

// A boot region: boot sector, 8 extended boot sectors, OEM and reserved sectors, checksum
// sector. The backup region follows at sector 12.
constexpr uint64_t kBootRegionSectors = 12;

constexpr size_t kEntrySize = 32;
constexpr uint8_t kInUseBit = 0x80;
constexpr uint8_t kSecondaryBit = 0x40; // entry types of a set's secondary entries (0xC0, 0xC1, ...)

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
