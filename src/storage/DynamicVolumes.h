#pragma once
// The volumes of dynamic disks. Dynamic disks keep their volumes in the database that every
// disk of the group carries (storage/LdmDatabase.h); the volumes are rebuilt from it and
// offered as devices (storage/DynamicVolumeDevices.h) beside the basic partitions. A volume
// is built when its records link up (volume -> components -> partitions -> disks); the same
// volume read from the database of each disk of its group is listed once.

#include "storage/DriveList.h"
#include "storage/DynamicVolumeDevices.h"
#include "storage/IStorageDev.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct DynamicVolumeEntry {
    static constexpr size_t kKindNameMax = 40;
    static constexpr size_t kLabelMax = 100;
    uint64_t size = 0;           // sectors
    std::u16string kindName;     // u"SIMPLE", u"SPANNED", ...
    FileSystemKind fileSystemType = FileSystemKind::Unknown;
    std::u16string label;        // volume label
    char driveLetter = 0;        // 0 = none
    std::unique_ptr<IDynamicDevice> device; // owned until the drive list takes it
};

// Most partitions of one component that make a volume; a database asking for more is corrupt.
constexpr size_t kMaxComponentMembers = 256;

// Reads the database of each disk in `disks` (not owned; they must outlive the entries) and
// appends every volume found, once; volumes are identified with the registry's probes.
// Returns the number of entries in `out`.
size_t BuildDynamicVolumes(const std::vector<IStorageDev*>& disks, const VolumeRegistry& registry,
                           std::vector<DynamicVolumeEntry>& out);

// The dynamic-volume step of the drive enumeration: the volumes of the dynamic disks in
// `disks` up to 2 TiB, as records of kind 1 with one extent per member on a present disk
// and the member disks' texts joined with ";".
void AppendDynamicVolumes(DiskList& disks, VolumeList& volumes, const VolumeRegistry& registry);

// A disk of a dynamic group: sector 0 has an MBR entry of type 0x42, or the first GPT entry
// (sector 2) is named "LDM metadata partition".
bool IsLdmDisk(IStorageDev& disk);
