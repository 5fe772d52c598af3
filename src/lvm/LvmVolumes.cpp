/*
 * Reads an LVM2 physical volume and serves its logical volumes as devices. ReadPhysicalVolumeLabel
 * finds the label in the first sectors and collects the PV's data and metadata area lists;
 * ReadMetadataText reads the current text from the first metadata area whose header checks out;
 * after ParseMetadata, BuildVolumeGroup turns the sections into a VolumeGroup with its bounds
 * checked. CLvmVolumeDevice maps each LV sector through its sorted segments to a PV device and
 * sector, linear or striped, and reads across segment and stripe boundaries in runs. Extent sizes
 * and PV starts are used as sector counts.
 */
#include "lvm/LvmVolumes.h"

#include "lvm/LvmStructs.h"
#include "storage/ByteReader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <zlib.h>

namespace lvm {

namespace {

// The checksum of labels, metadata area headers and metadata texts: CRC-32 (the polynomial of
// zlib's) started from 0xF597A6CF, without the final inversion.
uint32_t LvmCrc(const uint8_t* p, size_t n) {
    constexpr uLong kInitial = 0xF597A6CFu;
    // zlib's crc32 inverts its start value and its result, so inverting both here leaves the plain
    // register started from kInitial.
    return ~static_cast<uint32_t>(crc32(~kInitial & 0xFFFFFFFFu, p, static_cast<uInt>(n)));
}

std::string WithoutDashes(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
    return s;
}

// Reads `length` bytes at byte `offset` of the device.
bool ReadBytes(IStorageDev& device, uint64_t offset, uint64_t length, std::vector<uint8_t>& out) {
    const uint64_t total = device.GetSectorCount();
    const uint64_t first = offset / kSectorSize;
    const uint64_t skip = offset % kSectorSize;
    // Lengths are capped at what a metadata text plus its header can need, which also bounds the
    // buffer.
    if (length == 0 || length > kMaxMetadataText + kMdaHeaderSize || first >= total) {
        return false;
    }
    // Sectors covering the range: with 512-byte sectors, offset 700 and length 512 give first 1,
    // skip 188 and (188 + 512 + 511) / 512 = 2 sectors.
    const uint64_t sectors = (skip + length + kSectorSize - 1) / kSectorSize;
    // Compared as a difference so first + sectors cannot overflow.
    if (sectors > total - first) {
        return false;
    }
    std::vector<uint8_t> buffer(sectors * kSectorSize);
    if (!device.ReadSectors(buffer.data(), first, sectors)) {
        return false;
    }
    out.assign(buffer.begin() + static_cast<ptrdiff_t>(skip), buffer.begin() + static_cast<ptrdiff_t>(skip + length));
    return true;
}

// The zero-ended list of disk locations at `offset` of the sector; `offset` moves past it.
bool ReadLocnList(std::span<const uint8_t> sector, size_t& offset, std::vector<std::pair<uint64_t, uint64_t>>& out) {
    // At most kMaxDiskLocns entries are kept; if the entry after them is not the terminator, or
    // any entry runs past the sector, the list fails. A zero offset alone ends the list, whatever
    // its size.
    for (size_t n = 0; n <= kMaxDiskLocns; ++n) {
        auto locn = bytes::Sub(sector, offset, sizeof(DiskLocnLayout));
        if (!locn) {
            return false;
        }
        offset += sizeof(DiskLocnLayout);
        const uint64_t at = bytes::Le64Or0(*locn, offsetof(DiskLocnLayout, offset));
        const uint64_t size = bytes::Le64Or0(*locn, offsetof(DiskLocnLayout, size));
        if (at == 0) {
            return true;
        }
        if (n < kMaxDiskLocns) {
            out.emplace_back(at, size);
        }
    }
    return false;
}

} // namespace

bool ReadPhysicalVolumeLabel(IStorageDev& device, PhysicalVolumeLabel& label) {
    std::array<uint8_t, kSectorSize> sector {};
    for (uint64_t s = 0; s < kLabelScanSectors; ++s) {
        // A sector is taken only when id and type match, it names itself as its own sector, and
        // the CRC over byte 20 to the sector's end agrees; otherwise the next of the
        // kLabelScanSectors is tried.
        if (!device.ReadSectors(sector.data(), s, 1) ||
            std::memcmp(sector.data() + offsetof(LabelHeaderLayout, id), kLabelId, sizeof kLabelId) != 0 ||
            std::memcmp(sector.data() + offsetof(LabelHeaderLayout, type), kLabelType, sizeof kLabelType) != 0 ||
            bytes::Le64Or0(sector, offsetof(LabelHeaderLayout, sector)) != s ||
            bytes::Le32Or0(sector, offsetof(LabelHeaderLayout, crc)) !=
                LvmCrc(sector.data() + offsetof(LabelHeaderLayout, contentOffset),
                       kSectorSize - offsetof(LabelHeaderLayout, contentOffset))) {
            continue;
        }
        const std::span<const uint8_t> all(sector);
        // The PV header's offset counts from the label's start, which is this sector's start; the
        // header and both lists must fit inside the sector.
        size_t offset = bytes::Le32Or0(all, offsetof(LabelHeaderLayout, contentOffset));
        auto header = bytes::Sub(all, offset, sizeof(PvHeaderLayout));
        if (!header) {
            continue;
        }
        PhysicalVolumeLabel l;
        l.labelSector = s;
        l.uuid.assign(header->begin(), header->begin() + 32);
        l.deviceSize = bytes::Le64Or0(*header, offsetof(PvHeaderLayout, deviceSize));
        offset += sizeof(PvHeaderLayout);
        if (!ReadLocnList(all, offset, l.dataAreas) || !ReadLocnList(all, offset, l.metadataAreas)) {
            continue;
        }
        label = std::move(l);
        return true;
    }
    return false;
}

bool ReadMetadataText(IStorageDev& device, const PhysicalVolumeLabel& label, std::string& text) {
    for (const auto& [areaStart, areaSize] : label.metadataAreas) {
        std::vector<uint8_t> header;
        // The header checksum covers bytes 4 to 511; an area no larger than its header, or one
        // that fails to read or check, gives way to the next area.
        if (areaSize <= kMdaHeaderSize || !ReadBytes(device, areaStart, kMdaHeaderSize, header) ||
            std::memcmp(header.data() + offsetof(MdaHeaderLayout, magic), kMdaMagic, sizeof kMdaMagic) != 0 ||
            bytes::Le32Or0(header, offsetof(MdaHeaderLayout, checksum)) !=
                LvmCrc(header.data() + offsetof(MdaHeaderLayout, magic), kMdaHeaderSize - offsetof(MdaHeaderLayout, magic))) {
            continue;
        }
        const size_t locn = sizeof(MdaHeaderLayout);
        const uint64_t offset = bytes::Le64Or0(header, locn + offsetof(RawLocnLayout, offset));
        const uint64_t size = bytes::Le64Or0(header, locn + offsetof(RawLocnLayout, size));
        const uint32_t checksum = bytes::Le32Or0(header, locn + offsetof(RawLocnLayout, checksum));
        // The text lies in the area after its header, and may wrap round to the header's end.
        const uint64_t ring = areaSize - kMdaHeaderSize;
        // The text must start past the header inside the area and fit in the ring, so it wraps at
        // most once.
        if (size == 0 || size > kMaxMetadataText || size > ring || offset < kMdaHeaderSize || offset >= areaSize) {
            continue;
        }
        // An area of 1048576 bytes with a 1000-byte text at offset 1048000 reads 576 bytes there
        // and the other 424 from just past the header.
        const uint64_t firstPart = std::min(size, areaSize - offset);
        std::vector<uint8_t> part1;
        std::vector<uint8_t> part2;
        if (!ReadBytes(device, areaStart + offset, firstPart, part1) ||
            (firstPart < size && !ReadBytes(device, areaStart + kMdaHeaderSize, size - firstPart, part2))) {
            continue;
        }
        std::vector<uint8_t> all = std::move(part1);
        all.insert(all.end(), part2.begin(), part2.end());
        if (LvmCrc(all.data(), all.size()) != checksum) {
            continue; // not the text the header was written for
        }
        text.assign(all.begin(), all.end());
        // The text is followed by a NUL in the area; whatever is after one is not metadata.
        if (const size_t nul = text.find('\0'); nul != std::string::npos) {
            text.resize(nul);
        }
        return true;
    }
    return false;
}

bool BuildVolumeGroup(const Section& root, VolumeGroup& vg, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    vg = VolumeGroup {};
    const Section* group = nullptr;
    // The volume group is the first top-level section with a physical_volumes child; vg was reset
    // so a failure leaves no earlier content.
    for (const Section& s : root.sections) {
        if (s.Child("physical_volumes") != nullptr) {
            group = &s;
            break;
        }
    }
    if (group == nullptr) {
        return fail("no volume group section");
    }
    vg.name = group->name;
    vg.uuid = WithoutDashes(group->Text("id"));
    vg.seqno = group->Unsigned("seqno").value_or(0);
    const auto extentSize = group->Unsigned("extent_size");
    // extent_size must be 1 to 2^32 sectors.
    if (!extentSize || *extentSize == 0 || *extentSize > (uint64_t {1} << 32)) {
        return fail("extent_size missing or out of bounds");
    }
    vg.extentSize = *extentSize;
    for (const Section& pv : group->Child("physical_volumes")->sections) {
        PhysicalVolumeRef ref;
        ref.name = pv.name;
        ref.uuid = WithoutDashes(pv.Text("id"));
        ref.peStart = pv.Unsigned("pe_start").value_or(0);
        ref.peCount = pv.Unsigned("pe_count").value_or(0);
        vg.pvs.push_back(std::move(ref));
    }
    const Section* lvs = group->Child("logical_volumes");
    if (lvs == nullptr) {
        return true;
    }
    for (const Section& lvSection : lvs->sections) {
        // Past kMaxLogicalVolumes, LVs are dropped without failing; segments past kMaxSegments,
        // and child sections whose names do not start with "segment", are skipped likewise.
        if (vg.lvs.size() >= kMaxLogicalVolumes) {
            break;
        }
        LogicalVolume lv;
        lv.name = lvSection.name;
        for (const Section& seg : lvSection.sections) {
            if (seg.name.rfind("segment", 0) != 0 || lv.segments.size() >= kMaxSegments) {
                continue;
            }
            Segment s;
            s.startExtent = seg.Unsigned("start_extent").value_or(UINT64_MAX);
            s.extentCount = seg.Unsigned("extent_count").value_or(0);
            s.type = seg.Text("type");
            s.stripeSize = seg.Unsigned("stripe_size").value_or(0);
            // Keeps (startExtent + extentCount) × extentSize at most UINT64_MAX / 2, so the
            // multiplications in CLvmVolumeDevice and the drive list cannot overflow; a missing
            // start_extent becomes UINT64_MAX and fails here.
            if (s.startExtent == UINT64_MAX || s.extentCount == 0 || s.extentCount > (UINT64_MAX / 2) / vg.extentSize ||
                s.startExtent > (UINT64_MAX / 2) / vg.extentSize - s.extentCount) {
                return fail("segment of " + lv.name + " out of bounds");
            }
            if (s.type == "striped") {
                const Value* stripes = seg.Get("stripes");
                // The list alternates PV name and start extent: ["pv0", 0, "pv1", 0] gives two
                // stripes, each starting at extent 0 of its PV.
                if (stripes == nullptr || stripes->kind != Value::Kind::List || stripes->items.size() % 2 != 0 ||
                    stripes->items.empty() || stripes->items.size() / 2 > kMaxStripes) {
                    return fail("stripes of " + lv.name + " malformed");
                }
                for (size_t i = 0; i < stripes->items.size(); i += 2) {
                    const Value& pv = stripes->items[i];
                    const Value& at = stripes->items[i + 1];
                    if (pv.kind != Value::Kind::String || at.kind != Value::Kind::Number || at.number < 0) {
                        return fail("stripes of " + lv.name + " malformed");
                    }
                    s.stripes.push_back({pv.text, static_cast<uint64_t>(at.number)});
                }
                const uint64_t n = s.stripes.size();
                // With several stripes the extents must split evenly: 100 extents over 3 stripes
                // fail.
                if (n > 1 && (s.stripeSize == 0 || s.extentCount % n != 0)) {
                    return fail("striped segment of " + lv.name + " without a stripe size or with uneven stripes");
                }
            } else if (lv.unsupported.empty()) {
                lv.unsupported = s.type.empty() ? std::string("unknown") : s.type;
            }
            lv.segments.push_back(std::move(s));
        }
        // Sorted by start extent, whatever the order in the text.
        std::sort(lv.segments.begin(), lv.segments.end(),
                  [](const Segment& a, const Segment& b) { return a.startExtent < b.startExtent; });
        vg.lvs.push_back(std::move(lv));
    }
    return true;
}

CLvmVolumeDevice::CLvmVolumeDevice(const VolumeGroup& vg, const LogicalVolume& lv, std::vector<IStorageDev*> pvDevices) {
    for (const Segment& s : lv.segments) {
        MappedSegment m;
        // Segment bounds in LV sectors; a single stripe gets stripe size 0 so Map treats it as
        // linear.
        m.first = s.startExtent * vg.extentSize;
        m.sectors = s.extentCount * vg.extentSize;
        m.stripeSize = s.stripes.size() > 1 ? s.stripeSize : 0;
        for (const Stripe& st : s.stripes) {
            IStorageDev* dev = nullptr;
            uint64_t at = 0;
            // PVs are matched by name, and their devices by index in vg.pvs; a pvDevices shorter
            // than vg.pvs leaves the later PVs unmatched.
            for (size_t i = 0; i < vg.pvs.size() && i < pvDevices.size(); ++i) {
                if (vg.pvs[i].name == st.pvName) {
                    dev = pvDevices[i];
                    at = vg.pvs[i].peStart + st.startExtent * vg.extentSize;
                    break;
                }
            }
            if (dev == nullptr) {
                // A missing PV device, or a segment without stripes, sets complete_ to false while
                // the segment stays mapped, so the LV keeps its size.
                complete_ = false;
            }
            m.stripes.emplace_back(dev, at);
        }
        if (m.stripes.empty()) {
            complete_ = false;
        }
        // The size is the end of the furthest segment; gaps between segments lie inside it, but
        // Map finds nothing there.
        sectors_ = std::max(sectors_, m.first + m.sectors);
        segments_.push_back(std::move(m));
    }
}

bool CLvmVolumeDevice::Map(uint64_t sector, IStorageDev*& device, uint64_t& at, uint64_t& run) const {
    for (const MappedSegment& m : segments_) {
        if (sector < m.first || sector - m.first >= m.sectors || m.stripes.empty()) {
            continue;
        }
        // Striped example: stripe size 128, 2 stripes and o = 300 give chunk 2, stripe 0, at =
        // start + 1 × 128 + 44, and a run of min(84, sectors − 300).
        const uint64_t o = sector - m.first;
        if (m.stripeSize == 0) {
            device = m.stripes[0].first;
            at = m.stripes[0].second + o;
            run = m.sectors - o;
        } else {
            const uint64_t n = m.stripes.size();
            const uint64_t chunk = o / m.stripeSize;
            const auto& stripe = m.stripes[chunk % n];
            device = stripe.first;
            at = stripe.second + (chunk / n) * m.stripeSize + o % m.stripeSize;
            run = std::min(m.stripeSize - o % m.stripeSize, m.sectors - o);
        }
        return true;
    }
    return false;
}

bool CLvmVolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    // A zero count at or before the end succeeds without reading.
    if (buffer == nullptr || first > sectors_ || count > sectors_ - first) {
        return false;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        IStorageDev* device = nullptr;
        uint64_t at = 0;
        uint64_t run = 0;
        if (!Map(first, device, at, run) || device == nullptr) {
            return false; // outside every segment, or on a missing PV: unreadable
        }
        // Each pass reads at most up to the next segment or stripe boundary, so one call may reach
        // several devices.
        const uint64_t n = std::min(run, count);
        if (!device->ReadSectors(out, at, n)) {
            return false;
        }
        out += n * kSectorSize;
        first += n;
        count -= n;
    }
    return true;
}

// Maps one sector onto the device below, the step SourceMediumPath follows; a sector on a missing
// PV or in a gap gives false.
bool CLvmVolumeDevice::LocateSector(uint64_t sector, IStorageDev*& below, uint64_t& belowSector) {
    uint64_t run = 0;
    return Map(sector, below, belowSector, run) && below != nullptr;
}

} // namespace lvm
