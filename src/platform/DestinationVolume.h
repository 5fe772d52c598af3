#pragma once
// What a destination folder lies on: the mounted volume that holds it (found through the st_dev
// of the path's nearest existing ancestor), the kind of drive that volume stands for, its file
// system name as the save checks compare it, whether it is mounted read-only, and its space.
//
// Drive kinds on this system: tmpfs/ramfs are RAM disks, iso9660/udf CD-ROMs, nfs/cifs/smb3/
// sshfs remote, a block device whose disk reports "removable" in sysfs removable, anything
// else fixed. File system names: "NTFS", "exFAT", "FAT32", "FAT" (FAT12 and FAT16), from the
// mount type; a vfat or fuseblk mount is probed through its device's boot sector when it can
// be read (a vfat device that cannot be read is named "FAT"). Other types keep their mount
// type name ("ext4", "btrfs", ...).

#include <cstdint>
#include <span>
#include <string>

namespace platform {

enum class DriveKind : int { Unknown = 0, Removable = 2, Fixed = 3, Remote = 4, CdRom = 5, RamDisk = 6 };

struct DestinationVolume {
    bool found = false;         // statvfs answered for the nearest existing ancestor
    std::string mountPoint;     // empty when the mount table does not list it
    std::string mountType;      // "ext4", "vfat", "fuseblk", ...
    std::string source;         // "/dev/sdb1", "tmpfs", ...
    std::string fileSystemName; // "NTFS", "FAT", "FAT32", "exFAT" or the mount type
    DriveKind kind = DriveKind::Unknown;
    bool readOnly = false;
    uint64_t freeToUser = 0;    // bytes an unprivileged writer may still use
    uint64_t totalBytes = 0;
    uint64_t totalFree = 0;     // every free byte, reserved ones included
};

// The volume that holds `path` (which need not exist yet).
DestinationVolume QueryDestinationVolume(const std::string& path);

// The name of the file system whose boot sector is `sector` (512 bytes): "NTFS", "exFAT",
// "FAT32", "FAT" (FAT12/16), or empty when it is none of them.
std::string FileSystemNameOfBootSector(std::span<const uint8_t> sector);

// The kind of drive a mount of `mountType` over `source` stands for.
DriveKind DriveKindOfMount(const std::string& mountType, const std::string& source);

// Creates "@k_v_d_1_2_3_4.try" in `folder` (create-always) and removes it; false when either
// fails (the folder cannot be written).
bool DestinationWriteTest(const std::string& folder);

} // namespace platform
