#pragma once
// The disk and volume lists the home page offers, owned by the main window so that they
// outlive every result page built over one of their devices. Refresh re-enumerates them; the
// home page calls it only while it is the top page (no result page uses a device then).

#include "storage/DriveList.h"
#include "storage/VolumeRegistry.h"

#include <utility>

class CDriveStore {
public:
    explicit CDriveStore(VolumeRegistry registry) : registry_(std::move(registry)) {}
    ~CDriveStore() { ClearDriveLists(volumes, disks); }
    CDriveStore(const CDriveStore&) = delete;
    CDriveStore& operator=(const CDriveStore&) = delete;

    // Clear, enumerate the disks, then the volumes. May run on a worker thread while nothing
    // else touches the lists.
    void Refresh() {
        ClearDriveLists(volumes, disks);
        EnumerateDisks(disks);
        EnumerateVolumes(disks, volumes, registry_);
        loaded = true;
    }

    DiskList disks;
    VolumeList volumes;
    bool loaded = false;

private:
    VolumeRegistry registry_; // the file systems and volume managers the lists recognise
};
