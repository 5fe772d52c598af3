#pragma once
// The file systems and volume managers that volume identification knows, held in one value that
// the program makes at start-up (MakeVolumeRegistry in src/partitions, where each reader adds
// itself) and passes to the drive lists and the partition-table reader. Nothing here is global:
// two registries can serve two lists in one process, and a list built without a registry entry
// for a kind simply does not recognise that kind.

#include "storage/DriveList.h"
#include "storage/VolumeProbes.h"

#include <vector>

class VolumeRegistry {
public:
    // A volume-manager step: appends the volumes that the manager assembles from the disks and
    // the basic partitions listed so far (dynamic disks, LVM2 volume groups).
    using ManagedVolumeStep = void (*)(DiskList& disks, VolumeList& volumes, const VolumeRegistry& registry);

    // Probes run in the order they were added, then this layer's own BitLocker probe.
    VolumeRegistry& AddProbe(VolumeProbeFn probe);
    // Steps run in the order they were added, after the basic partitions of every disk.
    VolumeRegistry& AddManagedVolumeStep(ManagedVolumeStep step);

    // Runs the probes on the volume that starts at `start` of `device`. Callers preset
    // info.type = FileSystemKind::Unknown and an empty label; those stay when nothing is
    // recognised. Each probe works on its own copy, so one that fails halfway leaves nothing behind.
    bool Identify(VolumeInfo& info, IStorageDev& device, uint64_t start) const;

    void AppendManagedVolumes(DiskList& disks, VolumeList& volumes) const;

    size_t ProbeCount() const { return probes_.size(); }

private:
    std::vector<VolumeProbeFn> probes_;
    std::vector<ManagedVolumeStep> steps_;
};
