#pragma once
// The database of a dynamic disk group (LDM): the PRIVHEAD sector that every dynamic disk
// carries, and the VBLK records of the configuration area (volumes, components, partitions,
// disks). Every dynamic disk of a group holds the whole database. All integers are
// big-endian. Everything here is parsed from untrusted bytes: a field that does not fit makes
// its record corrupt, and corrupt records are dropped.

#include "storage/IStorageDev.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ldm {

// ---- PRIVHEAD sector ------------------------------------------------------------------------
constexpr std::array<uint8_t, 8> kPrivHeadMagic {'P', 'R', 'I', 'V', 'H', 'E', 'A', 'D'};
constexpr size_t kPrivHeadGuidOffset = 0x30;          // disk GUID, NUL-terminated text
constexpr size_t kPrivHeadGroupNameOffset = 0xF0;     // disk group name, NUL-terminated text
constexpr size_t kPrivHeadLogicalStartOffset = 0x11B; // Be64: first sector of the managed area
constexpr size_t kPrivHeadLogicalSizeOffset = 0x123;  // Be64
constexpr size_t kPrivHeadConfigStartOffset = 0x12B;  // Be64: first sector of the database
constexpr size_t kPrivHeadConfigSizeOffset = 0x133;   // Be64
constexpr size_t kDiskGuidMax = 64;
constexpr size_t kGroupNameMax = 32;

// Sectors that may hold the PRIVHEAD, tried in this order; kLastSector stands for the disk's
// last sector.
constexpr uint64_t kLastSector = UINT64_MAX;
constexpr std::array<uint64_t, 3> kPrivHeadSectors {kLastSector, 6, 2081};

struct PrivHead {
    uint16_t versionMajor = 0;  // 0x0C
    uint16_t versionMinor = 0;  // 0x0E
    std::string diskGuid;       // 0x30, e.g. "ce3fd206-854c-4207-985b-9e0125885f20"
    std::string groupName;      // 0xF0
    uint64_t logicalDiskStart = 0;
    uint64_t logicalDiskSize = 0;
    uint64_t configStart = 0;
    uint64_t configSize = 0;
};

// False when the sector does not begin with "PRIVHEAD" or is shorter than one sector.
bool ParsePrivHead(std::span<const uint8_t> sector, PrivHead& out);
// The first PRIVHEAD found at the last sector, sector 6 or sector 2081 of `disk`.
bool FindPrivHead(IStorageDev& disk, PrivHead& out);

// ---- VBLK blocks ------------------------------------------------------------------------------
// A record is one first block plus continuation blocks of the same group:
//   0x00 "VBLK", 0x04 sequence number, 0x08 group, 0x0C record number, 0x0E record count;
//   first block only: 0x10 update status, 0x12 flags, 0x13 type, 0x14 data length,
//   0x18 data (up to 104 bytes); a continuation block carries 112 data bytes from 0x10.
constexpr size_t kVblkSize = 128;
constexpr size_t kVblkFirstDataOffset = 0x18;
constexpr size_t kVblkFirstDataBytes = kVblkSize - kVblkFirstDataOffset; // 104
constexpr size_t kVblkMoreDataOffset = 0x10;
constexpr size_t kVblkMoreDataBytes = kVblkSize - kVblkMoreDataOffset; // 112
constexpr std::array<uint8_t, 4> kVblkMagic {'V', 'B', 'L', 'K'};

// Most database sectors read from one disk.
constexpr uint64_t kMaxDatabaseSectors = 2048;

enum RecordType : uint8_t {
    kRecordComponent = 0x32,
    kRecordPartition = 0x33,
    kRecordDisk = 0x34,
    kRecordDisk4 = 0x44,
    kRecordVolume = 0x51,
};

struct VblkRecord {
    uint32_t group = 0;
    uint16_t blockCount = 0;
    uint8_t flags = 0;
    uint8_t type = 0;
    std::vector<uint8_t> data; // the record's data bytes, exactly its data length
};

// The complete records of a database area, in the order of their first blocks. Records whose
// continuation blocks are missing, or whose block count disagrees with their length, are left
// out.
std::vector<VblkRecord> CollectVblkRecords(std::span<const uint8_t> area);

// ---- Record data --------------------------------------------------------------------------
// Variable-length number: a length byte L (1..64) then L bytes, most significant first. A bad L
// (0, above 64, or more than what is left) gives kBadNumber and consumes the length byte only.
// Variable-length text: a length byte L then L bytes; an L of 0 or beyond the data gives an
// empty text and consumes the length byte only. Fixed-size reads past the end make the reader
// fail (ok() false): the record is then corrupt.
constexpr uint64_t kBadNumber = UINT64_MAX;

class RecordReader {
public:
    explicit RecordReader(std::span<const uint8_t> data) : data_(data) {}

    uint64_t Number();
    std::string Text(size_t maxLength = SIZE_MAX);
    uint8_t Byte();
    uint64_t Be64();
    void Bytes(uint8_t* out, size_t n);
    void Skip(size_t n);
    bool ok() const { return ok_; }
    size_t Position() const { return pos_; }

private:
    bool Take(size_t n);
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

constexpr size_t kVolumeNameMax = 128;

struct LdmVolume {
    uint64_t id = 0;
    std::string name;
    std::string typeText;         // "gen", "raid5"
    uint8_t volumeType = 0;       // 3 generic, 4 RAID-5
    uint64_t componentCount = 0;
    uint64_t size = 0;            // sectors
    uint8_t partitionType = 0;    // partition-table type byte of the file system
    std::array<uint8_t, 16> guid {};
    std::string hint;             // drive-letter hint, when the record has one
};

enum ComponentType : uint8_t { kComponentStriped = 1, kComponentConcatenated = 2, kComponentRaid = 3 };

struct LdmComponent {
    uint64_t id = 0;
    std::string name;
    std::string state;
    uint8_t type = 0;
    uint64_t children = 0;
    uint64_t parentId = 0;
    uint64_t stripeSize = 0;
    uint64_t columns = 0;
};

struct LdmPartition {
    uint64_t id = 0;
    std::string name;
    uint64_t start = 0;        // on the disk, relative to the disk's logical start
    uint64_t volumeOffset = 0; // within the component
    uint64_t size = 0;
    uint64_t parentId = 0;
    uint64_t diskId = 0;
    uint64_t column = 0;
};

struct LdmDisk {
    uint64_t id = 0;
    std::string name;
    std::string guid; // text as in the PRIVHEAD (type 0x44: the 16 identity bytes as GUID text)
};

struct LdmDatabase {
    std::vector<LdmVolume> volumes;
    std::vector<LdmComponent> components;
    std::vector<LdmPartition> partitions;
    std::vector<LdmDisk> disks;
};

// Each returns false for a record of another type or a corrupt one.
bool ParseVolume(const VblkRecord& record, LdmVolume& out);
bool ParseComponent(const VblkRecord& record, LdmComponent& out);
bool ParsePartition(const VblkRecord& record, LdmPartition& out);
bool ParseDisk(const VblkRecord& record, LdmDisk& out);

// The volumes, components, partitions and disks of the records, in database order. Corrupt
// records and records of other types are left out.
LdmDatabase ParseDatabase(const std::vector<VblkRecord>& records);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" of 16 bytes in stored order, lower-case.
std::string GuidText(std::span<const uint8_t, 16> bytes);

} // namespace ldm
