// Deleted entries of the Windows- and mkfs-made reference images compared with the listings
// of The Sleuth Kit beside them (fls -r -p -d). Entries that The Sleuth Kit finds only in
// unallocated directory clusters ($OrphanFiles) are not reachable from the boot sector and
// are not compared.

#include "FATTestSupport.h"

#include "fat/FATDirectoryBuild.h"
#include "storage/CImageFileDev.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

using namespace fattest;

// One reference image: the name of its compressed file and the file system it holds.
struct SharedCase {
    const char* name;
    FileSystemKind kind;
};

// Returns the path of the decompressed image, or an empty text when the compressed image is absent
// or gzip fails.
std::string Unpacked(const std::string& name) {
    const std::string gz = std::string(REKVORA_SHARED_DIR) + "/testdata/fs/" + name + ".raw.gz";
    if (!std::filesystem::exists(gz)) {
        return {};
    }
    const std::string dir = std::string(REKVORA_BINARY_DIR) + "/fixtures/shared-fs";
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/" + name + ".raw";
    if (!std::filesystem::exists(out)) {
        // Decompresses to a .part file and renames it afterwards, so an interrupted run leaves no
        // partial .raw that the exists check would later accept as complete.
        const std::string cmd = "gzip -dc '" + gz + "' > '" + out + ".part' && mv '" + out + ".part' '" + out + "'";
        if (std::system(cmd.c_str()) != 0) {
            return {};
        }
    }
    return out;
}

// path -> count; FAT names without a long name have '_' for their lost first character.
std::map<std::string, int> FlsDeleted(const std::string& listing, bool fat, int& orphans) {
    // Each reference line carries its path after its first tab; lines without a tab are skipped.
    std::map<std::string, int> out;
    std::ifstream in(listing);
    std::string line;
    orphans = 0;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        std::string path = line.substr(tab + 1);
        if (path.rfind("$OrphanFiles", 0) == 0) {
            ++orphans;
            continue;
        }
        // For FAT, each path component that starts with '_' gets '#' instead, so the listing can
        // compare equal to the built tree's names: "DIR/_OO.TXT" becomes "DIR/#OO.TXT".
        if (fat) {
            std::string mapped;
            size_t start = 0;
            // The loop condition `<=` still visits the empty component after a trailing slash.
            while (start <= path.size()) {
                size_t slash = path.find('/', start);
                std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
                if (!part.empty() && part[0] == '_') {
                    part[0] = '#';
                }
                mapped += (mapped.empty() ? "" : "/") + part;
                if (slash == std::string::npos) {
                    break;
                }
                start = slash + 1;
            }
            path = mapped;
        }
        ++out[path];
    }
    return out;
}

class SharedImages : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedImages, SameDeletedEntriesAsTheReferenceListing) {
    const SharedCase& c = GetParam();
    const std::string image = Unpacked(c.name);
    if (image.empty()) {
        REKVORA_FIXTURE_MISSING("shared test data " + std::string(c.name) + " not available");
    }
    CImageFileDev dev(image);
    ASSERT_TRUE(dev.IsOpen());
    // Builds the tree from sector 0 of the image, with the exFAT or FAT builder chosen by the
    // case's kind.
    const VolumeTree owner = c.kind == FileSystemKind::exFAT
                                 ? fat::BuildDeletedExFATTree(nullptr, dev, 0)
                                 : fat::BuildDeletedFATTree(nullptr, dev, 0, c.kind, ScanOptions{});
    CFileSystemNode* root = owner.get();
    ASSERT_NE(root, nullptr);
    // Counts per path, not a set, so a name that two deleted entries share must occur just as
    // often in the reference listing.
    std::map<std::string, int> ours;
    for (const auto& [path, node] : ListTree(root)) {
        if ((node->GetFoundFile()->GetFileState() & FileStateDeleted) != 0) {
            ++ours[path];
        }
    }
    int orphans = 0;
    const std::string listing = std::string(REKVORA_SHARED_DIR) + "/testdata/fs/" + c.name + ".raw.gz.fls-deleted.txt";
    std::map<std::string, int> theirs =
        FlsDeleted(listing, c.kind != FileSystemKind::exFAT, orphans);
    // exFAT: a deleted folder from which nothing was retained is not kept (folder "0" of
    // exfat_win is empty).
    if (c.kind == FileSystemKind::exFAT) {
        // Drops a reference entry only when three things hold: the built tree lacks it, no other
        // reference path lies beneath it, and its path has no '.'. The test takes such an entry
        // for an emptied folder.
        for (auto it = theirs.begin(); it != theirs.end();) {
            bool hasChild = false;
            for (const auto& [p, n] : theirs) {
                hasChild = hasChild || p.rfind(it->first + "/", 0) == 0;
            }
            if (ours.count(it->first) == 0 && !hasChild && it->first.find('.') == std::string::npos) {
                // erase returns the next element, so the iterator stays valid while entries are
                // removed.
                it = theirs.erase(it);
            } else {
                ++it;
            }
        }
    }
    EXPECT_EQ(ours, theirs);
    // The number of skipped $OrphanFiles entries goes into the test report rather than into the
    // comparison.
    RecordProperty("orphans_not_compared", orphans);
}

INSTANTIATE_TEST_SUITE_P(Reference, SharedImages,
                         ::testing::Values(SharedCase{"fat12", FileSystemKind::FAT12},
                                           SharedCase{"fat_deleted_dir", FileSystemKind::FAT32},
                                           SharedCase{"fat_deleted_dir_2", FileSystemKind::FAT16},
                                           SharedCase{"exfat_win", FileSystemKind::exFAT}),
                         [](const ::testing::TestParamInfo<SharedCase>& p) {
                             // The image name becomes the suffix of each test's name.
                             return std::string(p.param.name);
                         });

} // namespace
