#include "cli/CliTargets.h"

#include "partitions/RegisterVolumeProbes.h"
#include "platform/DiskSources.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

void CheckDiskSources() {
    if (!platform::HasExplicitDiskSources()) {
        return;
    }
    for (const auto& path : platform::GetDiskSources()) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            throw UsageError {"cannot use disk source '" + path + "': " + std::strerror(errno)};
        }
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
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throw UsageError {"cannot read disk source '" + path + "': " + std::strerror(errno)};
        }
        uint8_t probe[kSectorSize];
        const ssize_t n = ::pread(fd, probe, sizeof probe, 0);
        const int err = errno;
        ::close(fd);
        if (n < 0) {
            throw UsageError {"cannot read disk source '" + path + "': " + std::strerror(err)};
        }
    }
}

void LoadDriveLists(DriveLists& lists, bool withVolumes) {
    if (lists.loaded) {
        return;
    }
    RegisterFileSystemProbes();
    CheckDiskSources();
    ClearDriveLists(lists.volumes, lists.disks);
    EnumerateDisks(lists.disks);
    if (withVolumes) {
        EnumerateVolumes(lists.disks, lists.volumes);
        lists.loaded = true;
    }
}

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
    if (volumeArgs.size() + diskArgs.size() != 1) {
        throw UsageError {volumeArgs.empty() && diskArgs.empty()
                              ? "a target is needed: --volume N (see `volumes`) or --disk-number N (see `disks`)"
                              : "give exactly one target: --volume N or --disk-number N"};
    }
    LoadDriveLists(lists, true);
    ScanTarget target;
    if (!volumeArgs.empty()) {
        const uint64_t n = ParseNumber(volumeArgs.front(), "--volume");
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
