/*
 * Finds the mounted volume behind a destination path and describes it. QueryDestinationVolume
 * climbs to the nearest existing ancestor and takes space and read-only state from statvfs. It
 * then scans ReadMountTable for a mount point that encloses the resolved path, preferring a mount
 * whose device number matches the ancestor's st_dev. The mount type picks the drive kind, and for
 * FAT and FUSE mounts a raw read of the device's first 512 bytes, passed to
 * FileSystemNameOfBootSector, picks the file system name. DestinationWriteTest separately checks
 * that a file can be created and removed in a folder.
 */
#include "platform/DestinationVolume.h"

#include "platform/BlockDevice.h"
#include "platform/MountTable.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr size_t kBootSectorBytes = 512;
// Bounds the climb in NearestExisting, where each step drops one path component.
constexpr int kMaxAncestorSteps = 4096;

// These little-endian reads return 0 instead of reading past the span, so a field cut off at the
// end of the span reads as 0.
uint32_t Le16(std::span<const uint8_t> b, size_t at) {
    return at + 2 <= b.size() ? static_cast<uint32_t>(b[at] | (b[at + 1] << 8)) : 0;
}

uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return at + 4 <= b.size() ? static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
                                    (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24)
                              : 0;
}

bool HasText(std::span<const uint8_t> b, size_t at, std::string_view text) {
    if (at + text.size() > b.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (b[at + i] != static_cast<uint8_t>(text[i])) {
            return false;
        }
    }
    return true;
}

// The nearest ancestor of `path` (itself included) that exists; "/" at worst.
std::string NearestExisting(const std::string& path) {
    // Each failed stat drops the last component: "/a/b/c" tries "/a/b/c", then "/a/b", then "/a",
    // and returns "/" once only the leading slash is left. A relative name without any slash also
    // ends as "/".
    std::string p = path.empty() ? std::string("/") : path;
    for (int step = 0; step < kMaxAncestorSteps; ++step) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            return p;
        }
        const auto slash = p.find_last_of('/');
        if (slash == std::string::npos || slash == 0) {
            return "/";
        }
        p.resize(slash);
    }
    return "/";
}

// Matches whole components only: "/mnt/usb" encloses "/mnt/usb" and "/mnt/usb/x" but not
// "/mnt/usb2", and "/" encloses every path.
bool IsPrefixFolder(const std::string& folder, const std::string& path) {
    if (folder == "/") {
        return true;
    }
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool SysfsRemovable(const std::string& blockName) {
    // A name containing '/' is refused, so the paths built below stay one entry under
    // /sys/class/block.
    if (blockName.empty() || blockName.find('/') != std::string::npos) {
        return false;
    }
    // A partition's own folder has no "removable"; its disk's folder (the parent) has.
    for (const std::string& file : {"/sys/class/block/" + blockName + "/removable",
                                   "/sys/class/block/" + blockName + "/../removable"}) {
        std::ifstream in(file);
        int value = 0;
        // The first of the two files that parses as an integer decides the answer; if neither
        // parses, the device counts as not removable.
        if (in >> value) {
            return value == 1;
        }
    }
    return false;
}

std::string ProbeDevice(const std::string& source) {
    // Only /dev/ sources are opened; an open failure or a read shorter than 512 bytes gives an
    // empty name.
    if (source.rfind("/dev/", 0) != 0) {
        return {};
    }
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::array<uint8_t, kBootSectorBytes> sector {};
    const ssize_t got = ::pread(fd, sector.data(), sector.size(), 0);
    ::close(fd);
    if (got != static_cast<ssize_t>(sector.size())) {
        return {};
    }
    return FileSystemNameOfBootSector(sector);
}

} // namespace

std::string FileSystemNameOfBootSector(std::span<const uint8_t> b) {
    if (b.size() < kBootSectorBytes) {
        return {};
    }
    // NTFS and exFAT are recognised by their name text at offset 3, before any FAT field is
    // trusted.
    if (HasText(b, 3, "NTFS    ")) {
        return "NTFS";
    }
    if (HasText(b, 3, "EXFAT   ")) {
        return "exFAT";
    }
    const uint32_t bytesPerSector = Le16(b, 11);
    const uint32_t sectorsPerCluster = b[13];
    const uint32_t reserved = Le16(b, 14);
    const uint32_t fats = b[16];
    const uint32_t rootEntries = Le16(b, 17);
    const uint32_t total16 = Le16(b, 19);
    const uint32_t fat16Size = Le16(b, 22);
    const uint32_t total32 = Le32(b, 32);
    const uint32_t fat32Size = Le32(b, 36);
    // The sector is taken for FAT only if bytes per sector is a power of two from 512 to 4096,
    // sectors per cluster is a nonzero power of two, there are one to four FATs and some reserved
    // sectors, and the sector ends in 0xAA55.
    const bool powerOfTwo = bytesPerSector >= 512 && bytesPerSector <= 4096 &&
                            (bytesPerSector & (bytesPerSector - 1)) == 0 && sectorsPerCluster != 0 &&
                            (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
    if (!powerOfTwo || reserved == 0 || fats == 0 || fats > 4 || Le16(b, 510) != 0xAA55) {
        return {};
    }
    // A zero 16-bit field means the 32-bit field holds the value, both for the FAT size and for
    // the total sector count.
    const uint64_t fatSize = fat16Size != 0 ? fat16Size : fat32Size;
    const uint64_t total = total16 != 0 ? total16 : total32;
    // Root entries are 32 bytes each, rounded up to whole sectors: 512 entries at 512 bytes per
    // sector give 32 sectors.
    const uint64_t rootSectors = (uint64_t {rootEntries} * 32 + bytesPerSector - 1) / bytesPerSector;
    const uint64_t meta = reserved + fats * fatSize + rootSectors;
    if (fatSize == 0 || total <= meta) {
        return {};
    }
    // Example: 1,000,000 total sectors, 32 reserved, 2 FATs of 1000 sectors and no root entries
    // give meta 2032 and (1,000,000 − 2032) / 8 = 124,746 clusters, which is FAT32.
    const uint64_t clusters = (total - meta) / sectorsPerCluster;
    // The cluster count alone decides the FAT width (FAT12 below 4085, FAT16 below 65525).
    return clusters < 65525 ? "FAT" : "FAT32";
}

DriveKind DriveKindOfMount(const std::string& mountType, const std::string& source) {
    if (mountType == "tmpfs" || mountType == "ramfs") {
        return DriveKind::RamDisk;
    }
    if (mountType == "iso9660" || mountType == "udf") {
        return DriveKind::CdRom;
    }
    if (mountType == "nfs" || mountType == "nfs4" || mountType == "cifs" || mountType == "smb3" ||
        mountType == "fuse.sshfs" || mountType == "sshfs" || mountType == "9p") {
        return DriveKind::Remote;
    }
    // Only when no type matched does a /dev/ source choose between removable and fixed through
    // sysfs; any other source is fixed.
    if (source.rfind("/dev/", 0) == 0) {
        return SysfsRemovable(BlockDeviceName(source)) ? DriveKind::Removable : DriveKind::Fixed;
    }
    return DriveKind::Fixed;
}

DestinationVolume QueryDestinationVolume(const std::string& path) {
    DestinationVolume v;
    const std::string existing = NearestExisting(path);
    struct statvfs vfs {};
    struct stat st {};
    // If either call fails, found stays false and every other field keeps its default.
    if (::statvfs(existing.c_str(), &vfs) != 0 || ::stat(existing.c_str(), &st) != 0) {
        return v;
    }
    v.found = true;
    v.readOnly = (vfs.f_flag & ST_RDONLY) != 0;
    v.freeToUser = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    v.totalFree = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
    v.totalBytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;

    char resolved[PATH_MAX];
    // Mount points are compared against the resolved path, so a symlink into another mount still
    // finds that mount; if realpath fails, the unresolved path is used.
    const std::string real = ::realpath(existing.c_str(), resolved) != nullptr ? std::string(resolved) : existing;
    const MountEntry* best = nullptr;
    bool bestByDevice = false;
    const std::vector<MountEntry> mounts = ReadMountTable();
    for (const MountEntry& m : mounts) {
        if (!IsPrefixFolder(m.target, real)) {
            continue;
        }
        const bool byDevice = m.devno == st.st_dev;
        // A mount of the path's own device wins; among equals the deepest mount point (the
        // later one when a mount point is mounted over).
        if (best == nullptr || (byDevice && !bestByDevice) ||
            (byDevice == bestByDevice && m.target.size() >= best->target.size())) {
            // The pointer into `mounts` stays valid because the vector is not changed during the
            // loop.
            best = &m;
            bestByDevice = byDevice;
        }
    }
    if (best != nullptr) {
        v.mountPoint = best->target;
        v.mountType = best->fsType;
        v.source = best->source;
    }
    // With no enclosing mount, type and source stay empty, and DriveKindOfMount then returns
    // Fixed.
    v.kind = DriveKindOfMount(v.mountType, v.source);
    const std::string& type = v.mountType;
    if (type == "ntfs" || type == "ntfs3") {
        v.fileSystemName = "NTFS";
    } else if (type == "exfat") {
        v.fileSystemName = "exFAT";
    } else if (type == "vfat" || type == "msdos" || type == "fat") {
        const std::string probed = ProbeDevice(v.source);
        // A vfat mount is named FAT32 only when the probe says so; any other result, empty
        // included, gives "FAT".
        v.fileSystemName = probed == "FAT32" ? probed : "FAT";
    } else if (type == "fuseblk" || type.rfind("fuse.", 0) == 0) {
        // ntfs-3g and exfat-fuse: the type says nothing, the boot sector does.
        const std::string probed = ProbeDevice(v.source);
        // If the boot sector matches none of the known file systems, the mount type itself is used
        // as the name.
        v.fileSystemName = probed.empty() ? type : probed;
    } else {
        v.fileSystemName = type;
    }
    return v;
}

bool DestinationWriteTest(const std::string& folder) {
    std::string probe = folder;
    if (probe.empty() || probe.back() != '/') {
        probe += '/';
    }
    probe += "@k_v_d_1_2_3_4.try";
    // O_TRUNC empties an existing file of that name before it is removed.
    const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    // Both the create and the unlink must succeed, so a folder that allows creating files but not
    // removing them reports false.
    return ::unlink(probe.c_str()) == 0;
}

} // namespace platform
