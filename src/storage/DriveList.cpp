/*
 * Builds and tears down the disk list and the volume list. Disks are opened by number and
 * filtered. Each disk's partition table, the registry's volume managers and the floppy letters
 * then add volume records holding a device, extents and display texts. Volume records point at
 * disks without owning them, so disks must outlive volumes. The rest compares a save destination's
 * extents with a source and formats disk and volume texts.
 */
#include "storage/DriveList.h"

#include "base/Log.h"
#include "platform/BlockDevice.h"
#include "platform/DiskSources.h"
#include "platform/MountTable.h"
#include "storage/CPartitionDevice.h"
#include "storage/CVolumeDevice.h"
#include "storage/PartitionTable.h"
#include "storage/VolumeRegistry.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr int kMaxDiskNumber = 32;
constexpr size_t kDiskTextMax = 49;

char UpperLetter(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

int DiskNumberOf(IStorageDev* dev) {
    auto* disk = dynamic_cast<CDiskDev*>(dev);
    return disk == nullptr ? -1 : disk->GetDiskNumber();
}

const DriveRecord* FindByLetter(const VolumeList& volumes, char letter) {
    const char want = UpperLetter(letter);
    for (const auto& r : volumes) {
        if (r.driveLetter != 0 && UpperLetter(r.driveLetter) == want) {
            return &r;
        }
    }
    return nullptr;
}

void AppendBasicPartitions(CDiskDev& disk, VolumeList& volumes, const VolumeRegistry& registry) {
    std::vector<PartitionRecord> records;
    // When the table analysis returns 0, the disk adds nothing and is not described.
    if (AnalysePartitionTable(disk, registry, records) == 0) {
        return;
    }
    LookUpMountPoints(disk, records);
    DiskDescription description;
    disk.QueryDescription(description);
    const std::string info = DiskDisplayText(description);
    for (auto& p : records) {
        if (!p.device) {
            continue;
        }
        DriveRecord r;
        r.device = std::move(p.device);
        r.kind = 0;
        r.type = p.type;
        r.driveLetter = p.driveLetter;
        r.label = p.label.substr(0, PartitionRecord::kTextMax);
        // Each basic partition is one extent on its own disk; the pointer is to the disk in the
        // list, which must outlive this record.
        r.extents.push_back({p.start, p.count, &disk});
        r.information = info;
        r.usb = description.busType == platform::kBusUsb;
        r.volumePath = p.volumePath;
        r.partitionType = p.partitionType;
        volumes.push_back(std::move(r));
    }
}

void AppendFloppies(VolumeList& volumes, const VolumeRegistry& registry) {
    for (char letter : {'A', 'B'}) {
        auto dev = std::make_unique<CVolumeDevice>(letter);
        const uint32_t media = dev->GetMediaType();
        if (media == platform::kMediaUnknown || media == platform::kMediaRemovable ||
            media == platform::kMediaFixed) {
            return; // no floppy here: the next letter is not looked at either
        }
        DriveRecord r;
        VolumeInfo info;
        registry.Identify(info, *dev, 0);
        r.device = std::move(dev);
        r.kind = 0;
        r.driveLetter = letter;
        r.standAlone = true;
        r.type = info.type;
        r.label = info.label.substr(0, DriveRecord::kLabelMax);
        volumes.push_back(std::move(r));
    }
}

} // namespace

void EnumerateDisks(DiskList& disks) {
    const size_t sources = platform::GetDiskSources().size();
    // n stops at 31 or at the last disk source, whichever comes first. Skipped disks are not
    // renumbered, so a disk's number stays its source index.
    for (int n = 0; n < kMaxDiskNumber && static_cast<size_t>(n) < sources; ++n) {
        auto disk = std::make_unique<CDiskDev>(n);
        if (!disk->IsOpen()) {
            continue;
        }
        DiskGeometry geo;
        if (!disk->GetGeometry(geo) ||
            (geo.mediaType != platform::kMediaRemovable && geo.mediaType != platform::kMediaFixed)) {
            continue;
        }
        // Sizes here are in 512-byte sectors throughout, whatever the logical sector size.
        const uint64_t sectors = disk->GetSectorCount();
        // With 512-byte sectors the limit is 2^41 / 2^9 = 2^32 sectors; a disk of exactly 2^32
        // sectors is still offered.
        if (sectors > kMaxOfferedBytes / kSectorSize) {
            LogA2("disk %d (%s) holds more than 2 TiB and is not offered", n, disk->GetPath().c_str());
            continue;
        }
        disks.push_back(std::move(disk));
    }
}

void EnumerateVolumes(DiskList& disks, VolumeList& volumes, const VolumeRegistry& registry) {
    if (disks.empty()) {
        return;
    }
    // Rebuilt once per enumeration, before any step that resolves letters; the floppy devices
    // built by letter read this map.
    platform::RebuildDriveLetters();
    for (auto& disk : disks) {
        AppendBasicPartitions(*disk, volumes, registry);
    }
    registry.AppendManagedVolumes(disks, volumes);
    AppendFloppies(volumes, registry);
    for (auto& r : volumes) {
        AttachUnlockedVolume(r, registry);
    }
    SortVolumeList(volumes);
}

void ClearDriveLists(VolumeList& volumes, DiskList& disks) {
    // Devices go before the disks because partition devices hold raw pointers to their disk.
    for (auto& r : volumes) {
        r.device.reset();
    }
    volumes.clear();
    disks.clear();
}

void SortVolumeList(VolumeList& volumes) {
    std::stable_sort(volumes.begin(), volumes.end(), [](const DriveRecord& a, const DriveRecord& b) {
        // As signed char, 0 sorts below every letter 'A'..'Z', so unlettered records come first
        // and keep their enumeration order.
        return static_cast<signed char>(a.driveLetter) < static_cast<signed char>(b.driveLetter);
    });
    // Each rotation moves the leading unlettered record to the back: [0a, 0b, C, D] becomes [0b,
    // C, D, 0a], then [C, D, 0a, 0b]. The bound stops a list with no letters after one full turn.
    for (size_t moves = 0; moves < volumes.size() && volumes.front().driveLetter == 0; ++moves) {
        std::rotate(volumes.begin(), volumes.begin() + 1, volumes.end());
    }
}

void AttachUnlockedVolume(DriveRecord& record, const VolumeRegistry& registry) {
    // Only BitLocker records with a volume path and a partition device qualify; that type check is
    // what makes the static_cast below hold.
    if (record.type != FileSystemKind::BitLocker || record.volumePath.empty() || !record.device ||
        record.device->GetDeviceType() != kDevPartition) {
        return;
    }
    // The system's decrypted view of the partition (a dm-crypt mapping over it). A locked
    // volume has none and stays as it is: its reads give the encrypted sectors.
    const auto slash = record.volumePath.find_last_of('/');
    // The last path component names the partition: "/dev/sdb1" gives "sdb1". With no slash, npos +
    // 1 wraps to 0 and the whole path is used.
    const std::string view = platform::UnlockedViewOf(record.volumePath.substr(slash + 1));
    if (view.empty()) {
        return;
    }
    auto* partition = static_cast<CPartitionDevice*>(record.device.get());
    auto volume = std::make_unique<CVolumeDevice>(view);
    // The raw pointer is kept because ownership passes to the partition, which from then on reads
    // and sizes through this volume.
    CVolumeDevice* volumePtr = volume.get();
    partition->SetInnerVolume(std::move(volume));
    VolumeInfo info;
    // When the decrypted view is not recognised, the inner volume stays attached and the record
    // keeps its BitLocker type and label.
    if (registry.Identify(info, *volumePtr, 0)) {
        record.type = info.type;
        record.label = info.label.substr(0, DriveRecord::kLabelMax);
        if (info.type == FileSystemKind::NTFS && info.sectorsPerCluster != 0) {
            // The NTFS size is rounded down to whole clusters and overrides the device length:
            // size 1003 with 8 sectors per cluster gives 1000.
            volumePtr->SetSectorCount(info.size / info.sectorsPerCluster * info.sectorsPerCluster);
        }
    }
}

bool IsDestinationOnSource(const DriveRecord& source, char destLetter, const VolumeList& volumes) {
    // A lettered source is compared by letter alone; extents are consulted only for a source
    // without a letter.
    if (source.driveLetter != 0) {
        return UpperLetter(source.driveLetter) == UpperLetter(destLetter);
    }
    const DriveRecord* dest = FindByLetter(volumes, destLetter);
    if (dest == nullptr) {
        return false;
    }
    // Disks match by number. Extents [100, 150) and [149, 159) on one disk overlap; [150, 160)
    // does not, since both ends are exclusive.
    for (const auto& a : source.extents) {
        for (const auto& b : dest->extents) {
            if (a.disk == nullptr || b.disk == nullptr || a.disk->GetDiskNumber() != b.disk->GetDiskNumber()) {
                continue;
            }
            // [a.start, a.start + a.count) and [b.start, b.start + b.count) overlap.
            if (a.start < b.start + b.count && b.start < a.start + a.count) {
                return true;
            }
        }
    }
    return false;
}

bool IsDestinationOnDisk(IStorageDev& disk, char destLetter, const VolumeList& volumes) {
    if (disk.GetDeviceType() != kDevPhysicalDisk) {
        return false;
    }
    const DriveRecord* dest = FindByLetter(volumes, destLetter);
    if (dest == nullptr) {
        return false;
    }
    const int number = DiskNumberOf(&disk);
    return std::any_of(dest->extents.begin(), dest->extents.end(), [&](const DriveExtent& e) {
        return e.disk != nullptr && e.disk->GetDiskNumber() == number;
    });
}

std::string DiskDisplayText(const DiskDescription& d) {
    std::string text;
    // ATA disks leave the bus name out. Without a vendor the text starts with the product: product
    // "X" on a bus named "USB" gives "X USB".
    const bool ata = d.busType == platform::kBusAta;
    if (!d.vendor.empty()) {
        text = ata ? d.vendor + " " + d.product : d.vendor + " " + d.product + " " + d.busName;
    } else {
        text = ata ? d.product : d.product + " " + d.busName;
    }
    if (text.size() > kDiskTextMax) {
        text.resize(kDiskTextMax);
    }
    return text;
}

std::string DiskDisplayText(CDiskDev& disk) {
    DiskDescription d;
    disk.QueryDescription(d);
    return DiskDisplayText(d);
}

std::u16string VolumeDisplayName(const DriveRecord& record) {
    // A partition that holds nothing this program reads (swap, LVM, unformatted) is named by its
    // partition type in the label's place.
    std::u16string text = record.label;
    if (text.empty() && record.type == FileSystemKind::Unknown) {
        text.assign(record.partitionType.begin(), record.partitionType.end());
    }
    text += u"(";
    if (record.driveLetter != 0) {
        text += static_cast<char16_t>(UpperLetter(record.driveLetter));
        text += u":\\";
    } else {
        text += u"*";
    }
    text += u", ";
    for (const char* p = FileSystemKindName(record.type); *p != '\0'; ++p) {
        text += static_cast<char16_t>(*p);
    }
    text += u")";
    return text;
}
