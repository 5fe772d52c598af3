// Deleted-file recovery on volumes made by mkfs.fat + mtools and mkfs.exfat + exfat-fuse: every
// deleted file is listed with its name and size, and the ones whose clusters were not reused
// (fragmented ones included) read back byte-exact.

#include "FATImageBuilder.h"
#include "FATTestSupport.h"

#include "fat/CFATSearchController.h"
#include "fat/FATDirectoryBuild.h"
#include "scan/CFileSystemNode.h"
#include "storage/CImageFileDev.h"
#include "storage/CMemoryDev.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace fattest;

// The name a deleted entry without a long name gets: its 8.3 name with the lost first
// character shown as '#'. mtools keeps an all-lower-case 8.3 name in the entry's lower-case
// flags, so the case shows as written.
std::string DeletedShortForm(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::string out = path;
    if (base < out.size()) {
        out[base] = '#';
    }
    return out;
}

struct ImageCase {
    const char* image;
    FileSystemKind kind;
};

class FATImages : public ::testing::TestWithParam<ImageCase> {};

TEST_P(FATImages, DeletedFilesListedAndReadBack) {
    const ImageCase& c = GetParam();
    const std::string dir = FixtureDir();
    if (dir.empty()) {
        REKVORA_FIXTURE_MISSING("fixture script make_fat_images.sh failed (mkfs.fat/mtools/mkfs.exfat missing?)");
    }
    const std::string image = dir + "/" + c.image;
    if (!std::filesystem::exists(image)) {
        REKVORA_FIXTURE_MISSING(std::string(c.image) + " not made (FUSE or loop devices unavailable)");
    }
    CImageFileDev dev(image);
    ASSERT_TRUE(dev.IsOpen());
    const VolumeTree owner = c.kind == FileSystemKind::exFAT
                                 ? fat::BuildDeletedExFATTree(nullptr, dev, 0)
                                 : fat::BuildDeletedFATTree(nullptr, dev, 0, c.kind, ScanOptions{});
    CFileSystemNode* root = owner.get();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetFileSystemKind(), c.kind);
    const auto tree = ListTree(root);
    const auto manifest = ReadManifest(image + ".manifest.tsv");
    ASSERT_FALSE(manifest.empty());

    int listed = 0;
    int exact = 0;
    for (const ManifestEntry& m : manifest) {
        SCOPED_TRACE(m.path);
        auto it = tree.find(m.path);
        if (it == tree.end() && c.kind != FileSystemKind::exFAT) {
            it = tree.find(DeletedShortForm(m.path));
        }
        if (m.state == "live") {
            // Live files stay out of a deleted-files build.
            EXPECT_EQ(it, tree.end());
            continue;
        }
        if (it == tree.end()) {
            // A FAT entry of an empty file has no cluster and is passed over in the root; a
            // file whose entries were taken by a later file is gone.
            EXPECT_TRUE(m.size == 0 || m.state == "reused") << "deleted file missing";
            continue;
        }
        ++listed;
        const IFileProperties* f = it->second->GetFoundFile();
        EXPECT_EQ(f->GetFileSize(), m.size);
        EXPECT_NE(f->GetFileState() & FileStateDeleted, 0);
        // A fragmented file's guess runs into a live file's clusters: it reads back only when
        // those are passed over for the free ones that follow.
        if ((m.state == "deleted" || m.state == "fragmented") && m.size > 0) {
            const std::vector<uint8_t> data = ReadFoundFile(dev, it->second);
            EXPECT_EQ(data.size(), m.size);
            EXPECT_EQ(Sha256(data), m.sha256) << "content differs";
            ++exact;
        }
    }
    EXPECT_GT(listed, 30);
    EXPECT_GT(exact, 30);
    // Folders deleted as a whole appear with their content.
    EXPECT_NE(tree.find("Documents/Old Drafts/draft 2.txt"), tree.end());
}

// Creation times of deleted files whose entry byte 13 holds 10 ms units (fat16-ctime.img):
// each reads as the time the fixture set, to the hundredth, and to the second as The Sleuth
// Kit's fls -m gives it where it has a reading. fls (4.11) adds the odd second only when byte
// 13 is above 100, and adds it for values from 200 up too: those lines are not compared with it.
TEST(FATImageTimes, CreationTimesKeepTheirHundredths) {
    const std::string dir = FixtureDir();
    if (dir.empty()) {
        REKVORA_FIXTURE_MISSING("fixture script make_fat_images.sh failed (mkfs.fat/mtools missing?)");
    }
    const std::string image = dir + "/fat16-ctime.img";
    CImageFileDev dev(image);
    ASSERT_TRUE(dev.IsOpen());
    TreeHandle root(fat::BuildDeletedFATTree(nullptr, dev, 0, FileSystemKind::FAT16, ScanOptions{}));
    ASSERT_TRUE(root);
    const auto tree = ListTree(root.get());
    std::ifstream in(image + ".times.tsv");
    std::string line;
    int checked = 0;
    int comparedWithTsk = 0;
    constexpr uint64_t kTicksPerSecond = 10000000;
    constexpr uint64_t kUnixEpochSeconds = 11644473600; // 1601-01-01 to 1970-01-01
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string path, fine, stored, tsk;
        std::getline(ls, path, '\t');
        std::getline(ls, fine, '\t');
        std::getline(ls, stored, '\t');
        std::getline(ls, tsk);
        SCOPED_TRACE(line);
        auto it = tree.find(path);
        ASSERT_NE(it, tree.end()) << "not listed";
        const uint64_t created = it->second->GetFoundFile()->GetCreationTime();
        // "YYYY-MM-DD HH:MM:SS.cc", a calendar value as stored (no zone).
        std::tm tm{};
        int hundredths = 0;
        ASSERT_EQ(std::sscanf(stored.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                              &tm.tm_min, &tm.tm_sec, &hundredths),
                  7);
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        const uint64_t seconds = static_cast<uint64_t>(timegm(&tm)) + kUnixEpochSeconds;
        EXPECT_EQ(created, seconds * kTicksPerSecond + static_cast<uint64_t>(hundredths) * 100000);
        ++checked;
        const int value = std::stoi(fine);
        if (tsk != "-" && value != 100 && value < 200) {
            EXPECT_EQ(created / kTicksPerSecond - kUnixEpochSeconds, std::stoull(tsk)) << "fls -m";
            ++comparedWithTsk;
        }
    }
    EXPECT_EQ(checked, 8);
    std::printf("creation times exact to 10 ms: %d; the same second as fls -m: %d\n", checked, comparedWithTsk);
}

INSTANTIATE_TEST_SUITE_P(Volumes, FATImages,
                         ::testing::Values(ImageCase{"fat12.img", FileSystemKind::FAT12},
                                           ImageCase{"fat16.img", FileSystemKind::FAT16},
                                           ImageCase{"fat32.img", FileSystemKind::FAT32},
                                           ImageCase{"exfat.img", FileSystemKind::exFAT}),
                         [](const ::testing::TestParamInfo<ImageCase>& p) {
                             return std::string(p.param.image).substr(0, 5);
                         });

} // namespace

namespace {

// FAT32 volumes with fewer clusters than FAT32 usually has, as mkfs.fat -F 32 writes them on a
// small volume (its size in the 16-bit field, the 32-bit one zero) and on 2048-byte sectors;
// the kernel mounts both. A live and a deleted file are planted in the root folder, as mtools
// refuses to write these volumes.
struct SmallFat32Case {
    const char* name;
    const char* mkfsOptions;
    uint64_t bytes;
};

std::vector<uint8_t> MakeSmallFat32(const SmallFat32Case& c) {
    const std::string dir = std::string(REKVORA_BINARY_DIR) + "/fixtures/small-fat32";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + c.name + ".img";
    std::filesystem::remove(path);
    const std::string cmd = "truncate -s " + std::to_string(c.bytes) + " '" + path + "' && mkfs.fat " +
                            c.mkfsOptions + " '" + path + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint32_t bps = b[11] | (b[12] << 8);
    const uint32_t spc = b[13];
    const uint32_t reserved = b[14] | (b[15] << 8);
    const uint32_t fats = b[16];
    uint32_t spf = 0;
    std::memcpy(&spf, b.data() + 36, 4);
    uint32_t rootCluster = 0;
    std::memcpy(&rootCluster, b.data() + 44, 4);
    const uint64_t clusterBytes = uint64_t{spc} * bps;
    const uint64_t dataStart = (uint64_t{reserved} + uint64_t{fats} * spf) * bps;
    auto clusterAt = [&](uint32_t n) { return dataStart + (n - 2) * clusterBytes; };
    // Cluster 3 holds the live file, cluster 4 the deleted one (free in the FAT again).
    for (uint32_t f = 0; f < fats; ++f) {
        fattest::Put32(b, (reserved + uint64_t{f} * spf) * bps + 3 * 4, 0x0FFFFFFF);
    }
    std::vector<uint8_t> live = fattest::ShortEntry("LIVE    TXT", 0x20, 3, 11);
    std::vector<uint8_t> gone = fattest::ShortEntry("GONE    TXT", 0x20, 4, 5);
    gone[0] = 0xE5;
    const uint64_t root = clusterAt(rootCluster);
    std::memcpy(b.data() + root, live.data(), 32);
    std::memcpy(b.data() + root + 32, gone.data(), 32);
    std::memcpy(b.data() + clusterAt(3), "hello world", 11);
    std::memcpy(b.data() + clusterAt(4), "gone!", 5);
    return b;
}

class SmallFat32 : public ::testing::TestWithParam<SmallFat32Case> {};

TEST_P(SmallFat32, ReadAsFat32AsTheBootSectorSays) {
    std::vector<uint8_t> bytes = MakeSmallFat32(GetParam());
    if (bytes.empty()) {
        REKVORA_FIXTURE_MISSING("mkfs.fat is not available");
    }
    const std::vector<uint8_t> boot(bytes.begin(), bytes.begin() + 512);
    CMemoryDev dev(std::move(bytes));
    const VolumeTree tree = fat::BuildDeletedFATTree(nullptr, dev, 0, FileSystemKind::FAT32, ScanOptions {});
    ASSERT_NE(tree, nullptr);
    // The deleted-files build lists the deleted file (the live one only feeds the cluster use).
    const auto files = fattest::ListTree(tree.get());
    const auto gone = files.find("#ONE.TXT");
    ASSERT_NE(gone, files.end());
    EXPECT_EQ(files.count("LIVE.TXT"), 0u);
    EXPECT_EQ(fattest::ReadFoundFile(dev, gone->second), std::vector<uint8_t>({'g', 'o', 'n', 'e', '!'}));

    // The full scan takes the boot sector as a FAT32 candidate of the volume's whole size.
    const auto candidate = fat::CandidateFromBootSector(0, boot, true, dev.GetSectorCount());
    ASSERT_NE(candidate, nullptr);
    EXPECT_EQ(candidate->fileSystemKind, FileSystemKind::FAT32);
    EXPECT_EQ(candidate->sectorCount * kSectorSize, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(MkfsFat, SmallFat32,
                         ::testing::Values(SmallFat32Case {"size_in_16_bit_field", "-F 32", 8u << 20},
                                           SmallFat32Case {"sectors_of_2048_bytes", "-F 32 -S 2048", 64u << 20}),
                         [](const ::testing::TestParamInfo<SmallFat32Case>& p) { return std::string(p.param.name); });

} // namespace
