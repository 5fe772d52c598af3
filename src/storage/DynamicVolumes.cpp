/*
 * Finds the volumes of dynamic (LDM) disks and turns them into volume devices. BuildDynamicVolumes
 * first reads the PRIVHEAD of every disk, then reads and parses each disk's database area.
 * BuildFromDatabase then links volume, component, partition and disk records, builds member
 * extents, chooses a layout kind, settles type and size, and appends each new device. The list of
 * known disks is shared by every database, so a member that lies on another disk is still
 * resolved. The same volume can be found in more than one database; IsSameVolume drops the
 * repeats. AppendDynamicVolumes turns the entries into drive records with extents and a text
 * describing the member disks.
 */
#include "storage/DynamicVolumes.h"

#include "base/Log.h"
#include "platform/BlockDevice.h"
#include "storage/ByteReader.h"
#include "storage/LdmDatabase.h"
#include "storage/PartitionTable.h"
#include "storage/VolumeRegistry.h"

#include <algorithm>
#include <array>
#include <strings.h>
#include <unordered_map>

namespace {

using ldm::LdmComponent;
using ldm::LdmDatabase;
using ldm::LdmDisk;
using ldm::LdmPartition;
using ldm::LdmVolume;

// These are the only volume record types LinkVolumes keeps. A volume of the second type is always
// built as RAID-5, whatever its components say.
constexpr uint8_t kVolumeGeneric = 3;
constexpr uint8_t kVolumeRaid5 = 4;

// A disk of the list with the PRIVHEAD that was found on it.
struct KnownDisk {
    IStorageDev* device = nullptr;
    ldm::PrivHead head;
};

// The comparison ignores case and needs equal lengths. An empty GUID never matches, so FindDisk
// cannot resolve a disk record without a GUID.
bool SameGuid(const std::string& a, const std::string& b) {
    return !a.empty() && a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Returns the first known disk with that GUID, or null when there is none. The pointer points into
// `known` and stays valid only while that vector is not changed.
const KnownDisk* FindDisk(const std::vector<KnownDisk>& known, const std::string& guid) {
    for (const KnownDisk& k : known) {
        if (SameGuid(k.head.diskGuid, guid)) {
            return &k;
        }
    }
    return nullptr;
}

// Each byte becomes one char16_t of the same value, with no UTF-8 decoding, and at most `max`
// units are kept.
std::u16string Widen(const std::string& text, size_t max) {
    std::u16string wide;
    for (size_t i = 0; i < text.size() && i < max; ++i) {
        wide += static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    }
    return wide;
}

// The records of one volume, linked.
struct LinkedVolume {
    const LdmVolume* volume = nullptr;
    // Components in chain order (reverse database order), each with its partitions in chain
    // order and the disk record of each partition.
    struct Part {
        const LdmPartition* partition;
        const LdmDisk* disk;
    };
    struct Comp {
        const LdmComponent* component;
        std::vector<Part> parts;
    };
    std::vector<Comp> components;
};

// Links components to volumes, partitions to components and disks by id (the first record
// with an id wins), and keeps the volumes whose every piece is there, in database order.
std::vector<LinkedVolume> LinkVolumes(const LdmDatabase& db) {
    // emplace leaves an existing key alone, so a repeated id keeps the index of its first record.
    std::unordered_map<uint64_t, size_t> volumeById;
    for (size_t i = 0; i < db.volumes.size(); ++i) {
        volumeById.emplace(db.volumes[i].id, i);
    }
    std::unordered_map<uint64_t, size_t> diskById;
    for (size_t i = 0; i < db.disks.size(); ++i) {
        diskById.emplace(db.disks[i].id, i);
    }
    // `linked` has one slot per volume record, in the same order as db.volumes, so `corrupt` and
    // the map values share its indices.
    std::vector<LinkedVolume> linked(db.volumes.size());
    for (size_t i = 0; i < db.volumes.size(); ++i) {
        linked[i].volume = &db.volumes[i];
    }
    // component id -> (volume index, component index within it), for components of a volume.
    std::unordered_map<uint64_t, std::pair<size_t, size_t>> componentById;
    for (const LdmComponent& c : db.components) {
        const auto v = volumeById.find(c.parentId);
        // Components with an unknown parent volume, or an id already seen, are skipped. The stored
        // index is the position push_back is about to give the component.
        if (v == volumeById.end() || componentById.count(c.id) != 0) {
            continue;
        }
        componentById.emplace(c.id, std::make_pair(v->second, linked[v->second].components.size()));
        linked[v->second].components.push_back({&c, {}});
    }
    std::vector<bool> corrupt(db.volumes.size(), false);
    for (const LdmPartition& p : db.partitions) {
        // Partitions of unlinked components are dropped. A partition whose disk record is missing
        // is kept with a null disk; that null later rejects the whole volume.
        const auto c = componentById.find(p.parentId);
        if (c == componentById.end()) {
            continue;
        }
        const auto d = diskById.find(p.diskId);
        auto& parts = linked[c->second.first].components[c->second.second].parts;
        // Too many partitions does not truncate the list; it marks the entire volume unusable.
        if (parts.size() >= kMaxComponentMembers) {
            corrupt[c->second.first] = true;
            continue;
        }
        parts.push_back({&p, d == diskById.end() ? nullptr : &db.disks[d->second]});
    }

    std::vector<LinkedVolume> usable;
    for (size_t i = 0; i < linked.size(); ++i) {
        LinkedVolume& lv = linked[i];
        // Children are chained in front of their siblings: the chains list them in reverse
        // database order.
        std::reverse(lv.components.begin(), lv.components.end());
        // For example, a volume with type kVolumeGeneric, one concatenated component and two
        // partitions whose disks are both known is kept. The same volume with a partition that
        // names an unknown disk id is dropped.
        bool ok = !corrupt[i] && (lv.volume->volumeType == kVolumeGeneric || lv.volume->volumeType == kVolumeRaid5) &&
                  !lv.components.empty();
        for (auto& comp : lv.components) {
            // The parts are reversed even after `ok` turns false, since the && only skips the
            // checks.
            std::reverse(comp.parts.begin(), comp.parts.end());
            const uint8_t type = comp.component->type;
            ok = ok && type >= ldm::kComponentStriped && type <= ldm::kComponentRaid && !comp.parts.empty() &&
                 std::all_of(comp.parts.begin(), comp.parts.end(),
                             [](const LinkedVolume::Part& part) { return part.disk != nullptr; });
        }
        if (ok) {
            // The kept entries still point into `db`, so `db` must outlive the returned vector.
            usable.push_back(std::move(lv));
        }
    }
    return usable;
}

// The member extents of one component, sorted by volume offset and column. False when a start
// sector does not fit in 64 bits.
bool MembersOf(const LinkedVolume::Comp& comp, const std::vector<KnownDisk>& known, uint64_t fallbackLogicalStart,
               std::vector<MemberExtent>& out) {
    for (const auto& part : comp.parts) {
        MemberExtent m;
        const LdmPartition& p = *part.partition;
        // A column above 32 bits is clamped to UINT32_MAX.
        m.column = static_cast<uint32_t>(std::min<uint64_t>(p.column, UINT32_MAX));
        m.diskGuid = part.disk->guid.substr(0, MemberExtent::kGuidMax);
        const KnownDisk* disk = FindDisk(known, part.disk->guid);
        // Example: a partition start of 2048 on a disk whose PRIVHEAD gives a logical start of 63
        // yields member sector 2111. The database disk's own start is used when the member disk is
        // not in `known`.
        const uint64_t logicalStart = disk != nullptr ? disk->head.logicalDiskStart : fallbackLogicalStart;
        if (p.start > UINT64_MAX - logicalStart) {
            return false;
        }
        m.start = p.start + logicalStart;
        m.volumeOffset = p.volumeOffset;
        m.size = p.size;
        // A member whose disk was not found keeps a null disk, which the devices treat as missing.
        m.disk = disk != nullptr ? disk->device : nullptr;
        out.push_back(std::move(m));
    }
    // The sort covers all of `out`; equal keys keep chain order. Example: (offset 0, column 1),
    // (0, 0), (100, 0) sort to (0, 0), (0, 1), (100, 0).
    std::stable_sort(out.begin(), out.end(), [](const MemberExtent& a, const MemberExtent& b) {
        return a.volumeOffset != b.volumeOffset ? a.volumeOffset < b.volumeOffset : a.column < b.column;
    });
    return true;
}

// Sum of the member sizes, false on overflow.
bool SumOfSizes(const std::vector<MemberExtent>& members, uint64_t& sum) {
    sum = 0;
    for (const MemberExtent& m : members) {
        if (m.size > UINT64_MAX - sum) {
            return false;
        }
        sum += m.size;
    }
    return true;
}

// A missing disk counts as fitting. Only the extent size is compared with the disk's sector count.
bool FitsOnDisk(const MemberExtent& m) {
    return m.disk == nullptr || m.size <= m.disk->GetSectorCount();
}

// A mirror side is striped, or concatenated (simple when there are fewer than two children). Any
// other component type gives no side.
std::unique_ptr<CDynamicVolumeDevice> MakeSide(const LinkedVolume::Comp& comp, std::vector<MemberExtent> members,
                                               const DynamicVolumeInfo& info) {
    switch (comp.component->type) {
    case ldm::kComponentStriped:
        return CStripedVolumeDevice::Create(std::move(members), info);
    case ldm::kComponentConcatenated:
        if (comp.component->children < 2) {
            return CSimpleVolumeDevice::Create(std::move(members), info);
        }
        return CSpannedVolumeDevice::Create(std::move(members), info);
    default:
        return nullptr;
    }
}

// The type and size that the file system at the start of the first member gives.
struct FirstSectorFacts {
    bool read = false;
    FileSystemKind type = FileSystemKind::Unknown;
    uint64_t size = 0;
};

// `read` is true only when the first sector of the first member was read. The type stays Unknown
// for anything that is not FAT or NTFS.
FirstSectorFacts ProbeFirstMember(const MemberExtent& m, const VolumeRegistry& registry) {
    FirstSectorFacts facts;
    if (m.disk == nullptr) {
        return facts;
    }
    std::array<uint8_t, kSectorSize> sector {};
    facts.read = m.disk->ReadSectors(sector.data(), m.start, 1);
    if (!facts.read) {
        return facts;
    }
    // Only FAT and NTFS give a size that the member layout can be checked against.
    VolumeInfo info;
    if (!registry.Identify(info, *m.disk, m.start)) {
        return facts;
    }
    if (IsFatKind(info.type)) {
        facts.type = info.type;
        facts.size = info.size;
    } else if (info.type == FileSystemKind::NTFS) {
        facts.type = FileSystemKind::NTFS;
        // The UINT64_MAX test keeps the added sector from wrapping the size to zero.
        facts.size = info.size == UINT64_MAX ? info.size : info.size + 1; // the backup boot sector
    }
    return facts;
}

// Any present member on a disk that IsLdmDisk rejects yields no letter; missing members are not
// checked.
char DriveLetterOf(IDynamicDevice& device) {
    std::vector<MemberExtent> members;
    device.GetMembers(members);
    for (const MemberExtent& m : members) {
        if (m.disk != nullptr && !IsLdmDisk(*m.disk)) {
            return 0;
        }
    }
    // Dynamic volumes have no volume GUID path on this system; the device-mapper view is the
    // only place a letter can come from.
    return device.GetDriveLetter();
}

// Builds the volumes of one disk's database and appends those not yet in `out`.
void BuildFromDatabase(const LdmDatabase& db, const ldm::PrivHead& head, const std::vector<KnownDisk>& known,
                       const VolumeRegistry& registry, std::vector<DynamicVolumeEntry>& out) {
    // The range-for keeps the temporary result of LinkVolumes alive for the whole loop, so `lv`
    // stays valid.
    for (const LinkedVolume& lv : LinkVolumes(db)) {
        const LdmVolume& v = *lv.volume;
        DynamicVolumeInfo info;
        info.groupName = head.groupName.substr(0, DynamicVolumeInfo::kGroupNameMax);
        info.volumeName = v.name.substr(0, DynamicVolumeInfo::kVolumeNameMax);
        info.fileSystemType = FileSystemKindOfPartitionType(v.partitionType);
        info.size = v.size;

        // Only the first two components are used; a third or later one is ignored.
        std::vector<MemberExtent> first;
        std::vector<MemberExtent> second;
        if (!MembersOf(lv.components[0], known, head.logicalDiskStart, first) ||
            (lv.components.size() > 1 && !MembersOf(lv.components[1], known, head.logicalDiskStart, second))) {
            // A volume whose member start sector would overflow 64 bits is skipped.
            continue;
        }

        int kind = 0;
        const uint8_t compType = lv.components[0].component->type;
        // Example: two components make a mirror, unless the volume type is RAID-5. One
        // concatenated component with three children makes a spanned volume.
        if (v.volumeType == kVolumeRaid5 || (lv.components.size() == 1 && compType == ldm::kComponentRaid)) {
            kind = kDynRaid5;
        } else if (lv.components.size() > 1) {
            kind = kDynMirror;
        } else if (compType == ldm::kComponentStriped) {
            kind = kDynStriped;
        } else {
            kind = lv.components[0].component->children < 2 ? kDynSimple : kDynSpanned;
        }

        // Type and size: the file system at the start of the first member names the type. The
        // members give the size when each fits on its disk (a mirror's size is one side's);
        // otherwise the file system's own size is taken, and without a file system the
        // volume record's.
        const FirstSectorFacts facts = ProbeFirstMember(first.front(), registry);
        if (facts.type != FileSystemKind::Unknown) {
            info.fileSystemType = facts.type;
        }
        const bool fit = std::all_of(first.begin(), first.end(), FitsOnDisk) &&
                         std::all_of(second.begin(), second.end(), FitsOnDisk);
        uint64_t sum = 0;
        // Only the first side is summed, so a mirror's size is that of one side.
        if (fit && SumOfSizes(first, sum)) {
            const uint64_t n = first.size();
            if (kind == kDynRaid5) {
                // RAID-5 keeps n-1 of n parts. The sum is split into quotient and remainder so
                // that sum*(n-1) cannot overflow. Example: three members of 1000 sectors give
                // 3000/3*2 + 0 = 2000 sectors.
                sum = sum / n * (n - 1) + sum % n * (n - 1) / n;
            }
            info.size = sum;
        } else if (facts.read && facts.type != FileSystemKind::Unknown) {
            info.size = facts.size;
        }

        std::unique_ptr<IDynamicDevice> device;
        switch (kind) {
        case kDynMirror: {
            std::vector<std::unique_ptr<CDynamicVolumeDevice>> sides;
            // Both sides get the same info, including the size settled above.
            sides.push_back(MakeSide(lv.components[0], std::move(first), info));
            sides.push_back(MakeSide(lv.components[1], std::move(second), info));
            device = CMirrorVolumeDevice::Create(std::move(sides), info);
            break;
        }
        case kDynRaid5:
            device = CRaid5VolumeDevice::Create(std::move(first), info);
            break;
        case kDynStriped:
            device = CStripedVolumeDevice::Create(std::move(first), info);
            break;
        case kDynSimple:
            device = CSimpleVolumeDevice::Create(std::move(first), info);
            break;
        default:
            device = CSpannedVolumeDevice::Create(std::move(first), info);
            break;
        }
        if (!device) {
            continue;
        }
        // A device equal to an entry already in `out`, by pointer or by IsSameVolume, is destroyed
        // when this iteration ends.
        const bool listed = std::any_of(out.begin(), out.end(), [&](DynamicVolumeEntry& e) {
            return e.device.get() == device.get() || (e.device && device->IsSameVolume(*e.device));
        });
        if (listed) {
            continue;
        }

        DynamicVolumeEntry entry;
        entry.size = info.size;
        entry.kindName = Widen(DynamicVolumeKindName(kind), DynamicVolumeEntry::kKindNameMax);
        VolumeInfo identified;
        // The built volume is identified at its own sector 0; when that fails, the type guessed
        // from the first member or the partition type is kept.
        entry.fileSystemType = registry.Identify(identified, *device, 0) ? identified.type : info.fileSystemType;
        entry.label = identified.label.substr(0, DynamicVolumeEntry::kLabelMax);
        // The letter is looked up only after the volume is known to be new.
        entry.driveLetter = DriveLetterOf(*device);
        entry.device = std::move(device);
        LogA2("dynamic volume %s/%s: %s, %llu sectors", info.groupName.c_str(), info.volumeName.c_str(),
              DynamicVolumeKindName(kind), static_cast<unsigned long long>(entry.size));
        out.push_back(std::move(entry));
    }
}

} // namespace

// A disk counts when IsDynamicDisk says so, or when sector 2 carries the UTF-16LE name at byte 56,
// terminator included. A value that Le16 cannot give compares as 0xFFFF, which matches no
// character of the name.
bool IsLdmDisk(IStorageDev& disk) {
    if (IsDynamicDisk(disk)) {
        return true;
    }
    std::array<uint8_t, kSectorSize> sector {};
    if (!disk.ReadSectors(sector.data(), 2, 1)) {
        return false;
    }
    static constexpr char16_t kName[] = u"LDM metadata partition";
    for (size_t i = 0; i < std::size(kName); ++i) { // the terminating zero included
        if (bytes::Le16(sector, 56 + 2 * i).value_or(0xFFFF) != kName[i]) {
            return false;
        }
    }
    return true;
}

size_t BuildDynamicVolumes(const std::vector<IStorageDev*>& disks, const VolumeRegistry& registry,
                           std::vector<DynamicVolumeEntry>& out) {
    // Members are found by the disk GUID of their PRIVHEAD, so every PRIVHEAD is read first.
    std::vector<KnownDisk> known;
    for (IStorageDev* disk : disks) {
        KnownDisk k;
        // Null disks and disks without a PRIVHEAD never enter `known`, so they are never member
        // disks.
        if (disk != nullptr && ldm::FindPrivHead(*disk, k.head)) {
            k.device = disk;
            known.push_back(std::move(k));
        }
    }
    std::vector<uint8_t> area;
    for (const KnownDisk& k : known) {
        const uint64_t total = k.device->GetSectorCount();
        const uint64_t start = k.head.configStart;
        // At least three sectors must follow the database start. The last two are never read: with
        // 1000 sectors and a start of 990, count is 8.
        if (start >= total || total - start <= 2) {
            continue;
        }
        const uint64_t count = std::min(ldm::kMaxDatabaseSectors, total - start - 2);
        // The buffer is reused for each disk; assign resizes it and zeroes it each time.
        area.assign(count * kSectorSize, 0);
        if (!k.device->ReadSectors(area.data(), start, count)) {
            LogA2("dynamic disk %s: database at sector %llu cannot be read", k.head.diskGuid.c_str(),
                  static_cast<unsigned long long>(start));
            continue;
        }
        const LdmDatabase db = ldm::ParseDatabase(ldm::CollectVblkRecords(area));
        // Every known disk is passed along, so extents on other disks of the group get their
        // devices.
        BuildFromDatabase(db, k.head, known, registry, out);
    }
    // The count includes any entries `out` held before the call.
    return out.size();
}

void AppendDynamicVolumes(DiskList& disks, VolumeList& volumes, const VolumeRegistry& registry) {
    std::vector<IStorageDev*> devices;
    for (auto& disk : disks) {
        devices.push_back(disk.get());
    }
    std::vector<DynamicVolumeEntry> entries;
    BuildDynamicVolumes(devices, registry, entries);
    for (DynamicVolumeEntry& e : entries) {
        // The limit is compared in sectors so that size*kSectorSize cannot overflow.
        if (!e.device || e.size > kMaxOfferedBytes / kSectorSize) {
            continue;
        }
        DriveRecord r;
        r.kind = 1;
        r.type = e.fileSystemType;
        r.label = e.label;
        r.driveLetter = e.driveLetter;
        std::vector<MemberExtent> members;
        e.device->GetMembers(members);
        for (const MemberExtent& m : members) {
            // Members are matched to the list by device pointer. A missing member has a null disk
            // and adds neither an extent nor a description.
            const auto disk = std::find_if(disks.begin(), disks.end(), [&](auto& d) { return d.get() == m.disk; });
            if (disk == disks.end()) {
                continue;
            }
            // Extents stop at kMaxExtents, but every matched member still adds to the description.
            if (r.extents.size() < DriveRecord::kMaxExtents) {
                r.extents.push_back({m.start, m.size, disk->get()});
            }
            DiskDescription d;
            (*disk)->QueryDescription(d);
            // The vendor and product are joined by two spaces, a SCSI disk also adds its bus name,
            // and each member's text ends with ';'.
            std::string text = d.vendor.empty() ? d.product : d.vendor + "  " + d.product;
            if (d.busType == platform::kBusScsi) {
                text += " " + d.busName;
            }
            r.information += text + ";";
        }
        // The trailing separator is removed only when the text is longer than two characters.
        if (r.information.size() > 2 && r.information.back() == ';') {
            r.information.pop_back();
        }
        if (r.information.size() > DriveRecord::kInformationMax) {
            r.information.resize(DriveRecord::kInformationMax);
        }
        r.device = std::move(e.device);
        volumes.push_back(std::move(r));
    }
}
