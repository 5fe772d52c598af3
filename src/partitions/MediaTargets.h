#pragma once
// What a scan target looks like to the flows that follow the scan, taken from the drive lists:
// the existing volumes of a volume or disk target (for Digital Media Recovery and the deep
// scan), and whether a disk holds a locked BitLocker volume. rekvora-cli and the desktop
// program both use these.

#include "partitions/MediaFlow.h"
#include "storage/DriveList.h"

// The one volume of a volume target (start 0, the device's size).
MediaTarget MediaTargetOfVolume(const DriveRecord& volume);
// The volumes the drive list shows on `disk` (their first extent lies on it).
MediaTarget MediaTargetOfDisk(const VolumeList& volumes, const CDiskDev* disk);
// True when a volume whose first extent is on `disk` is a locked BitLocker volume.
bool DiskHoldsBitLocker(const VolumeList& volumes, const CDiskDev* disk);
