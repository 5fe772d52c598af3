/*
 * Turns a disk's partition table into PartitionRecord entries, each with a CPartitionDevice view
 * over the disk. AnalysePartitionTable picks the path. A dynamic disk yields nothing. A protective
 * MBR leads to the GPT reader, which falls back to the MBR entries when both GPT headers fail.
 * Anything else is read as an MBR with its extended chain, plus any file system on the whole
 * device. AddPartition builds every record: it clips to the device, lets the volume probe set the
 * size, and drops empty results. PartitionTableSectorSize gives the table's LBA size.
 */
#include "storage/PartitionTable.h"

#include "base/Log.h"
#include "platform/BlockDevice.h"
#include "platform/MountTable.h"
#include "storage/ByteReader.h"
#include "storage/CDiskDev.h"
#include "storage/PartitionTableStructs.h"
#include "storage/PartitionTypes.h"
#include "storage/VolumeRegistry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include <zlib.h>

namespace {

using namespace ptable;

using Sector = std::array<uint8_t, kSectorSize>;

// empty is true only when every byte of the entry is zero, so an entry of type 0 with other bytes
// set still counts as used.
struct MbrEntry {
    uint8_t type = 0;
    uint32_t start = 0;
    uint32_t count = 0;
    bool empty = true;
};

MbrEntry EntryAt(std::span<const uint8_t> sector, size_t slot) {
    MbrEntry e;
    // A slot that does not fit the span gives an empty entry instead of a read past it.
    auto raw = bytes::Sub(sector, MbrEntryOffset(slot), sizeof(MbrEntryLayout));
    if (!raw) {
        return e;
    }
    e.empty = std::all_of(raw->begin(), raw->end(), [](uint8_t b) { return b == 0; });
    e.type = bytes::U8Or0(*raw, offsetof(MbrEntryLayout, type));
    e.start = bytes::Le32Or0(*raw, offsetof(MbrEntryLayout, startSector));
    e.count = bytes::Le32Or0(*raw, offsetof(MbrEntryLayout, sectorCount));
    return e;
}

bool ReadSector(IStorageDev& device, uint64_t sector, Sector& out) {
    return device.ReadSectors(out.data(), sector, 1);
}

// Follows one EBR of an extended partition. `visited` holds the EBR sectors already read, so a
// chain that links back, or links forever through fresh sectors, ends.
void WalkExtended(IStorageDev& device, const VolumeRegistry& registry, uint64_t extendedBase, uint64_t ebrSector, uint64_t lba,
                  std::vector<PartitionRecord>& list, std::set<uint64_t>& visited) {
    // The cap on the number of tables bounds both the recursion depth and the reads; a failed
    // insert means this EBR was already walked.
    if (visited.size() >= kMaxExtendedTables || !visited.insert(ebrSector).second) {
        return;
    }
    Sector sector {};
    if (!ReadSector(device, ebrSector, sector) || !IsValidMbrSector(sector)) {
        return;
    }
    for (size_t slot = 0; slot < kMbrEntryCount; ++slot) {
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
        // A dynamic entry is not listed; the loop goes on with the next slot.
        if (e.type == kTypeDynamic) {
            continue;
        }
        if (e.type == kTypeExtendedChs || e.type == kTypeExtendedLba) {
            // Links are relative to the extended partition.
            WalkExtended(device, registry, extendedBase, extendedBase + uint64_t{e.start} * lba, lba, list, visited);
        } else {
            // Logical partitions are relative to their own EBR.
            AddPartition(device, registry, logicalStart, uint64_t{e.count} * lba, list, MbrTypeName(e.type));
        }
    }
}

} // namespace

bool IsValidMbrSector(std::span<const uint8_t> sector) {
    // Besides the signature, each boot indicator must be inactive or active, which rejects a
    // sector that ends with the signature but holds other bytes in its entry area.
    if (sector.size() < kSectorSize || sector[kMbrSignatureOffset] != kMbrSignature0 ||
        sector[kMbrSignatureOffset + 1] != kMbrSignature1) {
        return false;
    }
    for (size_t slot = 0; slot < kMbrEntryCount; ++slot) {
        const uint8_t boot = sector[MbrEntryOffset(slot) + offsetof(MbrEntryLayout, bootIndicator)];
        if (boot != kBootInactive && boot != kBootActive) {
            return false;
        }
    }
    return true;
}

bool IsDynamicDisk(IStorageDev& device) {
    Sector sector {};
    if (!ReadSector(device, 0, sector)) {
        return false;
    }
    // Only the type byte of each slot is checked, with no signature check, so any readable sector
    // 0 with the dynamic type in one slot counts.
    for (size_t slot = 0; slot < kMbrEntryCount; ++slot) {
        if (sector[MbrEntryOffset(slot) + offsetof(MbrEntryLayout, type)] == kTypeDynamic) {
            return true;
        }
    }
    return false;
}

bool HasProtectiveMbr(IStorageDev& device) {
    Sector sector {};
    // Only the first slot is tested; a protective entry in any other slot is not recognised.
    return ReadSector(device, 0, sector) && sector[kMbrSignatureOffset] == kMbrSignature0 &&
           sector[kMbrSignatureOffset + 1] == kMbrSignature1 &&
           sector[MbrEntryOffset(0) + offsetof(MbrEntryLayout, type)] == kTypeGptProtective;
}

void AddPartition(IStorageDev& device, const VolumeRegistry& registry, uint64_t start, uint64_t count, std::vector<PartitionRecord>& list,
                  std::string partitionType) {
    // Example: on a 1000-sector device, start 900 with count 500, or with count 0, becomes a count
    // of 100.
    const uint64_t total = device.GetSectorCount();
    // Past the end (overflow included) or empty: the partition runs to the end of the device.
    if (count == 0 || start > total || count > total - start) {
        count = total - start; // wraps to a negative count when start lies beyond the end
    }
    PartitionRecord record;
    record.start = start;
    record.partitionType = std::move(partitionType);
    // No probe runs for a start at or past the end; such a record gets no type and is dropped by
    // the sign test below.
    if (start < total) {
        VolumeInfo info;
        if (registry.Identify(info, device, start)) {
            // The probe's size is used whenever it is non-zero and ends before the device does,
            // even when it is larger than the table's count: a table count of 50 with a probe size
            // of 80 and 100 sectors left gives 80.
            if (info.size > 0 && info.size < total - start) {
                count = info.size; // the file system's own size wins over the table's
            }
            record.type = info.type;
            record.label = info.label;
        }
    }
    record.count = count;
    // A count of 0, or one with its top bit set, is not listed.
    if (static_cast<int64_t>(count) <= 0) {
        return;
    }
    record.device = std::make_unique<CPartitionDevice>(&device, start, count);
    list.push_back(std::move(record));
}

void AddWholeDeviceVolume(IStorageDev& device, const VolumeRegistry& registry, std::vector<PartitionRecord>& list) {
    VolumeInfo info;
    if (!registry.Identify(info, device, 0)) {
        return;
    }
    const uint64_t total = device.GetSectorCount();
    PartitionRecord record;
    record.start = 0;
    // Only a file system found at sector 0 makes this record; its own size, capped at the device
    // size, sets the count, and a size of 0 means the whole device.
    record.count = (info.size == 0 || info.size > total) ? total : info.size;
    record.type = info.type;
    record.label = info.label;
    if (static_cast<int64_t>(record.count) <= 0) {
        return;
    }
    record.device = std::make_unique<CPartitionDevice>(&device, 0, record.count);
    list.push_back(std::move(record));
}

namespace {

// The primary entries of sector 0; `skipProtective` leaves out the GPT protective entries (a
// GPT disk whose tables are both damaged is read as its MBR says, its hybrid entries if any).
void WalkMbrEntries(IStorageDev& device, const VolumeRegistry& registry, std::vector<PartitionRecord>& list, bool skipProtective) {
    Sector sector {};
    if (!ReadSector(device, 0, sector) || !IsValidMbrSector(sector)) {
        return;
    }
    // lba is 1 for 512-byte tables and 8 for 4096-byte ones; every entry value is multiplied by it
    // to give 512-byte sectors.
    const uint64_t lba = PartitionTableSectorSize(device, registry) / kSectorSize;
    // One visited set serves all extended entries of the MBR, so two primaries that point into the
    // same chain walk it only once.
    std::set<uint64_t> visited;
    for (size_t slot = 0; slot < kMbrEntryCount; ++slot) {
        const MbrEntry e = EntryAt(sector, slot);
        if (e.empty || e.type == kTypeDynamic || (skipProtective && e.type == kTypeGptProtective)) {
            continue;
        }
        const uint64_t start = uint64_t{e.start} * lba;
        if (e.type == kTypeExtendedChs || e.type == kTypeExtendedLba) {
            WalkExtended(device, registry, start, start, lba, list, visited);
        } else {
            AddPartition(device, registry, start, uint64_t{e.count} * lba, list, MbrTypeName(e.type));
        }
    }
}

uint32_t Crc32(std::span<const uint8_t> data) {
    // Starts from zlib's initial value, which gives the standard CRC-32 that GPT headers and entry
    // arrays store.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most 4 GiB per call; the spans here are far smaller (capped arrays, one LBA).
    return static_cast<uint32_t>(crc32(crc, data.data(), static_cast<uInt>(data.size())));
}

std::string GuidText(std::span<const uint8_t> bytes16) {
    // A span shorter than 16 bytes gives an empty text.
    if (bytes16.size() < 16) {
        return {};
    }
    return GptTypeGuidText(bytes16.first<16>());
}

// Reads `lbas` LBAs of `lbaBytes` from LBA `first`; false when the range leaves the device or a
// read fails.
bool ReadLbas(IStorageDev& device, uint64_t first, uint64_t lbas, uint32_t lbaBytes, std::vector<uint8_t>& out) {
    const uint64_t per = lbaBytes / kSectorSize;
    const uint64_t total = device.GetSectorCount();
    // Bounds are checked in LBA units by division, so first + lbas is never computed and cannot
    // overflow. Example: 1000 sectors at 4096 bytes give 125 LBAs; LBAs 120 to 124 pass, and 120
    // to 125 fail.
    if (lbas == 0 || first > total / per || lbas > total / per - first) {
        return false;
    }
    out.assign(lbas * lbaBytes, 0);
    return device.ReadSectors(out.data(), first * per, lbas * per);
}

// Reads and checks the header at `headerLba` and its entry array. `why` says what failed.
bool ReadGptAt(IStorageDev& device, uint64_t headerLba, uint64_t lastLba, uint32_t lbaBytes, GptTable& table,
               std::string& why) {
    std::vector<uint8_t> sector;
    if (!ReadLbas(device, headerLba, 1, lbaBytes, sector)) {
        why = "unreadable";
        return false;
    }
    if (!ParseGptHeader(sector, headerLba, lastLba, table, &why)) {
        return false;
    }
    const uint64_t arrayBytes = uint64_t{table.entryCount} * table.entrySize;
    // The array is read in whole LBAs and then cut to entryCount * entrySize bytes, the bytes the
    // CRC covers. Example: 128 entries of 128 bytes are 16384 bytes, which is 32 LBAs of 512 bytes
    // or 4 of 4096. ParseGptHeader has already bounded this size.
    const uint64_t arrayLbas = (arrayBytes + lbaBytes - 1) / lbaBytes;
    std::vector<uint8_t> array;
    if (!ReadLbas(device, table.arrayLba, arrayLbas, lbaBytes, array)) {
        why = "entry array unreadable";
        return false;
    }
    array.resize(arrayBytes);
    if (Crc32(array) != table.arrayCrc32) {
        why = "entry array CRC32 mismatch";
        return false;
    }
    table.entries = std::move(array);
    return true;
}

} // namespace

void WalkMbr(IStorageDev& device, const VolumeRegistry& registry, std::vector<PartitionRecord>& list) { WalkMbrEntries(device, registry, list, false); }

void ReadMbrPartitions(IStorageDev& device, const VolumeRegistry& registry, std::vector<PartitionRecord>& list) {
    AddWholeDeviceVolume(device, registry, list);
    WalkMbr(device, registry, list);
}

bool ParseGptHeader(std::span<const uint8_t> lbaBytes, uint64_t headerLba, uint64_t lastLba, GptTable& table,
                    std::string* why) {
    auto fail = [&](const char* reason) {
        if (why != nullptr) {
            *why = reason;
        }
        return false;
    };
    // Reset first so a failed parse leaves no fields from an earlier one; the checks then run in
    // order, and each failure names its reason.
    table = GptTable {};
    if (lbaBytes.size() < kGptMinHeaderSize ||
        !std::equal(std::begin(kGptSignature), std::end(kGptSignature), lbaBytes.begin())) {
        return fail("no \"EFI PART\" signature");
    }
    const uint32_t revision = bytes::Le32Or0(lbaBytes, offsetof(GptHeaderLayout, revision));
    // Only the upper 16 bits of the revision must match; any value in the lower half is accepted.
    if ((revision >> 16) != (kGptRevision1 >> 16)) {
        return fail("unknown revision");
    }
    const uint32_t headerSize = bytes::Le32Or0(lbaBytes, offsetof(GptHeaderLayout, headerSize));
    if (headerSize < kGptMinHeaderSize || headerSize > lbaBytes.size()) {
        return fail("header size outside 92 .. one sector");
    }
    // The CRC covers headerSize bytes with the CRC field itself zeroed; the zeroing is done on a
    // copy, so the caller's bytes stay unchanged.
    std::vector<uint8_t> header(lbaBytes.begin(), lbaBytes.begin() + headerSize);
    const uint32_t headerCrc = bytes::Le32Or0(header, offsetof(GptHeaderLayout, headerCrc32));
    std::fill_n(header.begin() + offsetof(GptHeaderLayout, headerCrc32), 4, uint8_t {0});
    if (Crc32(header) != headerCrc) {
        return fail("header CRC32 mismatch");
    }
    table.headerLba = bytes::Le64Or0(header, offsetof(GptHeaderLayout, myLba));
    table.alternateLba = bytes::Le64Or0(header, offsetof(GptHeaderLayout, alternateLba));
    table.firstUsable = bytes::Le64Or0(header, offsetof(GptHeaderLayout, firstUsableLba));
    table.lastUsable = bytes::Le64Or0(header, offsetof(GptHeaderLayout, lastUsableLba));
    table.diskGuid = GuidText(std::span<const uint8_t>(header).subspan(offsetof(GptHeaderLayout, diskGuid), 16));
    table.arrayLba = bytes::Le64Or0(header, offsetof(GptHeaderLayout, entryArrayLba));
    table.entryCount = bytes::Le32Or0(header, offsetof(GptHeaderLayout, entryCount));
    table.entrySize = bytes::Le32Or0(header, offsetof(GptHeaderLayout, entrySize));
    table.arrayCrc32 = bytes::Le32Or0(header, offsetof(GptHeaderLayout, entryArrayCrc32));
    // A header must name the LBA it was read from.
    if (table.headerLba != headerLba) {
        return fail("header names another LBA as its own");
    }
    // Usable LBAs past the end are allowed: an image of the first part of a disk keeps what it
    // holds (AddPartition cuts a partition at the end).
    if (table.firstUsable > table.lastUsable) {
        return fail("first usable LBA after the last");
    }
    const uint32_t size = table.entrySize;
    // Accepts 128 times a power of two up to the maximum: 128, 256 and 512 pass, while 384 passes
    // the modulo test but fails the power-of-two test.
    if (size < kGptMinEntrySize || size > kGptMaxEntrySize || size % kGptMinEntrySize != 0 ||
        (size & (size - 1)) != 0) {
        return fail("entry size not 128 x 2^n");
    }
    const uint64_t arrayBytes = uint64_t{table.entryCount} * size;
    if (table.entryCount == 0 || arrayBytes > kGptMaxArrayBytes) {
        return fail("entry count out of bounds");
    }
    // The array lies on the disk, off the usable LBAs and off this header.
    const uint64_t arrayLbas = (arrayBytes + lbaBytes.size() - 1) / lbaBytes.size();
    const uint64_t arrayFirst = table.arrayLba;
    // Written as a subtraction from lastLba, so arrayFirst + arrayLbas is never computed and
    // cannot overflow.
    if (arrayFirst == 0 || arrayFirst > lastLba || arrayLbas > lastLba - arrayFirst + 1) {
        return fail("entry array outside the disk");
    }
    const uint64_t arrayLast = arrayFirst + arrayLbas - 1;
    if ((headerLba >= arrayFirst && headerLba <= arrayLast) ||
        (arrayFirst <= table.lastUsable && arrayLast >= table.firstUsable)) {
        return fail("entry array overlaps the header or the usable LBAs");
    }
    return true;
}

bool ReadGptTable(IStorageDev& device, const VolumeRegistry& registry, GptTable& table) {
    const uint32_t lbaBytes = PartitionTableSectorSize(device, registry);
    const uint64_t lbas = device.GetSectorCount() / (lbaBytes / kSectorSize);
    // A device of fewer than 3 LBAs is refused without any read.
    if (lbas < 3) {
        return false;
    }
    const uint64_t lastLba = lbas - 1;
    std::string primaryWhy;
    if (ReadGptAt(device, kGptPrimaryHeaderLba, lastLba, lbaBytes, table, primaryWhy)) {
        return true;
    }
    // The backup header at the last LBA; a primary header that passed its own checks may name
    // another place for it (a disk image grown after partitioning).
    std::vector<uint64_t> backups {lastLba};
    GptTable primary;
    std::vector<uint8_t> sector;
    // The primary header is parsed again only to learn its alternateLba, since it can pass its own
    // checks while its entry array fails. A place equal to the last LBA, or outside the range
    // between the primary and the last LBA, adds nothing.
    if (ReadLbas(device, kGptPrimaryHeaderLba, 1, lbaBytes, sector) &&
        ParseGptHeader(sector, kGptPrimaryHeaderLba, lastLba, primary, nullptr) &&
        primary.alternateLba != lastLba && primary.alternateLba > kGptPrimaryHeaderLba &&
        primary.alternateLba < lastLba) {
        backups.push_back(primary.alternateLba);
    }
    std::string backupWhy;
    // The last LBA is tried first; backupWhy keeps the reason from the last attempt that failed.
    for (uint64_t at : backups) {
        if (ReadGptAt(device, at, lastLba, lbaBytes, table, backupWhy)) {
            LogA3("GPT: primary header or entry array damaged (%s); read from the backup header at LBA %llu",
                  primaryWhy.c_str(), static_cast<unsigned long long>(at));
            return true;
        }
    }
    LogA3("GPT: primary (%s) and backup (%s) both damaged; read as the protective MBR says",
          primaryWhy.c_str(), backupWhy.c_str());
    return false;
}

void ReadGptPartitions(IStorageDev& device, const VolumeRegistry& registry, std::vector<PartitionRecord>& list) {
    GptTable table;
    if (!ReadGptTable(device, registry, table)) {
        // With both tables damaged, the non-protective MBR entries are read, so a hybrid MBR still
        // yields its partitions.
        WalkMbrEntries(device, registry, list, true);
        return;
    }
    const uint64_t lba = PartitionTableSectorSize(device, registry) / kSectorSize;
    const uint64_t total = device.GetSectorCount();
    const std::span<const uint8_t> all(table.entries);
    for (uint32_t i = 0; i < table.entryCount; ++i) {
        auto entry = bytes::Sub(all, uint64_t{i} * table.entrySize, sizeof(GptEntryLayout));
        // Sub fails only for an entry that would run past the array that was read, and that ends
        // the loop.
        if (!entry) {
            break;
        }
        const auto guid = entry->first<16>();
        if (std::all_of(guid.begin(), guid.end(), [](uint8_t b) { return b == 0; })) {
            continue; // an unused entry
        }
        const std::string type = GptTypeGuidText(guid);
        if (IsHousekeepingGptType(type)) {
            continue;
        }
        const uint64_t first = bytes::Le64Or0(*entry, offsetof(GptEntryLayout, firstLba));
        const uint64_t last = bytes::Le64Or0(*entry, offsetof(GptEntryLayout, lastLba));
        if (last < first) {
            continue; // an entry that ends before it starts is garbage, not a partition
        }
        // With 512-byte LBAs the entry's values are already sectors; AddPartition clips the range
        // to the device.
        if (lba == 1) {
            AddPartition(device, registry, first, last - first + 1, list, GptTypeName(type));
        } else if (first <= total / lba) {
            // In 4096-byte LBAs; an end beyond the device is cut to it by AddPartition.
            const uint64_t count = last - first + 1 <= total / lba ? (last - first + 1) * lba : 0;
            AddPartition(device, registry, first * lba, count, list, GptTypeName(type));
        }
    }
}

namespace {

// 0 means each device is detected on its own.
std::atomic<uint32_t> g_forcedTableSectorSize {0};

constexpr uint64_t kLba4096 = 4096 / kSectorSize;

bool HasGptHeaderAt(IStorageDev& device, uint64_t sector) {
    Sector s {};
    return ReadSector(device, sector, s) && std::equal(std::begin(kGptSignature), std::end(kGptSignature), s.begin());
}

// Whether every used primary entry lies inside the device when counted in LBAs of `lba`
// 512-byte sectors.
bool MbrEntriesFit(std::span<const uint8_t> mbr, uint64_t lba, uint64_t total) {
    // any stays false when no entry is used, so an MBR with only empty or protective slots never
    // counts as fitting; the sum is taken in 64 bits, so two full 32-bit fields cannot wrap.
    bool any = false;
    for (size_t slot = 0; slot < kMbrEntryCount; ++slot) {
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
    // Any other value, 0 included, goes back to per-device detection.
    g_forcedTableSectorSize.store(bytes == 512 || bytes == 4096 ? bytes : 0);
}

// Decides in order: a forced size, the medium's own logical block size, a GPT header at 512-byte
// or 4096-byte LBA 1, a backup header at the last LBA of either size, then the MBR's entries. 512
// is returned whenever nothing speaks for 4096.
uint32_t PartitionTableSectorSize(IStorageDev& device, const VolumeRegistry& registry) {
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
    const uint64_t total = device.GetSectorCount();
    // The minimum of 16 sectors keeps the 4096-byte last LBA at sector 8 or later; for 1000
    // sectors it is (125 - 1) * 8 = 992.
    if (HasProtectiveMbr(device) && total >= 2 * kLba4096) {
        // The primary header is gone: its backup in the last LBA tells.
        if (HasGptHeaderAt(device, total - 1)) {
            return kSectorSize;
        }
        if (HasGptHeaderAt(device, (total / kLba4096 - 1) * kLba4096)) {
            return 4096;
        }
    }
    Sector mbr {};
    if (!ReadSector(device, 0, mbr) || !IsValidMbrSector(mbr)) {
        return kSectorSize;
    }
    // Unless every used entry fits at both sizes, 512 is kept.
    if (!MbrEntriesFit(mbr, 1, total) || !MbrEntriesFit(mbr, kLba4096, total)) {
        return kSectorSize;
    }
    // Both sizes fit: the first partition's volume tells.
    for (size_t slot = 0; slot < kMbrEntryCount; ++slot) {
        const MbrEntry e = EntryAt(mbr, slot);
        if (e.empty || e.start == 0 || e.type == kTypeDynamic || e.type == kTypeExtendedChs ||
            e.type == kTypeExtendedLba) {
            continue;
        }
        VolumeInfo at512;
        VolumeInfo at4096;
        // 4096 wins only when nothing is identified at the entry's start taken as 512-byte
        // sectors, and a volume is identified there taken as 4096-byte LBAs. Only the first
        // ordinary entry is tested, because the break ends the loop either way.
        if (!registry.Identify(at512, device, e.start) &&
            registry.Identify(at4096, device, uint64_t{e.start} * kLba4096)) {
            LogA2("partition table read in 4096-byte sectors: the first volume lies at sector %llu",
                  static_cast<unsigned long long>(uint64_t{e.start} * kLba4096));
            return 4096;
        }
        break;
    }
    return kSectorSize;
}

size_t AnalysePartitionTable(IStorageDev& device, const VolumeRegistry& registry, std::vector<PartitionRecord>& list) {
    // A dynamic disk returns 0 without touching `list`, even when `list` already holds entries.
    if (IsDynamicDisk(device)) {
        return 0;
    }
    if (HasProtectiveMbr(device)) {
        ReadGptPartitions(device, registry, list);
    } else {
        ReadMbrPartitions(device, registry, list);
    }
    // The count includes any entries `list` held before the call.
    return list.size();
}

// Records are matched to kernel partitions by start alone, and the first match wins; a record with
// no match, or with a nameless match, keeps its letter and path as they were.
bool LookUpMountPoints(CDiskDev& disk, std::vector<PartitionRecord>& records) {
    if (!disk.IsOpen()) {
        return false;
    }
    std::vector<platform::KernelPartition> layout;
    if (!platform::ReadKernelPartitions(disk.GetPath(), layout)) {
        LogA3("partitions of %s: opendir(/sys/class/block/...) failed: %s", disk.GetPath().c_str(),
              std::strerror(errno));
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
        // The path is cut to kTextMax characters.
        record.volumePath = ("/dev/" + it->name).substr(0, PartitionRecord::kTextMax);
    }
    return true;
}
