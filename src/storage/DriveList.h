#pragma once
// The two lists from which a person picks what to scan: the physical disks and the volumes
// (basic partitions of every disk, dynamic-disk volumes, floppy drives).

#include "storage/CDiskDev.h"
#include "storage/FileSystemKind.h"
#include "storage/IStorageDev.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VolumeRegistry;

struct DriveExtent {
    uint64_t start = 0;
    uint64_t count = 0;
    CDiskDev* disk = nullptr; // not owned
};

struct DriveRecord {
    static constexpr size_t kMaxExtents = 32;
    static constexpr size_t kLabelMax = 128;
    static constexpr size_t kInformationMax = 1023;

    std::unique_ptr<IStorageDev> device; // CPartitionDevice, dynamic volume or CVolumeDevice
    int kind = 0;                        // 0 basic partition or floppy, 1 dynamic volume
    FileSystemKind type = FileSystemKind::Unknown;
    char driveLetter = 0;                // 0 = none
    std::u16string label;
    bool standAlone = false;             // floppy drives: a volume outside every disk
    std::vector<DriveExtent> extents;    // where the volume lies, at most kMaxExtents
    std::string information;             // text about the disk(s) under the volume
    bool usb = false;                    // the volume's disk is on the USB bus
    std::string volumePath;              // "/dev/sdb1", empty when none
    std::string partitionType;           // type name of its table entry (ASCII), empty when none
};

using DiskList = std::vector<std::unique_ptr<CDiskDev>>;
using VolumeList = std::vector<DriveRecord>;

// Largest disk (and dynamic volume) offered: 2 TiB.
constexpr uint64_t kMaxOfferedBytes = uint64_t {1} << 41;

// Appends the usable disks: disk sources 0..31 that open, report media removable or fixed and
// hold at most 2 TiB.
void EnumerateDisks(DiskList& disks);

// Appends the volumes of the disks, then the volumes of the registry's volume managers (dynamic
// disks, LVM2), then the floppy drives, attaches unlocked encrypted volumes and puts the list in
// its final order; every volume is identified with the registry's probes. Does nothing when the
// disk list is empty.
void EnumerateVolumes(DiskList& disks, VolumeList& volumes, const VolumeRegistry& registry);

// Destroys every volume record (and its device), then every disk.
void ClearDriveLists(VolumeList& volumes, DiskList& disks);

// Final order: stable sort by drive letter (records without a letter first), then every
// record without a letter moves to the end, keeping its enumeration order.
void SortVolumeList(VolumeList& volumes);

// A volume of the list is decrypted by the system: read it through that view.
void AttachUnlockedVolume(DriveRecord& record, const VolumeRegistry& registry);

// Whether saving to `destLetter` would write onto the source volume.
bool IsDestinationOnSource(const DriveRecord& source, char destLetter, const VolumeList& volumes);
// Whether saving to `destLetter` would write onto the disk `disk`.
bool IsDestinationOnDisk(IStorageDev& disk, char destLetter, const VolumeList& volumes);

// "vendor product [bus name]" of a disk, at most 49 characters.
std::string DiskDisplayText(CDiskDev& disk);
std::string DiskDisplayText(const DiskDescription& description);
// "label(C:\, NTFS)" or "label(*, FAT32)"; an unlabelled volume of unknown content shows its
// partition type in the label's place: "Linux swap(*, UNKNOWN)".
std::u16string VolumeDisplayName(const DriveRecord& record);
