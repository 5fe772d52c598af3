/*
 * Checks sector devices that sit on other devices or on files. CPartitionDevice and CVolumeDev
 * read a window of a CMemoryDev parent, and CImageFileDev and CVolumeDevice read a temporary image
 * file. Every sector built by NumberedSectors holds its own index, so one buffer byte tells which
 * sector was read. Partitions refuse reads that do not fit, while the image device shortens them
 * like a disk.
 */
#include "storage/CImageFileDev.h"
#include "storage/CMemoryDev.h"
#include "storage/CPartitionDevice.h"
#include "storage/CVolumeDev.h"
#include "storage/CVolumeDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Byte values wrap after 256 sectors, and every test here stays below that.
std::vector<uint8_t> NumberedSectors(uint64_t n) {
    std::vector<uint8_t> bytes(n * 512);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i / 512);
    }
    return bytes;
}

TEST(CPartitionDevice, ReadsInsideOnlyAndNeverTouchesTheParentOtherwise) {
    CMemoryDev disk(NumberedSectors(100));
    CPartitionDevice part(&disk, 10, 20);
    EXPECT_EQ(part.GetDeviceType(), kDevPartition);
    EXPECT_EQ(part.GetSectorCount(), 20u);
    std::vector<uint8_t> buf(20 * 512);
    ASSERT_TRUE(part.ReadSectors(buf.data(), 0, 20));
    EXPECT_EQ(buf[0], 10);
    EXPECT_EQ(buf.back(), 29);
    const uint64_t reads = disk.ReadCount();
    struct Case {
        uint64_t first, count;
    };
    // Overrunning, at-end and wrapping ranges are all refused before any parent read, as the
    // unchanged ReadCount confirms.
    for (const Case c : {Case {19, 2}, Case {20, 1}, Case {5, UINT64_MAX}, Case {UINT64_MAX, 2}}) {
        EXPECT_FALSE(part.ReadSectors(buf.data(), c.first, c.count)) << c.first << "+" << c.count;
    }
    EXPECT_EQ(disk.ReadCount(), reads);

    // An inner volume takes over reads and size.
    auto inner = std::make_unique<CMemoryDev>(NumberedSectors(5), kDevVolume);
    // Once set, the inner volume supplies both the count and the data, and the parent is not read:
    // sector 3 of the inner device comes back as 3.
    part.SetInnerVolume(std::move(inner));
    EXPECT_EQ(part.GetSectorCount(), 5u);
    ASSERT_TRUE(part.ReadSectors(buf.data(), 3, 1));
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(disk.ReadCount(), reads);
}

TEST(CVolumeDev, OffsetViewOfItsParent) {
    CMemoryDev disk(NumberedSectors(50));
    CVolumeDev view(&disk, 30);
    EXPECT_EQ(view.GetDeviceType(), kDevVolume);
    EXPECT_EQ(view.GetSectorCount(), 20u);
    uint8_t buf[512];
    ASSERT_TRUE(view.ReadSectors(buf, 2, 1));
    EXPECT_EQ(buf[0], 32);
    // An offset past the parent's 50 sectors gives 0 sectors rather than a wrapped count, and
    // reads then fail.
    EXPECT_EQ(CVolumeDev(&disk, 80).GetSectorCount(), 0u);
    EXPECT_FALSE(CVolumeDev(&disk, 80).ReadSectors(buf, 0, 1));
}

class ImageFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rekvora-img-XXXXXX";
        int fd = ::mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        path_ = tmpl;
        auto bytes = NumberedSectors(4);
        // The file holds 3.5 sectors, and the trailing 256 bytes do not form a sector, so they are
        // not counted.
        bytes.resize(3 * 512 + 256); // three whole sectors and a part
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    void TearDown() override { ::unlink(path_.c_str()); }
    std::string path_;
};

TEST_F(ImageFile, ImageDeviceFollowsTheDiskEndRules) {
    CImageFileDev dev(path_);
    ASSERT_TRUE(dev.IsOpen());
    EXPECT_EQ(dev.GetSectorCount(), 3u);
    std::vector<uint8_t> buf(4 * 512, 0xEE);
    ASSERT_TRUE(dev.ReadSectors(buf.data(), 1, 4)); // shortened to 2 sectors
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[512], 2);
    EXPECT_EQ(buf[1024], 0xEE);
    EXPECT_FALSE(dev.ReadSectors(buf.data(), 3, 1));
    EXPECT_FALSE(CImageFileDev("/no/such/image").IsOpen());
}

TEST_F(ImageFile, VolumeDeviceOpensByPathAndHasNoRangeCheck) {
    CVolumeDevice vol(path_);
    ASSERT_TRUE(vol.IsOpen());
    EXPECT_EQ(vol.GetDeviceType(), kDevVolume);
    EXPECT_EQ(vol.GetSectorCount(), 3u);
    EXPECT_EQ(vol.GetMediaType(), 12u);
    vol.SetSectorCount(2);
    EXPECT_EQ(vol.GetSectorCount(), 2u);
    std::vector<uint8_t> buf(2 * 512);
    // CVolumeDevice keeps the count it is given but does not check reads against it; sector 2
    // still exists in the file.
    ASSERT_TRUE(vol.ReadSectors(buf.data(), 2, 1)); // beyond the stored count: still read
    EXPECT_EQ(buf[0], 2);
    // Sectors 2 and 3 need 1024 bytes from offset 1024, but the file holds only 768 bytes there.
    EXPECT_FALSE(vol.ReadSectors(buf.data(), 2, 2)); // the medium delivers less
    EXPECT_TRUE(vol.Close());
    EXPECT_FALSE(vol.IsOpen());
    EXPECT_EQ(vol.GetSectorCount(), 0u);
    EXPECT_FALSE(vol.ReadSectors(buf.data(), 0, 1));
    EXPECT_TRUE(vol.Open(path_));

    // None of these characters is a letter ('@' and '[' sit just outside A to Z), so no device
    // opens and the media type stays 0.
    for (char c : {'1', '@', '[', '\0'}) {
        CVolumeDevice byLetter(c);
        EXPECT_FALSE(byLetter.IsOpen()) << c;
        EXPECT_EQ(byLetter.GetMediaType(), 0u);
    }
}

} // namespace
