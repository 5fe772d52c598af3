#pragma once
// LVM2 volume groups read from their physical volumes, and their logical volumes as devices.
//
// A physical volume (PV) is recognised by its label ("LABELONE" of type "LVM2 001" in one of
// its first four sectors); its metadata area holds the volume group's metadata as text, the
// newest copy named by the area's header. The logical volumes (LVs) of linear and striped
// segments are assembled read-only over the PVs found; a missing PV leaves its parts of an LV
// unreadable (reads there fail, never zeros taken for data). Thin, cache, snapshot, RAID and
// mirror segments are listed and marked as not supported.

#include "lvm/LvmMetadata.h"
#include "storage/IStorageDev.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lvm {

struct PhysicalVolumeLabel {
    uint64_t labelSector = 0;
    std::string uuid;         // 32 characters, no dashes
    uint64_t deviceSize = 0;  // bytes
    std::vector<std::pair<uint64_t, uint64_t>> dataAreas;     // {offset, size} in bytes
    std::vector<std::pair<uint64_t, uint64_t>> metadataAreas; // {offset, size} in bytes
};

// The PV label in sectors 0..3 of `device` whose checksum holds; false when there is none.
bool ReadPhysicalVolumeLabel(IStorageDev& device, PhysicalVolumeLabel& label);

// The current metadata text of the PV's first metadata area that has one (the area's header,
// its checksum checked, names it; a text that runs past the area's end continues after the
// header; its checksum must hold). At most kMaxMetadataText bytes; false when no area holds a
// readable text.
bool ReadMetadataText(IStorageDev& device, const PhysicalVolumeLabel& label, std::string& text);

struct Stripe {
    std::string pvName;   // "pv0"
    uint64_t startExtent = 0;
};

struct Segment {
    uint64_t startExtent = 0;   // in the LV
    uint64_t extentCount = 0;
    std::string type;           // "striped" (linear is one stripe), "thin", "raid1", ...
    uint64_t stripeSize = 0;    // sectors; 0 for one stripe
    std::vector<Stripe> stripes;
};

struct LogicalVolume {
    std::string name;
    std::vector<Segment> segments;
    std::string unsupported; // the first segment type that cannot be read; empty when all can
};

struct PhysicalVolumeRef {
    std::string name;  // "pv0"
    std::string uuid;  // without dashes
    uint64_t peStart = 0; // sectors
    uint64_t peCount = 0;
};

struct VolumeGroup {
    std::string name;
    std::string uuid;
    uint64_t seqno = 0;
    uint64_t extentSize = 0; // sectors
    std::vector<PhysicalVolumeRef> pvs;
    std::vector<LogicalVolume> lvs;
};

// The volume group of parsed metadata text (the root's one section that holds
// "physical_volumes"). False, with the reason in `error`, when a required field is missing or
// out of bounds.
bool BuildVolumeGroup(const Section& root, VolumeGroup& vg, std::string* error);

// Most extents of one LV, segments and stripes of one LV, LVs of one group.
constexpr uint64_t kMaxSegments = 4096;
constexpr uint64_t kMaxStripes = 128;
constexpr size_t kMaxLogicalVolumes = 1024;

// A logical volume of linear and striped segments as a device over the PVs' devices (not
// owned; null for a missing PV). Reads that touch a missing PV, or a part of the LV that no
// segment covers, fail.
class CLvmVolumeDevice : public IStorageDev {
public:
    CLvmVolumeDevice(const VolumeGroup& vg, const LogicalVolume& lv, std::vector<IStorageDev*> pvDevices);

    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    uint64_t GetSectorCount() override { return sectors_; }
    int GetDeviceType() override { return kDevDynamicVolume; }
    bool LocateSector(uint64_t sector, IStorageDev*& below, uint64_t& belowSector) override;

    // True when every PV the LV uses is present.
    bool IsComplete() const { return complete_; }

private:
    // Where LV sector `sector` lies: the PV device (null when missing) and the sector there,
    // and how many sectors from there run on in the same place. False outside every segment.
    bool Map(uint64_t sector, IStorageDev*& device, uint64_t& at, uint64_t& run) const;

    struct MappedSegment {
        uint64_t first = 0;   // LV sector
        uint64_t sectors = 0;
        uint64_t stripeSize = 0; // sectors, 0: one stripe
        std::vector<std::pair<IStorageDev*, uint64_t>> stripes; // device, first sector there
    };
    std::vector<MappedSegment> segments_;
    uint64_t sectors_ = 0;
    bool complete_ = true;
};

} // namespace lvm
