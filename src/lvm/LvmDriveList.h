#pragma once
// The logical volumes of the LVM2 volume groups whose physical volumes lie on the disks of the
// disk list (whole disks, their partitions, dynamic volumes), appended to the volume list like
// dynamic volumes: label "VG/LV", the partition-type column naming the layout ("LVM2 linear",
// "LVM2 striped", "LVM2 thin (not supported)", "... (incomplete)" when a PV is missing).

#include "storage/DriveList.h"

namespace lvm {

// Each logical volume is identified with the registry's probes.
void AppendLvmVolumes(DiskList& disks, VolumeList& volumes, const VolumeRegistry& registry);

} // namespace lvm
