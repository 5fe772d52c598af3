/*
 * Each attribute builder returns one whole attribute, header and 8-byte-aligned body. Record packs
 * a list of them into a FILE record, ends it with 0xFFFFFFFF and only then applies the update
 * sequence, because that step saves the final last word of each sector. Volume owns a zero-filled
 * image and writes the boot sector and the first twelve records through SetRecord, which copies
 * exactly 1024 bytes into the slot RecordSector computes.
 */
#pragma once
// Builds small NTFS structures in memory for tests: attributes, FILE records with update
// sequence protection, data runs and a whole volume (boot sector, MFT with the system records,
// user records placed by record number).

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace ntfstest {

using Bytes = std::vector<uint8_t>;

// Each writes the low bytes of v little-endian and drops the higher ones; the caller keeps at plus
// the width inside b.
inline void Put16(Bytes& b, size_t at, uint64_t v) { for (int i = 0; i < 2; ++i) b[at + i] = uint8_t(v >> (8 * i)); }
inline void Put32(Bytes& b, size_t at, uint64_t v) { for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i)); }
inline void Put64(Bytes& b, size_t at, uint64_t v) { for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i)); }

inline Bytes Resident(uint32_t type, const Bytes& value, const std::u16string& name = u"", uint16_t flags = 0) {
    const size_t nameOffset = 0x18;
    // The value starts on an 8-byte boundary after the UTF-16 name: no name gives 0x18, four
    // characters give 0x20. The whole attribute is rounded up too, so a 72-byte value with no name
    // makes a 96-byte attribute.
    const size_t valueOffset = (nameOffset + name.size() * 2 + 7) / 8 * 8;
    Bytes a((valueOffset + value.size() + 7) / 8 * 8, 0);
    Put32(a, 0, type);
    Put32(a, 4, a.size());
    // Byte 8 stays 0, which marks the attribute resident; the name length counts UTF-16 units.
    a[9] = uint8_t(name.size());
    Put16(a, 0x0A, nameOffset);
    Put16(a, 0x0C, flags);
    Put32(a, 0x10, value.size());
    Put16(a, 0x14, valueOffset);
    for (size_t i = 0; i < name.size(); ++i) Put16(a, nameOffset + 2 * i, name[i]);
    std::memcpy(a.data() + valueOffset, value.data(), value.size());
    return a;
}

// Runs from {lcn or -1 for sparse, length} pairs.
inline Bytes EncodeRuns(const std::vector<std::pair<int64_t, uint64_t>>& runs) {
    Bytes out;
    int64_t previous = 0;
    for (auto [lcn, length] : runs) {
        Bytes len, off;
        // The length uses as few little-endian bytes as it needs, but at least one, so a zero
        // length still takes one byte.
        for (uint64_t v = length; v != 0 || len.empty(); v >>= 8) len.push_back(uint8_t(v));
        // A sparse run gets no offset bytes and leaves previous unchanged, so the next delta is
        // taken from the last real LCN.
        if (lcn >= 0) {
            int64_t delta = lcn - previous;
            previous = lcn;
            // Bytes are emitted until what remains is only the sign extension of the last byte:
            // delta 4 gives 04, delta 0x80 gives 80 00 because 0x80 alone reads as negative, and
            // delta -1 gives FF.
            do {
                off.push_back(uint8_t(delta));
                delta >>= 8;
            } while (!((delta == 0 && !(off.back() & 0x80)) || (delta == -1 && (off.back() & 0x80))));
        }
        // The low nibble counts the length bytes and the high nibble the offset bytes. Run {4, 16}
        // encodes as 11 10 04, and a sparse run of 16 as 01 10; the final zero byte ends the list.
        out.push_back(uint8_t(len.size() | (off.size() << 4)));
        out.insert(out.end(), len.begin(), len.end());
        out.insert(out.end(), off.begin(), off.end());
    }
    out.push_back(0);
    return out;
}

inline Bytes NonResident(uint32_t type, const Bytes& runs, uint64_t dataSize, uint64_t firstVcn = 0,
                         uint64_t lastVcn = 0, uint16_t flags = 0, const std::u16string& name = u"") {
    const size_t nameOffset = 0x40;
    const size_t runsOffset = (nameOffset + name.size() * 2 + 7) / 8 * 8;
    Bytes a((runsOffset + runs.size() + 7) / 8 * 8, 0);
    Put32(a, 0, type);
    Put32(a, 4, a.size());
    a[8] = 1;
    a[9] = uint8_t(name.size());
    Put16(a, 0x0A, nameOffset);
    Put16(a, 0x0C, flags);
    Put64(a, 0x10, firstVcn);
    Put64(a, 0x18, lastVcn);
    Put16(a, 0x20, runsOffset);
    Put16(a, 0x22, (flags & 1) ? 4 : 0);
    // Allocated size is rounded up to whole 4096-byte clusters (5000 gives 8192), while the real
    // and initialized sizes are both dataSize.
    Put64(a, 0x28, (dataSize + 4095) / 4096 * 4096);
    Put64(a, 0x30, dataSize);
    Put64(a, 0x38, dataSize);
    for (size_t i = 0; i < name.size(); ++i) Put16(a, nameOffset + 2 * i, name[i]);
    std::memcpy(a.data() + runsOffset, runs.data(), runs.size());
    return a;
}

inline Bytes StdInfo(uint32_t attributes, uint64_t time = 0x01D0000000000000ull) {
    Bytes v(72, 0);
    Put64(v, 0, time);
    Put64(v, 8, time + 10);
    Put64(v, 16, time + 20);
    Put64(v, 24, time + 30);
    Put32(v, 32, attributes);
    return Resident(0x10, v);
}

inline Bytes FileName(uint64_t parent, const std::u16string& name, uint8_t nameSpace = 1, uint64_t dataSize = 0,
                      bool directory = false, uint64_t creation = 0x01C0000000000000ull) {
    Bytes v(0x42 + name.size() * 2, 0);
    // The parent reference carries sequence number 1 in its top 16 bits: parent 5 becomes
    // 0x0001000000000005.
    Put64(v, 0, parent | (uint64_t{1} << 48));
    Put64(v, 8, creation);
    Put64(v, 0x30, dataSize);
    Put32(v, 0x38, directory ? 0x10000000 : 0);
    v[0x40] = uint8_t(name.size());
    v[0x41] = nameSpace;
    for (size_t i = 0; i < name.size(); ++i) Put16(v, 0x42 + 2 * i, name[i]);
    return Resident(0x30, v);
}

constexpr uint16_t kInUse = 1;
constexpr uint16_t kDirectory = 2;

// A FILE record of `size` bytes, protected by the update sequence (U = 0x0A0B).
inline Bytes Record(uint16_t flags, const std::vector<Bytes>& attributes, uint64_t baseReference = 0,
                    uint32_t size = 1024, uint32_t recordNumber = 0) {
    Bytes r(size, 0);
    std::memcpy(r.data(), "FILE", 4);
    // One update-sequence word plus one saved word per 512-byte sector: 1024 bytes give 3 and 4096
    // give 9.
    const uint16_t count = uint16_t(size / 512 + 1);
    Put16(r, 4, 0x30);
    Put16(r, 6, count);
    Put16(r, 0x10, 1);
    Put16(r, 0x12, 1);
    // The first attribute follows the update-sequence array (0x38 for 3 words, 0x48 for 9).
    size_t off = (0x30 + 2u * count + 7) / 8 * 8;
    Put16(r, 0x14, uint16_t(off));
    Put16(r, 0x16, flags);
    Put64(r, 0x20, baseReference);
    Put32(r, 0x2C, recordNumber);
    for (const auto& a : attributes) {
        std::memcpy(r.data() + off, a.data(), a.size());
        off += a.size();
    }
    Put32(r, off, 0xFFFFFFFF);
    // The used size counts 8 bytes from the start of the end marker.
    Put32(r, 0x18, off + 8);
    Put32(r, 0x1C, size);
    // Protect: save the last word of each sector and replace it by U.
    const uint16_t u = 0x0A0B;
    Put16(r, 0x30, u);
    // For each sector i, bytes 510 and 511 are copied into the array at 0x32 + 2i and then
    // overwritten with U; for 1024 bytes this touches offsets 510 and 1022.
    for (uint16_t i = 0; i + 1 < count; ++i) {
        r[0x32 + 2 * i] = r[i * 512 + 510];
        r[0x32 + 2 * i + 1] = r[i * 512 + 511];
        Put16(r, i * 512 + 510, u);
    }
    return r;
}

// A volume: 4 KiB clusters (8 sectors), MFT at cluster 4 with room for `mftRecords` records
// of 1024 bytes, records 0-15 as a fresh volume has them (system and hidden), root 5.
class Volume {
public:
    static constexpr uint32_t kSpc = 8;
    static constexpr uint64_t kMftCluster = 4;

    explicit Volume(uint64_t totalSectors = 8192, uint32_t mftRecords = 64) : image_(totalSectors * 512, 0),
                                                                               mftRecords_(mftRecords) {
        Bytes& b = image_;
        std::memcpy(b.data() + 3, "NTFS    ", 8);
        Put16(b, 0x0B, 512);
        b[0x0D] = kSpc;
        b[0x15] = 0xF8;
        Put64(b, 0x28, totalSectors - 1);
        Put64(b, 0x30, kMftCluster);
        Put64(b, 0x38, 2);
        // 0xF6 is -10 as a signed byte, meaning records of 2^10 = 1024 bytes, which matches the
        // slot size SetRecord copies.
        b[0x40] = 0xF6;
        Put64(b, 0x48, 0x1234567890ull);
        b[0x1FE] = 0x55;
        b[0x1FF] = 0xAA;
        const uint64_t mftClusters = (uint64_t(mftRecords) * 1024 + 4095) / 4096;
        const char16_t* names[] = {u"$MFT", u"$MFTMirr", u"$LogFile", u"$Volume", u"$AttrDef", u".",
                                   u"$Bitmap", u"$Boot", u"$BadClus", u"$Secure", u"$UpCase", u"$Extend"};
        for (uint32_t i = 0; i < 12; ++i) {
            std::vector<Bytes> attrs{StdInfo(0x06), FileName(5, names[i], 3, 0, i == 5 || i == 11)};
            if (i == 0) {
                // With 64 records this encodes as 11 10 04, one run of 16 clusters at cluster 4,
                // with last VCN 15.
                attrs.push_back(NonResident(0x80, EncodeRuns({{int64_t(kMftCluster), mftClusters}}),
                                            uint64_t(mftRecords) * 1024, 0, mftClusters - 1));
            }
            if (i == 3) {
                Bytes label;
                for (char16_t c : std::u16string(u"TESTVOL")) { label.push_back(uint8_t(c)); label.push_back(0); }
                attrs.push_back(Resident(0x60, label));
            }
            SetRecord(i, Record(kInUse | ((i == 5 || i == 11) ? kDirectory : 0), attrs));
        }
        // The mirror holds the first four records.
        for (uint32_t i = 0; i < 4; ++i) {
            // The copy is made once here, so records 0-3 changed later through SetRecord are not
            // mirrored; cluster 2 starts at byte 8192.
            std::memcpy(b.data() + 2 * 4096 + i * 1024, RecordBytes(i), 1024);
        }
    }

    // Record n lies at sector 32 + 2n, e.g. record 5 at sector 42, which is byte 21504.
    uint64_t RecordSector(uint32_t number) const { return kMftCluster * kSpc + number * 2ull; }
    uint8_t* RecordBytes(uint32_t number) { return image_.data() + RecordSector(number) * 512; }
    void SetRecord(uint32_t number, const Bytes& record) { std::memcpy(RecordBytes(number), record.data(), 1024); }
    // First free cluster after the MFT, for file data.
    uint64_t DataCluster(uint64_t n) const { return kMftCluster + (uint64_t(mftRecords_) * 1024 + 4095) / 4096 + 4 + n; }
    void WriteCluster(uint64_t cluster, const Bytes& data) {
        // At most one cluster is copied; shorter data leaves the rest of the cluster as it was.
        std::memcpy(image_.data() + cluster * 4096, data.data(), std::min<size_t>(data.size(), 4096));
    }
    Bytes& Image() { return image_; }

private:
    Bytes image_;
    uint32_t mftRecords_;
};

// A plain user file record: name under parent, optional resident data.
inline Bytes UserFile(uint64_t parent, const std::u16string& name, bool inUse, const Bytes& data) {
    // A file that is not in use gets flags 0; its FileName size matches the resident data.
    return Record(inUse ? kInUse : 0, {StdInfo(0x20), FileName(parent, name, 1, data.size()), Resident(0x80, data)});
}
inline Bytes UserDir(uint64_t parent, const std::u16string& name, bool inUse) {
    return Record(uint16_t((inUse ? kInUse : 0) | kDirectory), {StdInfo(0x10), FileName(parent, name, 1, 0, true)});
}

} // namespace ntfstest
