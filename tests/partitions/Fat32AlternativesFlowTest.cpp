// The "#2" alternatives of a rebuilt FAT32 volume in both flows that open found partitions:
// a deleted picture whose entry lost the high word of its first cluster (mkfs.fat + mtools
// image, tests/fixtures/make_fat32_alternative_image.sh) is listed with its carved second
// location by Partition/Full Recovery (OpenFoundPartitions) exactly as by Digital Media
// Recovery (BuildMediaTree), and the alternative reads back the picture.

#include "base/ScanOptions.h"
#include "partitions/FullScanFlow.h"
#include "partitions/MediaFlow.h"
#include "raw/RawFileTree.h"
#include "raw/RawFileTypes.h"
#include "scan/ExtentReader.h"
#include "scan/FileTree.h"
#include "storage/CImageFileDev.h"
#include "support/FixtureScript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sys/wait.h>

namespace {

std::string Utf8Path(CFileNode* n) {
    std::string s;
    for (char16_t c : NodePath(n)) {
        s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return s;
}

// Paths of the .JPG files below `root`, and the node of each.
std::map<std::string, CFileNode*> Pictures(CFileNode* root) {
    std::map<std::string, CFileNode*> out;
    WalkDepthFirst(root, [&](CFileNode* n) {
        const std::string p = Utf8Path(n);
        if (n->GetFirstChild() == nullptr && p.size() > 4 && p.compare(p.size() - 4, 4, ".JPG") == 0) {
            out[p] = n;
        }
        return true;
    });
    return out;
}

// The volume made by the fixture script, scanned with the carving types of Partition
// Recovery (the session carries its own scan options).
class Fat32AltImage : public ::testing::Test {
protected:
    void SetUp() override {
        const auto run = testsupport::RunFixtureScript("make_fat32_alternative_image.sh", {dir_, REKVORA_SHARED_DIR});
        if (run.missingTools()) {
            REKVORA_FIXTURE_MISSING("mkfs.fat/mtools or the picture sample missing");
        }
        ASSERT_TRUE(run.ok()) << "fixture script failed: " << run.output;
        session_.options = raw::ScanOptionsFor(RecoveryMode::Partition);
        device_ = std::make_unique<CImageFileDev>(dir_ + "/fat32-alt.img", kDevVolume);
        ASSERT_TRUE(device_->IsOpen());
        ASSERT_TRUE(RunFullScan(*device_, session_, nullptr));
        ASSERT_TRUE(session_.carved);
    }

    const std::string dir_ = std::string(REKVORA_BINARY_DIR) + "/fixtures/fat32-alt";
    std::unique_ptr<CImageFileDev> device_;
    FullScanSession session_;
};

// A build callback with translated folder names that records the phases it was shown.
class TranslatingCallback : public CNullDIRBuildCallback {
public:
    int BeginPhase(const std::u16string& text, uint64_t) override {
        phases.push_back(text);
        return 0;
    }
    std::u16string GetString(int id) override {
        switch (id) {
        case kStrRoot: return u"Wurzel";
        case kStrRawFiles: return u"Rohdateien";
        case kStrDisposeRawFiles: return u"RAW-Dateien ordnen...";
        default: return DefaultEngineString(id);
        }
    }
    std::vector<std::u16string> phases;
};

TEST_F(Fat32AltImage, PartitionAndMediaFlowsListTheSecondLocationAlike) {
    std::ifstream info(dir_ + "/fat32-alt.img.info");
    std::string sha; // of the picture; the bytes are compared with the sample itself
    uint64_t size = 0;
    uint64_t firstSector = 0;
    ASSERT_TRUE(info >> sha >> size >> firstSector);
    CImageFileDev& device = *device_;
    FullScanSession& session = session_;

    // Partition Recovery: the suggested rows opened through the shared flow.
    auto rows = BuildPartitionRows(session.found, true, true);
    ASSERT_EQ(rows->CheckedCount(), 1u);
    ASSERT_EQ(rows->Partition(0)->fileSystemKind, FileSystemKind::FAT32);
    CNullDIRBuildCallback callback;
    OpenPartitionsResult opened = OpenFoundPartitions(session, *rows, device, callback);
    ASSERT_EQ(opened.status, kOpenDone);
    const auto partition = Pictures(opened.root.get());

    // Digital Media Recovery of the same volume.
    MediaResult media = BuildMediaTree(
        session, device, MediaTarget{true, {{FileSystemKind::FAT32, 0, device.GetSectorCount()}}},
        callback, {raw::kTypeJPG});
    ASSERT_EQ(media.status, kMediaDone);
    const auto inMedia = Pictures(media.root.get());

    std::set<std::string> a;
    std::set<std::string> b;
    for (const auto& [p, n] : partition) {
        a.insert(p);
    }
    for (const auto& [p, n] : inMedia) {
        b.insert(p);
    }
    EXPECT_EQ(a, b);
    auto alt = partition.find("Root/1 FAT32/#HOTO#2.JPG");
    ASSERT_NE(alt, partition.end()) << "no alternative in the partition flow";
    EXPECT_NE(partition.find("Root/1 FAT32/#HOTO.JPG"), partition.end());

    // The alternative reads back the picture whole.
    const IFileProperties* f = alt->second->GetFoundFile();
    ASSERT_EQ(f->GetFileSize(), size);
    ASSERT_NE(f->GetDataRunList(), nullptr);
    uint64_t dataStart = 0;
    uint32_t spc = 0;
    ASSERT_TRUE(alt->second->GetVolumeInfo(dataStart, spc));
    ExtentReadContext ctx;
    ctx.device = &device;
    ctx.base = dataStart;
    ctx.sectorsPerUnit = spc;
    CMemorySink sink(static_cast<size_t>(size));
    ReadExtents(*f->GetDataRunList(), ctx, sink, size);
    std::ifstream sample(std::string(REKVORA_SHARED_DIR) + "/testdata/carving/testJPEG_EXIF.jpg", std::ios::binary);
    const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    EXPECT_EQ(expected.size(), size);
    EXPECT_TRUE(sink.Data() == expected) << "the alternative does not read back the picture";
    EXPECT_EQ(dataStart + uint64_t{spc} * static_cast<uint64_t>(f->GetDataRunList()->At(0).start), firstSector);
}

TEST_F(Fat32AltImage, RootAndRawFilesComeFromTheCallbacksStringTableInEveryFlow) {
    CImageFileDev& device = *device_;
    FullScanSession& session = session_;

    // Partition Recovery: "Root" and the found FAT partition's "Raw Files", whose build shows
    // its phase.
    auto rows = BuildPartitionRows(session.found, true, true);
    TranslatingCallback callback;
    OpenPartitionsResult opened = OpenFoundPartitions(session, *rows, device, callback);
    ASSERT_EQ(opened.status, kOpenDone);
    const auto partition = Pictures(opened.root.get());
    EXPECT_NE(partition.find("Wurzel/1 FAT32/Rohdateien/JPEG Graphics file(.jpg.jpeg)/FILE001.JPG"), partition.end());
    EXPECT_NE(std::find(callback.phases.begin(), callback.phases.end(), u"RAW-Dateien ordnen..."), callback.phases.end());

    // Digital Media Recovery.
    TranslatingCallback mediaCallback;
    MediaResult media = BuildMediaTree(session, device, MediaTarget{true, {{FileSystemKind::FAT32, 0, device.GetSectorCount()}}},
                                       mediaCallback, {raw::kTypeJPG});
    ASSERT_EQ(media.status, kMediaDone);
    EXPECT_EQ(std::u16string(media.root->GetFoundFile()->GetName()), u"Wurzel");

    // No partition: "Root" holding "Raw Files".
    TranslatingCallback rawCallback;
    TreeHandle rawRoot = BuildRawFilesRoot(*session.carved, device, &rawCallback, session.options);
    ASSERT_TRUE(rawRoot);
    EXPECT_EQ(std::u16string(rawRoot->GetFoundFile()->GetName()), u"Wurzel");
    ASSERT_NE(rawRoot->GetFirstChild(), nullptr);
    EXPECT_EQ(std::u16string(rawRoot->GetFirstChild()->GetFoundFile()->GetName()), u"Rohdateien");
}

} // namespace
