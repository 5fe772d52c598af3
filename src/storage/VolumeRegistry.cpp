/*
 * Keeps the added probes and volume-manager steps in the order they were added. Identify tries
 * each probe on a copy of the caller's info and falls back to the BitLocker probe;
 * AppendManagedVolumes runs every step in turn.
 */
#include "storage/VolumeRegistry.h"

VolumeRegistry& VolumeRegistry::AddProbe(VolumeProbeFn probe) {
    // Null probes and steps are dropped, so neither loop ever calls through a null pointer.
    if (probe != nullptr) {
        probes_.push_back(probe);
    }
    return *this;
}

VolumeRegistry& VolumeRegistry::AddManagedVolumeStep(ManagedVolumeStep step) {
    if (step != nullptr) {
        steps_.push_back(step);
    }
    return *this;
}

bool VolumeRegistry::Identify(VolumeInfo& info, IStorageDev& device, uint64_t start) const {
    auto run = [&](VolumeProbeFn probe) {
        // Only a successful probe's copy replaces info, with its label cut to kLabelMax
        // characters.
        VolumeInfo candidate = info;
        if (!probe(device, start, candidate)) {
            return false;
        }
        if (candidate.label.size() > VolumeInfo::kLabelMax) {
            candidate.label.resize(VolumeInfo::kLabelMax);
        }
        info = std::move(candidate);
        return true;
    };
    for (VolumeProbeFn probe : probes_) {
        if (run(probe)) {
            return true;
        }
    }
    info.label.clear();
    return run(&ProbeBitLockerVolume);
}

void VolumeRegistry::AppendManagedVolumes(DiskList& disks, VolumeList& volumes) const {
    for (ManagedVolumeStep step : steps_) {
        step(disks, volumes, *this);
    }
}
