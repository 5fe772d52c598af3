// Boot sector, record header, fixups, attribute checks, data runs and the system-file table.
#include "NtfsTestImage.h"
#include "ntfs/NTFSRecord.h"
#include "scan/CNoneResidentNTFSDataRunList.h"
#include "storage/CMemoryDev.h"

#include <functional>

#include <gtest/gtest.h>

using namespace ntfstest;

namespace {

// Tests the NTFS record layer against hand-built images. It covers recognising a boot sector and
// deriving sector, cluster, volume and MFT record sizes from it, checking record headers and
// update-sequence fixups, and parsing records with a reported fault. It also covers decoding data
// runs into extents and VCNs, looking up system-file IDs and reading the volume label. GoodBoot
// supplies the first 512 bytes of a freshly built test volume as a known-good boot sector, and
// each boot case rewrites fields in its own copy. Records come from the Record, UserFile, StdInfo,
// FileName, Resident and NonResident builders, and most cases alter one field by offset and check
// the verdict.
Bytes GoodBoot() {
    Volume v(4096, 16);
    return Bytes(v.Image().begin(), v.Image().begin() + 512);
}

TEST(NTFSBootSector, AcceptsAFreshBootSectorAndLowerCaseOem) {
    Bytes b = GoodBoot();
    EXPECT_TRUE(IsNTFSBootSector(b));
    // Offset 3 holds the 8-byte OEM ID, and the lower-case spelling is accepted as well.
    std::memcpy(b.data() + 3, "ntfs    ", 8);
    EXPECT_TRUE(IsNTFSBootSector(b));
    EXPECT_TRUE(HasNTFSOemId(b));
    EXPECT_FALSE(IsNTFSBootSector(ConstBytes{}));
}

TEST(NTFSBootSector, RefusesEachBrokenField) {
    struct Case {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"sectors per cluster 3", 0x0D, {3}},
        {"reserved sectors", 0x0E, {1, 0}},
        {"bytes per sector 8192", 0x0B, {0x00, 0x20}},
        {"bytes per sector 256", 0x0B, {0x00, 0x01}},
        {"bytes per sector 3072", 0x0B, {0x00, 0x0C}},
        {"sectors per cluster 0xF3 (4 MiB)", 0x0D, {0xF3}},
        {"sectors per cluster 0xFC", 0x0D, {0xFC}},
        {"4096-byte sectors of 1024-sector clusters (4 MiB)", 0x0B, {0x00, 0x10, 0xF6}},
        {"number of FATs", 0x10, {2}},
        {"root entries", 0x11, {0, 2}},
        {"16-bit total", 0x13, {1, 0}},
        {"sectors per FAT", 0x16, {0, 1}},
        {"32-bit total", 0x20, {0, 0, 1, 0}},
        {"signature", 0x1FE, {0x55, 0xAB}},
        {"OEM", 0x03, {'N', 'T', 'F', 'X'}},
    };
    // Each case writes its bytes over a fresh copy at the given offset, so it breaks only what its
    // label names. Clusters of 4 MiB, from 0xF3 with 512-byte sectors or 0xF6 with 4096-byte
    // sectors, are refused, while the next test accepts 2 MiB.
    for (const auto& c : cases) {
        Bytes b = GoodBoot();
        std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<long>(c.offset));
        EXPECT_FALSE(IsNTFSBootSector(b)) << c.what;
    }
}

TEST(NTFSBootSector, LargeSectorsAndClustersIn512ByteSectors) {
    struct Case {
        uint16_t bytesPerSector;
        uint8_t clusterByte;
        uint32_t deviceSectorsPerCluster;
        uint32_t ratio;
    } cases[] = {
        {512, 8, 8, 1},       {512, 0x80, 128, 1},  {512, 0xF8, 256, 1}, {512, 0xF4, 4096, 1},
        {512, 0xFB, 32, 1},   {1024, 0xF5, 4096, 2}, {2048, 1, 4, 4},     {4096, 1, 8, 8},
        {4096, 0x80, 1024, 8}, {4096, 0xF7, 4096, 8},
    };
    // A cluster byte up to 0x80 is a plain count, and above it the count is 2 to the power 256 -
    // byte. For example, 0xF4 with 512-byte sectors is 4096 sectors, and 0xF7 with 4096-byte
    // sectors is 512 sectors, or 2 MiB, reported as 4096 sectors of 512 bytes.
    for (const auto& c : cases) {
        Bytes b = GoodBoot();
        Put16(b, 0x0B, c.bytesPerSector);
        b[0x0D] = c.clusterByte;
        Put32(b, 0x28, 1000);
        ASSERT_TRUE(IsNTFSBootSector(b)) << c.bytesPerSector << " " << int(c.clusterByte);
        EXPECT_EQ(GetBytesPerSector(b), c.bytesPerSector);
        EXPECT_EQ(GetSectorsPerCluster(b), c.deviceSectorsPerCluster) << c.bytesPerSector << " " << int(c.clusterByte);
        // Offset 0x28 holds the 64-bit sector count, 1000 here, which comes back in 512-byte
        // sectors after scaling by bytes per sector / 512.
        EXPECT_EQ(GetVolumeSectorCount64(b), 1000u * c.ratio) << c.bytesPerSector;
        // A record of one cluster (byte 0x40 = 1) is a cluster's bytes, when that is at most 1 MiB.
        b[0x40] = 1;
        // For example, 512-byte sectors with byte 0xF4 give 2 MiB clusters, so a one-cluster
        // record is refused with -1.
        const int expected = c.deviceSectorsPerCluster * 512 <= (1 << 20) ? int(c.deviceSectorsPerCluster * 512) : -1;
        EXPECT_EQ(GetMftRecordSize(b), expected) << c.bytesPerSector << " " << int(c.clusterByte);
    }
}

TEST(NTFSBootSector, RecordSizeFromItsByte) {
    struct Case {
        uint8_t byte;
        uint8_t spc;
        int expected;
    } cases[] = {{0xF6, 8, 1024}, {0x02, 8, 8192}, {0x00, 8, 1024}, {0xF4, 1, 4096}, {0x80, 8, -1}, {0xE0, 8, -1}};
    // Bytes above 0x80 mean 2 to the power 256 - byte bytes, and lower ones count clusters. So
    // 0xF6 is 1024 and 0x02 with 8 sectors per cluster is 2 x 4096 = 8192. 0 falls back to 1024,
    // and 0x80 and 0xE0 (2^32 bytes) give -1.
    for (const auto& c : cases) {
        Bytes b = GoodBoot();
        b[0x40] = c.byte;
        b[0x0D] = c.spc;
        EXPECT_EQ(GetMftRecordSize(b), c.expected) << int(c.byte);
    }
}

TEST(NTFSRecordHeader, RefusesBadCountsAndOffsets) {
    Bytes r = UserFile(5, u"a.txt", true, {1, 2, 3});
    EXPECT_TRUE(IsFileRecordHeaderValid(r));
    struct Case {
        const char* what;
        size_t offset;
        uint16_t value;
    } cases[] = {{"count 17", 6, 17}, {"offset 40", 4, 40}, {"offset 300", 4, 300}, {"count beyond buffer", 6, 4}};
    // Offset 4 is the update-sequence offset and offset 6 its count. The count includes the check
    // word, so 4 would cover three 512-byte sectors, 1536 bytes, which is more than the 1024-byte
    // record holds.
    for (const auto& c : cases) {
        Bytes b = r;
        Put16(b, c.offset, c.value);
        EXPECT_FALSE(IsFileRecordHeaderValid(b)) << c.what;
    }
    // A record with the BAAD signature in place of FILE is refused as well.
    Bytes bad = r;
    std::memcpy(bad.data(), "BAAD", 4);
    EXPECT_FALSE(IsFileRecordHeaderValid(bad));
}

TEST(NTFSRecordHeader, RecordSizeFromTheAllocatedSizeAndTheUpdateSequence) {
    struct Case {
        uint32_t size;
        uint32_t allocated; // written over the record's own
        uint16_t count;     // update-sequence count written, 0: the record's own
        uint32_t expected;
    } cases[] = {
        {1024, 1024, 0, 1024}, {4096, 4096, 0, 4096},
        {4096, 1024, 0, 1024}, // the allocated size says 1024
        {4096, 4096, 3, 1024}, // the update sequence covers 1024 bytes
        {4096, 8192, 0, 1024}, {1024, 4096, 0, 1024}, {2048, 2048, 0, 1024},
    };
    // The answer is 4096 only when both the allocated size at 0x1C and the update sequence say
    // 4096; every other mix in the table, 2048 and 8192 included, gives 1024. Count 3 is one check
    // word plus two sector words, so it covers 1024 bytes.
    for (const Case& c : cases) {
        Bytes r = Record(kInUse, {StdInfo(0x20), FileName(5, u"x", 1)}, 0, c.size);
        Put32(r, 0x1C, c.allocated);
        if (c.count != 0) {
            Put16(r, 6, c.count);
        }
        EXPECT_EQ(FileRecordBytes(r), c.expected) << c.size << " " << c.allocated << " " << c.count;
        // The first 0x20 bytes give the same answer, so the size comes from header fields alone.
        EXPECT_EQ(FileRecordBytes(ConstBytes(r).first(0x20)), c.expected) << "header only";
    }
    // An empty span falls back to 1024.
    EXPECT_EQ(FileRecordBytes(ConstBytes{}), 1024u);
}

TEST(NTFSRecordFixups, ApplyAndUndoRoundTrip) {
    Bytes r = UserFile(5, u"a.txt", true, {1, 2, 3});
    const Bytes original = r;
    // ApplyFixups puts each sector's saved word back in place of the check word, so the record
    // changes and byte 510 at the end of the first sector takes its saved value, 0 here.
    // UndoFixups writes the check words back and restores the bytes as read.
    ASSERT_TRUE(CheckFixups(r));
    ASSERT_TRUE(ApplyFixups(r));
    EXPECT_NE(r, original);
    EXPECT_EQ(r[510], 0);
    UndoFixups(r);
    EXPECT_EQ(r, original);
}

TEST(NTFSRecordFixups, MismatchIsAcceptedWhenAttributesAreSaneAndKeepsTheWord) {
    Bytes r = UserFile(5, u"a.txt", true, {1, 2, 3});
    Put16(r, 1022, 0x1234); // second sector no longer ends with U
    EXPECT_FALSE(CheckFixups(r));
    Bytes copy = r;
    // ValidateFileRecord accepts the torn record because its attributes still parse, and it leaves
    // the mismatched word 0x1234 in little-endian order at 1022. ApplyFixups then refuses the same
    // record.
    EXPECT_TRUE(ValidateFileRecord(copy));
    EXPECT_EQ(copy[1022], 0x34);
    EXPECT_EQ(copy[1023], 0x12);
    EXPECT_FALSE(ApplyFixups(copy));
}

TEST(NTFSRecordParse, ReturnsTheFixedUpRecordAndLeavesTheInputAsRead) {
    const Bytes raw = UserFile(5, u"a.txt", true, {1, 2, 3});
    Bytes applied = raw;
    ASSERT_TRUE(ApplyFixups(applied));

    const Bytes before = raw;
    // ParseFileRecord works on its own copy: the result holds the fixed-up bytes with fixedUp set,
    // while raw stays as read.
    ParsedFileRecord parsed = ParseFileRecord(raw);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed.parse.fixedUp);
    EXPECT_EQ(parsed.bytes, applied);
    EXPECT_EQ(raw, before);

    // Into a caller's buffer larger than the record: only the record's bytes are written.
    Bytes out(raw.size() + 16, 0xEE);
    ASSERT_TRUE(ParseFileRecord(raw, out));
    EXPECT_TRUE(std::equal(applied.begin(), applied.end(), out.begin()));
    EXPECT_EQ(out.back(), 0xEE);

    // In place, over the caller's own copy.
    Bytes inPlace = raw;
    ASSERT_TRUE(ParseFileRecord(inPlace, inPlace));
    EXPECT_EQ(inPlace, applied);

    // A torn record is accepted with its bytes as read.
    Bytes torn = raw;
    Put16(torn, 1022, 0x1234);
    parsed = ParseFileRecord(torn);
    ASSERT_TRUE(parsed);
    // fixedUp false is how a caller tells a torn record from one whose fixups were applied.
    EXPECT_FALSE(parsed.parse.fixedUp);
    EXPECT_EQ(parsed.bytes, torn);
}

TEST(NTFSRecordParse, SaysWhyABufferIsNotARecordWithoutChangingIt) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        FileRecordFault fault;
    } cases[] = {
        {"short buffer", [](Bytes& r) { r.resize(500); }, FileRecordFault::kTooShort},
        {"other signature", [](Bytes& r) { std::memcpy(r.data(), "BAAD", 4); }, FileRecordFault::kNotFileRecord},
        {"update sequence count 17", [](Bytes& r) { Put16(r, 6, 17); }, FileRecordFault::kBadHeader},
        {"attribute length beyond record", [](Bytes& r) { Put32(r, 0x38 + 4, 5000); }, FileRecordFault::kBadAttribute},
        {"name longer than its attribute",
         [](Bytes& r) {
             Bytes fn = FileName(5, u"ab", 1);
             fn[0x18 + 0x40] = 200;
             r = Record(kInUse, {StdInfo(0x20), fn});
         },
         FileRecordFault::kBadFileName},
    };
    // Each damage hits a fresh UserFile record. Here 0x38 + 4 is the length field of the attribute
    // at 0x38, and in the name case byte 0x18 + 0x40 of the FILE_NAME attribute, its name length,
    // becomes 200, far beyond the two characters stored. Neither ParseFileRecord nor
    // ValidateFileRecord changes a rejected buffer.
    for (const auto& c : cases) {
        Bytes r = UserFile(5, u"a.txt", true, {1, 2, 3});
        c.damage(r);
        const Bytes before = r;
        const ParsedFileRecord parsed = ParseFileRecord(r);
        EXPECT_FALSE(parsed) << c.what;
        EXPECT_EQ(parsed.parse.fault, c.fault) << c.what << ": " << FileRecordFaultText(parsed.parse.fault);
        EXPECT_EQ(r, before) << c.what;
        EXPECT_FALSE(ValidateFileRecord(r)) << c.what;
        EXPECT_EQ(r, before) << c.what;
    }
}

TEST(NTFSRecordParse, PosixNamesMayHoldWindowsReservedCharacters) {
    // Linux drivers write names in the POSIX namespace (0) with " * : < > ? \ |; the Win32
    // namespace never holds them, '/' is impossible everywhere; the scan's evidence stays strict.
    struct Case {
        std::u16string name;
        uint8_t nameSpace;
        bool accepted;
        bool acceptedByTheScan;
    } cases[] = {
        {u"a:b \"*<>?|.txt", 0, true, false},
        {u"a\\b", 0, true, false},
        {u"plain.txt", 0, true, true},
        {u"a:b", 1, false, false},
        {u"a?b", 3, false, false},
        {u"a/b", 0, false, false},
    };
    // out is sized to the record, and the same record is parsed twice. The second parse passes
    // true as the third argument for the scan's stricter rules, which refuse the reserved
    // characters even in namespace 0.
    for (const auto& c : cases) {
        const Bytes r = Record(kInUse, {StdInfo(0x20), FileName(5, c.name, c.nameSpace)});
        Bytes out(r.size());
        EXPECT_EQ(static_cast<bool>(ParseFileRecord(r, out)), c.accepted) << int(c.nameSpace);
        EXPECT_EQ(static_cast<bool>(ParseFileRecord(r, out, true)), c.acceptedByTheScan) << int(c.nameSpace);
    }
}

TEST(NTFSRecordValidation, MalformedAttributesRejectTheRecord) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"attribute length beyond record", [](Bytes& r) { Put32(r, 0x38 + 4, 5000); }},
        {"resident value beyond attribute", [](Bytes& r) { Put32(r, 0x38 + 0x10, 4000); }},
        {"colon in name", [](Bytes& r) {
             auto fn = FileName(5, u"a:b", 1);
             Bytes rec = Record(kInUse, {StdInfo(0x20), fn});
             r = rec;
         }},
        {"name longer than its attribute", [](Bytes& r) {
             Bytes fn = FileName(5, u"ab", 1);
             fn[0x18 + 0x40] = 200;
             r = Record(kInUse, {StdInfo(0x20), fn});
         }},
        {"data runs with 5-byte offsets", [](Bytes& r) {
             Bytes runs{0x51, 0x01, 0, 0, 0, 0, 1, 0};
             r = Record(kInUse, {StdInfo(0x20), FileName(5, u"x", 1), NonResident(0x80, runs, 4096)});
         }},
        {"data runs without end marker", [](Bytes& r) {
             Bytes runs{0x11, 0x01, 0x01, 0x11, 0x01, 0x01, 0x11, 0x01};
             Bytes a = NonResident(0x80, runs, 4096);
             std::fill(a.begin() + 0x48, a.end(), 0x11); // keep headers, drop the 0 terminator
             r = Record(kInUse, {StdInfo(0x20), FileName(5, u"x", 1), a});
         }},
    };
    // Each case must make ValidateFileRecord refuse the record. Here 0x38 + 0x10 is the resident
    // value length, set to 4000, and the 0x51 run header asks for a 5-byte offset, which the
    // sanity check below also refuses.
    for (const auto& c : cases) {
        Bytes r = UserFile(5, u"a.txt", true, {1, 2, 3});
        c.damage(r);
        EXPECT_FALSE(ValidateFileRecord(r)) << c.what;
    }
}

struct RunCase {
    const char* what;
    Bytes runs;
    std::vector<Extent> expected;
};

TEST(NTFSDataRuns, DecodeTable) {
    const RunCase cases[] = {
        {"16 clusters at 128", {0x21, 0x10, 0x80, 0x00, 0x00}, {{128, 16}}},
        {"back by one", {0x21, 0x10, 0x80, 0x00, 0x11, 0x01, 0xFF, 0x00}, {{128, 16}, {127, 1}}},
        {"3-byte negative offset", {0x21, 0x01, 0x00, 0x00, 0x31, 0x01, 0x00, 0x00, 0xFF, 0x00}, {{0, 1}, {-65536, 1}}},
        {"sparse keeps the LCN", {0x11, 0x04, 0x10, 0x01, 0x08, 0x11, 0x02, 0x01, 0x00}, {{16, 4}, {-1, 8}, {17, 2}}},
        {"empty", {0x00}, {}},
        {"truncated run stops", {0x21, 0x10, 0x80}, {}},
        {"8-byte offset used unchanged", {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00},
         {{0x7FFFFFFFFFFFFFFFll, 1}}},
    };
    // A run header's low nibble gives the number of length bytes and its high nibble the number of
    // signed offset bytes, and each offset adds to the previous LCN. So 0x11 0x01 0xFF after LCN
    // 128 gives one cluster at 127, and 00 00 FF is -65536. A header with no offset bytes, such as
    // 0x01, is a sparse run with start -1 that leaves the running LCN at 16, so the next +1 gives
    // 17. A run cut off mid-field yields no extent.
    for (const auto& c : cases) {
        CNoneResidentNTFSDataRunList list;
        DecodeDataRuns(c.runs, list);
        ASSERT_EQ(list.GetCount(), c.expected.size()) << c.what;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(list.At(i).start, c.expected[i].start) << c.what << " #" << i;
            EXPECT_EQ(list.At(i).length, c.expected[i].length) << c.what << " #" << i;
        }
    }
}

TEST(NTFSDataRuns, SanityAndVcns) {
    // The sanity check refuses the 5-byte offset of 0x51 and the 0x85 header whose fields run past
    // the buffer, and it requires room for the terminating 0 byte.
    EXPECT_FALSE(AreDataRunsSane(Bytes{0x51, 1, 0, 0, 0, 0, 1, 0}));
    EXPECT_FALSE(AreDataRunsSane(Bytes{0x85, 1, 0}));
    EXPECT_TRUE(AreDataRunsSane(Bytes{0x21, 0x10, 0x80, 0x00, 0x00}));
    EXPECT_FALSE(AreDataRunsSane(Bytes{0x21, 0x10, 0x80, 0x00})); // no room for the end marker
    // Runs get VCNs counted from the given start: 100 for the 16 clusters, then 116 for the sparse
    // 4-cluster run (header 0x01), 20 clusters in all.
    auto runs = DecodeDataRunsWithVcn(Bytes{0x21, 0x10, 0x80, 0x00, 0x01, 0x04, 0x00}, 100);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].vcn, 100u);
    EXPECT_EQ(runs[1].vcn, 116u);
    EXPECT_EQ(runs[1].lcn, -1);
    EXPECT_EQ(CountRunClusters(Bytes{0x21, 0x10, 0x80, 0x00, 0x01, 0x04, 0x00}), 20);
    // A length that would carry the VCN past 2^64 ends the decoding.
    auto overflow = DecodeDataRunsWithVcn(Bytes{0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00},
                                          2);
    // Header 0x18 is an 8-byte length of 2^64 - 1 with a 1-byte offset, which overflows from VCN
    // 2, and not even that first run is kept.
    EXPECT_TRUE(overflow.empty());
}

TEST(NTFSSystemFiles, TableLookup) {
    struct Case {
        std::u16string name;
        int id;
    } cases[] = {{u"$Reparse", 34}, {u"$UsnJrnl", -2}, {u"$mft", -1}, {u"$MFT", 0}, {u".", 5}, {u"$Quota", 32}};
    // The records use namespace 3 and get fixups applied before the lookup. $UsnJrnl maps to -2
    // and lower-case $mft to -1, so the name match is case-sensitive.
    for (const auto& c : cases) {
        Bytes r = Record(kInUse, {StdInfo(0x06), FileName(5, c.name, 3)});
        ApplyFixups(r);
        EXPECT_EQ(GetSystemFileId(r), c.id);
    }
    Bytes mft = Record(kInUse, {StdInfo(0x06), FileName(5, u"$MFT", 3)});
    ApplyFixups(mft);
    EXPECT_TRUE(IsMftRecord(mft));
    // StdInfo 0x06 is hidden plus system. With only the system bit 0x04, the $MFT name is not
    // enough for IsMftRecord or IsSystemFile.
    Bytes notHidden = Record(kInUse, {StdInfo(0x04), FileName(5, u"$MFT", 3)});
    ApplyFixups(notHidden);
    EXPECT_FALSE(IsMftRecord(notHidden));
    EXPECT_FALSE(IsSystemFile(notHidden));
}

TEST(NTFSVolumeName, ReadFromTheVolumeRecord) {
    Volume v;
    CMemoryDev dev(v.Image());
    std::u16string name;
    ASSERT_TRUE(ReadNTFSVolumeName(dev, 0, name));
    EXPECT_EQ(name, u"TESTVOL");
    // Damage the main MFT copy of record 3: the mirror still answers.
    Put32(dev.Bytes(), v.RecordSector(3) * 512, 0);
    ASSERT_TRUE(ReadNTFSVolumeName(dev, 0, name));
    EXPECT_EQ(name, u"TESTVOL");
    EXPECT_FALSE(ReadNTFSVolumeName(dev, 1, name));
}

TEST(NTFSVolumeName, ReadFromA4096ByteVolumeRecord) {
    Bytes label;
    // The label is built as UTF-16LE by hand, low byte then a zero, which holds for these ASCII
    // letters.
    for (char16_t c : std::u16string(u"SECTOR4K")) {
        label.push_back(uint8_t(c));
        label.push_back(0);
    }
    const Bytes record = Record(kInUse, {StdInfo(0x06), FileName(5, u"$Volume", 3), Resident(0x60, label)}, 0, 4096, 3);
    std::u16string name;
    ASSERT_TRUE(ReadVolumeLabel(record, name));
    EXPECT_EQ(name, u"SECTOR4K");
    // A 1024-byte slice of the 4096-byte record yields no label.
    EXPECT_FALSE(ReadVolumeLabel(ConstBytes(record).first(1024), name)) << "the record cut short";
}

} // namespace
