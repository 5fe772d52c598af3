// The rebuild and the writer on real NTFS images: volumes made by mkntfs and ntfs-3g (with a
// manifest of every file written) and Windows-made images of the shared test data.
#include "NtfsTreeHelpers.h"
#include "ntfs/CNTFSDirectoryBuilder.h"
#include "recover/RecoveryWriter.h"
#include "scan/CFileStateFilter.h"
#include "scan/FileTree.h"
#include "storage/CImageFileDev.h"
#include "support/FixtureScript.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

using namespace ntfstest;
namespace fs = std::filesystem;

namespace {

// Returns everything the command writes to stdout. status receives the exit code, or -1 when the
// command could not be started or did not exit normally.
std::string Shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Wraps s in single quotes for the shell. Each quote inside becomes '\'', which closes the
// quoting, adds an escaped quote and reopens it, so a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The first 64 characters of sha256sum's output are the hex digest; the file name after it is
// dropped.
std::string Sha256(const std::string& path) { return Shell("sha256sum " + Quote(path) + " | cut -d' ' -f1").substr(0, 64); }

// The fixture folder, or empty with `skip` set when the tools are missing.
std::string FixtureDir(std::string& skip) {
    // The script receives the build folder and "small", and the last line it prints is the folder
    // holding the images. When tools are missing, skip says so instead of reporting a script
    // failure.
    const auto run = testsupport::RunFixtureScript("make_ntfs_images.sh", {REKVORA_BINARY_DIR, "small"});
    if (!run.ok()) {
        skip = (run.missingTools() ? "mkntfs, ntfs-3g or FUSE missing: " : "fixture script failed: ") + run.output;
        return {};
    }
    return run.lastLine;
}

struct ManifestEntry {
    std::string sha;
    uint64_t size;
};

// Each line holds sha, size and name separated by tabs. The name is the rest of the line, so it
// may contain spaces, and a later line for the same name replaces an earlier one.
std::map<std::string, ManifestEntry> ReadManifest(const std::string& path) {
    std::map<std::string, ManifestEntry> m;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string sha, size, name;
        std::getline(s, sha, '\t');
        std::getline(s, size, '\t');
        std::getline(s, name);
        m[name] = {sha, std::stoull(size)};
    }
    return m;
}

class NtfsFixture : public ::testing::Test {
protected:
    // Skips the test when the fixture cannot be made. Otherwise it loads the manifest and the
    // deleted names, one per line, and gives each test a fresh output folder, named after the
    // test, under the build folder.
    void SetUp() override {
        std::string skip;
        dir_ = FixtureDir(skip);
        if (dir_.empty()) REKVORA_FIXTURE_MISSING(skip);
        manifest_ = ReadManifest(dir_ + "/ntfs-small.manifest");
        std::ifstream in(dir_ + "/ntfs-small.deleted");
        for (std::string line; std::getline(in, line);) deleted_.insert(line);
        out_ = fs::path(REKVORA_BINARY_DIR) / "tests-tmp" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(out_);
        fs::create_directories(out_);
    }
    std::string dir_;
    std::map<std::string, ManifestEntry> manifest_;
    std::set<std::string> deleted_;
    fs::path out_;
};

// Every manifest file must be found at its path with its size and deleted state, and is saved
// under a running number. Files written under moved_from/ are looked for under keep/, at the
// manifest path minus its 11-character prefix.
TEST_F(NtfsFixture, EveryFileIsListedWithItsPathSizeAndStateAndSavedByteExact) {
    CImageFileDev dev(dir_ + "/ntfs-small.img");
    ASSERT_TRUE(dev.IsOpen());
    CNullDIRBuildCallback none;
    TreeHandle tree(BuildKnownNTFSVolume(0, dev, none));
    ASSERT_TRUE(tree);
    EXPECT_EQ(static_cast<CFileSystemNode*>(tree.get())->GetLabel(), u"FIXTURE");
    auto paths = PathMap(tree.get());
    int checked = 0;
    std::map<std::string, std::string> expectedSha; // saved file name -> manifest sha256
    for (const auto& [name, entry] : manifest_) {
        const bool gone = deleted_.count(name) != 0;
        const bool moved = name.rfind("moved_from/", 0) == 0;
        const std::string where = "1 NTFS/" + (moved ? "keep/" + name.substr(11) : name);
        ASSERT_TRUE(paths.count(where)) << where;
        CFileNode* node = paths[where];
        EXPECT_EQ(node->GetFoundFile()->GetFileSize(), entry.size) << where;
        EXPECT_EQ(node->GetFoundFile()->GetFileState(), gone ? FileStateDeleted : 0) << where;
        const std::string saved = std::to_string(checked++);
        ASSERT_TRUE(RecoverFile(nullptr, dev, *node, (out_ / saved).string())) << where;
        // The value is the sha, a space and the path: its first 64 characters compare with
        // sha256sum, and the part from position 65 names the file when a check fails.
        expectedSha[saved] = entry.sha + " " + where;
    }
    EXPECT_GT(checked, 400);
    // One sha256sum over the folder prints a digest and a name per file. Reading them as two words
    // works because the saved names are plain numbers.
    std::istringstream sums(Shell("cd " + Quote(out_.string()) + " && sha256sum -- *"));
    int compared = 0;
    for (std::string sha, file; sums >> sha >> file; ++compared) {
        const std::string& e = expectedSha[file];
        EXPECT_EQ(sha, e.substr(0, 64)) << e.substr(65);
    }
    // Equal counts show that every file was saved and no extra file appeared.
    EXPECT_EQ(compared, checked);
    // Deleted folders are listed as deleted.
    for (const char* folder : {"1 NTFS/tree", "1 NTFS/tree/sub1/sub2"}) {
        ASSERT_TRUE(paths.count(folder)) << folder;
        EXPECT_EQ(paths[folder]->GetFoundFile()->GetFileState(), FileStateDeleted);
    }
}

// After filtering with CFileStateFilter(7) and dropping zero-size files, the listed non-folder
// paths, minus the 7-character "1 NTFS/" prefix, must equal the deleted manifest names that are
// not folders (names ending in '/') and that have data.
TEST_F(NtfsFixture, ReducedTreeHoldsExactlyTheDeletedFilesWithData) {
    CImageFileDev dev(dir_ + "/ntfs-small.img");
    CNullDIRBuildCallback none;
    TreeHandle tree(BuildKnownNTFSVolume(0, dev, none));
    ASSERT_TRUE(tree);
    FilterTree(tree.get(), CFileStateFilter(7));
    RemoveZeroSizeFiles(tree.get());
    std::set<std::string> listed, expected;
    WalkDepthFirst(tree.get(), [&](CFileNode* n) {
        if (!n->GetFoundFile()->IsFolder()) listed.insert(PathOf(n).substr(7));
        return true;
    });
    for (const auto& d : deleted_) {
        if (d.back() != '/' && manifest_.at(d).size > 0) expected.insert(d);
    }
    EXPECT_EQ(listed, expected);
}

TEST_F(NtfsFixture, CorruptedImageIsReadWithoutCrashing) {
    const fs::path copy = out_ / "corrupt.img";
    fs::copy_file(dir_ + "/ntfs-small.img", copy);
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> boot(512);
    f.read(boot.data(), 512);
    // The low three bytes at 0x30 of the NTFS boot sector hold the $MFT cluster number, and 4096
    // is taken as the cluster size to turn it into a byte offset.
    const uint64_t mft = (uint8_t(boot[0x30]) | uint8_t(boot[0x31]) << 8 | uint8_t(boot[0x32]) << 16) * 4096ull;
    std::mt19937 rng(7);
    // The copy is damaged in place, so damage builds up over the five rounds. Each round writes
    // 2000 random bytes within 600 KiB after the $MFT start, rebuilds, and saves every seventh
    // file to one target. The node cap ends a cyclic walk, and fewer than 5000 nodes shows the
    // tree stayed bounded.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 2000; ++i) {
            f.seekp(static_cast<std::streamoff>(mft + rng() % (600 * 1024)));
            f.put(static_cast<char>(rng()));
        }
        f.flush();
        CImageFileDev dev(copy.string());
        CNullDIRBuildCallback none;
        TreeHandle tree(BuildKnownNTFSVolume(0, dev, none));
        if (tree) {
            size_t nodes = 0;
            WalkDepthFirst(tree.get(), [&](CFileNode* n) {
                std::string target = (out_ / "x").string();
                if (!n->GetFoundFile()->IsFolder() && nodes % 7 == 0) RecoverFile(nullptr, dev, *n, target);
                return ++nodes < 100000;
            });
            EXPECT_LT(nodes, 5000u);
        }
    }
}

// Unpacks a shared test image into the build folder's testdata. The source path is appended to
// unpackCommand, whose "[ -f file ] ||" head skips unpacking when an earlier test already did it.
// A missing source or a failed unpack sets skip, and the caller ends the test.
std::string SharedImage(const std::string& name, const std::string& unpackCommand, std::string& skip) {
    const std::string src = std::string(REKVORA_SHARED_DIR) + "/testdata/fs/" + name;
    if (!fs::exists(src)) {
        skip = src + " not available";
        return {};
    }
    const fs::path dir = fs::path(REKVORA_BINARY_DIR) / "testdata";
    fs::create_directories(dir);
    int status = 0;
    Shell("cd " + Quote(dir.string()) + " && " + unpackCommand + " " + Quote(src), &status);
    if (status != 0) skip = "cannot unpack " + name;
    return dir.string();
}

TEST(NTFSWindowsImages, VssImageDeletedFilesMatchTheReferenceListing) {
    std::string skip;
    const std::string dir = SharedImage("vss_2003.tgz", "[ -f vss_2003.raw ] || tar -xf", skip);
    if (!skip.empty()) REKVORA_FIXTURE_MISSING(skip);
    CImageFileDev dev(dir + "/vss_2003.raw");
    ASSERT_TRUE(dev.IsOpen());
    CNullDIRBuildCallback none;
    // The volume starts at sector 63, the same offset given to icat -o below.
    TreeHandle tree(BuildKnownNTFSVolume(63, dev, none));
    ASSERT_TRUE(tree);
    FilterTree(tree.get(), CFileStateFilter(7));
    std::set<std::string> ours;
    WalkDepthFirst(tree.get(), [&](CFileNode* n) {
        if (!n->GetFoundFile()->IsFolder()) ours.insert(PathOf(n).substr(7));
        return true;
    });
    // Reference entries that have a file record (not index-slack names, not unused system
    // records 16-23 under $OrphanFiles).
    std::set<std::string> reference;
    std::map<std::string, std::string> inodes; // name -> record number
    std::ifstream in(std::string(REKVORA_SHARED_DIR) + "/testdata/fs/vss_2003.tgz.fls-deleted.txt");
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        // Blank lines, comment lines and lines without a tab are skipped, as are the excluded
        // entries named above; the name is everything after the tab.
        if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
        if (line.find(" * 0:") != std::string::npos || line.find("$OrphanFiles") != std::string::npos) continue;
        reference.insert(line.substr(tab + 1));
        const size_t star = line.find("* ");
        // The record number runs from after "* " up to the next '-', so "r/r * 123-128-1:" gives
        // 123.
        inodes[line.substr(tab + 1)] = line.substr(star + 2, line.find('-', star) - star - 2);
    }
    EXPECT_EQ(reference.size(), 30u);
    EXPECT_EQ(ours, reference);
    // Their data equals what icat reads for the same records.
    const fs::path out = fs::path(REKVORA_BINARY_DIR) / "tests-tmp" / "vss";
    fs::create_directories(out);
    const std::string image = dir + "/vss_2003.raw";
    int compared = 0;
    WalkDepthFirst(tree.get(), [&](CFileNode* n) {
        if (n->GetFoundFile()->IsFolder()) return true;
        const std::string name = PathOf(n).substr(7);
        auto it = inodes.find(name);
        // Names that are not in the reference have no record number to compare with icat, so they
        // are passed over.
        if (it == inodes.end()) return true;
        const fs::path target = out / std::to_string(compared++);
        fs::remove(target);
        EXPECT_TRUE(RecoverFile(nullptr, dev, *n, target.string())) << name;
        const std::string icat = Shell("icat -o 63 " + Quote(image) + " " + it->second + " | sha256sum | cut -c1-64");
        EXPECT_EQ(Sha256(target.string()), icat.substr(0, 64)) << name;
        return true;
    });
    EXPECT_EQ(compared, 30);
}

// Record 27 has 100 names (hard links) whose $FILE_NAME attributes an attribute list spreads
// over extension records: the file is listed under each name, as fls lists it, and each name
// saves the data icat reads for the record.
TEST(NTFSWindowsImages, HardLinkedFileIsListedAndSavedUnderEachName) {
    std::string skip;
    const std::string dir =
        SharedImage("ntfs3_attrlist.raw.gz", "[ -f ntfs3_attrlist.raw ] || gzip -dc > ntfs3_attrlist.raw <", skip);
    if (!skip.empty()) REKVORA_FIXTURE_MISSING(skip);
    const std::string image = dir + "/ntfs3_attrlist.raw";
    CImageFileDev dev(image);
    CNullDIRBuildCallback none;
    TreeHandle tree(BuildKnownNTFSVolume(0, dev, none));
    ASSERT_TRUE(tree);
    std::map<std::string, CFileNode*> ours;
    WalkDepthFirst(tree.get(), [&](CFileNode* n) {
        auto* ntfs = dynamic_cast<CNTFSFileProperties*>(n->GetFoundFile());
        // Keeps entries directly under the volume folder whose properties list extension sectors,
        // which is where record 27's names, spread over extension records, are expected.
        if (ntfs != nullptr && n->GetParent() == tree.get() && !ntfs->GetExtensionSectors().empty()) {
            ours[PathOf(n).substr(7)] = n;
        }
        return true;
    });
    std::set<std::string> reference;
    std::ifstream in(std::string(REKVORA_SHARED_DIR) + "/testdata/fs/ntfs3_attrlist.raw.gz.fls.txt");
    for (std::string line; std::getline(in, line);) {
        // Reference lines for record 27's data start with "r/r 27-128-", and each gives one name
        // after the tab.
        if (line.rfind("r/r 27-128-", 0) == 0) reference.insert(line.substr(line.find('\t') + 1));
    }
    ASSERT_EQ(reference.size(), 100u);
    std::set<std::string> names;
    for (const auto& [name, node] : ours) names.insert(name);
    EXPECT_EQ(names, reference);

    int status = 0;
    // icat's hash of record 27 is computed once; if icat fails, the test is skipped rather than
    // failed.
    const std::string icat = Shell("icat " + Quote(image) + " 27 | sha256sum | cut -c1-64", &status);
    if (status != 0 || icat.size() < 64) REKVORA_FIXTURE_MISSING("icat not available");
    const fs::path out = fs::path(REKVORA_BINARY_DIR) / "tests-tmp" / "attrlist";
    fs::create_directories(out);
    for (const auto& [name, node] : ours) {
        const fs::path target = out / name;
        fs::remove(target);
        ASSERT_TRUE(RecoverFile(nullptr, dev, *node, target.string())) << name;
        EXPECT_EQ(Sha256(target.string()), icat.substr(0, 64)) << name;
        // Every name must give the same 4 bytes.
        EXPECT_EQ(node->GetFoundFile()->GetFileSize(), 4u) << name;
    }
}

} // namespace

namespace {

TEST(NTFSWindowsImages, CompressedVolumeFilesMatchIcat) {
    std::string skip;
    const std::string dir =
        SharedImage("ntfs-ramslack.raw.gz", "[ -f ntfs-ramslack.raw ] || gzip -dc > ntfs-ramslack.raw <", skip);
    if (!skip.empty()) REKVORA_FIXTURE_MISSING(skip);
    const std::string image = dir + "/ntfs-ramslack.raw";
    CImageFileDev dev(image);
    CNullDIRBuildCallback none;
    // The volume starts at sector 128, matching icat -o 128. Each listed file must carry the
    // compressed attribute, and its saved data must hash like icat's output for its record number.
    TreeHandle tree(BuildKnownNTFSVolume(128, dev, none));
    ASSERT_TRUE(tree);
    EXPECT_EQ(static_cast<CFileSystemNode*>(tree.get())->GetLabel(), u"RAM Slack");
    auto paths = PathMap(tree.get());
    const std::pair<const char*, int> files[] = {
        {"1 NTFS/1.txt", 39}, {"1 NTFS/os_version.txt", 38}, {"1 NTFS/System Volume Information/IndexerVolumeGuid", 37}};
    const fs::path out = fs::path(REKVORA_BINARY_DIR) / "tests-tmp" / "ramslack";
    fs::create_directories(out);
    for (auto [path, inode] : files) {
        ASSERT_TRUE(paths.count(path)) << path;
        CFileNode* n = paths[path];
        EXPECT_NE(n->GetFoundFile()->GetAttributes() & kFileAttrCompressed, 0) << path;
        const fs::path target = out / std::to_string(inode);
        fs::remove(target);
        ASSERT_TRUE(RecoverFile(nullptr, dev, *n, target.string())) << path;
        int status = 0;
        const std::string icat =
            Shell("icat -o 128 " + Quote(image) + " " + std::to_string(inode) + " | sha256sum | cut -c1-64", &status);
        if (status != 0 || icat.size() < 64) REKVORA_FIXTURE_MISSING("icat not available");
        EXPECT_EQ(Sha256(target.string()), icat.substr(0, 64)) << path;
    }
    // 1.txt is 6460 bytes and is held outside its record.
    EXPECT_EQ(paths["1 NTFS/1.txt"]->GetFoundFile()->GetFileSize(), 6460u);
    EXPECT_FALSE(paths["1 NTFS/1.txt"]->GetFoundFile()->GetDataRunList()->IsResident());
}

TEST(NTFSWindowsImages, VolumeWithoutDeletedFilesGivesAnEmptyVolumeFolder) {
    std::string skip;
    const std::string dir = SharedImage("ntfs.tgz", "[ -f ntfs.raw ] || tar -xf", skip);
    if (!skip.empty()) REKVORA_FIXTURE_MISSING(skip);
    CImageFileDev dev(dir + "/ntfs.raw");
    CNullDIRBuildCallback none;
    // The volume starts at sector 2048. The full tree lists test_dir, but after the same filter
    // and zero-size removal as the deleted-file tests, the volume folder has no children left.
    TreeHandle tree(BuildKnownNTFSVolume(2048, dev, none));
    ASSERT_TRUE(tree);
    EXPECT_EQ(static_cast<CFileSystemNode*>(tree.get())->GetLabel(), u"Test volume");
    auto all = PathMap(tree.get());
    EXPECT_TRUE(all.count("1 NTFS/test_dir"));
    FilterTree(tree.get(), CFileStateFilter(7));
    RemoveZeroSizeFiles(tree.get());
    EXPECT_EQ(tree->GetFirstChild(), nullptr);
}

} // namespace
