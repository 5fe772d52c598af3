#include "storage/PartitionTable.h"

#include "base/Log.h"
#include "platform/BlockDevice.h"
#include "platform/MountTable.h"
#include "storage/ByteReader.h"
#include "storage/CDiskDev.h"
#include "storage/VolumeProbes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <set>

namespace {

constexpr uint64_t kMbrEntryOffsets[4] = {446, 462, 478, 494};
constexpr uint8_t kTypeDynamic = 0x42;
constexpr uint8_t kTypeExtendedChs = 0x05;
constexpr uint8_t kTypeExtendedLba = 0x0F;
constexpr uint8_t kTypeGptProtective = 0xEE;
constexpr uint64_t kGptArraySector = 2;
constexpr uint64_t kGptArraySectors = 32;
constexpr size_t kGptEntries = 128;
constexpr size_t kGptEntrySize = 128;

using Sector = std::array<uint8_t, kSectorSize>;

struct MbrEntry {
    uint8_t type = 0;
    uint32_t start = 0;
    uint32_t count = 0;
    bool empty = true;
};

MbrEntry EntryAt(std::span<const uint8_t> sector, int slot) {
    MbrEntry e;
    const uint64_t off = kMbrEntryOffsets[slot];
    auto raw = bytes::Sub(sector, off, 16);
    if (!raw) {
        return e;
    }
    e.empty = std::all_of(raw->begin(), raw->end(), [](uint8_t b) { return b == 0; });
    e.type = bytes::U8Or0(*raw, 4);
    e.start = bytes::Le32Or0(*raw, 8);
    e.count = bytes::Le32Or0(*raw, 12);
    return e;
}

bool ReadSector(IStorageDev& device, uint64_t sector, Sector& out) {
    return device.ReadSectors(out.data(), sector, 1);
}

// The GPT partition type GUIDs that count as partitions.
const char* const kKnownGptTypes[] = {
    "024DEE41-33E7-11D3-9D69-0008C781F39F", "C12A7328-F81F-11D2-BA4B-00A0C93EC93B",
    "21686148-6449-6E6F-744E-656564454649", "E3C9E316-0B5C-4DB8-817D-F92DF00215AE",
    "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3",
    "AF9B60A0-1431-4F62-BC68-3311714A69AD", "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC",
    "37AFFC90-EF7D-4E96-91C3-2D7AE055B174", "75894C1E-3AEB-11D3-B7C1-7B03A0000000",
    "E2A1E728-32E3-11D6-A682-7B03A0000000", "A19D880F-05FC-4D3B-A006-743F0F84911E",
    "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "E6D6D379-F507-44C2-A23C-238F2A3DF928",
    "8DA63339-0007-60C0-C436-083AC8230908", "83BD6B9D-7F41-11DC-BE0B-001560B84F0F",
    "516E7CB4-6ECF-11D6-8FF8-00022D09712B", "516E7CB5-6ECF-11D6-8FF8-00022D09712B",
    "516E7CB6-6ECF-11D6-8FF8-00022D09712B", "516E7CB8-6ECF-11D6-8FF8-00022D09712B",
    "516E7CBA-6ECF-11D6-8FF8-00022D09712B", "48465300-0000-11AA-AA11-00306543ECAC",
    "55465300-0000-11AA-AA11-00306543ECAC", "52414944-0000-11AA-AA11-00306543ECAC",
    "52414944-5F4F-11AA-AA11-00306543ECAC", "426F6F74-0000-11AA-AA11-00306543ECAC",
    "4C616265-6C00-11AA-AA11-00306543ECAC", "5265636F-7665-11AA-AA11-00306543ECAC",
    "6A82CB45-1DD2-11B2-99A6-080020736631", "6A85CF4D-1DD2-11B2-99A6-080020736631",
    "6A87C46F-1DD2-11B2-99A6-080020736631", "6A8B642B-1DD2-11B2-99A6-080020736631",
    "6A898CC3-1DD2-11B2-99A6-080020736631", "6A8EF2E9-1DD2-11B2-99A6-080020736631",
    "6A90BA39-1DD2-11B2-99A6-080020736631", "6A9283A5-1DD2-11B2-99A6-080020736631",
    "6A945A3B-1DD2-11B2-99A6-080020736631", "6A9630D1-1DD2-11B2-99A6-080020736631",
    "6A980767-1DD2-11B2-99A6-080020736631", "6A96237F-1DD2-11B2-99A6-080020736631",
    "6A8D2AC7-1DD2-11B2-99A6-080020736631", "49F48D32-B10E-11DC-B99B-0019D1879648",
    "49F48D5A-B10E-11DC-B99B-0019D1879648", "49F48D82-B10E-11DC-B99B-0019D1879648",
    "49F48DAA-B10E-11DC-B99B-0019D1879648", "2DB519C4-B10F-11DC-B99B-0019D1879648",
    "2DB519EC-B10F-11DC-B99B-0019D1879648", "FE3A2A5D-4F32-41A7-B725-ACCC3285A309",
    "3CB8E202-3B7E-47DD-8A3C-7FF2A13CFCEC", "2E0A753D-9E48-43B0-8337-B15192CB1B5E",
};

// Microsoft reserved, LDM metadata and LDM data partitions: housekeeping of Windows and of
// dynamic disks, never a volume of their own (the dynamic volumes come from the LDM database),
// hidden like their MBR counterpart (type 0x42).
const char* const kHousekeepingGptTypes[] = {
    "E3C9E316-0B5C-4DB8-817D-F92DF00215AE",
    "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3",
    "AF9B60A0-1431-4F62-BC68-3311714A69AD",
};

bool IsHousekeepingGptType(const std::string& guidText) {
    return std::any_of(std::begin(kHousekeepingGptTypes), std::end(kHousekeepingGptTypes),
                       [&](const char* t) { return guidText == t; });
}

// Follows one EBR of an extended partition. `visited` holds the EBR sectors already read, so a
// chain that links back, or links forever through fresh sectors, ends.
void WalkExtended(IStorageDev& device, uint64_t extendedBase, uint64_t ebrSector, uint64_t lba,
                  std::vector<PartitionRecord>& list, std::set<uint64_t>& visited) {
    if (visited.size() >= kMaxExtendedTables || !visited.insert(ebrSector).second) {
        return;
    }
    Sector sector {};
    if (!ReadSector(device, ebrSector, sector) || !IsValidMbrSector(sector)) {
        return;
    }
    for (int slot = 0; slot < 4; ++slot) {
        const MbrEntry e = EntryAt(sector, slot);
        if (e.empty) {
            continue;
        }
        // A link back to a logical partition already listed ends this table.
        const uint64_t logicalStart = ebrSector + uint64_t{e.start} * lba;
        if (std::any_of(list.begin(), list.end(),
                        [&](const PartitionRecord& r) { return r.start == logicalStart; })) {
            return;
        }
        if (e.type == kTypeDynamic) {
            continue;
        }
        if (e.type == kTypeExtendedChs || e.type == kTypeExtendedLba) {
            // Links are relative to the extended partition.
            WalkExtended(device, extendedBase, extendedBase + uint64_t{e.start} * lba, lba, list, visited);
        } else {
            // Logical partitions are relative to their own EBR.
            AddPartition(device, logicalStart, uint64_t{e.count} * lba, list);
        }
    }
}

} // namespace

bool IsValidMbrSector(std::span<const uint8_t> sector) {
    if (sector.size() < kSectorSize || sector[510] != 0x55 || sector[511] != 0xAA) {
        return false;
    }
    for (uint64_t off : kMbrEntryOffsets) {
        const uint8_t boot = sector[off];
        if (boot != 0x00 && boot != 0x80) {
            return false;
        }
    }
    return true;
}

std::string GptTypeGuidText(std::span<const uint8_t, 16> g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes::Le32Or0(g, 0), bytes::Le16Or0(g, 4), bytes::Le16Or0(g, 6), g[8], g[9], g[10],
                  g[11], g[12], g[13], g[14], g[15]);
    return text;
}

bool IsKnownGptType(const std::string& guidText) {
    return std::any_of(std::begin(kKnownGptTypes), std::end(kKnownGptTypes),
                       [&](const char* known) { return guidText == known; });
}

bool IsDynamicDisk(IStorageDev& device) {
    Sector sector {};
    if (!ReadSector(device, 0, sector)) {
        return false;
    }
    for (uint64_t off : kMbrEntryOffsets) {
        if (sector[off + 4] == kTypeDynamic) {
            return true;
        }
    }
    return false;
}

bool HasProtectiveMbr(IStorageDev& device) {
    Sector sector {};
    return ReadSector(device, 0, sector) && sector[510] == 0x55 && sector[511] == 0xAA &&
           sector[450] == kTypeGptProtective;
}

void AddPartition(IStorageDev& device, uint64_t start, uint64_t count, std::vector<PartitionRecord>& list) {
    const uint64_t total = device.GetSectorCount();
    // Past the end (overflow included) or empty: the partition runs to the end of the device.
    if (count == 0 || start > total || count > total - start) {
        count = total - start; // wraps to a negative count when start lies beyond the end
    }
    PartitionRecord record;
    record.start = start;
    if (start < total) {
        VolumeInfo info;
        if (IdentifyVolume(info, device, start)) {
            if (info.size > 0 && info.size < total - start) {
                count = info.size; // the file system's own size wins over the table's
            }
            record.type = info.type;
            record.label = info.label;
        }
    }
    record.count = count;
    if (static_cast<int64_t>(count) <= 0) {
        return;
    }
    record.device = std::make_unique<CPartitionDevice>(&device, start, count);
    list.push_back(std::move(record));
}

void AddWholeDeviceVolume(IStorageDev& device, std::vector<PartitionRecord>& list) {
    VolumeInfo info;
    if (!IdentifyVolume(info, device, 0)) {
        return;
    }
    const uint64_t total = device.GetSectorCount();
    PartitionRecord record;
    record.start = 0;
    record.count = (info.size == 0 || info.size > total) ? total : info.size;
    record.type = info.type;
    record.label = info.label;
    if (static_cast<int64_t>(record.count) <= 0) {
        return;
    }
    record.device = std::make_unique<CPartitionDevice>(&device, 0, record.count);
    list.push_back(std::move(record));
}

void WalkMbr(IStorageDev& device, std::vector<PartitionRecord>& list) {
    Sector sector {};
    if (!ReadSector(device, 0, sector) || !IsValidMbrSector(sector)) {
        return;
    }
    const uint64_t lba = PartitionTableSectorSize(device) / kSectorSize;
    std::set<uint64_t> visited;
    for (int slot = 0; slot < 4; ++slot) {
        const MbrEntry e = EntryAt(sector, slot);
        if (e.empty || e.type == kTypeDynamic) {
            continue;
        }
        const uint64_t start = uint64_t{e.start} * lba;
        if (e.type == kTypeExtendedChs || e.type == kTypeExtendedLba) {
            WalkExtended(device, start, start, lba, list, visited);
        } else {
            AddPartition(device, start, uint64_t{e.count} * lba, list);
        }
    }
}

void ReadMbrPartitions(IStorageDev& device, std::vector<PartitionRecord>& list) {
    AddWholeDeviceVolume(device, list);
    WalkMbr(device, list);
}

void ReadGptPartitions(IStorageDev& device, std::vector<PartitionRecord>& list) {
    // The entry array follows the header: LBA 2, at byte 1024 or 8192. Its 128 entries of 128
    // bytes fill 32 sectors of 512 bytes either way.
    const uint64_t lba = PartitionTableSectorSize(device) / kSectorSize;
    std::vector<uint8_t> array(kGptArraySectors * kSectorSize);
    if (!device.ReadSectors(array.data(), kGptArraySector * lba, kGptArraySectors)) {
        return;
    }
    const uint64_t total = device.GetSectorCount();
    const std::span<const uint8_t> all(array);
    for (size_t i = 0; i < kGptEntries; ++i) {
        auto entry = bytes::Sub(all, i * kGptEntrySize, kGptEntrySize);
        if (!entry) {
            break;
        }
        const std::string type = GptTypeGuidText(entry->first<16>());
        if (!IsKnownGptType(type) || IsHousekeepingGptType(type)) {
            continue;
        }
        const uint64_t first = bytes::Le64Or0(*entry, 32);
        const uint64_t last = bytes::Le64Or0(*entry, 40);
        if (last < first) {
            continue; // an entry that ends before it starts is garbage, not a partition
        }
        if (lba == 1) {
            AddPartition(device, first, last - first + 1, list);
        } else if (first <= total / lba) {
            // In 4096-byte LBAs; an end beyond the device is cut to it by AddPartition.
            const uint64_t count = last - first + 1 <= total / lba ? (last - first + 1) * lba : 0;
            AddPartition(device, first * lba, count, list);
        }
    }
}

namespace {

std::atomic<uint32_t> g_forcedTableSectorSize {0};

constexpr uint64_t kLba4096 = 4096 / kSectorSize;

bool HasGptHeaderAt(IStorageDev& device, uint64_t sector) {
    Sector s {};
    static constexpr char kSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
    return ReadSector(device, sector, s) && std::equal(std::begin(kSignature), std::end(kSignature), s.begin());
}

// Whether every used primary entry lies inside the device when counted in LBAs of `lba`
// 512-byte sectors.
bool MbrEntriesFit(std::span<const uint8_t> mbr, uint64_t lba, uint64_t total) {
    bool any = false;
    for (int slot = 0; slot < 4; ++slot) {
        const MbrEntry e = EntryAt(mbr, slot);
        if (e.empty || e.type == kTypeGptProtective) {
            continue;
        }
        any = true;
        if ((uint64_t{e.start} + e.count) * lba > total) {
            return false;
        }
    }
    return any;
}

} // namespace

void SetPartitionTableSectorSize(uint32_t bytes) {
    g_forcedTableSectorSize.store(bytes == 512 || bytes == 4096 ? bytes : 0);
}

uint32_t PartitionTableSectorSize(IStorageDev& device) {
    if (const uint32_t forced = g_forcedTableSectorSize.load(); forced != 0) {
        return forced;
    }
    if (device.GetLogicalSectorSize() == 4096) {
        return 4096;
    }
    if (HasGptHeaderAt(device, 1)) {
        return kSectorSize;
    }
    if (HasGptHeaderAt(device, kLba4096)) {
        return 4096;
    }
    Sector mbr {};
    if (!ReadSector(device, 0, mbr) || !IsValidMbrSector(mbr)) {
        return kSectorSize;
    }
    const uint64_t total = device.GetSectorCount();
    if (!MbrEntriesFit(mbr, 1, total) || !MbrEntriesFit(mbr, kLba4096, total)) {
        return kSectorSize;
    }
    // Both sizes fit: the first partition's volume tells.
    for (int slot = 0; slot < 4; ++slot) {
        const MbrEntry e = EntryAt(mbr, slot);
        if (e.empty || e.start == 0 || e.type == kTypeDynamic || e.type == kTypeExtendedChs ||
            e.type == kTypeExtendedLba) {
            continue;
        }
        VolumeInfo at512;
        VolumeInfo at4096;
        if (!IdentifyVolume(at512, device, e.start) && IdentifyVolume(at4096, device, uint64_t{e.start} * kLba4096)) {
            LogA2("partition table read in 4096-byte sectors: the first volume lies at sector %llu",
                  static_cast<unsigned long long>(uint64_t{e.start} * kLba4096));
            return 4096;
        }
        break;
    }
    return kSectorSize;
}

size_t AnalysePartitionTable(IStorageDev& device, std::vector<PartitionRecord>& list) {
    if (IsDynamicDisk(device)) {
        return 0;
    }
    if (HasProtectiveMbr(device)) {
        ReadGptPartitions(device, list);
    } else {
        ReadMbrPartitions(device, list);
    }
    return list.size();
}

bool LookUpMountPoints(CDiskDev& disk, std::vector<PartitionRecord>& records) {
    if (!disk.IsOpen()) {
        return false;
    }
    std::vector<platform::KernelPartition> layout;
    if (!platform::ReadKernelPartitions(disk.GetPath(), layout)) {
        LogA3("IOCTL_DISK_GET_DRIVE_LAYOUT_EX GetLastError %d", errno);
        LogA3("IOCTL_DISK_GET_DRIVE_LAYOUT GetLastError %d", errno);
        return false;
    }
    if (disk.GetDiskNumber() == -1) {
        return false;
    }
    // A file system on the whole medium (no partition table) is the disk device itself.
    layout.push_back({0, 0, platform::BlockDeviceName(disk.GetPath())});
    const platform::CDriveLetterMap letters = platform::CurrentDriveLetters();
    for (auto& record : records) {
        auto it = std::find_if(layout.begin(), layout.end(),
                               [&](const platform::KernelPartition& p) { return p.start == record.start; });
        if (it == layout.end() || it->name.empty()) {
            continue;
        }
        if (char letter = letters.LetterOf(it->name); letter != '\0') {
            record.driveLetter = letter;
        }
        record.volumePath = ("/dev/" + it->name).substr(0, PartitionRecord::kTextMax);
    }
    return true;
}
