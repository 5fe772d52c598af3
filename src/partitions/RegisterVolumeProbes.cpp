#include "partitions/RegisterVolumeProbes.h"

#include "ext/ExtProbe.h"
#include "fat/CExFATVolume.h"
#include "fat/CFATBootSector.h"
#include "lvm/LvmDriveList.h"
#include "ntfs/NTFSRecord.h"
#include "storage/DriveList.h"
#include "storage/DynamicVolumes.h"
#include "storage/VolumeRegistry.h"

#include <array>

namespace {

bool ProbeNtfs(IStorageDev& device, uint64_t start, VolumeInfo& info) {
    std::array<uint8_t, kSectorSize> sector {};
    if (!device.ReadSectors(sector.data(), start, 1) || !IsNTFSBootSector(sector)) {
        return false;
    }
    info.type = FileSystemKind::NTFS;
    info.size = GetVolumeSectorCount64(sector);
    info.sectorsPerCluster = GetSectorsPerCluster(sector);
    std::u16string name;
    if (ReadNTFSVolumeName(device, start, name)) {
        info.label = std::move(name);
    }
    return true;
}

bool ProbeFat(IStorageDev& device, uint64_t start, VolumeInfo& info) {
    uint64_t total = 0;
    std::u16string label;
    const FileSystemKind kind = fat::IdentifyFAT(device, start, &total, &label);
    if (!IsFatKind(kind)) {
        return false;
    }
    info.type = kind;
    info.size = total;
    info.sectorsPerCluster = 0;
    info.label = std::move(label);
    return true;
}

bool ProbeExFat(IStorageDev& device, uint64_t start, VolumeInfo& info) {
    std::u16string label;
    uint64_t sectors = 0;
    if (!fat::IdentifyExFAT(device, start, &label, &sectors)) {
        return false;
    }
    info.type = FileSystemKind::exFAT;
    info.size = sectors;
    info.sectorsPerCluster = 0;
    info.label = std::move(label);
    return true;
}

} // namespace

VolumeRegistry MakeVolumeRegistry() {
    VolumeRegistry registry;
    // Probes in the order they are tried: a volume is the first kind that recognises it.
    registry.AddProbe(&ProbeNtfs).AddProbe(&ProbeFat).AddProbe(&ProbeExFat).AddProbe(&ext::ProbeExtVolume);
    // Volume managers after the basic partitions: dynamic disks, then LVM2 volume groups (whose
    // physical volumes may be partitions or dynamic volumes, listed by then).
    registry.AddManagedVolumeStep(&AppendDynamicVolumes).AddManagedVolumeStep(&lvm::AppendLvmVolumes);
    return registry;
}
