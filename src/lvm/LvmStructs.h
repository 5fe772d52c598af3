#pragma once
// On-disk layouts of an LVM2 physical volume: the label (in one of the first four sectors), the
// PV header that follows it, and the header of a metadata area. All values are little-endian.
// The structs are built only from byte arrays so that their layout is the disk's; values are
// read through the bounds-checked reader (storage/ByteReader.h) at the offsets below.

#include <cstddef>
#include <cstdint>

namespace lvm {

struct LabelHeaderLayout {
    uint8_t id[8];                // 0   "LABELONE"
    uint8_t sector[8];            // 8   uint64 the sector this label is in
    uint8_t crc[4];               // 16  uint32 over bytes 20 .. end of sector
    uint8_t contentOffset[4];     // 20  uint32 offset of the PV header from the label's start
    uint8_t type[8];              // 24  "LVM2 001"
};
static_assert(sizeof(LabelHeaderLayout) == 32);
static_assert(offsetof(LabelHeaderLayout, contentOffset) == 20);
static_assert(offsetof(LabelHeaderLayout, type) == 24);

constexpr char kLabelId[8] = {'L', 'A', 'B', 'E', 'L', 'O', 'N', 'E'};
constexpr char kLabelType[8] = {'L', 'V', 'M', '2', ' ', '0', '0', '1'};
constexpr uint64_t kLabelScanSectors = 4;

// The PV header: the PV's UUID, its size, then two lists of disk locations, each ended by an
// all-zero entry: the data areas, then the metadata areas.
struct PvHeaderLayout {
    uint8_t uuid[32];             // 0   32 characters, no dashes
    uint8_t deviceSize[8];        // 32  uint64 bytes
    // 40: DiskLocnLayout[] data areas, zero-ended; then metadata areas, zero-ended
};
static_assert(sizeof(PvHeaderLayout) == 40);

struct DiskLocnLayout {
    uint8_t offset[8];            // 0   uint64 bytes from the start of the device
    uint8_t size[8];              // 8   uint64 bytes (0 for a data area: to the end)
};
static_assert(sizeof(DiskLocnLayout) == 16);

// Header of a metadata area (one 512-byte sector at the area's start).
struct MdaHeaderLayout {
    uint8_t checksum[4];          // 0   uint32 over bytes 4 .. 511
    uint8_t magic[16];            // 4   " LVM2 x[5A%r0N*>"
    uint8_t version[4];           // 20  uint32 1
    uint8_t start[8];             // 24  uint64 the area's own offset on the device
    uint8_t size[8];              // 32  uint64 the area's size in bytes, this header included
    // 40: RawLocnLayout[], zero-ended; the first is the current metadata
};
static_assert(sizeof(MdaHeaderLayout) == 40);

struct RawLocnLayout {
    uint8_t offset[8];            // 0   uint64 bytes from the area's start
    uint8_t size[8];              // 8   uint64 bytes of metadata text
    uint8_t checksum[4];          // 16  uint32 of the text
    uint8_t flags[4];             // 20  uint32
};
static_assert(sizeof(RawLocnLayout) == 24);

constexpr char kMdaMagic[16] = {' ', 'L', 'V', 'M', '2', ' ', 'x', '[', '5', 'A', '%', 'r', '0', 'N', '*', '>'};
constexpr uint64_t kMdaHeaderSize = 512;
// Most disk locations read from one PV header.
constexpr size_t kMaxDiskLocns = 8;

} // namespace lvm
