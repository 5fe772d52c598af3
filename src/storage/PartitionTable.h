#pragma once
// Partition-table analysis: the existing partitions of a device (MBR with extended chains,
// GPT behind a protective MBR, or a file system in sector 0 of an unpartitioned medium), each
// identified and given a partition device. Dynamic disks (an MBR entry of type 0x42) yield no
// basic partitions; their volumes come from the LDM database.

#include "storage/CPartitionDevice.h"
#include "storage/FileSystemKind.h"
#include "storage/IStorageDev.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class CDiskDev;

struct PartitionRecord {
    static constexpr size_t kTextMax = 100;
    uint64_t start = 0;           // first sector on the analysed device
    uint64_t count = 0;           // sectors
    std::u16string label;         // from identification, empty when none
    char driveLetter = 0;         // from the mount-point lookup, 0 = none
    FileSystemKind type = FileSystemKind::Unknown; // Unknown until identified
    std::string volumePath;       // from the mount-point lookup ("/dev/sdb1"), empty when none
    std::unique_ptr<CPartitionDevice> device;
};

// Appends the partitions of `device` to `list`; returns the list's size.
size_t AnalysePartitionTable(IStorageDev& device, std::vector<PartitionRecord>& list);

// The bytes of one LBA of the device's partition table: 512 or 4096 (a 4Kn disk, or an image
// of one). In order: the size set by SetPartitionTableSectorSize; the device's logical block
// size when it is 4096; a GPT header at byte 512 or 4096; MBR entries that fit the device at
// 512-byte LBAs but not at 4096-byte ones; the first partition's volume found at LBA x 4096
// and not at LBA x 512. Anything else, tables that fit neither size included, reads as 512.
uint32_t PartitionTableSectorSize(IStorageDev& device);
// Forces the partition-table sector size (512 or 4096); 0 returns to detection.
void SetPartitionTableSectorSize(uint32_t bytes);

bool IsDynamicDisk(IStorageDev& device);
bool HasProtectiveMbr(IStorageDev& device);
void ReadGptPartitions(IStorageDev& device, std::vector<PartitionRecord>& list);
void ReadMbrPartitions(IStorageDev& device, std::vector<PartitionRecord>& list);
void AddWholeDeviceVolume(IStorageDev& device, std::vector<PartitionRecord>& list);
void WalkMbr(IStorageDev& device, std::vector<PartitionRecord>& list);
void AddPartition(IStorageDev& device, uint64_t start, uint64_t count, std::vector<PartitionRecord>& list);

// MBR/EBR sector validity: 0x55 0xAA at 510 and every boot indicator 0x00 or 0x80.
bool IsValidMbrSector(std::span<const uint8_t> sector);

// The type GUID of a GPT entry as upper-case text ("C12A7328-F81F-11D2-BA4B-00A0C93EC93B").
std::string GptTypeGuidText(std::span<const uint8_t, 16> guid);
bool IsKnownGptType(const std::string& guidText);

// Most EBRs followed on one disk; a chain longer than that is cut.
constexpr size_t kMaxExtendedTables = 256;

// Drive letters and volume paths of the partitions of a disk, from the system's partition
// layout and mount table. False when the layout cannot be read (image files) or the disk is
// not open.
bool LookUpMountPoints(CDiskDev& disk, std::vector<PartitionRecord>& records);
