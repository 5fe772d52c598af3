/*
 * Checks the drive-list layer: how volume records are sorted, whether a chosen destination letter
 * lies on a source volume or disk, the display texts for disks and volumes, and disk and volume
 * enumeration over image files. The enumeration fixture points the platform disk sources at sparse
 * files in a fresh temporary directory. Its TearDown resets that override, so later tests see the
 * normal sources again. Volume records hold raw pointers to the CDiskDev objects in the disk list
 * through their extents, which is why ClearDriveLists is given the volumes together with the
 * disks.
 */
#include "FakeRawDevice.h"
#include "platform/DiskSources.h"
#include "storage/CMemoryDev.h"
#include "storage/CPartitionDevice.h"
#include "storage/DriveList.h"
#include "storage/VolumeRegistry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Builds a record from a letter (0 means no letter) and a label copied byte by byte from the C
// string; extents default to none.
DriveRecord Record(char letter, const char* tag, std::vector<DriveExtent> extents = {}) {
    DriveRecord r;
    r.driveLetter = letter;
    r.label.assign(tag, tag + std::strlen(tag));
    r.extents = std::move(extents);
    return r;
}

// Joins labels, each followed by one space, so an empty list gives "" and labels a, b, c give "a b
// c ".
std::string Order(const VolumeList& list) {
    std::string out;
    for (const auto& r : list) {
        out += std::string(r.label.begin(), r.label.end()) + " ";
    }
    return out;
}

TEST(DriveListOrder, LetteredFirstInLetterOrderThenUnletteredInEnumerationOrder) {
    struct Case {
        std::vector<std::pair<char, const char*>> in;
        const char* want;
    };
    // Expected order: letters ascending, then unlettered records in their input order. The first
    // case turns boot, E, C, recovery, D into c d e boot recovery. Equal letters keep their input
    // order, so the sort must be stable.
    const Case cases[] = {
        {{{0, "boot"}, {'E', "e"}, {'C', "c"}, {0, "recovery"}, {'D', "d"}}, "c d e boot recovery "},
        {{{'E', "e1"}, {'C', "c"}, {'E', "e2"}}, "c e1 e2 "}, // stable for equal letters
        {{{0, "a"}, {0, "b"}, {0, "c"}}, "a b c "},
        {{{'Z', "z"}, {'A', "floppy"}}, "floppy z "},
        {{}, ""},
    };
    for (const auto& c : cases) {
        VolumeList list;
        for (auto [letter, tag] : c.in) {
            list.push_back(Record(letter, tag));
        }
        SortVolumeList(list);
        EXPECT_EQ(Order(list), c.want);
    }
}

// Two disks over fake raw devices, numbers 0 and 1.
struct TwoDisks {
    TwoDisks() {
        for (int n = 0; n < 2; ++n) {
            auto raw = std::make_unique<FakeRawDevice>();
            raw->geometry = Chs(10);
            // Each disk owns its fake raw device; disk numbers are 0 and 1 and both fake devices
            // have the same geometry.
            disks.push_back(std::make_unique<CDiskDev>(n, std::move(raw)));
        }
    }
    // Returns a non-owning pointer; the disks live as long as this object.
    CDiskDev* operator[](int n) { return disks[static_cast<size_t>(n)].get(); }
    DiskList disks;
};

TEST(DestinationChecks, SourceVolumeAgainstDestinationLetter) {
    TwoDisks disk;
    VolumeList volumes;
    // Extents read {start sector, sector count, disk}; C and E share start 2048 but lie on
    // different disks.
    volumes.push_back(Record('C', "c", {{2048, 1000, disk[0]}}));
    volumes.push_back(Record('D', "d", {{4000, 1000, disk[0]}}));
    volumes.push_back(Record('E', "e", {{2048, 1000, disk[1]}}));
    volumes.push_back(Record(0, "boot", {{100, 1000, disk[0]}}));        // overlaps nothing lettered
    volumes.push_back(Record(0, "inside-d", {{4500, 10, disk[0]}}));     // inside D:'s range
    volumes.push_back(Record(0, "edge-of-d", {{3000, 1000, disk[0]}}));  // ends where D: starts

    struct Case {
        size_t source;
        char dest;
        bool want;
    };
    // A lettered source matches only its own letter, in either case, so 'c' equals 'C'. An
    // unlettered source is compared by extent: the destination's sector range must overlap it on
    // the same disk. Ranges are half-open, so [4500,4510) inside [4000,5000) overlaps, while
    // [3000,4000) only touches it. An unknown letter never matches.
    const Case cases[] = {
        {0, 'C', true},  {0, 'c', true},  {0, 'D', false}, // a lettered source compares letters only
        {3, 'D', false},                                    // same disk, ranges apart: no warning
        {4, 'D', true},                                     // same disk, ranges overlap
        {5, 'D', false},                                    // [3000,4000) and [4000,5000) touch only
        {4, 'E', false},                                    // same range numbers, other disk
        {3, 'Q', false},                                    // no such letter
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDestinationOnSource(volumes[c.source], c.dest, volumes), c.want)
            << "source " << c.source << " dest " << c.dest;
    }
    // True when the lettered volume has an extent on that exact disk object: D: sits on disk 0, E:
    // on disk 1.
    EXPECT_TRUE(IsDestinationOnDisk(*disk[0], 'D', volumes));
    EXPECT_FALSE(IsDestinationOnDisk(*disk[1], 'D', volumes));
    EXPECT_TRUE(IsDestinationOnDisk(*disk[1], 'E', volumes));
    EXPECT_FALSE(IsDestinationOnDisk(*disk[0], 'X', volumes));
    // A partition device built on disk 0 is not treated as that disk, even though D: lies on disk
    // 0.
    CPartitionDevice partition(disk[0], 0, 10);
    EXPECT_FALSE(IsDestinationOnDisk(partition, 'D', volumes)); // not a physical disk
}

TEST(DriveListTexts, DiskDisplayTextAndVolumeDisplayName) {
    struct Case {
        uint32_t bus;
        const char* vendor;
        const char* product;
        const char* want;
    };
    // In these cases bus 7 appends " USB Device", bus 1 appends " SCSI Disk Device" and bus 3 adds
    // nothing. Vendor and product are joined with one space, an empty vendor is left out, and a
    // trailing space in the vendor is kept, giving two spaces after WDC. The long case is cut at
    // 49 characters (19 + 1 + 29), which drops the bus text entirely.
    const Case cases[] = {
        {3, "WDC ", "WD10EZEX", "WDC  WD10EZEX"},
        {7, "SanDisk", "Cruzer", "SanDisk Cruzer USB Device"},
        {3, "", "ST1000DM003", "ST1000DM003"},
        {1, "", "Virtual Disk", "Virtual Disk SCSI Disk Device"},
        {7, "AVeryLongVendorName", "AndAnEvenLongerProductNameThatGoesOn",
         "AVeryLongVendorName AndAnEvenLongerProductNameTha"},
    };
    for (const auto& c : cases) {
        DiskDescription d;
        d.busType = c.bus;
        d.vendor = c.vendor;
        d.product = c.product;
        d.busName = CDiskDev::BusName(c.bus);
        const std::string text = DiskDisplayText(d);
        EXPECT_EQ(text, c.want);
        EXPECT_LE(text.size(), 49u);
    }
    // A lower-case letter is shown upper-case, followed by a colon and backslash, then the
    // file-system name.
    DriveRecord r = Record('e', "Data");
    r.type = FileSystemKind::NTFS;
    EXPECT_EQ(VolumeDisplayName(r), u"Data(E:\\, NTFS)");
    // No letter shows as *, and a kind code outside the known ones shows as UNKNOWN.
    DriveRecord none = Record(0, "");
    none.type = static_cast<FileSystemKind>(42); // a code that names no kind
    EXPECT_EQ(VolumeDisplayName(none), u"(*, UNKNOWN)");
    // The partition type stands in the label's place only where nothing else names the volume.
    none.type = FileSystemKind::Unknown;
    none.partitionType = "Linux swap";
    EXPECT_EQ(VolumeDisplayName(none), u"Linux swap(*, UNKNOWN)");
    r.partitionType = "Windows basic data";
    EXPECT_EQ(VolumeDisplayName(r), u"Data(E:\\, NTFS)");
    DriveRecord unlabelled = Record(0, "");
    unlabelled.type = FileSystemKind::exFAT;
    unlabelled.partitionType = "Linux filesystem";
    // An empty label with a known file system keeps the name empty rather than falling back to the
    // partition type.
    EXPECT_EQ(VolumeDisplayName(unlabelled), u"(*, exFAT)");
}

// Sparse image files as disk sources.
class DiskEnumeration : public ::testing::Test {
protected:
    std::string MakeImage(const char* name, uint64_t bytes) {
        std::string path = dir_ + "/" + name;
        // Creates or truncates the file and sets its length with ftruncate, so it is sparse and
        // every sector reads as zero. A failed open is reported but the test carries on.
        int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
        ::close(fd);
        return path;
    }
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so tmpl then holds the created directory's path.
        char tmpl[] = "/tmp/rekvora-disks-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        platform::SetDiskSourceOverride({});
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string dir_;
};

TEST_F(DiskEnumeration, KeepsOpenableDisksUpToTwoTiB) {
    // 2 TiB is 2^41 bytes. The 3'000'000'000'000-byte image is larger and is dropped, as are the
    // missing path and the directory itself. Disk numbers follow the position in the source list,
    // so the kept images are 0 and 2; 1 MiB gives 2048 sectors of 512 bytes.
    const uint64_t tib2 = uint64_t {1} << 41;
    const std::string small = MakeImage("small.img", 1 << 20);
    const std::string exact = MakeImage("two-tib.img", tib2);
    const std::string over = MakeImage("three-tb.img", 3'000'000'000'000ull);
    platform::SetDiskSourceOverride({small, dir_ + "/missing.img", exact, over, dir_});
    DiskList disks;
    EnumerateDisks(disks);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0]->GetDiskNumber(), 0);
    EXPECT_EQ(disks[0]->GetSectorCount(), 2048u);
    EXPECT_EQ(disks[1]->GetDiskNumber(), 2);
    EXPECT_EQ(disks[1]->GetSectorCount(), tib2 / 512);

    // Blank disks give no volumes; the lists clear volumes first, then disks.
    VolumeList volumes;
    // The images are all zeros, so no partition table is found; an empty disk list also yields no
    // volumes.
    EnumerateVolumes(disks, volumes, VolumeRegistry {});
    EXPECT_TRUE(volumes.empty());
    ClearDriveLists(volumes, disks);
    EXPECT_TRUE(disks.empty());
    DiskList none;
    EnumerateVolumes(none, volumes, VolumeRegistry {});
    EXPECT_TRUE(volumes.empty());
}

TEST_F(DiskEnumeration, VolumeRecordsCarryDiskExtentAndInformation) {
    // An MBR image with one BitLocker-signed partition: identified as type 9, not unlocked by
    // the system (an image has no decrypted view), so it stays type 9 without an inner volume.
    const std::string path = MakeImage("bl.img", 4 << 20);
    {
        // MBR layout: the first partition entry starts at byte 446, with its type byte at +4,
        // start sector at +8 and sector count at +12, copied in host byte order. Bytes 510 and 511
        // hold the boot signature.
        int fd = ::open(path.c_str(), O_WRONLY);
        uint8_t mbr[512] = {};
        mbr[446 + 4] = 0x07;
        const uint32_t start = 2048, count = 4096;
        std::memcpy(mbr + 446 + 8, &start, 4);
        std::memcpy(mbr + 446 + 12, &count, 4);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        ASSERT_EQ(::pwrite(fd, mbr, 512, 0), 512);
        // Writes the 8-character signature plus its terminating NUL at byte 3 of the partition's
        // first sector, 2048 * 512.
        ASSERT_EQ(::pwrite(fd, "-FVE-FS-", 9, 2048 * 512 + 3), 9);
        ::close(fd);
    }
    platform::SetDiskSourceOverride({path});
    DiskList disks;
    VolumeList volumes;
    EnumerateDisks(disks);
    EnumerateVolumes(disks, volumes, VolumeRegistry {});
    ASSERT_EQ(volumes.size(), 1u);
    const DriveRecord& r = volumes[0];
    EXPECT_EQ(r.type, FileSystemKind::BitLocker);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.driveLetter, 0);
    EXPECT_TRUE(r.volumePath.empty()); // partitions inside an image file have no volume path
    ASSERT_EQ(r.extents.size(), 1u);
    EXPECT_EQ(r.extents[0].start, 2048u);
    EXPECT_EQ(r.extents[0].count, 4096u);
    EXPECT_EQ(r.extents[0].disk, disks[0].get());
    EXPECT_EQ(r.information, "Disk Image ");
    EXPECT_FALSE(r.usb);
    // The record's device is a partition device over the image disk; with no unlocked view it has
    // no inner volume.
    ASSERT_EQ(r.device->GetDeviceType(), kDevPartition);
    EXPECT_EQ(static_cast<CPartitionDevice*>(r.device.get())->GetInnerVolume(), nullptr);
    ClearDriveLists(volumes, disks);
}

} // namespace
