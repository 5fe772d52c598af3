/*
 * Decides whether an image and its map may be written at a path, refusing with the first problem
 * found in a fixed order: the image's folder must exist, neither target may be the source or the
 * source's map, the folder's volume must be writable and of an allowed kind, a block-device source
 * must not share a whole disk with that volume, and the free space must hold what is left to
 * write. The disk check walks sysfs: WholeDiskOf climbs from a partition to its disk, and RestsOn
 * descends through the "slaves" of stacked devices.
 */
#include "imaging/ImageDestination.h"

#include "platform/BlockDevice.h"
#include "platform/DestinationVolume.h"
#include "storage/RescueMap.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace imaging {

namespace {

constexpr int kMaxStackDepth = 8;
constexpr int kMaxSlaves = 256;

// Everything before the last slash: "img.bin" gives ".", "/img" gives "/", "/mnt/x/img" gives
// "/mnt/x".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Compares device and inode, so different spellings or hard links of one file match; false when
// either path cannot be stat'ed, as for an image not yet created.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// True when `name` is `disk` or a partition of it, or when any of its sysfs slaves rests on it in
// turn; names that are empty, hold a slash or begin with a dot are refused, so the sysfs path
// stays one entry below /sys/class/block.
bool RestsOn(const std::string& name, const std::string& disk, int depth) {
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.' || depth > kMaxStackDepth) {
        return false;
    }
    if (WholeDiskOf(name) == disk) {
        return true;
    }
    const std::string slaves = "/sys/class/block/" + name + "/slaves";
    DIR* dir = ::opendir(slaves.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    int seen = 0;
    while (dirent* e = ::readdir(dir)) {
        // Entries "." and ".." are skipped; past kMaxSlaves the loop keeps reading but follows
        // nothing more.
        if (e->d_name[0] == '.' || ++seen > kMaxSlaves) {
            continue;
        }
        if (RestsOn(e->d_name, disk, depth + 1)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

// A device with a "partition" attribute is a partition, and its sysfs entry resolves inside its
// disk's directory, so the parent's last component is the disk: "sda2" gives "sda". Other devices,
// and a failed resolve, give the name itself; refused names give an empty string.
std::string WholeDiskOf(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
        return {};
    }
    const std::string base = "/sys/class/block/" + name;
    struct stat st {};
    if (::stat((base + "/partition").c_str(), &st) != 0) {
        return name;
    }
    char resolved[PATH_MAX];
    if (::realpath((base + "/..").c_str(), resolved) == nullptr) {
        return name;
    }
    const std::string parent = resolved;
    return parent.substr(parent.rfind('/') + 1);
}

bool BlockDeviceRestsOn(const std::string& name, const std::string& disk) { return RestsOn(name, disk, 0); }

DestinationCheck CheckImageDestination(const std::string& imagePath, const std::string& mapPath,
                                       const std::string& sourcePath, uint64_t sourceBytes, bool allowRamDisk) {
    DestinationCheck check;
    // Returns a copy with only the problem set, so needed and available stay 0 unless the space
    // step was reached.
    auto refuse = [&](DestinationProblem p) {
        check.problem = p;
        return check;
    };
    const std::string folder = FolderOf(imagePath);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return refuse(DestinationProblem::kNoFolder);
    }
    // Saved before st is reused for the image; this device number names the folder's volume in the
    // disk check.
    const dev_t folderDevice = st.st_dev;

    // The image or map must not be the source, nor the map the source is read with.
    const std::string sourceMap = rescue::FindMapBeside(sourcePath);
    for (const std::string& target : {imagePath, mapPath}) {
        if (SameFile(target, sourcePath) || (!sourceMap.empty() && SameFile(target, sourceMap))) {
            return refuse(DestinationProblem::kIsSource);
        }
    }

    const platform::DestinationVolume volume = platform::QueryDestinationVolume(folder);
    if (volume.kind == platform::DriveKind::CdRom) {
        return refuse(DestinationProblem::kCdRom);
    }
    if (volume.kind == platform::DriveKind::RamDisk && !allowRamDisk) {
        return refuse(DestinationProblem::kRamDisk);
    }
    if (volume.readOnly || !platform::DestinationWriteTest(folder)) {
        return refuse(DestinationProblem::kNotWritable);
    }

    // A block device source: the folder's volume must not rest on the same disk.
    struct stat src {};
    if (::stat(sourcePath.c_str(), &src) == 0 && S_ISBLK(src.st_mode)) {
        // The source is reduced to its whole disk, so imaging one partition also refuses a folder
        // on another partition of the same disk.
        const std::string disk = WholeDiskOf(platform::NameFromDevNumber(src.st_rdev));
        std::string volumeName = platform::NameFromDevNumber(folderDevice);
        // When the folder's device number has no block device name, the device the volume is
        // mounted from is used instead.
        if (volumeName.empty() && !volume.source.empty()) {
            volumeName = platform::BlockDeviceName(volume.source);
        }
        if (!disk.empty() && BlockDeviceRestsOn(volumeName, disk)) {
            return refuse(DestinationProblem::kOnSource);
        }
    }

    // The space: what the image does not hold yet (a continued image already has its copied
    // areas) and the map.
    uint64_t allocated = 0;
    if (::stat(imagePath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // st_blocks counts 512-byte units actually allocated, so a sparse, partly copied image
        // counts only its written parts.
        allocated = static_cast<uint64_t>(st.st_blocks) * 512;
    }
    // The remaining bytes plus 1 MiB for the map: a 100 GiB source with 40 GiB allocated needs 60
    // GiB + 1 MiB, and an image already as large as the source needs only the 1 MiB.
    check.needed = (sourceBytes > allocated ? sourceBytes - allocated : 0) + (1u << 20);
    check.available = volume.freeToUser;
    // When the volume was not found, available is reported but not compared.
    if (volume.found && check.available < check.needed) {
        return refuse(DestinationProblem::kNoSpace);
    }
    return check;
}

// Each layer that names no medium is asked where its sector 0 lies, and the walk moves to that
// device; it ends at a failed lookup, a device mapping onto itself, or after kMaxStackDepth
// layers, giving an empty string.
std::string SourceMediumPath(IStorageDev& device) {
    IStorageDev* current = &device;
    for (int depth = 0; depth < kMaxStackDepth && current != nullptr; ++depth) {
        std::string name = current->GetMediumName();
        if (!name.empty()) {
            return name;
        }
        IStorageDev* below = nullptr;
        uint64_t sector = 0;
        if (!current->LocateSector(0, below, sector) || below == current) {
            break;
        }
        current = below;
    }
    return {};
}

const char* DestinationProblemText(DestinationProblem problem) {
    switch (problem) {
    case DestinationProblem::kNone: return "";
    case DestinationProblem::kNoFolder: return "The folder of the image does not exist.";
    case DestinationProblem::kNotWritable: return "The image cannot be written to that folder.";
    case DestinationProblem::kCdRom: return "The image cannot be written to a CD-ROM or DVD.";
    case DestinationProblem::kRamDisk: return "The image cannot be written to a RAM disk.";
    case DestinationProblem::kOnSource:
        return "The image cannot be written to the disk being imaged. Choose a folder on another disk.";
    case DestinationProblem::kIsSource: return "The image and its map cannot be the source or the source's map.";
    case DestinationProblem::kNoSpace: return "There is not enough free space for the image.";
    }
    return "";
}

} // namespace imaging
