#pragma once
// On-disk layouts of partition tables: the MBR (and the EBR of an extended partition, which
// shares its layout), the GPT header and the GPT partition entry. All values are little-endian.
// The structs are built only from byte arrays so that their layout is the disk's; values are
// read through the bounds-checked reader (storage/ByteReader.h) at the offsets below, never by
// casting a sector buffer.

#include <cstddef>
#include <cstdint>

namespace ptable {

// ---- MBR / EBR ------------------------------------------------------------------------------
struct MbrEntryLayout {
    uint8_t bootIndicator;        // 0   0x00 or 0x80
    uint8_t chsStart[3];          // 1   ignored
    uint8_t type;                 // 4   kType* below
    uint8_t chsEnd[3];            // 5   ignored
    uint8_t startSector[4];       // 8   uint32, in LBAs (an EBR's entries: relative, see WalkExtended)
    uint8_t sectorCount[4];       // 12  uint32, in LBAs
};
static_assert(sizeof(MbrEntryLayout) == 16);
static_assert(offsetof(MbrEntryLayout, type) == 4);
static_assert(offsetof(MbrEntryLayout, startSector) == 8);
static_assert(offsetof(MbrEntryLayout, sectorCount) == 12);

// Sector 0 of a disk, and every EBR of an extended chain.
struct MbrSectorLayout {
    uint8_t bootCode[446];        // 0
    MbrEntryLayout entries[4];    // 446, 462, 478, 494
    uint8_t signature[2];         // 510 0x55 0xAA
};
static_assert(sizeof(MbrSectorLayout) == 512);
static_assert(offsetof(MbrSectorLayout, entries) == 446);
static_assert(offsetof(MbrSectorLayout, signature) == 510);

constexpr size_t kMbrEntryCount = 4;
constexpr size_t kMbrSignatureOffset = offsetof(MbrSectorLayout, signature);
constexpr uint8_t kMbrSignature0 = 0x55;
constexpr uint8_t kMbrSignature1 = 0xAA;

// Byte offset of entry `slot` (0..3) in an MBR or EBR sector.
constexpr size_t MbrEntryOffset(size_t slot) {
    return offsetof(MbrSectorLayout, entries) + slot * sizeof(MbrEntryLayout);
}
static_assert(MbrEntryOffset(3) == 494);

constexpr uint8_t kBootInactive = 0x00;
constexpr uint8_t kBootActive = 0x80;

constexpr uint8_t kTypeExtendedChs = 0x05;
constexpr uint8_t kTypeExtendedLba = 0x0F;
constexpr uint8_t kTypeDynamic = 0x42;
constexpr uint8_t kTypeGptProtective = 0xEE;

// ---- GPT header (LBA 1; its backup in the last LBA) -----------------------------------------
struct GptHeaderLayout {
    uint8_t signature[8];         // 0   "EFI PART"
    uint8_t revision[4];          // 8   uint32 0x00010000 (1.0)
    uint8_t headerSize[4];        // 12  uint32 92 .. one LBA
    uint8_t headerCrc32[4];       // 16  uint32 CRC32 of headerSize bytes with this field zero
    uint8_t reserved[4];          // 20  must be 0
    uint8_t myLba[8];             // 24  uint64 the LBA of this header
    uint8_t alternateLba[8];      // 32  uint64 the LBA of the other header
    uint8_t firstUsableLba[8];    // 40  uint64
    uint8_t lastUsableLba[8];     // 48  uint64 inclusive
    uint8_t diskGuid[16];         // 56
    uint8_t entryArrayLba[8];     // 72  uint64 first LBA of the partition entry array
    uint8_t entryCount[4];        // 80  uint32
    uint8_t entrySize[4];         // 84  uint32 128 x 2^n
    uint8_t entryArrayCrc32[4];   // 88  uint32 CRC32 of entryCount x entrySize bytes
};
static_assert(sizeof(GptHeaderLayout) == 92);
static_assert(offsetof(GptHeaderLayout, headerCrc32) == 16);
static_assert(offsetof(GptHeaderLayout, myLba) == 24);
static_assert(offsetof(GptHeaderLayout, diskGuid) == 56);
static_assert(offsetof(GptHeaderLayout, entryArrayLba) == 72);
static_assert(offsetof(GptHeaderLayout, entryArrayCrc32) == 88);

constexpr char kGptSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr uint32_t kGptRevision1 = 0x00010000;
constexpr uint32_t kGptMinHeaderSize = sizeof(GptHeaderLayout);
constexpr uint64_t kGptPrimaryHeaderLba = 1;

// ---- GPT partition entry --------------------------------------------------------------------
struct GptEntryLayout {
    uint8_t typeGuid[16];         // 0   all zero: unused entry
    uint8_t uniqueGuid[16];       // 16
    uint8_t firstLba[8];          // 32  uint64
    uint8_t lastLba[8];           // 40  uint64 inclusive
    uint8_t attributes[8];        // 48  uint64
    uint8_t name[72];             // 56  UTF-16LE, 36 characters
};
static_assert(sizeof(GptEntryLayout) == 128);
static_assert(offsetof(GptEntryLayout, firstLba) == 32);
static_assert(offsetof(GptEntryLayout, lastLba) == 40);
static_assert(offsetof(GptEntryLayout, name) == 56);

constexpr uint32_t kGptMinEntrySize = sizeof(GptEntryLayout);
// Largest entry array read: the size every partitioning tool writes is 16 KiB (128 x 128); a
// header that asks for more than this is taken as damaged.
constexpr uint64_t kGptMaxArrayBytes = 1u << 20;
constexpr uint32_t kGptMaxEntrySize = 4096;

} // namespace ptable
