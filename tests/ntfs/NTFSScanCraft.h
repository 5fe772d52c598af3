/*
 * Assembles byte images of NTFS on-disk structures for scanner tests and lays them on a
 * sector-addressed buffer. The Put16/32/64 writers set little-endian fields. FileRecord stacks
 * attributes with AddResident and AddNonResident, each returning the offset where the next
 * attribute goes, and takes its run lists from EncodeRuns and its $FILE_NAME values from
 * FileNameValue. Every multi-sector structure calls Protect as its final step, because Protect
 * moves the last two bytes of each sector into the update-sequence array and stamps the sequence
 * word in their place. Disk::Put then copies a finished image to a 512-byte sector position, where
 * a later Put overwrites an earlier one.
 */
#pragma once
// Builders of NTFS structures for the scan tests: boot sectors, FILE records with the
// attributes the scan reads, directory index blocks, $LogFile restart and log pages, all in
// their on-disk form (update-sequence words in place), and a memory disk to put them on.

#include "storage/CMemoryDev.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace craft {

using Bytes = std::vector<uint8_t>;

// Each writer stores the low byte first at offset o and never grows b, so the whole field must
// already lie inside the buffer.
inline void Put16(Bytes& b, size_t o, uint16_t v) { b[o] = v & 0xFF; b[o + 1] = v >> 8; }
inline void Put32(Bytes& b, size_t o, uint32_t v) { for (int i = 0; i < 4; ++i) b[o + i] = (v >> (8 * i)) & 0xFF; }
inline void Put64(Bytes& b, size_t o, uint64_t v) { for (int i = 0; i < 8; ++i) b[o + i] = (v >> (8 * i)) & 0xFF; }

// Builds a 512-byte boot sector: jump bytes, OEM name, 512 bytes per sector, spc sectors per
// cluster, media byte 0xF8, the given total sectors and $MFT and $MFTMirr cluster numbers, then
// the serial and the 0x55AA end mark.
inline Bytes BootSector(uint64_t totalSectors, uint8_t spc, uint64_t mftCluster = 4, uint64_t mirrCluster = 8,
                        uint64_t serial = 0x1234) {
    Bytes b(512, 0);
    b[0] = 0xEB; b[1] = 0x52; b[2] = 0x90;
    std::memcpy(&b[3], "NTFS    ", 8);
    Put16(b, 0x0B, 512);
    b[0x0D] = spc;
    b[0x15] = 0xF8;
    Put64(b, 0x28, totalSectors);
    Put64(b, 0x30, mftCluster);
    Put64(b, 0x38, mirrCluster);
    // As a signed byte 0xF6 is -10, and a negative value gives the size as 2 to the negated power:
    // 2^10 = 1024.
    b[0x40] = 0xF6; // 1024-byte records
    // One cluster per index block.
    b[0x44] = 0x01;
    Put64(b, 0x48, serial);
    b[0x1FE] = 0x55; b[0x1FF] = 0xAA;
    return b;
}

// Protects `sectors` sectors of `b` with the update sequence at `usaOffset`.
inline void Protect(Bytes& b, size_t usaOffset, size_t sectors, uint16_t sequence) {
    // The sequence word goes first at usaOffset. Slot k+1 of the array then keeps the original
    // last two bytes of sector k, and those bytes are replaced by the sequence. With usaOffset
    // 0x30 and 2 sectors, bytes 510–511 move to 0x32 and bytes 1022–1023 move to 0x34. Anything
    // written to those sector-end bytes afterwards would break the match, which is why every
    // builder calls this last.
    Put16(b, usaOffset, sequence);
    for (size_t k = 0; k < sectors; ++k) {
        const size_t last = (k + 1) * 512 - 2;
        b[usaOffset + 2 + 2 * k] = b[last];
        b[usaOffset + 3 + 2 * k] = b[last + 1];
        Put16(b, last, sequence);
    }
}

// Describes a non-resident attribute for AddNonResident. The runs hold absolute cluster numbers,
// which EncodeRuns turns into deltas.
struct NonResident {
    std::vector<std::pair<int64_t, uint64_t>> runs; // {lcn, clusters}
    uint64_t size = 0;                              // data = initialized size
    uint64_t allocated = 0;                         // 0: clusters x cluster size
};

// Input to FileRecord. The defaults give an in-use file record, number 64, named file.txt in
// directory 5, with no $DATA attribute.
struct Record {
    uint64_t number = 64;
    bool directory = false;
    bool inUse = true;
    std::u16string name = u"file.txt";
    uint64_t parent = 5;
    std::optional<uint64_t> secondParent; // a second $FILE_NAME (DOS name) with this parent
    bool system = false;                  // system + hidden in $STANDARD_INFORMATION
    std::optional<NonResident> data;      // non-resident unnamed $DATA
    std::optional<uint32_t> residentData; // resident unnamed $DATA of this many bytes
    std::optional<NonResident> index;     // non-resident $INDEX_ALLOCATION "$I30"
    uint64_t fileNameSize = 0;            // data size stated by $FILE_NAME
    uint32_t clusterBytes = 4096;
    // When set, FileRecord fills the base-record field, so the record reads as an extension of
    // another record.
    bool extension = false;
    uint32_t recordBytes = 1024; // 1024, or 4096 as on volumes of 4096-byte sectors
};

// Each run becomes a 0x44 header (4-byte length, 4-byte offset), then the length, then the signed
// offset from the previous run's cluster. Runs {100,2},{90,1} give offsets +100 and then -10 (F6
// FF FF FF). Two runs of 9 bytes plus the 0 terminator make 19 bytes, padded to 24 so the next
// attribute stays 8-byte aligned.
inline Bytes EncodeRuns(const std::vector<std::pair<int64_t, uint64_t>>& runs) {
    Bytes out;
    int64_t previous = 0;
    for (auto [lcn, length] : runs) {
        out.push_back(0x44);
        for (int i = 0; i < 4; ++i) out.push_back((length >> (8 * i)) & 0xFF);
        const int64_t delta = lcn - previous;
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((static_cast<uint64_t>(delta) >> (8 * i)) & 0xFF));
        previous = lcn;
    }
    out.push_back(0);
    while (out.size() % 8) out.push_back(0);
    return out;
}

// Writes a resident attribute at `at` and returns the offset just past it. The name sits at 0x18
// and the value at the next multiple of 8 after it. For the name $I30 (8 bytes) the value starts
// at 0x20, and a 32-byte value gives a length of 0x40.
inline size_t AddResident(Bytes& r, size_t at, uint32_t type, const Bytes& value, uint16_t id,
                          const std::u16string& name = u"") {
    const size_t nameOffset = 0x18;
    const size_t valueOffset = (nameOffset + name.size() * 2 + 7) / 8 * 8;
    const size_t length = (valueOffset + value.size() + 7) / 8 * 8;
    Put32(r, at, type);
    Put32(r, at + 4, static_cast<uint32_t>(length));
    // Byte 8 is the non-resident flag; 0 means resident.
    r[at + 8] = 0;
    r[at + 9] = static_cast<uint8_t>(name.size());
    Put16(r, at + 0x0A, static_cast<uint16_t>(nameOffset));
    Put16(r, at + 0x0E, id);
    Put32(r, at + 0x10, static_cast<uint32_t>(value.size()));
    Put16(r, at + 0x14, static_cast<uint16_t>(valueOffset));
    for (size_t i = 0; i < name.size(); ++i) Put16(r, at + nameOffset + 2 * i, name[i]);
    std::memcpy(&r[at + valueOffset], value.data(), value.size());
    return at + length;
}

// Writes the non-resident form: starting VCN 0, last VCN one below the total clusters of all runs
// (0 when there are none), the run list at an 8-aligned offset after the name, and an allocated
// size of nr.allocated or clusters × clusterBytes. The length needs no extra rounding because
// EncodeRuns already pads to 8.
inline size_t AddNonResident(Bytes& r, size_t at, uint32_t type, const NonResident& nr, uint32_t clusterBytes, uint16_t id,
                             const std::u16string& name = u"") {
    const Bytes runs = EncodeRuns(nr.runs);
    const size_t nameOffset = 0x40;
    const size_t runsOffset = (nameOffset + name.size() * 2 + 7) / 8 * 8;
    const size_t length = runsOffset + runs.size();
    uint64_t clusters = 0;
    for (auto& run : nr.runs) clusters += run.second;
    Put32(r, at, type);
    Put32(r, at + 4, static_cast<uint32_t>(length));
    r[at + 8] = 1;
    r[at + 9] = static_cast<uint8_t>(name.size());
    Put16(r, at + 0x0A, static_cast<uint16_t>(nameOffset));
    Put16(r, at + 0x0E, id);
    Put64(r, at + 0x10, 0);
    Put64(r, at + 0x18, clusters ? clusters - 1 : 0);
    Put16(r, at + 0x20, static_cast<uint16_t>(runsOffset));
    Put64(r, at + 0x28, nr.allocated ? nr.allocated : clusters * clusterBytes);
    // Data size and initialized size both take nr.size.
    Put64(r, at + 0x30, nr.size);
    Put64(r, at + 0x38, nr.size);
    for (size_t i = 0; i < name.size(); ++i) Put16(r, at + nameOffset + 2 * i, name[i]);
    std::memcpy(&r[at + runsOffset], runs.data(), runs.size());
    return at + length;
}

// Builds a $FILE_NAME value with these fields, in order: the parent reference with sequence 1 in
// its top 16 bits, and four equal timestamps. Allocated and data size are both set to size,
// followed by the directory flag or the archive flag, the name length, namespace ns, and the
// UTF-16 name from 0x42.
inline Bytes FileNameValue(uint64_t parent, const std::u16string& name, uint64_t size, bool directory, uint8_t ns) {
    Bytes v(0x42 + name.size() * 2, 0);
    Put64(v, 0, parent | (1ull << 48));
    for (int t = 0; t < 4; ++t) Put64(v, 8 + 8 * t, 0x01D0000000000000ull);
    Put64(v, 0x28, size);
    Put64(v, 0x30, size);
    Put32(v, 0x38, directory ? 0x10000000u : 0x20u);
    v[0x40] = static_cast<uint8_t>(name.size());
    v[0x41] = ns;
    for (size_t i = 0; i < name.size(); ++i) Put16(v, 0x42 + 2 * i, name[i]);
    return v;
}

// A FILE record of rec.recordBytes in its on-disk form (one update-sequence word per 512 bytes).
inline Bytes FileRecord(const Record& rec, uint16_t sequence = 0x0101) {
    Bytes r(rec.recordBytes, 0);
    std::memcpy(r.data(), "FILE", 4);
    Put16(r, 0x04, 0x30);
    // One update-sequence word for the sequence plus one per 512-byte sector: 3 words for
    // 1024-byte records, 9 for 4096.
    Put16(r, 0x06, static_cast<uint16_t>(rec.recordBytes / 512 + 1));
    Put16(r, 0x10, 1);
    Put16(r, 0x12, 1);
    // The first attribute follows the update-sequence array (0x38 for 3 words, 0x48 for 9).
    const size_t firstAttribute = (0x30 + 2 * (rec.recordBytes / 512 + 1) + 7) / 8 * 8;
    Put16(r, 0x14, static_cast<uint16_t>(firstAttribute));
    // Flag bit 0 means in use; bit 1 means directory.
    Put16(r, 0x16, static_cast<uint16_t>((rec.inUse ? 1 : 0) | (rec.directory ? 2 : 0)));
    Put32(r, 0x1C, rec.recordBytes);
    if (rec.extension) Put64(r, 0x20, 0x0001000000000010ull);
    Put32(r, 0x2C, static_cast<uint32_t>(rec.number));
    size_t at = firstAttribute;
    uint16_t id = 0;
    // A 48-byte $STANDARD_INFORMATION. Its attribute word is hidden|system (0x06) for system
    // records and archive (0x20) otherwise.
    Bytes si(48, 0);
    for (int t = 0; t < 4; ++t) Put64(si, 8 * t, 0x01D0000000000000ull);
    Put32(si, 0x20, rec.system ? 0x06u : 0x20u);
    at = AddResident(r, at, 0x10, si, id++);
    // Resident data wins over non-resident data, which wins over fileNameSize. So fileNameSize
    // only shows when the record has no $DATA.
    uint64_t size = rec.fileNameSize;
    if (rec.data) size = rec.data->size;
    if (rec.residentData) size = *rec.residentData;
    at = AddResident(r, at, 0x30, FileNameValue(rec.parent, rec.name, size, rec.directory, 1), id++);
    // The second name is a DOS-namespace (2) short name with the same size as the first.
    if (rec.secondParent) {
        at = AddResident(r, at, 0x30, FileNameValue(*rec.secondParent, u"SHORT~1.TXT", size, rec.directory, 2), id++);
    }
    if (rec.data) {
        at = AddNonResident(r, at, 0x80, *rec.data, rec.clusterBytes, id++);
    } else if (rec.residentData) {
        at = AddResident(r, at, 0x80, Bytes(*rec.residentData, 'x'), id++);
    }
    // Directories get an $INDEX_ROOT named $I30 that indexes $FILE_NAME (type 0x30) in 4096-byte
    // blocks of one cluster each. They get an $INDEX_ALLOCATION only when rec.index is set.
    if (rec.directory) {
        Bytes root(32, 0);
        Put32(root, 0, 0x30);
        Put32(root, 4, 1);
        Put32(root, 8, 4096);
        root[12] = 1;
        Put32(root, 16, 16);
        Put32(root, 20, 16);
        Put32(root, 24, 16);
        Put32(root, 28, 2);
        at = AddResident(r, at, 0x90, root, id++, u"$I30");
        if (rec.index) {
            at = AddNonResident(r, at, 0xA0, *rec.index, rec.clusterBytes, id++, u"$I30");
        }
    }
    // The end marker. The used size counts 8 bytes past its start, and 0x28 takes the next free
    // attribute id.
    Put32(r, at, 0xFFFFFFFF);
    Put32(r, 0x18, static_cast<uint32_t>(at + 8));
    Put16(r, 0x28, id);
    Protect(r, 0x30, rec.recordBytes / 512, sequence);
    return r;
}

// A system record ("$MFT", "$MFTMirr", "$LogFile", ...) with non-resident data.
inline Bytes SystemRecord(const std::u16string& name, uint64_t number, const NonResident& data, uint32_t clusterBytes,
                          uint32_t recordBytes = 1024) {
    Record rec;
    rec.recordBytes = recordBytes;
    rec.number = number;
    rec.name = name;
    rec.system = true;
    rec.data = data;
    rec.clusterBytes = clusterBytes;
    return FileRecord(rec);
}

// A 4096-byte index block of directory `parent` with `entries` entries.
inline Bytes IndexBlock(uint64_t vcn, uint64_t parent, int entries, uint16_t sequence = 0x0202) {
    // Entry i gets file reference 100+i and the name n followed by a letter cycling a–z. A
    // two-letter name gives a 70-byte key (0x42 + 4) and an entry of (16+70+7)/8*8 = 88 bytes, so
    // entries start at 0x40, 0x98, 0xF0 and so on. With the 16-byte end entry, at most 45 entries
    // fit in 4096 bytes.
    Bytes b(4096, 0);
    std::memcpy(b.data(), "INDX", 4);
    Put16(b, 0x04, 0x28);
    // Nine update-sequence words: the sequence plus one per sector of the 8.
    Put16(b, 0x06, 9);
    Put64(b, 0x10, vcn);
    const uint32_t entriesOffset = 0x28; // relative to 0x18: first entry at 0x40
    size_t pos = 0x18 + entriesOffset;
    for (int i = 0; i < entries; ++i) {
        const std::u16string name = u"n" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
        Bytes key = FileNameValue(parent, name, 10, false, 1);
        const size_t length = (0x10 + key.size() + 7) / 8 * 8;
        Put64(b, pos, 100 + i);
        Put16(b, pos + 8, static_cast<uint16_t>(length));
        Put16(b, pos + 10, static_cast<uint16_t>(key.size()));
        std::memcpy(&b[pos + 0x10], key.data(), key.size());
        pos += length;
    }
    // The closing entry: length 0x10, with flag 2 marking the last entry.
    Put16(b, pos + 8, 0x10);
    Put32(b, pos + 12, 2);
    pos += 0x10;
    // The node header at 0x18 holds the entries offset, the used size up to the end of the closing
    // entry, and the rest of the block as the allocated size.
    Put32(b, 0x18, entriesOffset);
    Put32(b, 0x1C, static_cast<uint32_t>(pos - 0x18));
    Put32(b, 0x20, 4096 - 0x18);
    Protect(b, 0x28, 8, sequence);
    return b;
}

// A 4096-byte RSTR page with its update-sequence array at 0x1E (9 words) and the UTF-16 letters
// NTFS at 0x90. Every other byte stays zero.
inline Bytes RestartPage(uint16_t sequence = 0x0303) {
    Bytes b(4096, 0);
    std::memcpy(b.data(), "RSTR", 4);
    Put16(b, 0x04, 0x1E);
    Put16(b, 0x06, 9);
    const char16_t ntfs[] = u"NTFS";
    for (int i = 0; i < 4; ++i) Put16(b, 0x90 + 2 * i, ntfs[i]);
    Protect(b, 0x1E, 8, sequence);
    return b;
}

// An RCRD page holding only its signature and a protected update-sequence array at offset 40.
inline Bytes LogPage(uint16_t sequence = 0x0404) {
    Bytes b(4096, 0);
    std::memcpy(b.data(), "RCRD", 4);
    Put16(b, 0x04, 40);
    Put16(b, 0x06, 9);
    Protect(b, 40, 8, sequence);
    return b;
}

// A disk of `sectors` zero sectors with structures put at sector positions.
struct Disk {
    // The buffer holds sectors × 512 bytes. Put copies data to sector × 512, and the data must end
    // inside the disk.
    explicit Disk(uint64_t sectors) : bytes(sectors * 512, 0) {}
    void Put(uint64_t sector, const Bytes& data) {
        std::memcpy(&bytes[sector * 512], data.data(), data.size());
    }
    Bytes bytes;
};

} // namespace craft
