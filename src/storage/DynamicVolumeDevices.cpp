/*
 * Reads dynamic-disk volumes (simple, spanned, striped, RAID-5, mirror) by mapping volume sectors
 * onto member extents on disks. Every read starts with BeginRead, which zero-fills the buffer and
 * clips the request to the volume size. MemberSector turns a member's row sector into a disk
 * sector. Striped and RAID-5 reads walk the request one chunk at a time, and a mirror asks whole
 * volume devices, its sides, in turn. Create returns null for inputs a kind cannot serve.
 */
#include "storage/DynamicVolumeDevices.h"

#include "platform/BlockDevice.h"
#include "platform/MountTable.h"

#include <algorithm>
#include <cstring>

// Any value other than the five kind constants gives "UNKNOWN".
const char* DynamicVolumeKindName(int kind) {
    switch (kind) {
    case kDynSimple:
        return "SIMPLE";
    case kDynMirror:
        return "MIRROR";
    case kDynSpanned:
        return "SPANNED";
    case kDynStriped:
        return "STRIPPED";
    case kDynRaid5:
        return "RAID5";
    default:
        return "UNKNOWN";
    }
}

namespace {

constexpr uint64_t kStripe = CDynamicVolumeDevice::kStripeSectors;

uint8_t* At(void* buffer, uint64_t sectors) { return static_cast<uint8_t*>(buffer) + sectors * kSectorSize; }

// A failed read leaves its part of the buffer undefined: put the zeros back.
bool ReadOrZero(IStorageDev* disk, uint8_t* out, uint64_t sector, uint64_t count) {
    // A missing disk also returns false, so callers check the disk pointer to tell a missing
    // member from a failing one.
    if (disk != nullptr && disk->ReadSectors(out, sector, count)) {
        return true;
    }
    std::memset(out, 0, count * kSectorSize);
    return false;
}

// The walk of a striped layout stops at a chunk of a member that starts after this row and
// whose chunk ends beyond the member's extent.
bool BeyondMember(const MemberExtent& m, uint64_t rowStart, uint64_t length) {
    // Example: a member at volume offset 10 of size 5, row start 0 and length 20: 10 > 0 and 20 >
    // 15, so the walk stops.
    return m.volumeOffset > rowStart && rowStart + length > m.volumeOffset + m.size;
}

bool AllDisksPresent(const std::vector<MemberExtent>& members) {
    return std::all_of(members.begin(), members.end(), [](const MemberExtent& m) { return m.disk != nullptr; });
}

} // namespace

CDynamicVolumeDevice::CDynamicVolumeDevice(int kind, std::vector<MemberExtent> members, DynamicVolumeInfo info)
    : kind_(kind), members_(std::move(members)), info_(std::move(info)) {}

bool CDynamicVolumeDevice::IsSameVolume(IDynamicDevice& other) {
    // Membership is one-way: each of our extents must appear among the other's, so the other may
    // have extra members.
    if (other.GetVolumeKind() != kind_) {
        return false;
    }
    std::vector<MemberExtent> ours;
    std::vector<MemberExtent> theirs;
    GetMembers(ours);
    other.GetMembers(theirs);
    return std::all_of(ours.begin(), ours.end(), [&](const MemberExtent& m) {
        return std::find(theirs.begin(), theirs.end(), m) != theirs.end();
    });
}

void CDynamicVolumeDevice::GetMembers(std::vector<MemberExtent>& out) {
    // Appends without clearing, which lets the mirror collect every side's members into one
    // vector.
    out.insert(out.end(), members_.begin(), members_.end());
}

char CDynamicVolumeDevice::GetDriveLetter() {
    // The system's view of a dynamic volume is the device-mapper device that the LDM tools
    // create for it, named after the disk group and the volume; it has a letter when mounted.
    const std::string& group = info_.groupName;
    const std::string& volume = info_.volumeName;
    // A slash in either name would change the path built below, so such names get no letter.
    if (group.empty() || volume.empty() || group.find('/') != std::string::npos ||
        volume.find('/') != std::string::npos) {
        return 0;
    }
    // Group "G" and volume "V" look up /dev/mapper/ldm_vol_G_V; an unknown device or no mapped
    // letter gives 0.
    const std::string name = platform::BlockDeviceName("/dev/mapper/ldm_vol_" + group + "_" + volume);
    return name.empty() ? 0 : platform::CurrentDriveLetters().LetterOf(name);
}

bool CDynamicVolumeDevice::BeginRead(void* buffer, uint64_t first, uint64_t& count) const {
    // The bound keeps count * kSectorSize from overflowing in the memset below.
    if (buffer == nullptr || count > UINT64_MAX / kSectorSize) {
        return false;
    }
    // The whole requested buffer is zeroed before the range check, so a rejected or shortened read
    // leaves zeros rather than stale bytes.
    std::memset(buffer, 0, count * kSectorSize);
    if (first > info_.size || count > info_.size) {
        return false;
    }
    // With size 100, first 90 and count 20, count becomes 10; first equal to size gives 0 and
    // success.
    count = std::min(count, info_.size - first);
    return true;
}

bool CDynamicVolumeDevice::MemberSector(const MemberExtent& m, uint64_t rowSector, uint64_t& sector) {
    // A sector before the member's volume offset is not on the member.
    if (rowSector < m.volumeOffset) {
        return false;
    }
    const uint64_t inMember = rowSector - m.volumeOffset;
    if (inMember > UINT64_MAX - m.start) {
        return false;
    }
    // Example: volume offset 100, start 2048 and row sector 130 give disk sector 2078.
    sector = m.start + inMember;
    return true;
}

// ---- Simple -----------------------------------------------------------------------------------

std::unique_ptr<CSimpleVolumeDevice> CSimpleVolumeDevice::Create(std::vector<MemberExtent> members,
                                                                 DynamicVolumeInfo info) {
    // A simple volume needs exactly one member, and its disk must be present.
    if (members.size() != 1 || members.front().disk == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<CSimpleVolumeDevice>(new CSimpleVolumeDevice(std::move(members), std::move(info)));
}

bool CSimpleVolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (!BeginRead(buffer, first, count)) {
        return false;
    }
    const MemberExtent& m = members_.front();
    if (count == 0) {
        return true;
    }
    if (first > UINT64_MAX - m.start) {
        return false;
    }
    return m.disk->ReadSectors(buffer, m.start + first, count);
}

bool CSimpleVolumeDevice::LocateSector(uint64_t sector, IStorageDev*& below, uint64_t& belowSector) {
    const MemberExtent& m = members_.front();
    if (sector >= info_.size || sector > UINT64_MAX - m.start || m.disk == nullptr) {
        return false;
    }
    below = m.disk;
    belowSector = m.start + sector;
    return true;
}

// ---- Spanned ----------------------------------------------------------------------------------

std::unique_ptr<CSpannedVolumeDevice> CSpannedVolumeDevice::Create(std::vector<MemberExtent> members,
                                                                   DynamicVolumeInfo info) {
    if (members.empty()) {
        return nullptr;
    }
    return std::unique_ptr<CSpannedVolumeDevice>(
        new CSpannedVolumeDevice(std::move(members), std::move(info)));
}

bool CSpannedVolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (!BeginRead(buffer, first, count)) {
        return false;
    }
    // BeginRead has kept first + count within the volume size, so end does not wrap.
    const uint64_t end = first + count;
    // Members are in volume-offset order: `covered` is how far the request is covered from
    // `first` on without a gap.
    uint64_t covered = first;
    bool failed = false;
    for (const MemberExtent& m : members_) {
        // mEnd saturates instead of wrapping when the member's range reaches the top of the 64-bit
        // space.
        const uint64_t mEnd = m.size > UINT64_MAX - m.volumeOffset ? UINT64_MAX : m.volumeOffset + m.size;
        const uint64_t from = std::max(first, m.volumeOffset);
        const uint64_t to = std::min(end, mEnd);
        if (from >= to) {
            continue;
        }
        uint64_t sector = 0;
        // A missing member disk reads as zeros; a member disk that fails a read makes the
        // request fail, so that the caller reads again in smaller pieces and finds and logs the
        // unreadable sectors instead of taking the whole piece's zeros for data.
        if (MemberSector(m, from, sector) && !ReadOrZero(m.disk, At(buffer, from - first), sector, to - from) &&
            m.disk != nullptr) {
            failed = true;
        }
        // Members [0, 100) and [100, 200), request 90..110: the first reads 10 sectors to buffer
        // offset 0 and covered reaches 100. The second reads 10 to offset 10 and covered reaches
        // 110 = end. A hole between members leaves covered short, so the read fails with zeros
        // there.
        if (from <= covered) {
            covered = std::max(covered, to);
        }
    }
    return covered >= end && !failed;
}

bool CSpannedVolumeDevice::LocateSector(uint64_t sector, IStorageDev*& below, uint64_t& belowSector) {
    if (sector >= info_.size) {
        return false;
    }
    for (const MemberExtent& m : members_) {
        // The first member whose range holds the sector and whose disk is present answers;
        // otherwise false.
        if (sector >= m.volumeOffset && sector - m.volumeOffset < m.size && m.disk != nullptr &&
            MemberSector(m, sector, belowSector)) {
            below = m.disk;
            return true;
        }
    }
    return false;
}

// ---- Striped ----------------------------------------------------------------------------------

std::unique_ptr<CStripedVolumeDevice> CStripedVolumeDevice::Create(std::vector<MemberExtent> members,
                                                                   DynamicVolumeInfo info) {
    if (members.empty()) {
        return nullptr;
    }
    return std::unique_ptr<CStripedVolumeDevice>(
        new CStripedVolumeDevice(std::move(members), std::move(info)));
}

bool CStripedVolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (!BeginRead(buffer, first, count)) {
        return false;
    }
    const uint64_t n = members_.size();
    uint64_t p = first;
    uint64_t done = 0;
    bool failed = false;
    while (done < count) {
        // Chunks of kStripe sectors go round the n members. With n = 3 and p = 7 * kStripe + 5,
        // row is 2, column 1 and offset 5, so member 1 is read at row sector 2 * kStripe + 5.
        const uint64_t row = p / (kStripe * n);
        const uint64_t column = (p / kStripe) % n;
        const uint64_t offset = p % kStripe;
        // A step never crosses a chunk boundary, so each step reads from one member.
        const uint64_t length = std::min(kStripe - offset, count - done);
        const MemberExtent& m = members_[column];
        if (BeyondMember(m, row * kStripe, length)) {
            // The whole request fails here, though earlier chunks may already be in the buffer.
            return false;
        }
        uint64_t sector = 0;
        // A missing disk leaves zeros; a failing one fails the request, as for spanned volumes.
        if (MemberSector(m, row * kStripe + offset, sector) && !ReadOrZero(m.disk, At(buffer, done), sector, length) &&
            m.disk != nullptr) {
            failed = true;
        }
        p += length;
        done += length;
    }
    return !failed;
}

bool CStripedVolumeDevice::LocateSector(uint64_t sector, IStorageDev*& below, uint64_t& belowSector) {
    const uint64_t n = members_.size();
    if (sector >= info_.size || n == 0) {
        return false;
    }
    // As ReadSectors: row, column and offset of the stripe that holds the sector.
    const uint64_t row = sector / (kStripe * n);
    const MemberExtent& m = members_[(sector / kStripe) % n];
    if (m.disk == nullptr || !MemberSector(m, row * kStripe + sector % kStripe, belowSector)) {
        return false;
    }
    below = m.disk;
    return true;
}

// ---- RAID-5 -----------------------------------------------------------------------------------

std::unique_ptr<CRaid5VolumeDevice> CRaid5VolumeDevice::Create(std::vector<MemberExtent> members,
                                                               DynamicVolumeInfo info) {
    const auto missing = std::count_if(members.begin(), members.end(), [](const MemberExtent& m) { return m.disk == nullptr; });
    // Parity covers one member, so this needs at least two members and at most one missing disk,
    // whose chunks are rebuilt from the others.
    if (members.size() < 2 || missing > 1) {
        return nullptr;
    }
    return std::unique_ptr<CRaid5VolumeDevice>(new CRaid5VolumeDevice(std::move(members), std::move(info)));
}

uint32_t CRaid5VolumeDevice::ColumnOf(uint64_t p, uint64_t n) {
    // Each row holds n - 1 data chunks and one parity chunk. Parity starts on the last member and
    // moves one member left per row; data chunks follow it cyclically. With n = 3: row 0 has
    // parity on 2 and data on 0 then 1; row 1 has parity on 1 and data on 2 then 0.
    const uint64_t row = p / ((n - 1) * kStripe);
    const uint64_t parity = n - 1 - (row % n);
    const uint64_t dataIndex = (p / kStripe) % (n - 1);
    return static_cast<uint32_t>((parity + 1 + dataIndex) % n);
}

bool CRaid5VolumeDevice::ReadRebuilt(uint8_t* out, size_t column, uint64_t rowSector, uint64_t length) {
    // The XOR of every other member's chunk at the same row sector, starting from zeros, gives
    // this one. Any other member that is missing, unmapped or failing makes the rebuild fail.
    std::memset(out, 0, length * kSectorSize);
    std::vector<uint8_t> other(length * kSectorSize);
    for (size_t i = 0; i < members_.size(); ++i) {
        if (i == column) {
            continue;
        }
        const MemberExtent& m = members_[i];
        uint64_t sector = 0;
        if (m.disk == nullptr || !MemberSector(m, rowSector, sector) || !m.disk->ReadSectors(other.data(), sector, length)) {
            return false;
        }
        for (size_t b = 0; b < other.size(); ++b) {
            out[b] ^= other[b];
        }
    }
    return true;
}

bool CRaid5VolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (!BeginRead(buffer, first, count)) {
        return false;
    }
    const uint64_t n = members_.size();
    uint64_t p = first;
    uint64_t done = 0;
    while (done < count) {
        // A row holds n - 1 data chunks, so row divides by (n - 1) * kStripe, while the member
        // sector is still row * kStripe + offset.
        const uint64_t row = p / ((n - 1) * kStripe);
        const uint32_t column = ColumnOf(p, n);
        const uint64_t offset = p % kStripe;
        const uint64_t length = std::min(kStripe - offset, count - done);
        const MemberExtent& m = members_[column];
        if (BeyondMember(m, row * kStripe, length)) {
            return false;
        }
        uint8_t* out = At(buffer, done);
        uint64_t sector = 0;
        const bool direct = m.disk != nullptr && MemberSector(m, row * kStripe + offset, sector) &&
                            m.disk->ReadSectors(out, sector, length);
        // A direct read that fails or has no disk falls back to rebuilding. An unrebuildable chunk
        // ends the request with false at once, where striped and spanned reads go on to the end.
        if (!direct && !ReadRebuilt(out, column, row * kStripe + offset, length)) {
            return false;
        }
        p += length;
        done += length;
    }
    return true;
}

// ---- Mirror -----------------------------------------------------------------------------------

CMirrorVolumeDevice::CMirrorVolumeDevice(std::vector<std::unique_ptr<CDynamicVolumeDevice>> sides,
                                         std::vector<MemberExtent> members, DynamicVolumeInfo info)
    : CDynamicVolumeDevice(kDynMirror, std::move(members), std::move(info)), sides_(std::move(sides)) {}

std::unique_ptr<CMirrorVolumeDevice> CMirrorVolumeDevice::Create(std::vector<std::unique_ptr<CDynamicVolumeDevice>> sides,
                                                                 DynamicVolumeInfo info) {
    // Null sides are dropped; a mirror needs at least one side.
    std::erase_if(sides, [](const auto& side) { return side == nullptr; });
    if (sides.empty()) {
        return nullptr;
    }
    // A spanned or striped side with a missing disk reads zeros for it and still succeeds:
    // the complete sides must be asked first.
    std::stable_partition(sides.begin(), sides.end(), [](const auto& side) {
        std::vector<MemberExtent> members;
        side->GetMembers(members);
        return AllDisksPresent(members);
    });
    std::vector<MemberExtent> members;
    // The mirror's members are the sides' members, appended in the new side order.
    for (const auto& side : sides) {
        side->GetMembers(members);
    }
    return std::unique_ptr<CMirrorVolumeDevice>(
        new CMirrorVolumeDevice(std::move(sides), std::move(members), std::move(info)));
}

bool CMirrorVolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (!BeginRead(buffer, first, count)) {
        return false;
    }
    bool all = true;
    for (uint64_t done = 0; done < count;) {
        // Blocks of kBlockSectors go to the sides in order. any_of stops at the first side that
        // reads the whole block, and that success overwrites whatever a failed side left.
        const uint64_t length = std::min(kBlockSectors, count - done);
        uint8_t* out = At(buffer, done);
        const bool whole = std::any_of(sides_.begin(), sides_.end(),
                                       [&](const auto& side) { return side->ReadSectors(out, first + done, length); });
        if (!whole) {
            // When no side reads the block, each sector is retried alone, so bad sectors spread
            // over the sides do not lose the whole block.
            for (uint64_t s = 0; s < length; ++s) {
                uint8_t* sectorOut = out + s * kSectorSize;
                const bool got = std::any_of(sides_.begin(), sides_.end(), [&](const auto& side) {
                    return side->ReadSectors(sectorOut, first + done + s, 1);
                });
                if (!got) {
                    // No side can read it: zeros, and the request fails once the rest is read.
                    std::memset(sectorOut, 0, kSectorSize);
                    all = false;
                }
            }
        }
        done += length;
    }
    // A false result still hands back every sector some side could read.
    return all;
}
