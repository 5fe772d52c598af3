/*
 * Builds MediaTarget lists from drive-list records: a volume target is one entry over its whole
 * device, and a disk target has one entry per volume whose first extent lies on that disk.
 */
#include "partitions/MediaTargets.h"

MediaTarget MediaTargetOfVolume(const DriveRecord& volume) {
    MediaTarget t;
    t.isVolume = true;
    // A record without a device gets size 0.
    t.volumes.push_back({volume.type, 0, volume.device ? volume.device->GetSectorCount() : 0});
    return t;
}

MediaTarget MediaTargetOfDisk(const VolumeList& volumes, const CDiskDev* disk) {
    MediaTarget t;
    t.isVolume = false;
    for (const DriveRecord& v : volumes) {
        if (!v.extents.empty() && v.extents.front().disk == disk) {
            uint64_t sectors = 0;
            for (const DriveExtent& e : v.extents) {
                // Sizes are summed over every extent, so extents of 100 and 50 sectors give 150,
                // starting at the first extent's start.
                sectors += e.count;
            }
            t.volumes.push_back({v.type, v.extents.front().start, sectors});
        }
    }
    return t;
}

bool DiskHoldsBitLocker(const VolumeList& volumes, const CDiskDev* disk) {
    for (const DriveRecord& v : volumes) {
        if (v.type == FileSystemKind::BitLocker && !v.extents.empty() && v.extents.front().disk == disk) {
            return true;
        }
    }
    return false;
}
