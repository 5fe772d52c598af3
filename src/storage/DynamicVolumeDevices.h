#pragma once
// Devices over the volumes of dynamic disks: each maps volume sectors onto the extents that
// the volume occupies on its member disks. Layouts: simple, spanned, striped, mirrored and
// RAID-5. A volume device does not own its member disks; they must outlive it.
//
// Reads first zero the whole buffer. A request is accepted when `first` and `count` are each
// at most the volume size; the count is then cut at the end of the volume (the tail stays
// zero). What a missing member disk leaves depends on the layout: zeros (spanned, striped),
// the other side (mirror) or a rebuild from parity (RAID-5).

#include "storage/FileSystemKind.h"
#include "storage/IStorageDev.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Volume kinds; the kind also tells volumes apart when the same volume is found twice.
enum DynamicVolumeKind : int {
    kDynSimple = 2,
    kDynMirror = 3,
    kDynSpanned = 4,
    kDynStriped = 5,
    kDynRaid5 = 6,
};

// "SIMPLE", "MIRROR", "SPANNED", "STRIPPED", "RAID5"; "UNKNOWN" for other values.
const char* DynamicVolumeKindName(int kind);

// One extent of a volume on a member disk.
struct MemberExtent {
    static constexpr size_t kGuidMax = 64;
    uint32_t column = 0;
    std::string diskGuid;          // the member disk's GUID text, as in its PRIVHEAD
    uint64_t start = 0;            // first sector on the member disk
    uint64_t volumeOffset = 0;     // sectors from the start of the volume (of its component)
    uint64_t size = 0;             // sectors
    IStorageDev* disk = nullptr;   // not owned; null when the disk is missing

    bool operator==(const MemberExtent& o) const {
        return size == o.size && start == o.start && volumeOffset == o.volumeOffset && disk == o.disk &&
               diskGuid == o.diskGuid;
    }
};

struct DynamicVolumeInfo {
    static constexpr size_t kGroupNameMax = 32;
    static constexpr size_t kVolumeNameMax = 128;
    std::string groupName;  // disk group name
    std::string volumeName; // "Volume1"
    FileSystemKind fileSystemType = FileSystemKind::Unknown;
    uint64_t size = 0;      // sectors
};

class IDynamicDevice : public IStorageDev {
public:
    int GetDeviceType() override { return kDevDynamicVolume; }

    // Same kind, and every member extent of this volume has an equal one in `other`.
    virtual bool IsSameVolume(IDynamicDevice& other) = 0;
    virtual int GetVolumeKind() = 0;
    virtual FileSystemKind GetFileSystemType() = 0;
    // Appends the member extents (a mirror appends those of both sides).
    virtual void GetMembers(std::vector<MemberExtent>& out) = 0;
    // The drive letter of the system's own view of this volume, 0 when there is none.
    virtual char GetDriveLetter() = 0;
};

// Member lists, stripe size, information and kind shared by every layout.
class CDynamicVolumeDevice : public IDynamicDevice {
public:
    static constexpr uint64_t kStripeSectors = 128;

    uint64_t GetSectorCount() override { return info_.size; }
    bool IsSameVolume(IDynamicDevice& other) override;
    int GetVolumeKind() override { return kind_; }
    FileSystemKind GetFileSystemType() override { return info_.fileSystemType; }
    void GetMembers(std::vector<MemberExtent>& out) override;
    char GetDriveLetter() override;

    const DynamicVolumeInfo& Info() const { return info_; }

protected:
    CDynamicVolumeDevice(int kind, std::vector<MemberExtent> members, DynamicVolumeInfo info);

    // Zeroes the buffer and checks the request; on acceptance `count` is cut at the volume's end.
    bool BeginRead(void* buffer, uint64_t first, uint64_t& count) const;
    // Sector on the member disk of volume sector `rowSector` of a striped layout (row x stripe +
    // offset), or false when it would lie before the member's extent.
    static bool MemberSector(const MemberExtent& m, uint64_t rowSector, uint64_t& sector);

    int kind_;
    std::vector<MemberExtent> members_;
    DynamicVolumeInfo info_;
};

// One member: volume sector s is member sector start + s.
class CSimpleVolumeDevice : public CDynamicVolumeDevice {
public:
    // Null unless there is exactly one member and its disk is present.
    static std::unique_ptr<CSimpleVolumeDevice> Create(std::vector<MemberExtent> members, DynamicVolumeInfo info);
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    bool LocateSector(uint64_t sector, IStorageDev*& below, uint64_t& belowSector) override;

private:
    CSimpleVolumeDevice(std::vector<MemberExtent> members, DynamicVolumeInfo info)
        : CDynamicVolumeDevice(kDynSimple, std::move(members), std::move(info)) {}
};

// Members one after the other, each at its volume offset.
class CSpannedVolumeDevice : public CDynamicVolumeDevice {
public:
    // Null without members.
    static std::unique_ptr<CSpannedVolumeDevice> Create(std::vector<MemberExtent> members, DynamicVolumeInfo info);
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    bool LocateSector(uint64_t sector, IStorageDev*& below, uint64_t& belowSector) override;

private:
    CSpannedVolumeDevice(std::vector<MemberExtent> members, DynamicVolumeInfo info)
        : CDynamicVolumeDevice(kDynSpanned, std::move(members), std::move(info)) {}
};

// Stripes of 128 sectors over n members: volume sector p lies on member (p / 128) mod n.
class CStripedVolumeDevice : public CDynamicVolumeDevice {
public:
    // Null without members.
    static std::unique_ptr<CStripedVolumeDevice> Create(std::vector<MemberExtent> members, DynamicVolumeInfo info);
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    bool LocateSector(uint64_t sector, IStorageDev*& below, uint64_t& belowSector) override;

private:
    CStripedVolumeDevice(std::vector<MemberExtent> members, DynamicVolumeInfo info)
        : CDynamicVolumeDevice(kDynStriped, std::move(members), std::move(info)) {}
};

// Stripes of 128 sectors over n members with one parity stripe per row: the parity of row r is
// on column n - 1 - (r mod n), the data stripes follow it. A stripe whose member cannot be read
// is rebuilt as the XOR of the other members.
class CRaid5VolumeDevice : public CDynamicVolumeDevice {
public:
    // Null unless there are at least two members and at most one of their disks is missing.
    static std::unique_ptr<CRaid5VolumeDevice> Create(std::vector<MemberExtent> members, DynamicVolumeInfo info);
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;

    // Column of the member that holds volume sector `p` of an `n`-member RAID-5 (n >= 2).
    static uint32_t ColumnOf(uint64_t p, uint64_t n);

private:
    CRaid5VolumeDevice(std::vector<MemberExtent> members, DynamicVolumeInfo info)
        : CDynamicVolumeDevice(kDynRaid5, std::move(members), std::move(info)) {}
    bool ReadRebuilt(uint8_t* out, size_t column, uint64_t rowSector, uint64_t length);
};

// Two sides holding the same data. Blocks of 63 sectors come from the first side that reads
// them; a block no side reads is retried sector by sector, and a sector no side reads stays
// zero.
class CMirrorVolumeDevice : public CDynamicVolumeDevice {
public:
    static constexpr uint64_t kBlockSectors = 63;
    // Null without sides. Sides whose member disks are all present are read first.
    static std::unique_ptr<CMirrorVolumeDevice> Create(std::vector<std::unique_ptr<CDynamicVolumeDevice>> sides,
                                                       DynamicVolumeInfo info);
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    size_t SideCount() const { return sides_.size(); }

private:
    CMirrorVolumeDevice(std::vector<std::unique_ptr<CDynamicVolumeDevice>> sides, std::vector<MemberExtent> members,
                        DynamicVolumeInfo info);
    std::vector<std::unique_ptr<CDynamicVolumeDevice>> sides_;
};
