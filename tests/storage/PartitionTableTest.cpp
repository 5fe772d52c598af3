/*
 * Tests AnalysePartitionTable on disk images that are built sector by sector in memory. The cases
 * cover MBR primaries with extended chains, clipping of entries to the device end, GPT with
 * fallback to its backup table, and file system probes that size and label the records. The free
 * Analyse helper reduces the records to spans and checks each record's own device. The fixture
 * registers a fake probe, so a test can plant volumes with a chosen size and label. The last test
 * covers VolumeRegistry identification by itself.
 */
#include "storage/PartitionTable.h"
#include "storage/CMemoryDev.h"
#include "storage/DiskBuilder.h"
#include "storage/VolumeRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Start sector and sector count of one found record, comparable and printable so gtest can show a
// mismatched list.
struct Span {
    uint64_t start, count;
    bool operator==(const Span&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Span& s) { return os << "{" << s.start << "," << s.count << "}"; }

// Runs the analysis on a memory device holding the bytes and reduces each record to its span. It
// also checks that the returned count matches the list and that each record carries a device whose
// sector count equals the record's count. The default registry has no probes added.
std::vector<Span> Analyse(std::vector<uint8_t> bytes, const VolumeRegistry& registry = VolumeRegistry {}) {
    CMemoryDev dev(std::move(bytes));
    std::vector<PartitionRecord> list;
    const size_t n = AnalysePartitionTable(dev, registry, list);
    EXPECT_EQ(n, list.size());
    std::vector<Span> out;
    for (const auto& r : list) {
        EXPECT_NE(r.device, nullptr);
        EXPECT_EQ(r.device->GetSectorCount(), r.count);
        out.push_back({r.start, r.count});
    }
    return out;
}

// A probe that recognises the marker "FAKEFS" at offset 3 and takes the size from offset 16
// and the label from offset 32.
bool FakeFatProbe(IStorageDev& dev, uint64_t start, VolumeInfo& info) {
    uint8_t s[512];
    // Only the first sector of the candidate volume is read; a failed read or a missing marker
    // both mean not recognised.
    if (!dev.ReadSectors(s, start, 1) || std::memcmp(s + 3, "FAKEFS", 6) != 0) {
        return false;
    }
    info.type = FileSystemKind::FAT32;
    // The size is copied raw as 8 bytes in host order, the way FakeFs writes it; a stored 0 leaves
    // the table's count in force, as the NOSIZE case shows.
    std::memcpy(&info.size, s + 16, 8);
    // The label runs to the first zero byte, and each byte is widened into the label string.
    info.label.assign(s + 32, s + 32 + std::strlen(reinterpret_cast<const char*>(s + 32)));
    return true;
}

// Fixture whose registry holds FakeFatProbe, so sectors planted with FakeFs are recognised as
// FAT32 volumes with the planted size and label.
class PartitionTable : public ::testing::Test {
protected:
    void SetUp() override { registry_.AddProbe(&FakeFatProbe); }
    // Shadows the free Analyse so tests pass the fixture's registry without naming it.
    std::vector<Span> Analyse(std::vector<uint8_t> bytes) { return ::Analyse(std::move(bytes), registry_); }
    // Plants a recognisable volume at the given sector: the marker, an 8-byte size at offset 16
    // and a zero-terminated label at offset 32, which is the layout FakeFatProbe reads back.
    void FakeFs(DiskBuilder& d, uint64_t sector, uint64_t size, const char* label = "") {
        d.Mark(sector, "FAKEFS");
        std::memcpy(d.Sector(sector) + 16, &size, 8);
        std::strcpy(reinterpret_cast<char*>(d.Sector(sector) + 32), label);
    }
    VolumeRegistry registry_;
};

TEST_F(PartitionTable, PrimariesWithExtendedChainInTableOrder) {
    DiskBuilder d(4000);
    // Slot 0 carries the boot indicator 0x80; the other entries use the default.
    d.Entry(0, 0, 0x07, 10, 100, 0x80);
    d.Entry(0, 1, 0x05, 1000, 2000);  // extended
    d.Entry(0, 2, 0x0C, 200, 300);
    d.Entry(1000, 0, 0x07, 5, 50);    // logical at 1005, relative to its EBR
    d.Entry(1000, 1, 0x05, 100, 500); // next EBR at 1100, relative to the extended base
    // Logical starts add the EBR's own sector (1100 + 7), while links add the extended base (1000
    // + 100 = 1100, 1000 + 300 = 1300); type 0x0F serves as a link just like 0x05.
    d.Entry(1100, 0, 0x0B, 7, 70);    // logical at 1107
    d.Entry(1100, 1, 0x0F, 300, 100); // next EBR at 1300
    d.Entry(1300, 0, 0x06, 1, 9);     // logical at 1301
    // Logicals are inserted where their extended entry sits in slot 1, between primary slot 0 and
    // slot 2, and they keep chain order.
    const std::vector<Span> want = {{10, 100}, {1005, 50}, {1107, 70}, {1301, 9}, {200, 300}};
    EXPECT_EQ(Analyse(d.bytes), want);
}

TEST_F(PartitionTable, ExtendedChainsThatLoopOrRunAwayEnd) {
    {
        SCOPED_TRACE("last EBR links back to the first");
        DiskBuilder d(3000);
        d.Entry(0, 0, 0x05, 1000, 2000);
        d.Entry(1000, 0, 0x83, 10, 10);
        d.Entry(1000, 1, 0x05, 200, 100);
        d.Entry(1200, 0, 0x83, 10, 10);
        // A relative 0 points back at the extended base 1000, which was already visited, so the
        // walk stops and each logical appears once.
        d.Entry(1200, 1, 0x05, 0, 100);
        EXPECT_EQ(Analyse(d.bytes), (std::vector<Span> {{1010, 10}, {1210, 10}}));
    }
    {
        SCOPED_TRACE("EBR links to itself, with no partition in it");
        DiskBuilder d(3000);
        d.Entry(0, 0, 0x05, 1000, 2000);
        // Slot 0 links to 1000 + 0, the EBR itself, so nothing is listed and the walk ends.
        d.Entry(1000, 0, 0x05, 0, 100);
        EXPECT_TRUE(Analyse(d.bytes).empty());
    }
    {
        SCOPED_TRACE("a chain of empty EBRs through fresh sectors is cut");
        const uint32_t links = 2000;
        DiskBuilder d(links + 10);
        d.Entry(0, 0, 0x05, 1, links);
        for (uint32_t i = 0; i < links; ++i) {
            // The EBR at sector 1 + i links to base 1 plus i + 1, the next sector, so each link
            // reaches a sector not seen yet and only the cap on extended tables can end the walk.
            d.Entry(1 + i, 0, 0x05, i + 1, 1);
        }
        d.Entry(1 + links - 1, 1, 0x83, 1, 1); // only reachable past the cut
        CMemoryDev dev(d.bytes);
        std::vector<PartitionRecord> list;
        EXPECT_EQ(AnalysePartitionTable(dev, registry_, list), 0u);
        // The read count shows the walk stopped near kMaxExtendedTables tables rather than
        // following all 2000 links.
        EXPECT_LE(dev.ReadCount(), kMaxExtendedTables + 10);
    }
    {
        SCOPED_TRACE("link outside the device: earlier logicals stay");
        DiskBuilder d(3000);
        d.Entry(0, 0, 0x05, 1000, 2000);
        d.Entry(1000, 0, 0x83, 10, 10);
        // 1000 + 0xFFFFFF00 lies far past the 3000-sector device, so the chain ends here; the
        // logical already found at 1010 is kept and primary slot 1 is still read.
        d.Entry(1000, 1, 0x05, 0xFFFFFF00u, 100);
        d.Entry(0, 1, 0x83, 2000, 100);
        EXPECT_EQ(Analyse(d.bytes), (std::vector<Span> {{1010, 10}, {2000, 100}}));
    }
}

TEST_F(PartitionTable, EntriesBeyondOrAcrossTheEnd) {
    DiskBuilder d(1000);
    d.Entry(0, 0, 0x07, 900, 500);        // runs past the end: cut to the end
    d.Entry(0, 1, 0x07, 1000, 10);        // starts at the end: dropped
    d.Entry(0, 2, 0x07, 0xFFFFFFF0u, 10); // far beyond: dropped
    d.Entry(0, 3, 0x07, 100, 0);          // count 0: to the end
    // 900 + 500 is cut to 1000 - 900 = 100, and the count-0 entry at 100 gets 1000 - 100 = 900;
    // the records follow slot order.
    EXPECT_EQ(Analyse(d.bytes), (std::vector<Span> {{900, 100}, {100, 900}}));
}

TEST_F(PartitionTable, InvalidSignatureOrBootIndicatorIgnoresTheTable) {
    DiskBuilder d(1000);
    d.Entry(0, 0, 0x07, 10, 10);
    d.Entry(0, 1, 0x07, 30, 10, 0x01); // boot indicator neither 0x00 nor 0x80
    EXPECT_TRUE(Analyse(d.bytes).empty());
    // Byte 446 + 16 is the boot indicator of slot 1; setting it to 0x80 makes the table valid
    // again, and both entries appear.
    d.Sector(0)[446 + 16] = 0x80;
    EXPECT_EQ(Analyse(d.bytes).size(), 2u);
    // Clearing byte 511 spoils the sector signature, and the whole table is ignored once more.
    d.Sector(0)[511] = 0;
    EXPECT_TRUE(Analyse(d.bytes).empty());
}

TEST_F(PartitionTable, DynamicDiskHasNoBasicPartitions) {
    DiskBuilder d(1000);
    d.Entry(0, 0, 0x07, 10, 10);
    // The 0x42 entry in slot 3 suppresses the valid NTFS entry in slot 0 as well.
    d.Entry(0, 3, 0x42, 100, 800);
    EXPECT_TRUE(Analyse(d.bytes).empty());
    d.Sector(0)[510] = 0; // the signature plays no part
    EXPECT_TRUE(Analyse(d.bytes).empty());
}

TEST_F(PartitionTable, FileSystemSizeWinsOverTheTable) {
    DiskBuilder d(1000);
    d.Entry(0, 0, 0x07, 10, 400);
    FakeFs(d, 10, 200, "SMALL");      // smaller than the entry: 200
    d.Entry(0, 1, 0x07, 500, 100);
    FakeFs(d, 500, 700, "BIG");       // would run past the end: the table's 100
    d.Entry(0, 2, 0x07, 700, 100);
    FakeFs(d, 700, 0, "NOSIZE");      // no size: the table's 100
    CMemoryDev dev(d.bytes);
    std::vector<PartitionRecord> list;
    // A record takes the probe's size only when it is non-zero and fits the device. 10 + 200
    // stays. 500 + 700 = 1200 would pass the 1000-sector end, so the table's 100 is kept. A size
    // of 0 also keeps the table's count.
    ASSERT_EQ(AnalysePartitionTable(dev, registry_, list), 3u);
    EXPECT_EQ(list[0].count, 200u);
    EXPECT_EQ(list[0].type, FileSystemKind::FAT32);
    // Labels come through as char16_t strings widened from the planted bytes.
    EXPECT_EQ(list[0].label, u"SMALL");
    EXPECT_EQ(list[1].count, 100u);
    EXPECT_EQ(list[1].label, u"BIG");
    EXPECT_EQ(list[2].count, 100u);
    EXPECT_EQ(list[2].type, FileSystemKind::FAT32);
}

TEST_F(PartitionTable, FileSystemInSectorZeroIsTheWholeDeviceVolume) {
    struct Case {
        uint64_t fsSize;
        uint64_t expected;
    };
    // A volume in sector 0 spans the device: its own size when that fits (600), all 1000 sectors
    // when it gives no size, and 1000 again when it claims 5000.
    for (const Case c : {Case {600, 600}, Case {0, 1000}, Case {5000, 1000}}) {
        DiskBuilder d(1000);
        FakeFs(d, 0, c.fsSize, "STICK");
        const auto spans = Analyse(d.bytes);
        ASSERT_EQ(spans.size(), 1u) << c.fsSize;
        EXPECT_EQ(spans[0], (Span {0, c.expected}));
    }
    // The boot code area is then read as an MBR as well.
    DiskBuilder d(1000);
    FakeFs(d, 0, 0, "STICK");
    d.Entry(0, 0, 0x07, 100, 50);
    // The whole-device volume comes first, then the MBR entry at 100.
    EXPECT_EQ(Analyse(d.bytes), (std::vector<Span> {{0, 1000}, {100, 50}}));
}

// Type GUIDs in their on-disk byte order; the GPT tests check their text forms before using them.
constexpr uint8_t kEspGuid[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                  0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
constexpr uint8_t kBasicDataGuid[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                        0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
constexpr uint8_t kLinuxFsGuid[16] = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                      0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};
constexpr uint8_t kLinuxSwapGuid[16] = {0x6D, 0xFD, 0x57, 0x06, 0xAB, 0xA4, 0xC4, 0x43,
                                        0x84, 0xE5, 0x09, 0x33, 0xC8, 0x4B, 0x4F, 0x4F};
// A type with no known name, so its record falls back to the GUID text.
constexpr uint8_t kUnnamedGuid[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                      0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

// Collects the partitionType text of each record with a registry that has no probes, so only the
// table decides the names.
std::vector<std::string> PartitionTypes(const std::vector<uint8_t>& bytes) {
    CMemoryDev dev(bytes);
    std::vector<PartitionRecord> list;
    AnalysePartitionTable(dev, VolumeRegistry {}, list);
    std::vector<std::string> out;
    for (const auto& r : list) {
        out.push_back(r.partitionType);
    }
    return out;
}

TEST_F(PartitionTable, GptEntriesOfEveryTypeInEntryOrder) {
    // The text form reverses the bytes of the first three groups and keeps the last two groups in
    // stored order, as the unnamed type shows: stored bytes 01 02 03 04 print as 04030201.
    EXPECT_EQ(GptTypeGuidText(std::span<const uint8_t, 16>(kEspGuid)), "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
    EXPECT_EQ(GptTypeGuidText(std::span<const uint8_t, 16>(kBasicDataGuid)), "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    EXPECT_EQ(GptTypeGuidText(std::span<const uint8_t, 16>(kLinuxFsGuid)), "0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    DiskBuilder d(2000);
    GptBuilder g;
    auto a = g.Array();
    // GPT entries give first and last LBA inclusive, so 34..133 is 100 sectors.
    g.Entry(a, 0, kEspGuid, 34, 133);
    g.Entry(a, 1, kLinuxFsGuid, 134, 233);
    FakeFs(d, 134, 50, "LINUXTYPED"); // a file system in a Linux-typed partition is read as itself
    g.Entry(a, 2, kLinuxSwapGuid, 234, 299);
    g.Entry(a, 5, kBasicDataGuid, 300, 1000);
    g.Entry(a, 6, kBasicDataGuid, 1500, 5000);  // past the end: cut
    g.Entry(a, 7, kBasicDataGuid, 900, 800);    // ends before it starts: skipped
    g.Entry(a, 8, kBasicDataGuid, 1ull << 62, (1ull << 62) + 5); // beyond the end: dropped
    g.Entry(a, 9, kUnnamedGuid, 1010, 1019);
    g.Entry(a, 127, kEspGuid, 1900, 1949);
    g.Write(d, a);
    // Spans come in slot order, and the empty slots 3, 4 and 10 to 126 are skipped. 234..299 is 66
    // sectors and 300..1000 is 701. 1500..5000 is cut to 2000 - 1500 = 500. Slot 1 takes the
    // probe's 50 over its 100.
    EXPECT_EQ(Analyse(d.bytes),
              (std::vector<Span> {{34, 100}, {134, 50}, {234, 66}, {300, 701}, {1500, 500}, {1010, 10}, {1900, 50}}));
    // Known type GUIDs get names, while the unnamed one keeps its text; the skipped and dropped
    // slots leave no record.
    EXPECT_EQ(PartitionTypes(d.bytes),
              (std::vector<std::string> {"EFI System", "Linux filesystem", "Linux swap", "Windows basic data",
                                         "Windows basic data", "04030201-0605-0807-090A-0B0C0D0E0F10",
                                         "EFI System"}));
    // Analysed again with the fixture's registry, so the planted volume in the Linux-typed slot is
    // identified.
    CMemoryDev dev(d.bytes);
    std::vector<PartitionRecord> list;
    AnalysePartitionTable(dev, registry_, list);
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[1].type, FileSystemKind::FAT32);
    EXPECT_EQ(list[1].label, u"LINUXTYPED");
    EXPECT_EQ(list[2].type, FileSystemKind::Unknown); // swap: listed, nothing to open
}

TEST_F(PartitionTable, MbrEntriesCarryTheirTypeNames) {
    DiskBuilder d(1000);
    d.Entry(0, 0, 0x83, 10, 100);
    d.Entry(0, 1, 0x82, 200, 100);
    d.Entry(0, 2, 0x8E, 300, 100);
    d.Entry(0, 3, 0x9F, 400, 100);
    EXPECT_EQ(PartitionTypes(d.bytes), (std::vector<std::string> {"Linux", "Linux swap", "Linux LVM", "0x9F"}));
}

TEST_F(PartitionTable, GptHousekeepingPartitionsOfWindowsAndDynamicDisksAreNotVolumes) {
    // Microsoft reserved, LDM metadata and LDM data: listed by the table, never as volumes.
    constexpr uint8_t kReserved[16] = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                       0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};
    constexpr uint8_t kLdmMetadata[16] = {0xAA, 0xC8, 0x08, 0x58, 0x8F, 0x7E, 0xE0, 0x42,
                                          0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3};
    constexpr uint8_t kLdmData[16] = {0xA0, 0x60, 0x9B, 0xAF, 0x31, 0x14, 0x62, 0x4F,
                                      0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD};
    // The three housekeeping types are checked in text form first; afterwards only the basic data
    // entry 1500..1966, which is 467 sectors, is listed.
    EXPECT_EQ(GptTypeGuidText(std::span<const uint8_t, 16>(kReserved)), "E3C9E316-0B5C-4DB8-817D-F92DF00215AE");
    EXPECT_EQ(GptTypeGuidText(std::span<const uint8_t, 16>(kLdmMetadata)), "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3");
    EXPECT_EQ(GptTypeGuidText(std::span<const uint8_t, 16>(kLdmData)), "AF9B60A0-1431-4F62-BC68-3311714A69AD");
    DiskBuilder d(2000);
    GptBuilder g;
    auto a = g.Array();
    g.Entry(a, 0, kLdmMetadata, 34, 99);
    g.Entry(a, 1, kReserved, 100, 199);
    g.Entry(a, 2, kLdmData, 200, 1499);
    g.Entry(a, 3, kBasicDataGuid, 1500, 1966);
    g.Write(d, a);
    EXPECT_EQ(Analyse(d.bytes), (std::vector<Span> {{1500, 467}}));
}

// The header's own fields place and size the entry array, and a primary header or array that
// fails a check gives way to the backup at the last LBA. The primary array names a partition at
// 100, the backup's at 200, so each case shows which table was read.
TEST_F(PartitionTable, GptHeaderChecksAndTheBackupTable) {
    // Each case picks a layout, may damage the written disk, and gives the spans expected from
    // whichever table should be read.
    struct Case {
        const char* what;
        GptBuilder layout;
        void (*damage)(DiskBuilder&, const GptBuilder&);
        std::vector<Span> want;
    };
    auto none = [](DiskBuilder&, const GptBuilder&) {};
    GptBuilder plain;
    GptBuilder small;
    // Smaller and wider arrays check that the header's own count and entry size are what place the
    // entries.
    small.entryCount = 32;
    GptBuilder wide;
    wide.entryCount = 64;
    wide.entrySize = 256;
    GptBuilder moved;
    // The array moves to LBA 1000 and the usable range ends at 999, so the array still lies
    // outside the usable LBAs.
    moved.arrayLba = 1000;
    moved.firstUsable = 34;
    moved.lastUsable = 999;
    GptBuilder partial; // an image of the first part of a bigger disk
    // lastUsable 5000 lies beyond the 2000-LBA image, and the header is still accepted.
    partial.lastUsable = 5000;
    GptBuilder k4;
    // With 4096-byte LBAs the device has 16000 512-byte sectors, and spans come out in 512-byte
    // sectors, so LBA 100 count 10 becomes {800, 80}.
    k4.lbaBytes = 4096;
    const std::vector<Span> primary {{100, 10}};
    const std::vector<Span> backup {{200, 10}};
    const Case cases[] = {
        {"intact", plain, none, primary},
        {"32 entries", small, none, primary},
        {"64 entries of 256 bytes", wide, none, primary},
        {"array moved past the first partitions", moved, none, primary},
        {"4096-byte LBAs", k4, none, {{800, 80}}},
        {"usable LBAs past the end of a partial image", partial, none, primary},
        {"primary header zeroed", plain, [](DiskBuilder& d, const GptBuilder& g) { std::memset(g.Lba(d, 1), 0, 512); }, backup},
        {"primary header CRC wrong", plain, [](DiskBuilder& d, const GptBuilder& g) { g.Lba(d, 1)[60] ^= 1; }, backup},
        {"primary array changed", plain, [](DiskBuilder& d, const GptBuilder& g) { g.Lba(d, 2)[127 * 128 + 3] = 1; }, backup},
        {"primary array zeroed", plain, [](DiskBuilder& d, const GptBuilder& g) { std::memset(g.Lba(d, 2), 0, 128 * 128); }, backup},
        {"entry size 100", plain, [](DiskBuilder& d, const GptBuilder& g) {
             uint32_t v = 100; std::memcpy(g.Lba(d, 1) + 84, &v, 4); g.Reseal(d, 1); }, backup},
        {"entry count 2^24", plain, [](DiskBuilder& d, const GptBuilder& g) {
             uint32_t v = 1u << 24; std::memcpy(g.Lba(d, 1) + 80, &v, 4); g.Reseal(d, 1); }, backup},
        {"header names another LBA", plain, [](DiskBuilder& d, const GptBuilder& g) { g.Lba(d, 1)[24] = 7; g.Reseal(d, 1); }, backup},
        {"revision 2.0", plain, [](DiskBuilder& d, const GptBuilder& g) { g.Lba(d, 1)[10] = 2; g.Reseal(d, 1); }, backup},
        {"array inside the usable LBAs", plain, [](DiskBuilder& d, const GptBuilder& g) { g.Lba(d, 1)[72] = 50; g.Reseal(d, 1); }, backup},
        {"4096-byte LBAs, primary header zeroed", k4,
         [](DiskBuilder& d, const GptBuilder& g) { std::memset(g.Lba(d, 1), 0, 4096); }, {{1600, 80}}},
        {"both headers zeroed", plain, [](DiskBuilder& d, const GptBuilder& g) {
             std::memset(g.Lba(d, 1), 0, 512); std::memset(g.Lba(d, g.LastLba(d)), 0, 512); }, {}},
        {"both arrays damaged, a hybrid MBR entry", plain, [](DiskBuilder& d, const GptBuilder& g) {
             // The backup array sits 32 LBAs before the last LBA (128 entries × 128 bytes / 512).
             // With both arrays failing, the MBR entry in slot 1 is what gets listed.
             g.Lba(d, 2)[40] ^= 1; g.Lba(d, g.LastLba(d) - 32)[40] ^= 1; d.Entry(0, 1, 0x0C, 300, 20); }, {{300, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GptBuilder& g = c.layout;
        // Every layout gets 2000 LBAs of its own size.
        DiskBuilder d(2000 * (g.lbaBytes / 512));
        auto a = g.Array();
        auto b = g.Array();
        // The primary partition sits in the last counted slot, so a header that reads too few or
        // too small entries would miss it.
        g.Entry(a, g.entryCount - 1, kBasicDataGuid, 100, 109); // the last entry the header counts
        // The backup array uses slot 0, so a span at 200 proves the backup was read.
        g.Entry(b, 0, kBasicDataGuid, 200, 209);
        // Separate primary and backup arrays are written, and they differ so the two tables can be
        // told apart.
        g.Write(d, a, b);
        c.damage(d, g);
        EXPECT_EQ(Analyse(d.bytes), c.want);
    }
}

TEST_F(PartitionTable, GptWithUnreadableEntryArrayGivesNothing) {
    DiskBuilder d(20); // the 32-sector array does not fit
    // Only a protective 0xEE entry is present; with no readable array neither the GPT nor that
    // entry yields a record.
    d.Entry(0, 0, 0xEE, 1, 19);
    EXPECT_TRUE(Analyse(d.bytes).empty());
    DiskBuilder e(100);
    GptBuilder g;
    auto a = g.Array();
    g.Entry(a, 0, kEspGuid, 40, 50);
    g.Write(e, a);
    CMemoryDev dev(e.bytes);
    // Sector 20 lies inside the primary array at LBAs 2..33, and sector 80 inside the backup array
    // at 67..98 (last LBA 99 minus 32), so both arrays fail to read.
    dev.FailSector(20);
    dev.FailSector(80); // the backup array
    std::vector<PartitionRecord> list;
    EXPECT_EQ(AnalysePartitionTable(dev, registry_, list), 0u);
}

TEST_F(PartitionTable, UnreadableSectorZeroGivesNothing) {
    DiskBuilder d(100);
    d.Entry(0, 0, 0x07, 10, 10);
    CMemoryDev dev(d.bytes);
    // With sector 0 unreadable no table is read at all, even though the entry at 10 is valid.
    dev.FailSector(0);
    std::vector<PartitionRecord> list;
    EXPECT_EQ(AnalysePartitionTable(dev, registry_, list), 0u);
}

// Random sector contents, with the signatures and boot indicators made valid half of the time
// and the protective type set now and then: every record lies inside the device.
TEST_F(PartitionTable, RandomTablesStayInsideTheDevice) {
    // A fixed seed means every run builds the same 300 disks, so a failure can be reproduced.
    std::mt19937_64 rng(20261213);
    for (int round = 0; round < 300; ++round) {
        // Between 40 and 439 sectors.
        const uint64_t sectors = 40 + rng() % 400;
        DiskBuilder d(sectors);
        for (auto& b : d.bytes) {
            b = static_cast<uint8_t>(rng());
        }
        for (uint64_t s = 0; s < sectors; ++s) {
            if (rng() % 2 == 0) {
                for (int slot = 0; slot < 4; ++slot) {
                    // The boot indicator is set to 0, one of the two accepted values.
                    d.Sector(s)[446 + 16 * slot] = 0;
                    uint8_t* e = d.Sector(s) + 446 + 16 * slot;
                    // Extended, NTFS, FAT32, dynamic and protective types are mixed, so chain
                    // walking, dynamic refusals and GPT lookups are all reached.
                    const uint8_t types[] = {0x05, 0x0F, 0x07, 0x0C, 0x42, 0xEE};
                    e[4] = types[rng() % 6];
                    // Starts reach up to 19 sectors past the end, while counts keep their random
                    // filler bytes.
                    const uint32_t start = static_cast<uint32_t>(rng() % (sectors + 20));
                    std::memcpy(e + 8, &start, 4);
                }
                // Only these sectors get a valid signature; the other half keep random bytes.
                d.Signature(s);
            }
        }
        CMemoryDev dev(d.bytes);
        std::vector<PartitionRecord> list;
        AnalysePartitionTable(dev, registry_, list);
        for (const auto& r : list) {
            // Every record starts inside the device, is non-empty and ends at or before the last
            // sector.
            ASSERT_LT(r.start, sectors);
            ASSERT_GT(r.count, 0u);
            ASSERT_LE(r.count, sectors - r.start);
        }
        // The read count stays bounded even when random links form long chains.
        ASSERT_LE(dev.ReadCount(), 2 * kMaxExtendedTables + 20);
    }
}

TEST(VolumeIdentification, ProbeOrderAndBitLockerSignatures) {
    // A registry with no probes still recognises BitLocker volumes, so that check does not depend
    // on added probes.
    const VolumeRegistry empty;
    std::vector<uint8_t> bytes(8 * 512, 0);
    // The copy includes the terminating zero, so sector 0 holds -FVE-FS- and sector 1 holds
    // MSWIN4.1, each followed by a zero byte.
    std::memcpy(bytes.data() + 3, "-FVE-FS-", 9);
    std::memcpy(bytes.data() + 512 + 3, "MSWIN4.1", 9);
    std::memcpy(bytes.data() + 1024 + 3, "MSWIN4.10", 10); // no zero after the name
    CMemoryDev dev(bytes);
    for (uint64_t s : {0u, 1u}) {
        VolumeInfo info;
        info.label = u"old";
        // On success the old values are replaced: the size becomes 0 and the label becomes empty.
        ASSERT_TRUE(empty.Identify(info, dev, s));
        EXPECT_EQ(info.type, FileSystemKind::BitLocker);
        EXPECT_EQ(info.size, 0u);
        EXPECT_TRUE(info.label.empty());
    }
    VolumeInfo none;
    none.label = u"kept?";
    // In sector 2 the name runs on into '0', so it is not taken as BitLocker; the result is
    // Unknown, with the label cleared.
    EXPECT_FALSE(empty.Identify(none, dev, 2));
    EXPECT_EQ(none.type, FileSystemKind::Unknown);
    EXPECT_TRUE(none.label.empty()); // emptied when nothing recognises the volume
    // Sector 100 lies past the 8-sector device.
    EXPECT_FALSE(empty.Identify(none, dev, 100)); // unreadable

    // A FAT probe that recognises "MSWIN4.1" volumes comes first; probes run in the order added.
    VolumeRegistry registry;
    registry.AddProbe([](IStorageDev& d, uint64_t s, VolumeInfo& i) {
        uint8_t b[512];
        if (!d.ReadSectors(b, s, 1) || std::memcmp(b + 3, "MSWIN4.1", 8) != 0) {
            return false;
        }
        i.type = FileSystemKind::FAT32;
        return true;
    });
    registry.AddProbe([](IStorageDev&, uint64_t, VolumeInfo& i) {
        i.type = FileSystemKind::NTFS; // recognises everything: reached only when the first fails
        return true;
    });
    VolumeInfo fat;
    // On sector 1 the added FAT probe wins over the built-in BitLocker mark, so added probes are
    // tried before that mark.
    ASSERT_TRUE(registry.Identify(fat, dev, 1));
    EXPECT_EQ(fat.type, FileSystemKind::FAT32);
    VolumeInfo other;
    // Sector 3 is all zeros, so the FAT probe refuses it and the catch-all answers NTFS.
    ASSERT_TRUE(registry.Identify(other, dev, 3));
    EXPECT_EQ(other.type, FileSystemKind::NTFS);
}

} // namespace
