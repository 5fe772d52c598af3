/*
 * Turns --volume and --disk-number arguments into a device to read. LoadDriveLists checks any
 * explicitly named disk sources and enumerates disks and volumes once per DriveLists.
 * ResolveTarget takes the target options out of the arguments, loads the lists and points a
 * ScanTarget into them. The ScanTarget holds raw pointers into the lists, so it is usable only
 * while that DriveLists lives.
 */
#include "cli/CliTargets.h"

#include "platform/DiskSources.h"
#include "recover/RecoveryWriter.h"
#include "storage/RescueMap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

std::string ToUtf8(const std::u16string& text) { return Utf16ToUtf8(text); }

void CheckDiskSources() {
    if (!platform::HasExplicitDiskSources()) {
        return;
    }
    for (const auto& path : platform::GetDiskSources()) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            throw UsageError {"cannot use disk source '" + path + "': " + std::strerror(errno)};
        }
        // The checks go from the most specific message down. A directory comes first, then
        // anything that is neither a regular file nor a block device, then a regular file that is
        // empty or shorter than kSectorSize.
        if (S_ISDIR(st.st_mode)) {
            throw UsageError {"disk source '" + path + "' is a directory, not a disk or image file"};
        }
        if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
            throw UsageError {"disk source '" + path + "' is not a disk or image file"};
        }
        if (S_ISREG(st.st_mode) && st.st_size == 0) {
            throw UsageError {"disk source '" + path + "' is empty"};
        }
        if (S_ISREG(st.st_mode) && st.st_size < static_cast<off_t>(kSectorSize)) {
            throw UsageError {"disk source '" + path + "' is smaller than one sector"};
        }
        // Opening the source and reading its first sector turns a permission or I/O problem into a
        // usage error here. A short read (n >= 0) is accepted.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throw UsageError {"cannot read disk source '" + path + "': " + std::strerror(errno)};
        }
        uint8_t probe[kSectorSize];
        const ssize_t n = ::pread(fd, probe, sizeof probe, 0);
        // errno is saved before close, which may overwrite it.
        const int err = errno;
        ::close(fd);
        if (n < 0) {
            throw UsageError {"cannot read disk source '" + path + "': " + std::strerror(err)};
        }
        // An image is read with the rescue map beside it; one that cannot be read would leave
        // the image's unread zeros looking like data.
        if (const std::string map = rescue::FindMapBeside(path); !map.empty()) {
            rescue::RescueMap parsed;
            std::string why;
            if (!parsed.Load(map, &why)) {
                throw UsageError {"the map '" + map + "' of disk source '" + path + "' cannot be read: " + why};
            }
            std::fprintf(stderr, "rekvora-cli: '%s' is read with its map '%s'\n", path.c_str(), map.c_str());
        }
    }
}

void LoadDriveLists(DriveLists& lists, bool withVolumes) {
    // loaded is set only after the volumes were enumerated. A call with withVolumes false can
    // therefore be followed by a full load, which clears the lists and enumerates again.
    if (lists.loaded) {
        return;
    }
    CheckDiskSources();
    ClearDriveLists(lists.volumes, lists.disks);
    EnumerateDisks(lists.disks);
    if (withVolumes) {
        EnumerateVolumes(lists.disks, lists.volumes, lists.registry);
        lists.loaded = true;
    }
}

void ExplainNothingFound(const char* what) {
    if (platform::HasExplicitDiskSources()) {
        std::fprintf(stderr, "rekvora-cli: no %s found on the --disk sources given\n", what);
    } else if (::geteuid() != 0) {
        std::fprintf(stderr,
                     "rekvora-cli: no %s found: reading disks needs root (run with sudo); "
                     "name image files with --disk FILE\n",
                     what);
    } else {
        std::fprintf(stderr, "rekvora-cli: no %s found: no readable disk; name image files with --disk FILE\n",
                     what);
    }
}

// A volume target also has disk set, so volume is tested first. A target with neither set
// describes itself as "nothing".
std::string ScanTarget::Describe() const {
    if (volume != nullptr) {
        return "volume " + std::to_string(number) + " (" + ToUtf8(VolumeDisplayName(*volume)) + ")";
    }
    if (disk != nullptr) {
        return "disk " + std::to_string(number) + " (" + DiskDisplayText(*disk) + ")";
    }
    return "nothing";
}

ScanTarget ResolveTarget(ArgList& args, DriveLists& lists) {
    const auto volumeArgs = args.TakeAll("--volume");
    const auto diskArgs = args.TakeAll("--disk-number");
    // Both option kinds are removed before counting. "--volume 1 --disk-number 0" counts 2 and
    // gets the exactly-one error, and no option at all gets the needs-a-target error.
    if (volumeArgs.size() + diskArgs.size() != 1) {
        throw UsageError {volumeArgs.empty() && diskArgs.empty()
                              ? "a target is needed: --volume N (see `volumes`) or --disk-number N (see `disks`)"
                              : "give exactly one target: --volume N or --disk-number N"};
    }
    LoadDriveLists(lists, true);
    ScanTarget target;
    if (!volumeArgs.empty()) {
        const uint64_t n = ParseNumber(volumeArgs.front(), "--volume");
        // --volume is a 0-based index into the volume list: with 3 volumes, 0..2 are valid and 3
        // is refused.
        if (n >= lists.volumes.size()) {
            throw UsageError {"no volume " + volumeArgs.front() + " (there are " +
                              std::to_string(lists.volumes.size()) + "; see `volumes`)"};
        }
        target.volume = &lists.volumes[n];
        target.device = target.volume->device.get();
        target.disk = target.volume->extents.empty() ? nullptr : target.volume->extents.front().disk;
        target.number = static_cast<int>(n);
        if (target.device == nullptr) {
            throw UsageError {"volume " + volumeArgs.front() + " has no device"};
        }
        return target;
    }
    const uint64_t n = ParseNumber(diskArgs.front(), "--disk-number");
    // --disk-number is compared with each disk's GetDiskNumber, not with its position in the list.
    for (auto& disk : lists.disks) {
        if (static_cast<uint64_t>(disk->GetDiskNumber()) == n) {
            target.disk = disk.get();
            target.device = disk.get();
            target.number = static_cast<int>(n);
            return target;
        }
    }
    throw UsageError {"no disk " + diskArgs.front() + " (see `disks`)"};
}

} // namespace cli
