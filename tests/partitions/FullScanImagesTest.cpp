// The whole full-scan pass on disk images made with the real tools: lost NTFS partitions are
// found at their exact first sector with their size, suggested, and opened with their live
// and deleted files at their paths.
#include "base/ScanOptions.h"
#include "partitions/FullScanFlow.h"
#include "raw/RawFileTypes.h"
#include "storage/CImageFileDev.h"
#include "storage/CMemoryDev.h"
#include "support/FixtureScript.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

// Runs the fixture script; the folder of the images, or empty (with the reason) when it failed.
std::string Fixtures(std::string& why) {
    const auto run = testsupport::RunFixtureScript("make_fullscan_images.sh", {REKVORA_BINARY_DIR});
    why = run.output;
    return run.ok() ? run.lastLine : std::string();
}

struct LayoutRow {
    std::string name;
    uint64_t first, sectors, spc;
};

std::vector<LayoutRow> ReadLayout(const std::string& path) {
    std::vector<LayoutRow> rows;
    std::ifstream in(path);
    LayoutRow r;
    while (in >> r.name >> r.first >> r.sectors >> r.spc) {
        rows.push_back(r);
    }
    return rows;
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
        out.push_back(l);
    }
    return out;
}

class FullScanImages : public ::testing::TestWithParam<const char*> {};

TEST_P(FullScanImages, LostPartitionsAreFoundSuggestedAndOpenedWithTheirFiles) {
    std::string why;
    const std::string dir = Fixtures(why);
    if (dir.empty()) {
        REKVORA_FIXTURE_MISSING("fixture images not available: " + why);
    }
    const std::string image = GetParam();
    CImageFileDev device(dir + "/" + image + ".img", kDevPhysicalDisk);
    ASSERT_TRUE(device.IsOpen());
    FullScanSession session;
    ASSERT_TRUE(RunFullScan(device, session, nullptr));
    EXPECT_FALSE(session.cancelled);
    EXPECT_EQ(session.chunksScanned, (device.GetSectorCount() + 6143) / 6144);

    // Every volume of the layout: a suggested NTFS partition at its first sector, whose size
    // is the volume's whole clusters (the backup boot sector may stay outside).
    const auto layout = ReadLayout(dir + "/" + image + ".layout");
    ASSERT_FALSE(layout.empty());
    std::map<std::string, const CSearchedPartitionInfo*> byName;
    for (const LayoutRow& row : layout) {
        const CSearchedPartitionInfo* hit = nullptr;
        for (const auto& p : session.found) {
            if (p->selected == 1 && p->GetDisplayFirstSector() == row.first) {
                hit = p.get();
            }
        }
        ASSERT_NE(hit, nullptr) << image << ": no suggested partition at " << row.first;
        EXPECT_EQ(hit->fileSystemKind, FileSystemKind::NTFS);
        EXPECT_EQ(hit->sectorsPerCluster, row.spc) << row.name;
        EXPECT_LE(hit->sectorCount, row.sectors) << row.name;
        EXPECT_GT(hit->sectorCount + row.spc, row.sectors - 1) << row.name;
        EXPECT_GT(hit->confidence, 0.5) << row.name;
        byName[row.name] = hit;
    }

    // The page's first view opens the suggested partitions; each volume root is "%d NTFS"
    // in row order.
    auto rows = BuildPartitionRows(session.found, true, true);
    CNullDIRBuildCallback callback;
    auto opened = OpenCheckedPartitions(*rows, session.ScannerPointers(), device, callback);
    ASSERT_EQ(opened.status, kOpenDone);
    std::map<const CSearchedPartitionInfo*, int> numberOf;
    int n = 0;
    for (size_t r = 0; r < rows->RowCount(); ++r) {
        if (rows->GetCheck(r)) {
            numberOf[rows->Partition(r)] = ++n;
        }
    }
    std::map<std::string, uint16_t> states;
    WalkDepthFirst(opened.root.get(), [&](CFileNode* node) {
        const std::u16string p = NodePath(node);
        std::string utf8;
        for (char16_t c : p) {
            utf8.push_back(static_cast<char>(c));
        }
        states[utf8] = node->GetFoundFile() ? node->GetFoundFile()->GetFileState() : 0;
        return true;
    });
    std::set<std::string> deleted;
    for (const auto& l : Lines(dir + "/" + image + ".deleted")) {
        deleted.insert(l);
    }
    size_t files = 0;
    for (const auto& line : Lines(dir + "/" + image + ".manifest")) {
        std::istringstream in(line);
        std::string sha, size, path;
        std::getline(in, sha, '\t');
        std::getline(in, size, '\t');
        std::getline(in, path);
        const std::string volume = path.substr(0, path.find('/'));
        const std::string rest = path.substr(path.find('/') + 1);
        ASSERT_TRUE(byName.count(volume));
        const std::string expected = "Root/" + std::to_string(numberOf[byName[volume]]) + " NTFS/" + rest;
        ASSERT_TRUE(states.count(expected)) << "missing " << expected;
        EXPECT_EQ((states[expected] & 1) != 0, deleted.count(path) != 0) << expected;
        ++files;
    }
    EXPECT_GT(files, 10u);
}

INSTANTIATE_TEST_SUITE_P(Images, FullScanImages, ::testing::Values("lost-mbr", "bootless", "reformat", "two-volumes"));

} // namespace

namespace {

TEST(FullScanVolumeLabel, NTFSLabelFromTheVolumeRecordAndBootSectorKinds) {
    std::string why;
    const std::string dir = Fixtures(why);
    if (dir.empty()) {
        REKVORA_FIXTURE_MISSING("fixture images not available: " + why);
    }
    // The first volume of two-volumes.img: 98304 sectors from sector 2048.
    std::ifstream in(dir + "/two-volumes.img", std::ios::binary);
    std::vector<uint8_t> bytes(98304ull * 512);
    in.seekg(2048ll * 512);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())));
    CMemoryDev volume(bytes);
    std::u16string label;
    ASSERT_TRUE(GetVolumeLabel(FileSystemKind::NTFS, label, volume));
    EXPECT_EQ(label, u"SMALLCL");
    EXPECT_FALSE(GetVolumeLabel(FileSystemKind::Unknown, label, volume));
    EXPECT_EQ(GetBootSectorKind(std::span<const uint8_t>(bytes.data(), 512)), FileSystemKind::NTFS);
    EXPECT_EQ(GetBootSectorKind(std::vector<uint8_t>(512, 0)), FileSystemKind::Unknown);
}

} // namespace

namespace {

// The "Files Match" figure of the found-partition page: the FAT scanner counts the directory
// entries of a found volume whose first cluster holds a file the carver found, of the entry's
// own type (tests/fixtures/make_filematch_image.sh lists which of its files count). A volume of
// files that no carving type knows (the other fixtures' .TXT, .BIN, .DAT) rightly shows 0.
TEST(FullScanFileMatches, FatEntriesConfirmedByCarvedFilesOfTheirType) {
    const auto run = testsupport::RunFixtureScript("make_filematch_image.sh", {REKVORA_BINARY_DIR, REKVORA_SHARED_DIR});
    if (!run.ok()) {
        REKVORA_FIXTURE_MISSING("fixture image not available: " + run.output);
    }
    CImageFileDev device(run.lastLine + "/filematch.img", kDevPhysicalDisk);
    ASSERT_TRUE(device.IsOpen());
    FullScanSession session;
    session.options = raw::ScanOptionsFor(RecoveryMode::Partition); // Partition Recovery carves every type
    ASSERT_TRUE(RunFullScan(device, session, nullptr));
    auto rows = BuildPartitionRows(session.found, false, false);
    struct Case {
        uint64_t start;
        FileSystemKind kind;
        uint64_t files; // 4 in PICS (A.JPG, B.GIF, C.PDF, deleted D.PNG); FAT32 adds ROOT.JPG
        uint64_t minFolders;
    };
    // Folder matches come from sub-folders whose clusters are 2 to 32 sectors: the FAT16 volume's
    // PICS counts, the 1-sector clusters of the FAT32 volume give none.
    const Case cases[] = {{2048, FileSystemKind::FAT16, 4, 1}, {69632, FileSystemKind::FAT32, 5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        size_t row = rows->RowCount();
        for (size_t r = 0; r < rows->RowCount(); ++r) {
            const CSearchedPartitionInfo* p = rows->Partition(r);
            if (p->GetDisplayFirstSector() == c.start && p->fileSystemKind == c.kind && p->selected == 1) {
                row = r;
            }
        }
        ASSERT_LT(row, rows->RowCount()) << "no suggested partition";
        EXPECT_EQ(rows->Partition(row)->contentMatches, c.files);
        EXPECT_EQ(rows->CellText(row, 6), std::to_string(c.files));
        EXPECT_GE(rows->Partition(row)->indexMatches, c.minFolders);
        EXPECT_EQ(rows->CellText(row, 7), std::to_string(rows->Partition(row)->indexMatches));
    }
}

} // namespace
