/*
 * Tests the rescue map, which records a status for each byte range of a copied disk in ddrescue's
 * mapfile format. The tests cover parsing and rejecting map text, marking ranges while blocks
 * split and join, and saving and finding a map beside its image. CMappedImageDevice serves an
 * image through CDiskDev and refuses any read that touches a range the map does not show as
 * finished. MappedDisk builds that stack on FakeRawDevice, and the OpenSourceDevice test does the
 * same with real files in a temporary folder.
 */
#include "FakeRawDevice.h"
#include "storage/CDiskDev.h"
#include "storage/MappedImageDevice.h"
#include "storage/RescueMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using rescue::MapBlock;
using rescue::RescueMap;

namespace {

// Renders each block as position+size followed by its status character and a blank, the form all
// expected strings use.
std::string Describe(const RescueMap& map) {
    std::string out;
    for (const auto& b : map.Blocks()) {
        out += std::to_string(b.position) + "+" + std::to_string(b.size) + b.status + " ";
    }
    return out;
}

// Creates a unique folder under /tmp and removes it with all its contents when the test ends.
struct TempDir {
    TempDir() {
        char name[] = "/tmp/rescuemap.XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    // Writes text to a file in the folder, replacing any earlier contents.
    void Write(const std::string& leaf, const std::string& text) const { std::ofstream(path + "/" + leaf) << text; }
    std::string path;
};

TEST(RescueMapParse, ReadsMapfilesWithCommentsNumberFormsAndGaps) {
    // A map as the mapfile documentation shows it, with numbers in hexadecimal, decimal and
    // octal, comments after blanks, a two-field status line and a gap before the last block.
    const char* text = "# Mapfile. Created by GNU ddrescue version 1.27\n"
                       "# current_pos  current_status\n"
                       "0x00120000     ?\n"
                       "#      pos        size  status\n"
                       "0x00000000  0x00117000  +   # copied\n"
                       "1142784  512  -\n"
                       "0x00117200  010000  /\n"
                       "0x00120000  0x00048000  ?\n";
    RescueMap map;
    std::string error;
    ASSERT_TRUE(map.Parse(text, &error)) << error;
    EXPECT_EQ(map.currentPosition, 0x120000u);
    EXPECT_EQ(map.currentStatus, '?');
    // The status line gave only a position and a status, so the pass defaults to 1.
    EXPECT_EQ(map.currentPass, 1);
    // 0x117200 + 010000 (4096) = 0x118200: the gap up to 0x120000 reads as not tried and joins.
    EXPECT_EQ(Describe(map), "0+1142784+ 1142784+512- 1143296+4096/ 1147392+327168? ");
    // The extent is the end of the last block: 0x120000 + 0x48000 = 0x168000.
    EXPECT_EQ(map.Extent(), 0x168000u);
    EXPECT_TRUE(map.IsFinished(0, 0x117000));
    // 0x116E00 + 0x400 = 0x117200, which covers the bad 512 bytes at 0x117000.
    EXPECT_FALSE(map.IsFinished(0x116E00, 0x400));
    EXPECT_FALSE(map.IsFinished(0x167000, 0x2000)); // runs past the extent

    // What we write reads back the same, and ddrescue's own number forms are not needed.
    RescueMap again;
    // Formatting with a comment line and parsing again gives the same blocks and position.
    ASSERT_TRUE(again.Parse(map.Format({"a comment"}), &error)) << error;
    EXPECT_EQ(Describe(again), Describe(map));
    EXPECT_EQ(again.currentPosition, map.currentPosition);
}

TEST(RescueMapParse, RefusesWhatIsNotAMap) {
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"empty", "# only comments\n\n", "no status line"},
        {"status line with a block status only", "0 F 1\n0 512 F\n", "line 2: not a block line"},
        {"bad status character", "0 x\n", "line 1: not a status line"},
        {"pass of zero", "0 ? 0\n", "line 1: not a status line"},
        {"block without status", "0 + 1\n0 512\n", "line 2: not a block line"},
        {"a word that is no number", "0 + 1\n0 5x2 +\n", "line 2: not a block line"},
        {"octal with an 8", "0 + 1\n0 0778 +\n", "line 2: not a block line"},
        {"number too large", "0 + 1\n0 0x10000000000000000 +\n", "line 2: not a block line"},
        {"block past the largest position", "0 + 1\n0xFFFFFFFFFFFFFE00 0x400 +\n", "line 2: block runs past"},
        {"overlap", "0 + 1\n0 1024 +\n512 512 -\n", "line 3: block overlaps"},
        {"out of order", "0 + 1\n1024 512 +\n0 512 -\n", "line 3: block overlaps"},
        {"line too long", "0 + 1\n" + std::string(2000, ' ') + "0 512 +\n", "line 2: line too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RescueMap map;
        std::string error;
        EXPECT_FALSE(map.Parse(c.text, &error));
        // Each refusal names the problem with its line number.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // A failed parse leaves the map empty: no extent and nothing finished.
        EXPECT_EQ(map.Extent(), 0u);
        EXPECT_FALSE(map.IsFinished(0, 512));
    }
}

TEST(RescueMapMark, SplitsJoinsAndClipsBlocks) {
    // A fresh map covers 8192 bytes as one not-tried block.
    RescueMap map(8192);
    const struct {
        uint64_t position;
        uint64_t size;
        char status;
        const char* expected;
    } steps[] = {
        {1024, 1024, '+', "0+1024? 1024+1024+ 2048+6144? "},
        {0, 1024, '+', "0+2048+ 2048+6144? "},                  // joins the block after it
        {4096, 512, '-', "0+2048+ 2048+2048? 4096+512- 4608+3584? "},
        {2048, 2048, '+', "0+4096+ 4096+512- 4608+3584? "},     // joins the block before it
        {4608, 1 << 20, '*', "0+4096+ 4096+512- 4608+3584* "},  // clipped at the extent
        {3584, 1536, '/', "0+3584+ 3584+1536/ 5120+3072* "},    // spans three blocks
        {0, 8192, '+', "0+8192+ "},
        {9000, 512, '-', "0+8192+ "},                           // past the extent: nothing
    };
    // Each mark splits the blocks it falls in and merges with neighbours of the same status. A
    // mark is clipped at the extent, so 4608 + 1 MiB only reaches 8192. The 3584 + 1536 mark
    // crosses the '+', '-' and '*' blocks.
    for (const auto& s : steps) {
        map.Mark(s.position, s.size, s.status);
        EXPECT_EQ(Describe(map), s.expected) << "after marking " << s.position << "+" << s.size << s.status;
    }
    // Extend grows the extent to 10240, and the new 2048 bytes read as not tried.
    map.Extend(10240);
    EXPECT_EQ(Describe(map), "0+8192+ 8192+2048? ");
    MapBlock block;
    // Searching forward from 100, the first '?' block starts at 8192, and no '-' block is left.
    ASSERT_TRUE(map.FindNext(100, '?', block));
    EXPECT_EQ(block.position, 8192u);
    EXPECT_FALSE(map.FindNext(100, '-', block));
    // Searching back from 8192 finds the '+' block that ends there, which is 8192 bytes long.
    ASSERT_TRUE(map.FindPrevious(8192, '+', block));
    EXPECT_EQ(block.size, 8192u);
}

TEST(RescueMapFile, SavesAtomicallyAndIsFoundBesideItsImage) {
    TempDir dir;
    RescueMap map(4096);
    // A 4096-byte map with 512..1024 bad is saved and then loaded back.
    map.Mark(512, 512, '-');
    std::string error;
    ASSERT_TRUE(map.Save(dir.path + "/disk.map", {"test"}, &error)) << error;
    RescueMap loaded;
    ASSERT_TRUE(loaded.Load(dir.path + "/disk.map", &error)) << error;
    EXPECT_EQ(Describe(loaded), Describe(map));
    // Only the map is left: the temporary file was renamed over it.
    EXPECT_EQ(std::system(("test $(ls '" + dir.path + "' | wc -l) = 1").c_str()), 0);
    // Saving into a folder that does not exist fails.
    EXPECT_FALSE(map.Save(dir.path + "/missing/disk.map", {}, &error));

    dir.Write("disk.img", "x");
    dir.Write("plain", "x");
    // With only disk.map present, the image name with its extension replaced by .map is found.
    EXPECT_EQ(rescue::FindMapBeside(dir.path + "/disk.img"), dir.path + "/disk.map");
    dir.Write("disk.img.map", "x");
    EXPECT_EQ(rescue::FindMapBeside(dir.path + "/disk.img"), dir.path + "/disk.img.map"); // IMAGE.map first
    // None of these has a map: the extensionless file, a missing image and the folder itself.
    EXPECT_EQ(rescue::FindMapBeside(dir.path + "/plain"), "");
    EXPECT_EQ(rescue::FindMapBeside(dir.path + "/none.img"), "");
    EXPECT_EQ(rescue::FindMapBeside(dir.path), ""); // a folder is no image
}

// An image of 64 sectors (sector n filled with n + 1) read through its map.
struct MappedDisk {
    // Sector n is filled with n + 1, so the last byte of a read of count sectors from first equals
    // first + count. The map's parse result is handed to CMappedImageDevice along with the map,
    // that device wraps the fake raw device, and CDiskDev reads through it.
    explicit MappedDisk(const std::string& mapText, uint64_t fileSectors = 64) {
        auto raw = std::make_unique<FakeRawDevice>();
        raw->data.resize(fileSectors * 512);
        for (uint64_t s = 0; s < fileSectors; ++s) {
            std::fill_n(raw->data.begin() + static_cast<long>(s * 512), 512, static_cast<uint8_t>(s + 1));
        }
        // The length matches the file size, and the geometry claims fixed media with 512-byte
        // sectors.
        raw->length = raw->data.size();
        raw->geometry = platform::RawGeometry {0, platform::kMediaFixed, 255, 63, 512};
        RescueMap map;
        const bool parsed = map.Parse(mapText);
        disk = std::make_unique<CDiskDev>(
            0, std::make_unique<CMappedImageDevice>(std::move(raw), std::move(map), parsed), "disk.img");
    }
    std::unique_ptr<CDiskDev> disk;
};

TEST(MappedImageDevice, FailsEveryReadThatTouchesAnUnfinishedSector) {
    // Sectors 0-9 finished, 10 bad, 11-19 finished, 20-23 not scraped, 24-63 finished.
    MappedDisk mapped("0 + 1\n0 5120 +\n5120 512 -\n5632 4608 +\n10240 2048 /\n12288 20480 +\n");
    CDiskDev& disk = *mapped.disk;
    ASSERT_TRUE(disk.IsOpen());
    ASSERT_EQ(disk.GetSectorCount(), 64u);
    const struct {
        uint64_t first;
        uint64_t count;
        bool readable;
    } reads[] = {
        {0, 10, true}, {9, 2, false}, {10, 1, false}, {11, 9, true}, {19, 1, true},
        {19, 2, false}, {23, 1, false}, {24, 40, true}, {0, 64, false},
    };
    std::vector<uint8_t> buffer(64 * 512);
    // A read succeeds only if every sector in it is finished: 19 + 2 reaches sector 20, and 0 + 64
    // spans the bad sector 10.
    for (const auto& r : reads) {
        SCOPED_TRACE("sectors " + std::to_string(r.first) + "+" + std::to_string(r.count));
        EXPECT_EQ(disk.ReadSectors(buffer.data(), r.first, r.count), r.readable);
        if (r.readable) {
            // The last byte read comes from sector first + count - 1, which is filled with first +
            // count.
            EXPECT_EQ(buffer[r.count * 512 - 1], static_cast<uint8_t>(r.first + r.count));
        }
    }
}

TEST(MappedImageDevice, KeepsTheMapsSizeAndRefusesAnUnreadableMap) {
    // The image file ends after sector 47 (the copy's last sectors could not be read); the map
    // says the disk had 64 sectors, the last 16 bad.
    MappedDisk shortImage("0 + 1\n0 24576 +\n24576 8192 -\n", 48);
    ASSERT_TRUE(shortImage.disk->IsOpen());
    // The count follows the map's 24576 + 8192 = 32768 bytes, which is 64 sectors, not the
    // 48-sector file.
    EXPECT_EQ(shortImage.disk->GetSectorCount(), 64u);
    std::vector<uint8_t> buffer(512);
    EXPECT_TRUE(shortImage.disk->ReadSectors(buffer.data(), 47, 1));
    // Sector 48 is bad in the map and also lies past the file's end.
    EXPECT_FALSE(shortImage.disk->ReadSectors(buffer.data(), 48, 1));
    // A map that does not cover the image: the sectors past its end are not finished either.
    MappedDisk shortMap("0 + 1\n0 16384 +\n");
    // The map covers 16384 bytes, which is 32 sectors; the 64-sector file sets the count, and
    // sectors from 32 on read as unfinished.
    EXPECT_EQ(shortMap.disk->GetSectorCount(), 64u);
    EXPECT_TRUE(shortMap.disk->ReadSectors(buffer.data(), 31, 1));
    EXPECT_FALSE(shortMap.disk->ReadSectors(buffer.data(), 32, 1));

    MappedDisk broken("this is no map\n");
    // A map that fails to parse leaves the device closed, so reads fail.
    EXPECT_FALSE(broken.disk->IsOpen());
    EXPECT_FALSE(broken.disk->ReadSectors(buffer.data(), 0, 1));
}

TEST(MappedImageDevice, OpenSourceDeviceFindsTheMapBesideAnImage) {
    TempDir dir;
    dir.Write("disk.img", std::string(4096, 'a'));
    std::vector<uint8_t> buffer(2048);
    uint64_t got = 0;
    // Without a map beside the image, any byte range of the file reads.
    EXPECT_TRUE(OpenSourceDevice(dir.path + "/disk.img")->ReadAt(buffer.data(), 1536, 1024, &got)); // no map
    dir.Write("disk.map", "0 + 1\n0 2048 +\n2048 2048 -\n");
    auto raw = OpenSourceDevice(dir.path + "/disk.img");
    ASSERT_TRUE(raw->IsOpen());
    // 1536 + 512 ends at 2048, inside the finished half.
    EXPECT_TRUE(raw->ReadAt(buffer.data(), 1536, 512, &got));
    EXPECT_EQ(got, 512u);
    // 1536 + 1024 reaches into the bad range that starts at 2048.
    EXPECT_FALSE(raw->ReadAt(buffer.data(), 1536, 1024, &got));
    dir.Write("disk.map", "garbage\n");
    // A map beside the image that fails to parse leaves the opened device closed.
    EXPECT_FALSE(OpenSourceDevice(dir.path + "/disk.img")->IsOpen());
}

} // namespace
