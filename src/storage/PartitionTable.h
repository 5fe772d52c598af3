#pragma once
// Partition-table analysis: the existing partitions of a device (MBR with extended chains,
// GPT behind a protective MBR, or a file system in sector 0 of an unpartitioned medium), each
// identified and given a partition device. Dynamic disks (an MBR entry of type 0x42) yield no
// basic partitions; their volumes come from the LDM database.

#include "storage/CPartitionDevice.h"
#include "storage/FileSystemKind.h"
#include "storage/IStorageDev.h"
#include "storage/PartitionTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class VolumeRegistry;

class CDiskDev;

struct PartitionRecord {
    static constexpr size_t kTextMax = 100;
    uint64_t start = 0;           // first sector on the analysed device
    uint64_t count = 0;           // sectors
    std::u16string label;         // from identification, empty when none
    char driveLetter = 0;         // from the mount-point lookup, 0 = none
    FileSystemKind type = FileSystemKind::Unknown; // Unknown until identified
    std::string volumePath;       // from the mount-point lookup ("/dev/sdb1"), empty when none
    std::string partitionType;    // the table's type name ("Linux filesystem", "Linux swap", a GUID
                                  // text, "0x9F"); empty for a volume without a table entry
    std::unique_ptr<CPartitionDevice> device;
};

// Appends the partitions of `device` to `list`; returns the list's size. Every partition of the
// table is listed whatever its type (the volume's own content names its file system), except
// the GPT housekeeping partitions of Windows and dynamic disks. Each partition's volume is
// identified with the registry's probes.
size_t AnalysePartitionTable(IStorageDev& device, const VolumeRegistry& registry, std::vector<PartitionRecord>& list);

// The bytes of one LBA of the device's partition table: 512 or 4096 (a 4Kn disk, or an image
// of one). In order: the size set by SetPartitionTableSectorSize; the device's logical block
// size when it is 4096; a GPT header at byte 512 or 4096; MBR entries that fit the device at
// 512-byte LBAs but not at 4096-byte ones; the first partition's volume found at LBA x 4096
// and not at LBA x 512. Anything else, tables that fit neither size included, reads as 512.
uint32_t PartitionTableSectorSize(IStorageDev& device, const VolumeRegistry& registry);
// Forces the partition-table sector size (512 or 4096); 0 returns to detection.
void SetPartitionTableSectorSize(uint32_t bytes);

bool IsDynamicDisk(IStorageDev& device);
bool HasProtectiveMbr(IStorageDev& device);
void ReadGptPartitions(IStorageDev& device, const VolumeRegistry& registry, std::vector<PartitionRecord>& list);
void ReadMbrPartitions(IStorageDev& device, const VolumeRegistry& registry, std::vector<PartitionRecord>& list);
void AddWholeDeviceVolume(IStorageDev& device, const VolumeRegistry& registry, std::vector<PartitionRecord>& list);
void WalkMbr(IStorageDev& device, const VolumeRegistry& registry, std::vector<PartitionRecord>& list);
void AddPartition(IStorageDev& device, const VolumeRegistry& registry, uint64_t start, uint64_t count, std::vector<PartitionRecord>& list,
                  std::string partitionType = {});

// MBR/EBR sector validity: 0x55 0xAA at 510 and every boot indicator 0x00 or 0x80.
bool IsValidMbrSector(std::span<const uint8_t> sector);

// A GPT header that passed its checks (signature, revision 1.x, header size and CRC32, its own
// LBA, first usable LBA not after the last, entries of 128 x 2^n bytes, an array of at most
// ptable::kGptMaxArrayBytes off the usable LBAs), with its entry array once that passed its
// CRC32.
struct GptTable {
    uint64_t headerLba = 0;
    uint64_t alternateLba = 0;
    uint64_t firstUsable = 0;
    uint64_t lastUsable = 0;
    std::string diskGuid;
    uint64_t arrayLba = 0;
    uint32_t entryCount = 0;
    uint32_t entrySize = 0;
    uint32_t arrayCrc32 = 0;
    std::vector<uint8_t> entries; // entryCount x entrySize bytes
};

// Checks the GPT header in `lbaBytes` (one LBA, 512 or 4096 bytes) read from `headerLba` of a
// disk whose last LBA is `lastLba`; fills `table` but its entries. `why` gets the failed check.
bool ParseGptHeader(std::span<const uint8_t> lbaBytes, uint64_t headerLba, uint64_t lastLba, GptTable& table,
                    std::string* why);
// The primary header and array at LBA 1, or when either fails its checks the backup header at
// the last LBA and its array (logged). False when both fail.
bool ReadGptTable(IStorageDev& device, const VolumeRegistry& registry, GptTable& table);

// Most EBRs followed on one disk; a chain longer than that is cut.
constexpr size_t kMaxExtendedTables = 256;

// Drive letters and volume paths of the partitions of a disk, from the system's partition
// layout and mount table. False when the layout cannot be read (image files) or the disk is
// not open.
bool LookUpMountPoints(CDiskDev& disk, std::vector<PartitionRecord>& records);
