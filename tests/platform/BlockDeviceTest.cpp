/*
 * Checks the raw block-device layer against a regular image file and against paths that must not
 * open. A 1636-byte temporary file answers like a fixed disk: 255 tracks per cylinder, 63 sectors
 * per track, 0 cylinders and 512-byte sectors. Its reads come short only at the end of the file,
 * and it has no kernel partition list. A directory, a missing file and a character device each
 * fail to open, to report geometry and to read.
 */
#include "platform/BlockDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

class RawImage : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rekvora-raw-XXXXXX";
        int fd = ::mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        path_ = tmpl;
        // The image is 3 * 512 + 100 = 1636 bytes of 'x', with an 'S' at byte 512 so that a read
        // at offset 512 can be recognised.
        std::string content(3 * 512 + 100, 'x');
        content[512] = 'S';
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(fd);
    }
    void TearDown() override { ::unlink(path_.c_str()); }
    std::string path_;
};

TEST_F(RawImage, ImageAnswersAsAFileBackedFixedDisk) {
    auto dev = platform::OpenRawBlockDevice(path_);
    ASSERT_TRUE(dev->IsOpen());
    platform::RawGeometry g;
    ASSERT_TRUE(dev->GetGeometry(g));
    EXPECT_EQ(g.tracksPerCylinder, 255u);
    EXPECT_EQ(g.sectorsPerTrack, 63u);
    EXPECT_EQ(g.cylinders, 0u);
    EXPECT_EQ(g.mediaType, platform::kMediaFixed);
    EXPECT_EQ(g.bytesPerSector, 512u);
    uint64_t length = 0;
    ASSERT_TRUE(dev->GetLength(length));
    EXPECT_EQ(length, 3u * 512 + 100);
    uint8_t cap[8];
    // The capacity command fails on an image even though the length and geometry queries succeed.
    EXPECT_FALSE(dev->ReadCapacity10(0, cap));
    platform::RawDescriptor d;
    ASSERT_TRUE(dev->QueryDescriptor(d));
    EXPECT_EQ(d.busType, platform::kBusFileBacked);

    // Reads are short only at the end of the medium.
    std::vector<uint8_t> buf(1024, 0);
    uint64_t got = 0;
    ASSERT_TRUE(dev->ReadAt(buf.data(), 512, 512, &got));
    EXPECT_EQ(got, 512u);
    EXPECT_EQ(buf[0], 'S');
    // A read at 1536 asking for 1024 bytes returns only 1636 - 1536 = 100. A read far past the end
    // still succeeds, with 0 bytes.
    ASSERT_TRUE(dev->ReadAt(buf.data(), 3 * 512, 1024, &got));
    EXPECT_EQ(got, 100u);
    ASSERT_TRUE(dev->ReadAt(buf.data(), 1 << 20, 512, &got));
    EXPECT_EQ(got, 0u);

    std::vector<platform::KernelPartition> parts;
    EXPECT_FALSE(platform::ReadKernelPartitions(path_, parts)); // an image has no kernel layout
    EXPECT_EQ(platform::BlockDeviceName(path_), "");
    // Unknown names and names that climb with ".." both map to an empty path.
    EXPECT_EQ(platform::UnlockedViewOf("no-such-partition"), "");
    EXPECT_EQ(platform::UnlockedViewOf("../../etc"), "");
}

TEST(RawDevice, DirectoriesMissingFilesAndCharacterDevicesDoNotOpen) {
    for (const char* p : {"/tmp", "/no/such/disk.img", "/dev/null"}) {
        auto dev = platform::OpenRawBlockDevice(p);
        EXPECT_FALSE(dev->IsOpen()) << p;
        platform::RawGeometry g;
        EXPECT_FALSE(dev->GetGeometry(g)) << p;
        uint8_t b[512];
        uint64_t got = 0;
        EXPECT_FALSE(dev->ReadAt(b, 0, 512, &got)) << p;
    }
}

} // namespace
