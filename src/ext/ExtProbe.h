#pragma once
// Identification of an ext2/ext3/ext4 volume for the drive lists.

#include "storage/IStorageDev.h"
#include "storage/VolumeProbes.h"

#include <cstdint>

namespace ext {

// True when an ext superblock (the primary, else the backup of group 1) holds at `startSector`
// of `device`; fills the kind, the size in sectors and the label. Silent.
bool ProbeExtVolume(IStorageDev& device, uint64_t startSector, VolumeInfo& info);

} // namespace ext
