/*
 * Parses the dynamic-disk database. FindPrivHead finds and decodes the PRIVHEAD sector.
 * CollectVblkRecords joins the 128-byte VBLK blocks of a configuration area into whole records.
 * ParseDatabase then sorts those records into volumes, components, partitions and disks through
 * the per-type parsers. Each parser walks the record's data with a RecordReader, whose failure
 * flag stays set once any fixed-size read runs past the end, so a parser can read every field in
 * sequence and test ok() once at the end. Nothing here keeps state between calls.
 */
#include "storage/LdmDatabase.h"

#include "storage/ByteReader.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

namespace ldm {

namespace {

// NUL-terminated text of at most `max` bytes at `offset`.
std::string FixedText(std::span<const uint8_t> sector, size_t offset, size_t max) {
    std::string text;
    // Stops at the first NUL, after `max` bytes, or at the end of the span, whichever comes first,
    // so an unterminated field or an offset past the sector gives a shortened or empty text
    // instead of a read out of bounds.
    for (size_t i = 0; i < max && offset + i < sector.size() && sector[offset + i] != 0; ++i) {
        text += static_cast<char>(sector[offset + i]);
    }
    return text;
}

bool StartsWith(std::span<const uint8_t> bytes, std::span<const uint8_t> magic) {
    // False when `bytes` is shorter than the magic, so a truncated block never matches.
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

} // namespace

bool ParsePrivHead(std::span<const uint8_t> sector, PrivHead& out) {
    // The one-sector minimum covers every fixed offset read below; the highest field, the config
    // size at 0x133, ends at 0x13B. `out` is written only after both checks pass.
    if (sector.size() < kSectorSize || !StartsWith(sector, kPrivHeadMagic)) {
        return false;
    }
    out.versionMajor = bytes::Be16(sector, 0x0C).value_or(0);
    out.versionMinor = bytes::Be16(sector, 0x0E).value_or(0);
    out.diskGuid = FixedText(sector, kPrivHeadGuidOffset, kDiskGuidMax);
    out.groupName = FixedText(sector, kPrivHeadGroupNameOffset, kGroupNameMax);
    out.logicalDiskStart = bytes::Be64(sector, kPrivHeadLogicalStartOffset).value_or(0);
    out.logicalDiskSize = bytes::Be64(sector, kPrivHeadLogicalSizeOffset).value_or(0);
    out.configStart = bytes::Be64(sector, kPrivHeadConfigStartOffset).value_or(0);
    out.configSize = bytes::Be64(sector, kPrivHeadConfigSizeOffset).value_or(0);
    return true;
}

bool FindPrivHead(IStorageDev& disk, PrivHead& out) {
    const uint64_t total = disk.GetSectorCount();
    std::array<uint8_t, kSectorSize> sector {};
    // The last sector is tried first; kLastSector is resolved against the device size on each
    // call, and a zero-sector device skips it instead of wrapping to UINT64_MAX. A failed read or
    // a sector without the magic moves on to the next candidate and leaves `out` untouched.
    for (uint64_t where : kPrivHeadSectors) {
        if (where == kLastSector) {
            if (total == 0) {
                continue;
            }
            where = total - 1;
        }
        if (disk.ReadSectors(sector.data(), where, 1) && ParsePrivHead(sector, out)) {
            return true;
        }
    }
    return false;
}

// Works in two passes. The first sorts the blocks that carry the magic into first blocks (record
// number 0) and continuation blocks keyed by group and record number. The second builds each
// record from its first block and the continuations numbered 1 to count - 1. A partial block at
// the end of the area is dropped by the division.
std::vector<VblkRecord> CollectVblkRecords(std::span<const uint8_t> area) {
    struct FirstBlock {
        size_t offset;
        uint32_t group;
        uint16_t count;
        uint32_t length;
    };
    std::vector<FirstBlock> firsts;
    // (group, record number) -> offset of the first continuation block seen with them.
    std::map<std::pair<uint32_t, uint16_t>, size_t> more;
    const size_t blocks = area.size() / kVblkSize;
    for (size_t i = 0; i < blocks; ++i) {
        const auto block = area.subspan(i * kVblkSize, kVblkSize);
        if (!StartsWith(block, kVblkMagic)) {
            continue;
        }
        const uint32_t group = bytes::Be32(block, 0x08).value_or(0);
        const uint16_t number = bytes::Be16(block, 0x0C).value_or(0);
        const uint16_t count = bytes::Be16(block, 0x0E).value_or(0);
        if (group == 0 || count == 0) {
            continue; // a free block
        }
        if (number == 0) {
            firsts.push_back({i * kVblkSize, group, count, bytes::Be32(block, 0x14).value_or(0)});
        } else if (count > 1) {
            more.emplace(std::make_pair(group, number), i * kVblkSize);
        }
    }

    std::vector<VblkRecord> records;
    records.reserve(firsts.size());
    for (const FirstBlock& f : firsts) {
        // The blocks that a record of this length occupies. A record whose block count says
        // otherwise is corrupt; checking this first also bounds the allocation below by the
        // continuation blocks that exist in the area.
        const uint64_t beyondFirst = f.length > kVblkFirstDataBytes ? f.length - kVblkFirstDataBytes : 0;
        // Example: a length of 300 leaves 196 bytes beyond the first block, which need ceil(196 /
        // 112) = 2 continuations, so the count must be 3; any length up to 104 needs exactly one
        // block.
        const uint64_t needed = 1 + (beyondFirst + kVblkMoreDataBytes - 1) / kVblkMoreDataBytes;
        if (needed != f.count || needed - 1 > more.size()) {
            continue;
        }
        VblkRecord r;
        r.group = f.group;
        r.blockCount = f.count;
        // Flags and type sit at 0x12 and 0x13 of the first block; the parsers use the flags to
        // decide which optional trailing fields to read.
        r.flags = area[f.offset + 0x12];
        r.type = area[f.offset + 0x13];
        r.data.reserve(f.length);
        // The whole length for a one-block record, otherwise the full 104 data bytes of the first
        // block.
        const size_t head = std::min<size_t>(f.length, kVblkFirstDataBytes);
        const auto first = area.subspan(f.offset + kVblkFirstDataOffset, head);
        r.data.insert(r.data.end(), first.begin(), first.end());
        bool complete = true;
        for (uint16_t n = 1; n < f.count; ++n) {
            const auto it = more.find({f.group, n});
            if (it == more.end()) {
                complete = false;
                break;
            }
            // Each continuation adds at most 112 bytes, and the last one only what the length
            // still lacks; for 300 bytes that is 104, then 112, then 84.
            const size_t take = std::min<size_t>(f.length - r.data.size(), kVblkMoreDataBytes);
            const auto part = area.subspan(it->second + kVblkMoreDataOffset, take);
            r.data.insert(r.data.end(), part.begin(), part.end());
        }
        // A record that lacks any of its numbered continuations is dropped here without affecting
        // the others.
        if (complete && r.data.size() == f.length) {
            records.push_back(std::move(r));
        }
    }
    return records;
}

bool RecordReader::Take(size_t n) {
    // The subtraction cannot wrap because every reader method keeps pos_ within data_.size(). Once
    // a check fails, ok_ stays false and every later Take fails too, which is why a single ok()
    // test at the end of a parser is enough.
    if (!ok_ || n > data_.size() - pos_) {
        ok_ = false;
        return false;
    }
    return true;
}

// Example: the bytes 02 01 00 give 0x0100 = 256. A length byte that is missing fails the reader,
// but a bad length only returns kBadNumber and leaves ok() true, so the parsers also compare the
// id with kBadNumber.
uint64_t RecordReader::Number() {
    if (!Take(1)) {
        return kBadNumber;
    }
    const size_t length = data_[pos_++];
    if (length == 0 || length > 64 || length > data_.size() - pos_) {
        return kBadNumber;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        // Lengths above 8 are accepted, and the shift then keeps only the last 8 bytes of the
        // value.
        value = (value << 8) | data_[pos_ + i];
    }
    pos_ += length;
    return value;
}

std::string RecordReader::Text(size_t maxLength) {
    if (!Take(1)) {
        return {};
    }
    const size_t length = data_[pos_++];
    if (length == 0 || length > data_.size() - pos_) {
        return {};
    }
    const auto begin = data_.begin() + static_cast<std::ptrdiff_t>(pos_);
    // An over-long text is cut to maxLength bytes but its whole length is consumed, so the fields
    // after it stay aligned; a bad length gives an empty text without failing the reader.
    std::string text(begin, begin + static_cast<std::ptrdiff_t>(std::min(length, maxLength)));
    pos_ += length;
    return text;
}

uint8_t RecordReader::Byte() {
    if (!Take(1)) {
        return 0;
    }
    return data_[pos_++];
}

// A fixed 8-byte big-endian field, not a length-prefixed Number.
uint64_t RecordReader::Be64() {
    if (!Take(8)) {
        return 0;
    }
    const uint64_t value = bytes::Be64(data_, pos_).value_or(0);
    pos_ += 8;
    return value;
}

void RecordReader::Bytes(uint8_t* out, size_t n) {
    // On a short record the output is zero-filled and the reader fails, so a caller never sees
    // stale bytes in `out`.
    if (!Take(n)) {
        std::fill_n(out, n, uint8_t {0});
        return;
    }
    std::copy_n(data_.data() + pos_, n, out);
    pos_ += n;
}

void RecordReader::Skip(size_t n) {
    // A skip past the end fails the reader and leaves pos_ where it was.
    if (Take(n)) {
        pos_ += n;
    }
}

// Fields are read in their stored order. The unnamed Skip and Byte calls step over fields that are
// not kept, and they must stay in place so that the later fields line up. The drive-letter hint is
// read only when the flags are exactly 0x02.
bool ParseVolume(const VblkRecord& record, LdmVolume& out) {
    if (record.type != kRecordVolume) {
        return false;
    }
    RecordReader r(record.data);
    out.id = r.Number();
    out.name = r.Text(kVolumeNameMax);
    out.typeText = r.Text();
    r.Skip(1);
    r.Skip(14); // volume state ("ACTIVE")
    out.volumeType = r.Byte();
    r.Skip(1);
    r.Byte();
    r.Skip(3);
    r.Byte();
    out.componentCount = r.Number();
    r.Skip(16);
    out.size = r.Number();
    r.Skip(4);
    out.partitionType = r.Byte();
    r.Bytes(out.guid.data(), out.guid.size());
    if (record.flags == 0x02) {
        out.hint = r.Text();
    }
    return r.ok() && out.id != kBadNumber;
}

bool ParseComponent(const VblkRecord& record, LdmComponent& out) {
    if (record.type != kRecordComponent) {
        return false;
    }
    RecordReader r(record.data);
    out.id = r.Number();
    out.name = r.Text();
    out.state = r.Text();
    out.type = r.Byte();
    r.Skip(4);
    out.children = r.Number();
    r.Skip(16);
    out.parentId = r.Number();
    // Stripe size and column count follow only when the flags are exactly 0x10; otherwise they
    // keep whatever `out` held.
    if (record.flags == 0x10) {
        r.Skip(1);
        out.stripeSize = r.Number();
        out.columns = r.Number();
    }
    return r.ok() && out.id != kBadNumber;
}

bool ParsePartition(const VblkRecord& record, LdmPartition& out) {
    if (record.type != kRecordPartition) {
        return false;
    }
    RecordReader r(record.data);
    out.id = r.Number();
    out.name = r.Text();
    // start and volumeOffset are fixed 8-byte fields; the other fields are length-prefixed
    // numbers.
    r.Skip(12);
    out.start = r.Be64();
    out.volumeOffset = r.Be64();
    out.size = r.Number();
    out.parentId = r.Number();
    out.diskId = r.Number();
    // Reset so that a reused `out` carries no old column when the flags (0x08 or 0x48) add none.
    out.column = 0;
    if (record.flags == 0x08 || record.flags == 0x48) {
        out.column = r.Number();
    }
    return r.ok() && out.id != kBadNumber;
}

bool ParseDisk(const VblkRecord& record, LdmDisk& out) {
    if (record.type != kRecordDisk && record.type != kRecordDisk4) {
        return false;
    }
    RecordReader r(record.data);
    out.id = r.Number();
    out.name = r.Text();
    // Type 0x34 stores the GUID as text, followed by an alternate name that is read so that ok()
    // covers it but is not kept. Type 0x44 stores 16 raw bytes, which GuidText turns into the same
    // text form.
    if (record.type == kRecordDisk) {
        out.guid = r.Text(kDiskGuidMax);
        r.Text(); // alternate name
    } else {
        std::array<uint8_t, 16> identity {};
        r.Bytes(identity.data(), identity.size());
        out.guid = GuidText(identity);
    }
    return r.ok() && out.id != kBadNumber;
}

// Records are sorted by type only; no volume is linked to its components, partitions or disks by
// id here. A corrupt record is dropped alone, and the records after it are still parsed.
LdmDatabase ParseDatabase(const std::vector<VblkRecord>& records) {
    LdmDatabase db;
    for (const VblkRecord& record : records) {
        switch (record.type) {
        case kRecordVolume:
            if (LdmVolume v; ParseVolume(record, v)) {
                db.volumes.push_back(std::move(v));
            }
            break;
        case kRecordComponent:
            if (LdmComponent c; ParseComponent(record, c)) {
                db.components.push_back(std::move(c));
            }
            break;
        case kRecordPartition:
            if (LdmPartition p; ParsePartition(record, p)) {
                db.partitions.push_back(std::move(p));
            }
            break;
        case kRecordDisk:
        case kRecordDisk4:
            if (LdmDisk d; ParseDisk(record, d)) {
                db.disks.push_back(std::move(d));
            }
            break;
        default:
            break; // disk groups and the other kinds are not needed
        }
    }
    return db;
}

std::string GuidText(std::span<const uint8_t, 16> b) {
    char text[40];
    // Bytes are printed in stored order with no per-field byte swap; the 36 characters and the NUL
    // fit in the 40-byte buffer.
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

} // namespace ldm
