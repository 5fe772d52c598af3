#pragma once
// NTFS on-disk layouts: boot sector, FILE record header, attribute headers and the attribute
// values the engine interprets. All values are little-endian. Layouts are given as field
// offsets (read through bytes::Le16/Le32/Le64 of storage/ByteReader.h, never by casting a
// buffer); each family ends with its documented size. Magic numbers are named once here.

#include <cstddef>
#include <cstdint>

namespace ntfs {

// ---- Boot sector (one 512-byte sector) ------------------------------------------------------
namespace boot {
constexpr size_t kOemId = 0x03;             // 8 bytes  "NTFS    "
constexpr size_t kBytesPerSector = 0x0B;    // uint16   512, 1024, 2048 or 4096
constexpr size_t kSectorsPerCluster = 0x0D; // uint8    1, 2, 4, ..., 128; 0xF4..0xFB: 2^(256 - value)
constexpr size_t kReservedSectors = 0x0E;   // uint16   must be 0
constexpr size_t kNumberOfFats = 0x10;      // uint8    must be 0
constexpr size_t kRootEntries = 0x11;       // 2 bytes  must be 0
constexpr size_t kTotalSectors16 = 0x13;    // 2 bytes  must be 0
constexpr size_t kMediaDescriptor = 0x15;   // uint8    not checked
constexpr size_t kSectorsPerFat = 0x16;     // 2 bytes  must be 0
constexpr size_t kTotalSectors32 = 0x20;    // 4 bytes  must be 0
constexpr size_t kTotalSectors64 = 0x28;    // uint64   file-system sectors of the volume, less one
constexpr size_t kMftCluster = 0x30;        // uint64   cluster of $MFT
constexpr size_t kMftMirrCluster = 0x38;    // uint64   cluster of $MFTMirr
constexpr size_t kClustersPerRecord = 0x40; // int8     record size (see GetMftRecordSize)
constexpr size_t kVolumeSerial = 0x48;      // uint64
constexpr size_t kSignature = 0x1FE;        // 2 bytes  0x55 0xAA
constexpr size_t kSize = 512;
constexpr char kOemText[8] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
} // namespace boot

// ---- FILE record header ---------------------------------------------------------------------
namespace record {
constexpr size_t kSignature = 0x00;       // 4 bytes  "FILE"
constexpr size_t kUsaOffset = 0x04;       // uint16   update sequence array offset, 42..256
constexpr size_t kUsaCount = 0x06;        // uint16   entries, including the sequence number
constexpr size_t kLsn = 0x08;             // uint64
constexpr size_t kSequence = 0x10;        // uint16
constexpr size_t kLinkCount = 0x12;       // uint16
constexpr size_t kFirstAttribute = 0x14;  // uint16   offset of the first attribute
constexpr size_t kFlags = 0x16;           // uint16   kFlagInUse, kFlagDirectory
constexpr size_t kBytesInUse = 0x18;      // uint32
constexpr size_t kBytesAllocated = 0x1C;  // uint32
constexpr size_t kBaseReference = 0x20;   // 8 bytes  non-zero: extension record
constexpr size_t kNextAttributeId = 0x28; // uint16
constexpr size_t kNewerPad = 0x2A;        // uint16   0 in the newer header
constexpr size_t kRecordNumber = 0x2C;    // uint32   newer header only
constexpr size_t kNewerHeaderSize = 0x30;

constexpr uint32_t kMagic = 0x454C4946;   // "FILE" read as little-endian uint32
constexpr uint16_t kFlagInUse = 0x0001;
constexpr uint16_t kFlagDirectory = 0x0002;
constexpr uint16_t kMinUsaOffset = 42;
constexpr uint16_t kMaxUsaOffset = 256;
constexpr uint16_t kNewerUsaOffset = 48;
constexpr uint16_t kMaxUsaCount = 16;
// Attribute walks stop when the offset reaches this (a 1024-byte record less its last words).
constexpr uint32_t kAttributeWalkLimit = 1016;
constexpr size_t kStandardSize = 1024;
} // namespace record

// ---- Attribute header -----------------------------------------------------------------------
namespace attr {
constexpr size_t kType = 0x00;        // uint32   kEnd ends the list
constexpr size_t kLength = 0x04;      // uint32   total length of the attribute
constexpr size_t kNonResident = 0x08; // uint8    0 resident
constexpr size_t kNameLength = 0x09;  // uint8    characters; non-zero: named stream
constexpr size_t kNameOffset = 0x0A;  // uint16
constexpr size_t kFlags = 0x0C;       // uint16   kFlagCompressed, kFlagEncrypted
constexpr size_t kInstance = 0x0E;    // uint16
constexpr size_t kHeaderSize = 0x10;
// resident form
constexpr size_t kValueLength = 0x10; // uint32
constexpr size_t kValueOffset = 0x14; // uint16
constexpr size_t kResidentValue = 0x18; // where the unnamed $STANDARD_INFORMATION/$FILE_NAME values sit
// non-resident form
constexpr size_t kFirstVcn = 0x10;         // uint64
constexpr size_t kLastVcn = 0x18;          // uint64
constexpr size_t kRunsOffset = 0x20;       // uint16
constexpr size_t kCompressionUnit = 0x22;  // uint16   power of two of clusters
constexpr size_t kAllocatedSize = 0x28;    // uint64
constexpr size_t kDataSize = 0x30;         // uint64
constexpr size_t kInitializedSize = 0x38;  // uint64
constexpr size_t kNonResidentHeaderSize = 0x40;

constexpr uint16_t kFlagCompressed = 0x0001;
constexpr uint16_t kFlagEncrypted = 0x4000;

constexpr uint32_t kEnd = 0xFFFFFFFF;
constexpr uint32_t kStandardInformation = 0x10;
constexpr uint32_t kAttributeList = 0x20;
constexpr uint32_t kFileName = 0x30;
constexpr uint32_t kVolumeName = 0x60;
constexpr uint32_t kData = 0x80;
constexpr uint32_t kIndexRoot = 0x90;
constexpr uint32_t kIndexAllocation = 0xA0;
constexpr uint32_t kLoggedUtilityStream = 0x100;
} // namespace attr

// ---- $STANDARD_INFORMATION value ------------------------------------------------------------
namespace stdinfo {
constexpr size_t kCreationTime = 0x00;     // FILETIME
constexpr size_t kModificationTime = 0x08; // FILETIME
constexpr size_t kMftChangeTime = 0x10;    // FILETIME
constexpr size_t kAccessTime = 0x18;       // FILETIME
constexpr size_t kFileAttributes = 0x20;   // uint32
constexpr size_t kMinValueSize = 40;       // used only when at least this long
constexpr uint32_t kCopiedAttributes = 0x01 | 0x02 | 0x04 | 0x20; // read-only, hidden, system, archive
constexpr uint32_t kSystem = 0x04;
constexpr uint32_t kHidden = 0x02;
} // namespace stdinfo

// ---- $FILE_NAME value -----------------------------------------------------------------------
namespace filename {
constexpr size_t kParentReference = 0x00; // 48-bit record number + 16-bit sequence
constexpr size_t kCreationTime = 0x08;    // FILETIME
constexpr size_t kAllocatedSize = 0x28;   // uint64
constexpr size_t kDataSize = 0x30;        // uint64
constexpr size_t kFlags = 0x38;           // uint32   kFlagDirectory
constexpr size_t kNameLength = 0x40;      // uint8    characters
constexpr size_t kNamespace = 0x41;       // uint8    0 POSIX, 1 Win32, 2 DOS, 3 Win32+DOS
constexpr size_t kName = 0x42;            // UTF-16
constexpr uint32_t kFlagDirectory = 0x10000000;
constexpr uint8_t kNamespacePosix = 0;
constexpr uint8_t kNamespaceWin32 = 1;
constexpr uint8_t kNamespaceDos = 2;
constexpr uint8_t kMaxNamespace = 4;
constexpr uint64_t kReferenceMask = 0x0000FFFFFFFFFFFFull;
} // namespace filename

// ---- $ATTRIBUTE_LIST entry ------------------------------------------------------------------
namespace attrlist {
constexpr size_t kType = 0x00;         // uint32   0 ends
constexpr size_t kEntryLength = 0x04;  // uint16   0 ends
constexpr size_t kNameLength = 0x06;   // uint8
constexpr size_t kNameOffset = 0x07;   // uint8
constexpr size_t kFirstVcn = 0x08;     // uint64
constexpr size_t kRecordNumber = 0x10; // 48 bits
constexpr size_t kSequence = 0x16;     // uint16 (ignored)
constexpr size_t kMinEntrySize = 0x1A;
} // namespace attrlist

// ---- Well-known record numbers --------------------------------------------------------------
constexpr uint64_t kRecordMft = 0;
constexpr uint64_t kRecordMftMirr = 1;
constexpr uint64_t kRecordLogFile = 2;
constexpr uint64_t kRecordVolume = 3;
constexpr uint64_t kRecordAttrDef = 4;
constexpr uint64_t kRecordRoot = 5;
constexpr uint64_t kRecordBitmap = 6;
constexpr uint64_t kRecordUpCase = 10;
constexpr uint64_t kFirstUserRecord = 5; // parent numbers below this are system files
constexpr uint64_t kUnknownRecord = ~0ull;

// Compression works on units of 16 clusters, for clusters of at most 4 KiB.
constexpr uint32_t kCompressionUnitClusters = 16;
constexpr uint32_t kMaxCompressedSectorsPerCluster = 8;

// ---- Tiny predicates ------------------------------------------------------------------------
constexpr bool IsValidSectorsPerCluster(uint32_t spc) {
    return spc != 0 && spc <= 128 && (spc & (spc - 1)) == 0;
}

// The largest cluster a volume may have (2 MiB) and the 512-byte sectors it spans.
constexpr uint64_t kMaxClusterBytes = 2u << 20;
constexpr uint32_t kMaxDeviceSectorsPerCluster = 4096;

// Sector sizes a volume may have: 512, 1024, 2048 or 4096 bytes.
constexpr bool IsValidBytesPerSector(uint32_t bps) {
    return bps >= 512 && bps <= 4096 && (bps & (bps - 1)) == 0;
}

// File-system sectors per cluster from the boot sector's byte: the value itself up to 128,
// 2^(256 - value) for 0xF4..0xFB (clusters of 2^5..2^12 sectors); 0 for anything else.
constexpr uint32_t DecodeSectorsPerCluster(uint8_t byte) {
    if (byte >= 0xF4 && byte <= 0xFB) {
        return uint32_t{1} << (256 - byte);
    }
    return IsValidSectorsPerCluster(byte) ? byte : 0;
}

// A power of two of 512-byte sectors making a cluster of at most 2 MiB (what the scan's
// estimates and candidates accept).
constexpr bool IsValidDeviceSectorsPerCluster(uint32_t spc) {
    return spc != 0 && spc <= kMaxDeviceSectorsPerCluster && (spc & (spc - 1)) == 0;
}

} // namespace ntfs
