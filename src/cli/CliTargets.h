#pragma once
// Shared by the commands that work on a disk or volume: loading the drive lists and resolving
// "--volume N" (a line of `volumes`) or "--disk-number N" (a line of `disks`) to a device.
//
//   cli::DriveLists lists;
//   cli::ScanTarget target = cli::ResolveTarget(args, lists);   // throws UsageError
//   scan(*target.device, ...);

#include "cli/CliCommand.h"
#include "partitions/RegisterVolumeProbes.h"
#include "storage/DriveList.h"

#include <string>

namespace cli {

// The disk and volume lists of one run; destroyed in the right order (volumes first).
struct DriveLists {
    DriveLists() = default;
    ~DriveLists() { ClearDriveLists(volumes, disks); }
    DriveLists(const DriveLists&) = delete;
    DriveLists& operator=(const DriveLists&) = delete;

    DiskList disks;
    VolumeList volumes;
    bool loaded = false;
    // The file systems and volume managers the lists recognise.
    VolumeRegistry registry = MakeVolumeRegistry();
};

// Checks the disk sources named with --disk or
// REKVORA_DISKS (UsageError for one that is missing, unreadable, a directory or empty) and
// fills the lists; the volume list only when `withVolumes`. A second call does nothing.
void LoadDriveLists(DriveLists& lists, bool withVolumes = true);

// Says on stderr that a listing found no `what` ("disks", "volumes") and why that is likely:
// not running as root, or no readable disk (image files are named with --disk).
void ExplainNothingFound(const char* what);

// Throws UsageError for the first explicitly named disk source that cannot be used.
void CheckDiskSources();

struct ScanTarget {
    IStorageDev* device = nullptr; // what to read: the volume's device or the disk
    DriveRecord* volume = nullptr; // for --volume: the record; null for a disk
    CDiskDev* disk = nullptr;      // for --disk-number: the disk; for --volume: the disk under
                                   // the volume's first extent (null for floppies)
    int number = -1;               // the N that was given
    bool isVolume() const { return volume != nullptr; }
    // "volume 2 (label(E:\, NTFS))" or "disk 0 (Disk Image)", for messages.
    std::string Describe() const;
};

// Takes "--volume N" or "--disk-number N" out of `args` (exactly one of them must be there)
// and resolves it, loading the lists first when needed. Throws UsageError naming the problem.
ScanTarget ResolveTarget(ArgList& args, DriveLists& lists);

// UTF-16 to UTF-8 for output (an unpaired surrogate becomes U+FFFD).
std::string ToUtf8(const std::u16string& text);

} // namespace cli
