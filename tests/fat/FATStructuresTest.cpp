// Boot-sector kind decision and geometry, FAT signatures, allocation tables, directory
// entries and DOS times.

#include "FATImageBuilder.h"

#include "base/ScanOptions.h"
#include "fat/CFATBootSector.h"
#include "fat/CFATDirEntry.h"
#include "fat/CFATFileProperties.h"
#include "fat/CFATTable.h"
#include "fat/DosTime.h"

#include <gtest/gtest.h>

namespace {

using namespace fattest;

// Builds a bare boot sector: 512 bytes per sector, one reserved sector, the given FAT count and
// root entries, and both FAT-size fields. It sets 2880 as the 16-bit total, 100000 as the 32-bit
// one, root cluster 2 and the 8-byte type text at textOffset (54 for FAT12 and FAT16, 82 for
// FAT32). No jump bytes or media byte are written.
std::vector<uint8_t> BootSector(const char* text, size_t textOffset, uint8_t spc, uint8_t fats, uint16_t rootEntries,
                                uint16_t spf16, uint32_t spf32) {
    std::vector<uint8_t> s(512, 0);
    Put16(s, 11, 512);
    s[13] = spc;
    Put16(s, 14, 1);
    s[16] = fats;
    Put16(s, 17, rootEntries);
    // For FAT16 this 16-bit total wins while it is nonzero, so the tests clear it to reach 100000.
    // FAT32 reads 100000 even with 2880 left here.
    Put16(s, 19, 2880);
    Put16(s, 22, spf16);
    Put32(s, 32, 100000);
    Put32(s, 36, spf32);
    Put32(s, 44, 2);
    std::memcpy(&s[textOffset], text, 8);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

struct KindCase {
    const char* what;
    std::vector<uint8_t> sector;
    FileSystemKind kind;
};

// Takes a copy and clears only byte 511, leaving 0x55 at 510.
std::vector<uint8_t> Without55AA(std::vector<uint8_t> s) {
    s[511] = 0;
    return s;
}

// Lower-case type text passes. One FAT copy makes the sector unknown, as do 0, 3 or 255 sectors
// per cluster, a zero FAT length, a missing 55 AA or unknown text. 100 and 520 root entries are
// refused for FAT16. A 201-sector FAT is refused for FAT12, while FAT16 takes 200.
TEST(FATBootSector, KindDecision) {
    const KindCase cases[] = {
        {"floppy FAT12", BootSector("FAT12   ", 54, 1, 2, 224, 9, 0), FileSystemKind::FAT12},
        {"FAT12 type text in lower case", BootSector("fat12   ", 54, 1, 2, 224, 9, 0),
         FileSystemKind::FAT12},
        {"FAT16", BootSector("FAT16   ", 54, 4, 2, 512, 32, 0), FileSystemKind::FAT16},
        {"FAT16 text, 512 root entries, 200-sector FAT",
         BootSector("FAT16   ", 54, 1, 2, 512, 200, 0), FileSystemKind::FAT16},
        {"FAT32", BootSector("FAT32   ", 82, 8, 2, 0, 0, 1000), FileSystemKind::FAT32},
        {"one FAT copy", BootSector("FAT16   ", 54, 4, 1, 512, 32, 0), FileSystemKind::Unknown},
        {"zero sectors per cluster", BootSector("FAT16   ", 54, 0, 2, 512, 32, 0),
         FileSystemKind::Unknown},
        {"three sectors per cluster", BootSector("FAT16   ", 54, 3, 2, 512, 32, 0),
         FileSystemKind::Unknown},
        {"sectors per cluster 255", BootSector("FAT32   ", 82, 255, 2, 0, 0, 1000),
         FileSystemKind::Unknown},
        {"FAT16 with 100 root entries", BootSector("FAT16   ", 54, 4, 2, 100, 32, 0),
         FileSystemKind::Unknown},
        {"FAT16 root entries not a multiple of 16", BootSector("FAT16   ", 54, 4, 2, 520, 32, 0),
         FileSystemKind::Unknown},
        {"FAT12 with a 201-sector FAT", BootSector("FAT12   ", 54, 1, 2, 224, 201, 0),
         FileSystemKind::Unknown},
        {"FAT16 with zero-length FAT", BootSector("FAT16   ", 54, 4, 2, 512, 0, 0),
         FileSystemKind::Unknown},
        {"FAT32 with zero-length FAT", BootSector("FAT32   ", 82, 8, 2, 0, 0, 0),
         FileSystemKind::Unknown},
        {"no 55 AA", Without55AA(BootSector("FAT16   ", 54, 4, 2, 512, 32, 0)),
         FileSystemKind::Unknown},
        {"NTFS-like text", BootSector("NTFS    ", 54, 8, 2, 512, 32, 0), FileSystemKind::Unknown},
        {"all zeros", std::vector<uint8_t>(512, 0), FileSystemKind::Unknown},
    };
    // GetKind and IsKnown must agree in every case.
    for (const KindCase& c : cases) {
        fat::CFATBootSector boot(c.sector);
        EXPECT_EQ(boot.GetKind(), c.kind) << c.what;
        EXPECT_EQ(boot.IsKnown(), c.kind != FileSystemKind::Unknown) << c.what;
    }
    // A sector shorter than 512 bytes is never a boot sector.
    std::vector<uint8_t> good = BootSector("FAT16   ", 54, 4, 2, 512, 32, 0);
    // Views the same good bytes as only 300 long.
    fat::CFATBootSector shortView(std::span<const uint8_t>(good.data(), 300));
    EXPECT_FALSE(shortView.IsKnown());
}

TEST(FATBootSector, GeometryByKind) {
    std::vector<uint8_t> s16 = BootSector("FAT16   ", 54, 4, 2, 512, 32, 0);
    Put16(s16, 19, 0); // 16-bit total zero: the 32-bit one counts
    fat::CFATBootSector b16(s16);
    EXPECT_EQ(b16.GetTotalSectors(), 100000u);
    EXPECT_EQ(b16.GetSectorsPerFAT(), 32u);
    // FAT16 reports root cluster 0 although byte 44 holds 2.
    EXPECT_EQ(b16.GetRootCluster(), 0u);
    // The root starts after 1 reserved sector and 2 * 32 FAT sectors: 100 + 65 = 165. Its 512
    // entries add 32 sectors before the data.
    EXPECT_EQ(b16.RootDirStart(100), 100u + 1 + 64);
    EXPECT_EQ(b16.DataAreaStart(100), 100u + 1 + 64 + 32);

    const std::vector<uint8_t> s32 = BootSector("FAT32   ", 82, 8, 2, 0, 0, 1000);
    fat::CFATBootSector b32(s32);
    EXPECT_EQ(b32.GetTotalSectors(), 100000u);
    EXPECT_EQ(b32.GetSectorsPerFAT(), 1000u);
    EXPECT_EQ(b32.GetRootCluster(), 2u);
    // FAT32 has no fixed root region: its data starts after 1 reserved and 2 * 1000 FAT sectors.
    EXPECT_EQ(b32.DataAreaStart(0), 1u + 2000);

    std::vector<uint8_t> bad = BootSector("FAT16   ", 54, 4, 1, 512, 32, 0);
    fat::CFATBootSector unknown(bad);
    // A boot sector with one FAT is unknown, so its geometry getters answer 0. The root entry
    // count is still read from the sector.
    EXPECT_EQ(unknown.GetSectorsPerCluster(), 0u);
    EXPECT_EQ(unknown.GetSectorsPerFAT(), 0u);
    EXPECT_EQ(unknown.GetTotalSectors(), 0u);
    EXPECT_EQ(unknown.GetFATCount(), 0u);
    EXPECT_EQ(unknown.GetRootEntryCount(), 512u);
}

// FAT12 accepts media 0xF0 or 0xF8 followed by FF FF. FAT16 needs F8 FF FF FF, and FAT32 needs
// eight bytes whose second entry is 0x0FFFFFFF, so F7 in its first byte fails. Two bytes fail
// every width, and media 0xEF fails all three.
TEST(FATSignature, FirstBytesOfEachWidth) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool fat12, fat16, fat32;
    } cases[] = {
        {{0xF0, 0xFF, 0xFF, 0x00, 0, 0, 0, 0}, true, false, false},
        {{0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, true, true, false},
        {{0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, true, false, false}, // media 0xF0 is not FAT16
        {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, true, false, true},
        {{0xF8, 0xFF, 0xFF, 0x0F, 0xF7, 0xFF, 0xFF, 0x0F}, true, false, false},
        {{0xEF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, false, false, false},
        {{0xF8, 0xFF}, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fat::HasFAT12Signature(c.bytes), c.fat12);
        EXPECT_EQ(fat::HasFAT16Signature(c.bytes), c.fat16);
        EXPECT_EQ(fat::HasFAT32Signature(c.bytes), c.fat32);
    }
}

TEST(FATVolumeAcceptance, NeedsRoomForTheFATsAndOneSignedCopy) {
    // The checks below show this image's second FAT copy at sector 1 + 16 and a total of 1 + 32 +
    // 32 + 100 sectors.
    FatImage img(FileSystemKind::FAT16, 16, 100);
    {
        CMemoryDev dev = img.Device();
        fat::CFATBootSector boot(std::span<const uint8_t>(img.Bytes().data(), 512));
        EXPECT_TRUE(fat::AcceptFATVolume(dev, 0, boot));
    }
    // First copy unsigned: the second one still carries the volume.
    FatImage second = img;
    // Zeroing the media byte of copy 0 removes its signature.
    second.Bytes()[second.FatOffset(0)] = 0;
    {
        CMemoryDev dev = second.Device();
        fat::CFATBootSector boot(std::span<const uint8_t>(second.Bytes().data(), 512));
        EXPECT_TRUE(fat::AcceptFATVolume(dev, 0, boot));
        // With neither copy usable the volume is refused.
        dev.FailSector(1 + 16); // the second copy cannot be read either
        EXPECT_FALSE(fat::AcceptFATVolume(dev, 0, boot));
    }
    // Total sectors below the two FATs.
    FatImage tiny = img;
    // 20 total sectors are fewer than the 1 + 2 * 16 that the reserved sector and the two FATs
    // need.
    Put16(tiny.Bytes(), 19, 20);
    CMemoryDev dev = tiny.Device();
    fat::CFATBootSector boot(std::span<const uint8_t>(tiny.Bytes().data(), 512));
    EXPECT_FALSE(fat::AcceptFATVolume(dev, 0, boot));
}

TEST(FATVolumeLabel, RootDirectoryLabelEntry) {
    FatImage img(FileSystemKind::FAT16, 16, 100);
    // The deleted label (first byte 0xE5) is passed over, and the next label is taken with its
    // trailing spaces dropped.
    img.RootEntries(0, ShortEntry("\xE5LD LABEL  ", 0x08, 0, 0)); // a former label
    img.RootEntries(1, ShortEntry("MY DISK    ", 0x08, 0, 0));
    CMemoryDev dev = img.Device();
    fat::CFATBootSector boot(std::span<const uint8_t>(img.Bytes().data(), 512));
    std::u16string label;
    ASSERT_TRUE(fat::ReadFATVolumeLabel(dev, 0, boot, label));
    EXPECT_EQ(label, u"MY DISK");

    uint64_t total = 0;
    std::u16string viaIdentify;
    // IdentifyFAT gives kind, total sectors and label in one call.
    EXPECT_EQ(fat::IdentifyFAT(dev, 0, &total, &viaIdentify), FileSystemKind::FAT16);
    EXPECT_EQ(viaIdentify, u"MY DISK");
    EXPECT_EQ(total, 1u + 32 + 32 + 100);

    // An entry that fails the lenient test ends the cluster; no label behind it.
    FatImage hidden(FileSystemKind::FAT16, 16, 100);
    // The control byte 0x01 in the name fails even the lenient test.
    hidden.RootEntries(0, ShortEntry("BAD\x01NAME   ", 0x20, 5, 10));
    hidden.RootEntries(1, ShortEntry("LATE LABEL ", 0x08, 0, 0));
    CMemoryDev dev2 = hidden.Device();
    fat::CFATBootSector boot2(std::span<const uint8_t>(hidden.Bytes().data(), 512));
    EXPECT_FALSE(fat::ReadFATVolumeLabel(dev2, 0, boot2, label));
}

// FAT12 entries: packing of odd and even clusters and the widened end values.
TEST(FATTable, FAT12EntryValues) {
    FatImage img(FileSystemKind::FAT12, 2, 100);
    // 0xFF7 comes back unchanged, while 0xFF8 and 0xFFF widen to the 32-bit values shown below.
    img.SetFat(0, 2, 0xFF7);
    img.SetFat(0, 3, 0xFF8);
    img.SetFat(0, 4, 0xFFF);
    img.SetFat(0, 5, 0x123);
    img.SetFat(0, 6, 0xABC);
    CMemoryDev dev = img.Device();
    // A copy at sector 1, 2 sectors long.
    auto t = fat::CreateFATTable(&dev, FileSystemKind::FAT12, 1, 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetNextCluster(2), 0xFF7u);
    EXPECT_EQ(t->GetNextCluster(3), 0x0FFFFFF8u);
    EXPECT_EQ(t->GetNextCluster(4), 0xFFFFFFFFu);
    EXPECT_EQ(t->GetNextCluster(5), 0x123u);
    EXPECT_EQ(t->GetNextCluster(6), 0xABCu);
    EXPECT_EQ(t->GetNextCluster(100000), 0u); // beyond the copy
    // Copies longer than 12 sectors are not FAT12 tables.
    EXPECT_EQ(fat::CreateFATTable(&dev, FileSystemKind::FAT12, 1, 13), nullptr);
    // Only FAT kinds make a table.
    EXPECT_EQ(fat::CreateFATTable(&dev, FileSystemKind::NTFS, 1, 2), nullptr);
}

struct TableCase {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> entries; // cluster -> value
    bool valid;
};

// 16 FAT16 sectors hold 16 * 256 = 4096 entries, so 5000 points outside the table. End values
// 0xFFF8 and 0xFFFF and the value 0xFFF7 all pass.
TEST(FATTable, FAT16ValidityRejectsLoopsCrossLinksAndStrayValues) {
    const TableCase cases[] = {
        {"sound chains", {{2, 3}, {3, 4}, {4, 0xFFFF}, {10, 0xFFF8}, {11, 0xFFF7}}, true},
        {"chain that loops", {{2, 3}, {3, 4}, {4, 2}}, false},
        {"cluster pointing to itself", {{5, 5}}, false},
        {"two chains into one cluster", {{2, 4}, {3, 4}, {4, 0xFFFF}}, false},
        {"value beyond the table", {{2, 5000}}, false},
        {"reserved value 1", {{2, 1}}, false},
    };
    for (const TableCase& c : cases) {
        FatImage img(FileSystemKind::FAT16, 16, 100);
        for (auto [cl, v] : c.entries) {
            img.SetFat(0, cl, v);
        }
        CMemoryDev dev = img.Device();
        auto t = fat::CreateFATTable(&dev, FileSystemKind::FAT16, 1, 16);
        EXPECT_EQ(t != nullptr, c.valid) << c.what;
    }
    // Media byte 0xF0 fails the FAT16 signature test.
    FatImage f0(FileSystemKind::FAT16, 16, 100);
    f0.Bytes()[f0.FatOffset(0)] = 0xF0;
    CMemoryDev dev = f0.Device();
    EXPECT_EQ(fat::CreateFATTable(&dev, FileSystemKind::FAT16, 1, 16), nullptr);
    // An unreadable copy is discarded.
    FatImage ok(FileSystemKind::FAT16, 16, 100);
    CMemoryDev failing = ok.Device();
    // Sector 3 lies inside the copy at sectors 1 to 16.
    failing.FailSector(3);
    EXPECT_EQ(fat::CreateFATTable(&failing, FileSystemKind::FAT16, 1, 16), nullptr);
    // Lengths outside 12..256 sectors allocate nothing.
    EXPECT_EQ(fat::CreateFATTable(&failing, FileSystemKind::FAT16, 1, 11), nullptr);
    EXPECT_EQ(fat::CreateFATTable(&failing, FileSystemKind::FAT16, 1, 0xFFFFFFFF), nullptr);
    // FAT32 copies of 255 or 128001 sectors are refused as well.
    EXPECT_EQ(fat::CreateFATTable(&failing, FileSystemKind::FAT32, 1, 255), nullptr);
    EXPECT_EQ(fat::CreateFATTable(&failing, FileSystemKind::FAT32, 1, 128001), nullptr);
}

// A pair tries the allowed copies in order and answers from the first one that passes.
TEST(FATTable, PairTakesTheFirstUsableAllowedCopy) {
    FatImage img(FileSystemKind::FAT16, 16, 100);
    img.SetFat(0, 2, 3); // first copy: 2 -> 3 -> 2 loops
    img.SetFat(0, 3, 2);
    img.SetFat(1, 2, 7); // second copy sound
    img.SetFat(1, 7, 0xFFFF);
    FatImage good(FileSystemKind::FAT16, 16, 100);
    good.SetFat(0, 2, 9);
    good.SetFat(0, 9, 0xFFFF);
    good.SetFat(1, 2, 7);
    good.SetFat(1, 7, 0xFFFF);
    struct Case {
        FatImage* image;
        bool useFirst, useSecond;
        uint32_t next2;
    } cases[] = {
        {&img, true, true, 7},   // first invalid: second answers
        {&img, true, false, 0},  // second not allowed: no table
        {&img, false, true, 7},
        {&good, true, true, 9},  // copies never merged: first answers
        {&good, false, true, 7},
        {&good, false, false, 0},
    };
    for (const Case& c : cases) {
        CMemoryDev dev = c.image->Device();
        // Copy 0 starts at sector 1, 16 sectors long, and copy 1 follows it.
        auto pair = fat::CreateFATPair(&dev, 1, FileSystemKind::FAT16, 16, c.useFirst, c.useSecond);
        // The pair exists even when no copy is allowed or usable, and it then answers 0.
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ(pair->GetNextCluster(2), c.next2) << c.useFirst << c.useSecond;
    }
}

TEST(FATDirEntry, NamesAndKinds) {
    const auto deleted = ShortEntry("\xE5ILE    TXT", 0x20, 5, 100);
    // A deleted entry shows its first character as '#'.
    fat::CFATDirEntry e(deleted);
    EXPECT_TRUE(e.IsDeleted());
    EXPECT_EQ(e.GetShortName(false), u"#ILE.TXT");
    const auto label = ShortEntry("MY DISK    ", 0x08, 0, 0);
    // With true, a label keeps its inner space and joins name and extension without a dot.
    EXPECT_EQ(fat::CFATDirEntry(label).GetShortName(true), u"MY DISK");
    const auto joined = ShortEntry("DATA    BIN", 0x08, 0, 0);
    EXPECT_EQ(fat::CFATDirEntry(joined).GetShortName(true), u"DATABIN");
    const auto noext = ShortEntry("README     ", 0x20, 5, 1);
    EXPECT_EQ(fat::CFATDirEntry(noext).GetShortName(false), u"README");
    EXPECT_TRUE(fat::CFATDirEntry(ShortEntry(".", 0x10, 5, 0)).IsDot());
    EXPECT_TRUE(fat::CFATDirEntry(ShortEntry("..", 0x10, 0, 0)).IsDotDot());
    // The dot test needs the folder attribute.
    EXPECT_FALSE(fat::CFATDirEntry(ShortEntry(".", 0x20, 5, 0)).IsDot());
    const auto high = ShortEntry("BIG     DAT", 0x20, 0x00123456, 7);
    // Cluster 0x00123456 joins the high word 0x0012 with the low word 0x3456.
    EXPECT_EQ(fat::CFATDirEntry(high).GetFirstCluster(), 0x00123456u);
}

TEST(FATDirEntry, ShortNamesFollowTheLowerCaseFlags) {
    // Byte 12: 0x08 shows the name part in lower case, 0x10 the extension; only A-Z change.
    struct Case {
        const char* name11;
        uint8_t attr;
        uint8_t caseFlags;
        std::u16string shown;
    };
    const Case cases[] = {
        {"NOTES   TXT", 0x20, 0x00, u"NOTES.TXT"},
        {"NOTES   TXT", 0x20, 0x08, u"notes.TXT"},
        {"NOTES   TXT", 0x20, 0x10, u"NOTES.txt"},
        {"NOTES   TXT", 0x20, 0x18, u"notes.txt"},
        {"\xE5OTES   TXT", 0x20, 0x18, u"#otes.txt"},
        {"LEVEL01    ", 0x10, 0x08, u"level01"},
        {"A_1-\xC9   TXT", 0x20, 0x18, u"a_1-\u00C9.txt"}, // only A-Z change
        {"README     ", 0x20, 0x10, u"README"},           // no extension to lower
        {"DATA    BIN", 0x20, 0xE7, u"DATA.BIN"},          // other bits mean nothing here
    };
    for (const Case& c : cases) {
        auto bytes = ShortEntry(c.name11, c.attr, 5, 100);
        // Byte 12 is overwritten after ShortEntry builds the entry.
        bytes[12] = c.caseFlags;
        EXPECT_EQ(fat::CFATDirEntry(bytes).GetShortName(false), c.shown) << c.name11 << " flags " << int(c.caseFlags);
    }
    // A volume label keeps its text whatever byte 12 holds.
    auto label = ShortEntry("MY DISK    ", 0x08, 0, 0);
    label[12] = 0x18;
    EXPECT_EQ(fat::CFATDirEntry(label).GetShortName(true), u"MY DISK");
    // The found-file record of an entry without a long name shows the same text.
    auto entry = ShortEntry("\xE5OTES   TXT", 0x20, 5, 100);
    entry[12] = 0x18;
    auto props = fat::CreateFATFileProperties(entry);
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(std::u16string(props->GetName()), u"#otes.txt");
}

// Strict needs size and cluster to fit together. A file with a size but no cluster, a file with a
// cluster but no size, and a folder with a size or high cluster word fail it, while lenient
// accepts them. Both refuse attribute 0x40, bad name bytes and an all-zero entry. Both pass
// deleted entries and long-name pieces.
TEST(FATDirEntry, StrictAndLenientTests) {
    struct Case {
        const char* what;
        std::vector<uint8_t> entry;
        bool strict, lenient;
    } cases[] = {
        {"file of 5 bytes without a cluster", ShortEntry("FILE    TXT", 0x20, 0, 5), false, true},
        {"empty file with a cluster", ShortEntry("FILE    TXT", 0x20, 9, 0), false, true},
        {"ordinary file", ShortEntry("FILE    TXT", 0x20, 9, 5), true, true},
        {"folder with size and high cluster word", ShortEntry("DIR        ", 0x10, 0x10005, 512), false, true},
        {"attribute 0x40", ShortEntry("FILE    TXT", 0x60, 9, 5), false, false},
        {"leading space", ShortEntry(" ILE    TXT", 0x20, 9, 5), false, false},
        {"star in name", ShortEntry("FI*E    TXT", 0x20, 9, 5), false, false},
        {"control byte in extension", ShortEntry("FILE    T\x01T", 0x20, 9, 5), false, false},
        {"deleted", ShortEntry("\xE5ILE    TXT", 0x20, 9, 5), true, true},
        {"end-of-directory entry", std::vector<uint8_t>(32, 0), false, false},
        {"long-name piece", LongNameEntries(u"x", false), true, true},
    };
    for (const Case& c : cases) {
        fat::CFATDirEntry e(c.entry);
        EXPECT_EQ(e.IsValid(true), c.strict) << c.what;
        EXPECT_EQ(e.IsValid(false), c.lenient) << c.what;
    }
}

// Dates pack (year - 1980) << 9, month << 5 and day. Times pack hour << 11, minute << 5 and
// seconds / 2, so 30 in the last field means 60 seconds. Creation time and date sit at 14 and 16,
// the access date at 18, and modification time and date at 22 and 24.
TEST(FATDirEntry, CheckDatesAndCheckTimesSettings) {
    struct Case {
        const char* what;
        size_t offset;
        uint16_t value;
        bool badDate; // the field is a date (else a time)
    } cases[] = {
        {"creation date month 13", 16, static_cast<uint16_t>((39 << 9) | (13 << 5) | 1), true},
        {"modification date day 0", 24, static_cast<uint16_t>((39 << 9) | (5 << 5) | 0), true},
        {"access date month 0", 18, static_cast<uint16_t>((39 << 9) | (0 << 5) | 3), true},
        {"creation time hour 24", 14, static_cast<uint16_t>(24 << 11), false},
        {"modification time minute 60", 22, static_cast<uint16_t>((10 << 11) | (60 << 5)), false},
        {"modification time 60 seconds", 22, static_cast<uint16_t>((10 << 11) | 30), false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> e = ShortEntry("FILE    TXT", 0x20, 9, 5);
        Put16(e, c.offset, c.value);
        for (int dates = 0; dates < 2; ++dates) {
            for (int times = 0; times < 2; ++times) {
                ScanOptions options;
                options.CheckDates = dates;
                options.CheckTimes = times;
                // A bad field fails the entry only when the option for its kind is on.
                const bool checked = c.badDate ? dates != 0 : times != 0;
                EXPECT_EQ(fat::CFATDirEntry(e).IsValid(false, fat::DirEntryChecks::Of(options)), !checked)
                    << c.what << " CheckDates=" << dates << " CheckTimes=" << times;
            }
        }
    }
    // Zero dates and times always pass.
    EXPECT_TRUE(fat::CFATDirEntry(ShortEntry("FILE    TXT", 0x20, 9, 5, 0, 0)).IsValid(true, fat::DirEntryChecks::Of(ScanOptions{})));
}

TEST(FATFileProperties, LongNamesAndFallbackToShortName) {
    const auto entries = Cat(LongNameEntries(u"A rather long file name.txt", true),
                             ShortEntry("\xE5RATHE~1TXT", 0x20, 40, 1234));
    auto p = fat::CreateFATFileProperties(entries);
    ASSERT_NE(p, nullptr);
    // The long name wins over the short one, and the 0xE5 short entry makes the state deleted.
    EXPECT_EQ(std::u16string(p->GetName()), u"A rather long file name.txt");
    EXPECT_EQ(p->GetFileSize(), 1234u);
    EXPECT_EQ(p->GetFileState(), FileStateDeleted);
    EXPECT_EQ(p->GetFirstCluster(), 40u);
    EXPECT_EQ(p->SetMarker(5), 1);
    EXPECT_EQ(p->GetValidProperties(), 0xFFu);
    EXPECT_NE(p->GetModificationTime(), 0u);

    // A long name with a forbidden character gives way to the short name.
    const auto bad = Cat(LongNameEntries(u"what?.txt", false), ShortEntry("WHAT    TXT", 0x20, 40, 3));
    // '?' is not allowed in a long name, so the short name is shown, with its dot.
    EXPECT_EQ(std::u16string(fat::CreateFATFileProperties(bad)->GetName()), u"WHAT.TXT");
    // Only long-name pieces: no record.
    EXPECT_EQ(fat::CreateFATFileProperties(LongNameEntries(u"orphan piece", true)), nullptr);
}

TEST(FATFileProperties, CreationTimeKeepsItsTenMillisecondUnits) {
    // 2019-01-01 12:00:00 in the DOS words; byte 13 adds 10 ms units up to 1.99 s.
    const uint64_t base = fat::DosToFileTimeOr0(0x4E21, 0x6000);
    ASSERT_NE(base, 0u);
    struct Case {
        uint8_t fine;
        uint64_t ticksAdded; // 100 ns units
    } cases[] = {{0, 0},          {1, 100000},      {99, 9900000},  {100, 10000000}, // the odd second
                 {157, 15700000}, {199, 19900000}, {200, 0},        {255, 0}};      // not valid: ignored
    for (const Case& c : cases) {
        auto entry = ShortEntry("CREATED TXT", 0x20, 7, 10);
        // Byte 13 holds the creation time's 10 ms units: 157 adds 1.57 s, 15700000 ticks of 100
        // ns. Values from 200 on are ignored.
        entry[13] = c.fine;
        auto p = fat::CreateFATFileProperties(entry);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetCreationTime(), base + c.ticksAdded) << "fine " << int(c.fine);
        // The modification time has no such byte.
        EXPECT_EQ(p->GetModificationTime(), base) << "fine " << int(c.fine);
    }
    // A creation date that does not convert gives no time, whatever byte 13 holds.
    EXPECT_EQ(fat::FATCreationTimeToFileTimeOr0(0, 0x6000, 150), 0u);
}

// Bytes per sector of 1024, 2048 or 4096 multiply every sector count by bytes per sector / 512. 0,
// 256, 3072 and 8192 make the boot sector unknown.
TEST(FATBootSector, LargeSectorsGiveTheGeometryIn512ByteSectors) {
    struct Case {
        uint16_t bytesPerSector;
        uint32_t ratio; // 512-byte sectors per file-system sector; 0: refused
    } cases[] = {{512, 1}, {1024, 2}, {2048, 4}, {4096, 8}, {0, 0}, {256, 0}, {3072, 0}, {8192, 0}};
    for (const auto& c : cases) {
        // FAT16: 4 sectors per cluster, 1 reserved, 512 root entries, 32 sectors per FAT, 100000 sectors.
        std::vector<uint8_t> s16 = BootSector("FAT16   ", 54, 4, 2, 512, 32, 0);
        Put16(s16, 11, c.bytesPerSector);
        Put16(s16, 19, 0);
        const fat::CFATBootSector b16(s16);
        ASSERT_EQ(b16.IsKnown(), c.ratio != 0) << c.bytesPerSector;
        EXPECT_EQ(b16.GetBytesPerSector(), c.ratio * 512) << c.bytesPerSector;
        EXPECT_EQ(b16.GetSectorsPerCluster(), 4 * c.ratio) << c.bytesPerSector;
        EXPECT_EQ(b16.GetReservedSectors(), c.ratio) << c.bytesPerSector;
        EXPECT_EQ(b16.GetSectorsPerFAT(), 32 * c.ratio) << c.bytesPerSector;
        EXPECT_EQ(b16.GetTotalSectors(), uint64_t{100000} * c.ratio) << c.bytesPerSector;
        // 512 entries of 32 bytes fill 16 KiB, whole file-system sectors.
        EXPECT_EQ(b16.RootDirSectors(), c.ratio != 0 ? 32u : 0u) << c.bytesPerSector;
        // With 4096-byte sectors, (1 + 64) * 8 + 32 = 552. The root stays 32 512-byte sectors
        // whatever the sector size.
        EXPECT_EQ(b16.DataAreaStart(0), (1 + 64) * uint64_t{c.ratio} + (c.ratio != 0 ? 32 : 0)) << c.bytesPerSector;

        std::vector<uint8_t> s32 = BootSector("FAT32   ", 82, 1, 2, 0, 0, 1000);
        Put16(s32, 11, c.bytesPerSector);
        const fat::CFATBootSector b32(s32);
        ASSERT_EQ(b32.IsKnown(), c.ratio != 0) << c.bytesPerSector;
        // The backup at file-system sector 6 lies 48 512-byte sectors in when sectors are 4096
        // bytes.
        EXPECT_EQ(b32.BackupBootOffset(), 6u * c.ratio) << c.bytesPerSector;
        EXPECT_EQ(b32.GetTotalSectors(), uint64_t{100000} * c.ratio) << c.bytesPerSector;
    }
    // A root directory that does not fill its last sector still takes all of it.
    std::vector<uint8_t> odd = BootSector("FAT12   ", 54, 1, 2, 240, 9, 0);
    Put16(odd, 11, 4096);
    EXPECT_EQ(fat::CFATBootSector(odd).RootDirSectors(), 16u); // 7680 bytes: two 4096-byte sectors
}

TEST(ExFATTime, KeepsTheTenMillisecondsAndAppliesAValidUtcOffset) {
    // 2026-07-14 01:15:04 as DOS date and time (seconds in 2-second units).
    const uint16_t date = static_cast<uint16_t>(((2026 - 1980) << 9) | (7 << 5) | 14);
    const uint16_t time = static_cast<uint16_t>((1 << 11) | (15 << 5) | (4 / 2));
    // Date in the high word, time in the low word.
    const uint32_t stamp = (uint32_t{date} << 16) | time;
    const uint64_t local = fat::DosToFileTimeOr0(date, time);
    ASSERT_NE(local, 0u);
    constexpr uint64_t kSecond = 10000000;
    struct Case {
        const char* what;
        uint8_t increment;
        // Bit 7 of the offset byte marks it valid, and the low seven bits are a signed count of
        // 15-minute steps. 12 is +03:00, 0x80 - 20 reads as -20 (-05:00) and 23 is +05:45. The
        // result is the stored time minus the offset, plus the increment in 10 ms units.
        uint8_t offset;
        int64_t expected; // ticks from the stored calendar value
    } cases[] = {
        {"no offset", 0, 0x00, 0},
        {"1.58 s on, +03:00 valid", 158, 0x80 | 12, int64_t{158} * 100000 - 3 * 3600 * int64_t{kSecond}},
        {"offset not valid", 158, 12, int64_t{158} * 100000},
        {"-05:00 valid", 0, 0x80 | (0x80 - 20), 5 * 3600 * int64_t{kSecond}},
        {"+05:45 valid", 0, 0x80 | 23, -(5 * 3600 + 45 * 60) * int64_t{kSecond}},
        {"increment out of range ignored", 200, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int64_t>(fat::ExFATTimeToFileTimeOr0(stamp, c.increment, c.offset)),
                  static_cast<int64_t>(local) + c.expected)
            << c.what;
    }
    // 01:15:05.58 +03:00 lists as 22:15:05.58 UTC the day before.
    const uint16_t dayBefore = static_cast<uint16_t>(((2026 - 1980) << 9) | (7 << 5) | 13);
    const uint16_t utcTime = static_cast<uint16_t>((22 << 11) | (15 << 5) | (4 / 2));
    EXPECT_EQ(fat::ExFATTimeToFileTimeOr0(stamp, 158, 0x80 | 12),
              fat::DosToFileTimeOr0(dayBefore, utcTime) + 158 * 100000);
    // A zero stamp gives 0 even with a valid offset.
    EXPECT_EQ(fat::ExFATTimeToFileTimeOr0(0, 10, 0x80), 0u);
}

// File times count 100 ns ticks from 1601, so 1980-01-01 00:00:00 is 119600064000000000.
TEST(DosTime, ConvertsCalendarValuesAndRejectsImpossibleOnes) {
    uint64_t ft = 0;
    // 2019-01-01 12:00:00
    ASSERT_TRUE(fat::DosDateTimeToFileTime(0x4E21, 0x6000, &ft));
    EXPECT_EQ(ft, 131907744000000000ull + 12ull * 3600 * 10000000);
    // 1980-01-01 00:00:00
    ASSERT_TRUE(fat::DosDateTimeToFileTime(0x0021, 0, &ft));
    EXPECT_EQ(ft, 119600064000000000ull);
    // 2020-02-29 exists, 2019-02-29 and February 30 do not.
    EXPECT_TRUE(fat::DosDateTimeToFileTime(static_cast<uint16_t>((40 << 9) | (2 << 5) | 29), 0, &ft));
    EXPECT_FALSE(fat::DosDateTimeToFileTime(static_cast<uint16_t>((39 << 9) | (2 << 5) | 29), 0, &ft));
    EXPECT_FALSE(fat::DosDateTimeToFileTime(static_cast<uint16_t>((40 << 9) | (2 << 5) | 30), 0, &ft));
    // A zero date converts to nothing, and so does hour 24.
    EXPECT_EQ(fat::DosToFileTimeOr0(0, 0), 0u);
    EXPECT_EQ(fat::DosToFileTimeOr0(0x4E21, static_cast<uint16_t>(24 << 11)), 0u);
}

} // namespace
