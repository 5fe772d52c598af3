/*
 * Exercises CDiskDev over a FakeRawDevice and over files given through the platform disk-source
 * override. It covers how the sector count is chosen from geometry, byte length and the capacity
 * answers of two targets, and how reads are bounded by that count. It also covers which disk
 * numbers are kept and how descriptor text and bus type become a DiskDescription. Reads depend on
 * sizing, so each read test calls GetSectorCount first, and tests that set the override clear it
 * at their end.
 */
#include "FakeRawDevice.h"
#include "platform/DiskSources.h"
#include "storage/CDiskDev.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

// 255 times 63 is 16065, so a geometry of 100 cylinders spans 1,606,500 sectors, the chs value the
// size cases are built on.
constexpr uint64_t kCyl = 255 * 63; // sectors per cylinder

std::unique_ptr<CDiskDev> MakeDisk(std::unique_ptr<FakeRawDevice> raw, int number = 0) {
    return std::make_unique<CDiskDev>(number, std::move(raw));
}

// One sizing scenario. An absent length means the fake's length query fails, and an absent last
// LBA means that target's capacity request fails. asksCapacity says whether any capacity request
// is expected.
struct SizeCase {
    const char* name;
    bool geometry;
    uint64_t cylinders;
    std::optional<uint64_t> lengthSectors;
    std::optional<uint32_t> lba0; // last block address answered by target 0
    std::optional<uint32_t> lba1;
    uint64_t expected;
    bool asksCapacity;
};

// A length at least the geometry size is taken as it is. A shorter or missing length leads to
// capacity requests, whose answer (last LBA plus one) is used only if it lies above the geometry
// size and below one more cylinder, with target 0 tried first. For example, chs+99 gives chs+100,
// while chs+16064 gives chs+16065, which is outside the window and falls back to chs.
TEST(CDiskDevSize, FollowsGeometryLengthAndReadCapacityRules) {
    const uint64_t chs = 100 * kCyl;
    const SizeCase cases[] = {
        {"length at least geometry wins", true, 100, chs + 5000, {}, {}, chs + 5000, false},
        {"length equal to geometry", true, 100, chs, {}, {}, chs, false},
        {"no geometry: size 0", false, 100, chs + 5000, {}, {}, 0, false},
        {"short length, equal capacities in window", true, 100, chs - 10, uint32_t(chs + 99), uint32_t(chs + 99),
         chs + 100, true},
        {"short length, capacity one cylinder above: ignored", true, 100, chs - 10, uint32_t(chs + kCyl - 1),
         uint32_t(chs + kCyl - 1), chs, true},
        {"capacity equal to geometry: ignored", true, 100, chs - 10, uint32_t(chs - 1), uint32_t(chs - 1), chs, true},
        {"length fails, only target 1 answers", true, 100, {}, {}, uint32_t(chs + 7), chs + 8, true},
        {"first in window preferred over second", true, 100, chs - 1, uint32_t(chs + 3), uint32_t(chs + 9), chs + 4,
         true},
        {"first outside, second inside", true, 100, chs - 1, uint32_t(chs * 3), uint32_t(chs + 9), chs + 10, true},
        {"both requests fail: geometry size", true, 100, chs - 1, {}, {}, chs, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = std::make_unique<FakeRawDevice>();
        if (c.geometry) {
            raw->geometry = Chs(c.cylinders);
        }
        if (c.lengthSectors) {
            raw->length = *c.lengthSectors * 512;
        }
        raw->lastLba[0] = c.lba0;
        raw->lastLba[1] = c.lba1;
        FakeRawDevice* fake = raw.get();
        auto disk = MakeDisk(std::move(raw));
        EXPECT_EQ(disk->GetSectorCount(), c.expected);
        EXPECT_EQ(fake->capacityRequests > 0, c.asksCapacity);
    }
}

// Fixture disk of 100 sectors in which every byte holds the index of its sector, so one buffer
// byte shows which sector it came from.
class CDiskDevRead : public ::testing::Test {
protected:
    void SetUp() override {
        auto raw = std::make_unique<FakeRawDevice>();
        raw->geometry = Chs(0);
        raw->length = 100 * 512;
        raw->data.resize(100 * 512);
        for (size_t i = 0; i < raw->data.size(); ++i) {
            raw->data[i] = static_cast<uint8_t>(i / 512);
        }
        fake = raw.get();
        disk = MakeDisk(std::move(raw));
    }
    FakeRawDevice* fake = nullptr;
    std::unique_ptr<CDiskDev> disk;
};

// Reads fail before GetSectorCount has sized the disk, even at sector 0.
TEST_F(CDiskDevRead, EveryReadFailsUntilSized) {
    std::vector<uint8_t> buf(512);
    EXPECT_FALSE(disk->ReadSectors(buf.data(), 0, 1));
    ASSERT_EQ(disk->GetSectorCount(), 100u);
    EXPECT_TRUE(disk->ReadSectors(buf.data(), 0, 1));
}

TEST_F(CDiskDevRead, ReadRunningPastTheEndIsShortenedAndLeavesTheTail) {
    ASSERT_EQ(disk->GetSectorCount(), 100u);
    std::vector<uint8_t> buf(10 * 512, 0xEE);
    // Ten sectors from 97 are cut to the three that exist (97 to 99). The call still succeeds, and
    // the seven remaining buffer sectors keep their 0xEE fill.
    ASSERT_TRUE(disk->ReadSectors(buf.data(), 97, 10));
    EXPECT_EQ(buf[0], 97);
    EXPECT_EQ(buf[2 * 512 + 511], 99);
    EXPECT_EQ(buf[3 * 512], 0xEE); // untouched
    EXPECT_EQ(buf.back(), 0xEE);
}

TEST_F(CDiskDevRead, ReadAtOrBeyondTheEndFails) {
    ASSERT_EQ(disk->GetSectorCount(), 100u);
    std::vector<uint8_t> buf(512);
    EXPECT_FALSE(disk->ReadSectors(buf.data(), 100, 1));
    EXPECT_FALSE(disk->ReadSectors(buf.data(), UINT64_MAX, 1));
    // A count of UINT64_MAX from sector 99 does not wrap the end check; it is shortened to the
    // single last sector.
    EXPECT_TRUE(disk->ReadSectors(buf.data(), 99, UINT64_MAX)); // count cut to the last sector
}

TEST_F(CDiskDevRead, ShortOrFailedDeviceReadsFail) {
    ASSERT_EQ(disk->GetSectorCount(), 100u);
    std::vector<uint8_t> buf(4 * 512);
    // The fake delivers 3 sectors and 100 bytes of the 4 sectors requested, and a partial delivery
    // counts as a failure rather than a shortened read.
    fake->readLimit = 3 * 512 + 100;
    EXPECT_FALSE(disk->ReadSectors(buf.data(), 0, 4));
    fake->readLimit = UINT64_MAX;
    fake->readError = true;
    EXPECT_FALSE(disk->ReadSectors(buf.data(), 0, 1));
}

TEST(CDiskDevNumber, OutOfRangeNumbersStayUnopened) {
    platform::SetDiskSourceOverride({"/dev/null"});
    for (int n : {32, 33, -1, 1000}) {
        CDiskDev disk(n);
        EXPECT_FALSE(disk.IsOpen()) << n;
        EXPECT_EQ(disk.GetSectorCount(), 0u) << n;
    }
    // 32 is kept as the disk number even though it does not open, while 33 and -1 are stored as
    // -1.
    EXPECT_EQ(CDiskDev(32).GetDiskNumber(), 32);
    EXPECT_EQ(CDiskDev(33).GetDiskNumber(), -1);
    EXPECT_EQ(CDiskDev(-1).GetDiskNumber(), -1);
    platform::SetDiskSourceOverride({});
}

// Leading blanks are skipped and the text ends after the first blank of any run of two. A trailing
// single blank therefore survives, and anything after a double blank is lost.
TEST(CDiskDevDescription, TextCleaning) {
    const std::pair<const char*, const char*> cases[] = {
        {"ST1000  ", "ST1000 "},                    // two trailing blanks become one
        {"   WDC", "WDC"},                          // leading blanks skipped
        {"Samsung  SSD 860", "Samsung "},           // cut after the first blank of a run of two
        {"SanDisk Ultra", "SanDisk Ultra"},         // single blanks stay
        {"ATA     ", "ATA "},
        {"      WD-WCC4  ", "WD-WCC4 "},             // a right-aligned text keeps its content
        {"  A  B", "A "},
        {"", ""},
        {" X ", "X "},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(CDiskDev::CleanDescriptorText(in), out) << '"' << in << '"';
    }
}

TEST(CDiskDevDescription, FillsRecordAndBusNameAndDropsParenthesisedVendor) {
    struct Case {
        uint32_t bus;
        const char* busName;
    };
    const Case buses[] = {{1, "SCSI Disk Device"}, {2, "ATAPI Bus"}, {3, "ATA Bus"}, {4, "1394 Disk Device"},
                          {5, "SSA Disk Device"},  {6, "FIBER Disk Device"}, {7, "USB Device"},
                          {8, "RAID Disk Device"}, {0, ""}, {9, ""}, {11, ""}, {15, ""}, {17, ""}};
    for (const auto& c : buses) {
        auto raw = std::make_unique<FakeRawDevice>();
        raw->descriptor.busType = c.bus;
        // The vendor text (null) is set only for bus 7, so the empty vendor expected there checks
        // that this placeholder is dropped.
        raw->descriptor.vendor = c.bus == 7 ? "(null)" : "Acme    ";
        raw->descriptor.product = "  Disk  9000";
        raw->descriptor.serial = "S123";
        auto disk = MakeDisk(std::move(raw));
        // The bus type reads 0 until QueryDescription has filled it in from the descriptor.
        EXPECT_EQ(disk->GetBusType(), 0u);
        DiskDescription d;
        ASSERT_TRUE(disk->QueryDescription(d));
        EXPECT_EQ(d.busType, c.bus);
        EXPECT_EQ(disk->GetBusType(), c.bus);
        EXPECT_EQ(d.busName, c.busName);
        EXPECT_EQ(d.vendor, c.bus == 7 ? "" : "Acme ");
        EXPECT_EQ(d.product, "Disk ");
        EXPECT_EQ(d.serial, "S123");
    }
}

TEST(CDiskDevImage, ImageFileIsAFixedDiskOf255Heads63Sectors) {
    char path[] = "/tmp/rekvora-disk-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    // Three whole cylinders plus 17 sectors make 48,212 sectors. The reported geometry truncates
    // to 3 cylinders, while the sector count keeps the full size.
    const uint64_t sectors = 3 * kCyl + 17;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(sectors * 512)), 0);
    const char marker[] = "sector-5";
    ASSERT_EQ(::pwrite(fd, marker, sizeof marker, 5 * 512), static_cast<ssize_t>(sizeof marker));
    ::close(fd);
    platform::SetDiskSourceOverride({path});
    {
        CDiskDev disk(0);
        ASSERT_TRUE(disk.IsOpen());
        DiskGeometry g;
        ASSERT_TRUE(disk.GetGeometry(g));
        EXPECT_EQ(g.tracksPerCylinder, 255u);
        EXPECT_EQ(g.sectorsPerTrack, 63u);
        EXPECT_EQ(g.cylinders, 3u);
        EXPECT_EQ(g.mediaType, 12u);
        EXPECT_EQ(disk.GetSectorCount(), sectors);
        std::vector<uint8_t> buf(512);
        ASSERT_TRUE(disk.ReadSectors(buf.data(), 5, 1));
        EXPECT_STREQ(reinterpret_cast<const char*>(buf.data()), marker);
        DiskDescription d;
        ASSERT_TRUE(disk.QueryDescription(d));
        // A file source reports bus type 15, for which the bus-name test expects an empty name.
        EXPECT_EQ(d.busType, 15u);
    }
    platform::SetDiskSourceOverride({});
    ::unlink(path);
}

} // namespace
