/*
 * Finds LVM2 volume groups on the listed disks and dynamic volumes and appends one volume record
 * per logical volume. Every whole disk and every kind-0 record whose first extent is on a disk
 * becomes a candidate; each candidate with a PV label and usable metadata joins the group of its
 * VG UUID, whose metadata comes from the PV with the highest seqno. Each group's PV list is then
 * matched to the found PVs by UUID, and each LV gets a CLvmVolumeDevice over those devices plus
 * extents telling where its stripes lie on the disks.
 */
#include "lvm/LvmDriveList.h"

#include "base/Log.h"
#include "lvm/LvmVolumes.h"
#include "storage/VolumeRegistry.h"

#include <algorithm>
#include <map>

namespace lvm {

namespace {

// A device that may be a PV: where it lies on which disk.
struct Candidate {
    IStorageDev* device = nullptr;
    CDiskDev* disk = nullptr;
    // Disk sector where the candidate's sector 0 lies; 0 for a whole disk.
    uint64_t diskStart = 0;
};

struct FoundPv {
    Candidate where;
    PhysicalVolumeLabel label;
};

struct FoundGroup {
    VolumeGroup vg;          // from the newest metadata seen
    std::vector<FoundPv> pvs;
};

// An unsupported segment type names the layout alone; otherwise "striped" as soon as one segment
// has more than one stripe, e.g. "LVM2 striped (incomplete)".
std::string SegmentKindText(const LogicalVolume& lv, bool complete) {
    std::string text = "LVM2 ";
    if (!lv.unsupported.empty()) {
        return text + lv.unsupported + " (not supported)";
    }
    const bool striped = std::any_of(lv.segments.begin(), lv.segments.end(),
                                     [](const Segment& s) { return s.stripes.size() > 1; });
    text += striped ? "striped" : "linear";
    if (!complete) {
        text += " (incomplete)";
    }
    return text;
}

} // namespace

void AppendLvmVolumes(DiskList& disks, VolumeList& volumes, const VolumeRegistry& registry) {
    std::vector<Candidate> candidates;
    for (auto& disk : disks) {
        candidates.push_back({disk.get(), disk.get(), 0});
    }
    for (auto& r : volumes) {
        if (r.device && r.kind == 0 && !r.extents.empty() && r.extents.front().disk != nullptr) {
            candidates.push_back({r.device.get(), r.extents.front().disk, r.extents.front().start});
        }
    }
    std::map<std::string, FoundGroup> groups; // by VG UUID
    for (const Candidate& c : candidates) {
        FoundPv pv;
        pv.where = c;
        if (!ReadPhysicalVolumeLabel(*c.device, pv.label)) {
            continue;
        }
        std::string text;
        Section root;
        VolumeGroup vg;
        std::string why;
        if (!ReadMetadataText(*c.device, pv.label, text) || !ParseMetadata(text, root, &why) ||
            !BuildVolumeGroup(root, vg, &why)) {
            LogA2("LVM2 physical volume %s: no usable metadata (%s)", pv.label.uuid.c_str(), why.c_str());
            continue;
        }
        FoundGroup& g = groups[vg.uuid];
        // The first PV of a group sets its metadata; later ones replace it only with a strictly
        // higher seqno, so ties keep the first read.
        if (g.pvs.empty() || vg.seqno > g.vg.seqno) {
            g.vg = std::move(vg);
        }
        g.pvs.push_back(std::move(pv));
    }
    for (auto& [uuid, g] : groups) {
        std::vector<IStorageDev*> pvDevices(g.vg.pvs.size(), nullptr);
        // Points into g.pvs, which is not changed after the scan, so these stay valid through the
        // LV loop; a null entry marks a PV listed in the metadata but not found.
        std::vector<const Candidate*> pvPlaces(g.vg.pvs.size(), nullptr);
        for (size_t i = 0; i < g.vg.pvs.size(); ++i) {
            for (const FoundPv& found : g.pvs) {
                if (found.label.uuid == g.vg.pvs[i].uuid) {
                    pvDevices[i] = found.where.device;
                    pvPlaces[i] = &found.where;
                    break;
                }
            }
            if (pvDevices[i] == nullptr) {
                LogA2("LVM2 volume group %s: physical volume %s (%s) is missing", g.vg.name.c_str(),
                      g.vg.pvs[i].name.c_str(), g.vg.pvs[i].uuid.c_str());
            }
        }
        for (const LogicalVolume& lv : g.vg.lvs) {
            auto device = std::make_unique<CLvmVolumeDevice>(g.vg, lv, pvDevices);
            // Empty LVs and ones over kMaxOfferedBytes are not offered; dividing the limit keeps
            // the comparison in sectors without multiplying.
            if (device->GetSectorCount() == 0 || device->GetSectorCount() > kMaxOfferedBytes / kSectorSize) {
                continue;
            }
            DriveRecord r;
            r.kind = 1;
            const std::string name = g.vg.name + "/" + lv.name;
            r.label.assign(name.begin(), name.end());
            r.partitionType = SegmentKindText(lv, device->IsComplete());
            if (lv.unsupported.empty()) {
                VolumeInfo info;
                // Only LVs whose every segment is supported are probed for a file system.
                if (registry.Identify(info, *device, 0)) {
                    r.type = info.type;
                }
            }
            // Where the LV lies: each stripe of each segment on the disk of its PV.
            for (const Segment& s : lv.segments) {
                for (const Stripe& st : s.stripes) {
                    for (size_t i = 0; i < g.vg.pvs.size(); ++i) {
                        // A stripe on a missing PV adds no extent, and extents stop at
                        // kMaxExtents.
                        if (g.vg.pvs[i].name != st.pvName || pvPlaces[i] == nullptr ||
                            r.extents.size() >= DriveRecord::kMaxExtents) {
                            continue;
                        }
                        const uint64_t at = g.vg.pvs[i].peStart + st.startExtent * g.vg.extentSize;
                        // Each stripe holds an equal share of the segment: 100 extents over 2
                        // stripes with an extent size of 8192 sectors gives 50 × 8192 = 409600
                        // sectors on each PV.
                        const uint64_t sectors = s.extentCount / s.stripes.size() * g.vg.extentSize;
                        r.extents.push_back({pvPlaces[i]->diskStart + at, sectors, pvPlaces[i]->disk});
                    }
                }
            }
            for (const DriveExtent& e : r.extents) {
                // Each disk's text is added once, joined with ';', and the whole is then cut to
                // kInformationMax.
                if (r.information.find(DiskDisplayText(*e.disk)) == std::string::npos) {
                    r.information += (r.information.empty() ? "" : ";") + DiskDisplayText(*e.disk);
                }
            }
            if (r.information.size() > DriveRecord::kInformationMax) {
                r.information.resize(DriveRecord::kInformationMax);
            }
            r.device = std::move(device);
            volumes.push_back(std::move(r));
        }
    }
}

} // namespace lvm
