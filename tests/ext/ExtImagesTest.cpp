// The tree of ext2/ext3/ext4 volumes written by the kernel (and mkfs -d, debugfs): every file
// written is listed with its size and reads back byte-exact, links as links; files deleted by
// debugfs on ext2 come back with their data.

#include "ext/CExtFileProperties.h"
#include "ext/ExtProbe.h"
#include "ext/ExtTreeBuilder.h"
#include "recover/RecoveryReader.h"
#include "scan/CFileSystemNode.h"
#include "scan/Utf8Text.h"
#include "storage/CImageFileDev.h"
#include "support/FixtureScript.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

// One manifest line: state, size, SHA-256 and path, in that column order. The tests give meaning
// to the states "removed", "reused", "deleted" and "link"; any other state is treated as a live
// regular file.
struct ManifestEntry {
    std::string state;
    uint64_t size = 0;
    std::string sha256;
    std::string path;
};

// Each line is split on tabs. The path takes the rest of the line, so it may itself hold tabs. A
// missing file leaves the loop unrun and returns an empty vector, which the caller asserts
// against. A size column that is not a number makes std::stoull throw.
std::vector<ManifestEntry> ReadManifest(const std::string& path) {
    std::vector<ManifestEntry> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        ManifestEntry e;
        std::string size;
        std::getline(ls, e.state, '\t');
        std::getline(ls, size, '\t');
        std::getline(ls, e.sha256, '\t');
        std::getline(ls, e.path);
        e.size = std::stoull(size);
        out.push_back(e);
    }
    return out;
}

// Runs make_ext_images.sh into the build folder; empty when it could not run (the reason in
// `why`).
std::string FixtureDir(std::string& why) {
    // These statics make the script run at most once per process. Both tests, across all seven
    // images, share the same folder and the same failure reason.
    static std::string dir;
    static std::string reason;
    static bool done = false;
    if (!done) {
        done = true;
        const std::string script = std::string(REKVORA_SOURCE_DIR) + "/tests/fixtures/make_ext_images.sh";
        std::string hash;
        // The folder is named from the first 12 hex digits of the script's SHA-256, so a changed
        // script builds into a new folder. If popen or fgets fails, the hash stays empty.
        if (FILE* p = popen(("sha256sum '" + script + "' | cut -c1-12").c_str(), "r")) {
            char buf[64] = {};
            if (fgets(buf, sizeof buf, p) != nullptr) {
                hash = std::string(buf).substr(0, 12);
            }
            pclose(p);
        }
        const std::string target = std::string(REKVORA_BINARY_DIR) + "/fixtures/ext-" + hash;
        const auto run = testsupport::RunFixtureScript("make_ext_images.sh", {target});
        // Only exit status 0 sets `dir`. Otherwise `dir` stays empty and `reason` carries the
        // status and the script's output, for the test to report.
        if (run.status == 0) {
            dir = target;
        } else {
            reason = "make_ext_images.sh exit " + std::to_string(run.status) + ": " + run.output;
        }
    }
    why = reason;
    return dir;
}

// SHA-256 of each buffer (one sha256sum run over a temporary folder).
std::vector<std::string> Sha256All(const std::vector<std::vector<uint8_t>>& buffers) {
    // Every slot starts as an empty string. If mkdtemp fails, all slots stay empty, so every hash
    // comparison in the caller fails rather than passing.
    std::vector<std::string> out(buffers.size());
    char tmpl[] = "/tmp/rekvora-ext-sha-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        return out;
    }
    const std::string dir = tmpl;
    // Each buffer is written to a file named by its index, so the name printed by sha256sum maps
    // back to its position in `out`.
    for (size_t i = 0; i < buffers.size(); ++i) {
        std::ofstream(dir + "/" + std::to_string(i), std::ios::binary)
            .write(reinterpret_cast<const char*>(buffers[i].data()), static_cast<std::streamsize>(buffers[i].size()));
    }
    if (FILE* p = popen(("cd '" + dir + "' && sha256sum *").c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) {
            const std::string line = buf;
            // A sha256sum line reads as 64 hex digits, two spaces, then the file name, which
            // starts at column 66. Lines of any other shape are skipped, and their slots stay
            // empty.
            const size_t space = line.find("  ");
            if (space == 64) {
                const size_t index = std::stoul(line.substr(66));
                if (index < out.size()) {
                    out[index] = line.substr(0, 64);
                }
            }
        }
        pclose(p);
    }
    std::filesystem::remove_all(dir);
    return out;
}

// Every node below `top` by its path ("a/b/c"), names as UTF-8 (bytes that are not UTF-8 as
// U+FFFD, the way manifest paths are keyed below).
std::multimap<std::string, CFileNode*> ListTree(CFileNode* top) {
    // This is a depth-first walk with an explicit stack. Each entry carries the "a/b/" prefix for
    // its children. A multimap is needed because a live node and a deleted node can share one
    // path.
    std::multimap<std::string, CFileNode*> out;
    std::vector<std::pair<CFileNode*, std::string>> work{{top, ""}};
    while (!work.empty()) {
        auto [node, prefix] = work.back();
        work.pop_back();
        for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            const std::string path = prefix + Utf16ToUtf8(c->GetFoundFile()->GetName());
            out.emplace(path, c);
            work.push_back({c, path + "/"});
        }
    }
    return out;
}

// Manifest paths go through the same byte-to-UTF-16-to-UTF-8 conversion as node names, so invalid
// bytes become U+FFFD on both sides and still match.
std::string Key(const std::string& manifestPath) { return Utf16ToUtf8(ext::NameBytesToUtf16(manifestPath)); }

struct ImageCase {
    const char* image;
    FileSystemKind kind;
    const char* label;
};

class ExtImages : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ExtImages, EveryFileListedAndReadBack) {
    const ImageCase& c = GetParam();
    std::string why;
    const std::string dir = FixtureDir(why);
    // Without fixtures, the test is marked missing with the script's reason.
    if (dir.empty()) {
        REKVORA_FIXTURE_MISSING(why);
    }
    const std::string image = dir + "/" + c.image;
    CImageFileDev dev(image);
    ASSERT_TRUE(dev.IsOpen());

    VolumeInfo info;
    ASSERT_TRUE(ext::ProbeExtVolume(dev, 0, info));
    EXPECT_EQ(info.type, c.kind);
    // The probed size is counted in 512-byte sectors. For example, an 8 MiB image is expected to
    // report 16384.
    EXPECT_EQ(info.size, std::filesystem::file_size(image) / 512);
    EXPECT_EQ(Utf16ToUtf8(info.label), c.label);

    const VolumeTree root = ext::BuildExtTree(dev, 0, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetFileSystemKind(), c.kind);
    const auto tree = ListTree(root.get());
    const auto manifest = ReadManifest(image + ".manifest.tsv");
    ASSERT_FALSE(manifest.empty());
    // Files to compare: the manifest entry with the node's bytes.
    std::vector<const ManifestEntry*> wanted;
    std::vector<std::vector<uint8_t>> contents;
    // Counts only "removed" entries, for the summary line printed at the end.
    int removed = 0;
    for (const ManifestEntry& m : manifest) {
        SCOPED_TRACE(m.state + " " + m.path);
        // Matches are split by the deleted flag. If two nodes of the same kind share a name, the
        // later one in the range wins.
        auto [first, last] = tree.equal_range(Key(m.path));
        CFileNode* live = nullptr;
        CFileNode* deleted = nullptr;
        for (auto it = first; it != last; ++it) {
            ((it->second->GetFoundFile()->GetFileState() & FileStateDeleted) ? deleted : live) = it->second;
        }
        // For any deleted state, a live node under that name fails the test.
        if (m.state == "removed" || m.state == "reused" || m.state == "deleted") {
            // Deleted by debugfs (the inode keeps its map) or by the kernel (back through the
            // journal's older copies); a file whose blocks were taken again has no data to give.
            EXPECT_EQ(live, nullptr);
            if (m.state == "reused") {
                // Listed, and marked as (partly) overwritten, never as good.
                ASSERT_NE(deleted, nullptr);
                const Recoverability kind = deleted->GetRecoverability().kind;
                EXPECT_TRUE(kind == Recoverability::Partly || kind == Recoverability::Overwritten)
                    << RecoverabilityWord(kind);
                continue;
            }
            // "removed" and "deleted" entries fall through to the same checks as live files, this
            // time on the deleted node.
            removed += m.state == "removed";
        }
        CFileNode* node = live != nullptr ? live : deleted;
        ASSERT_NE(node, nullptr);
        const IFileProperties* f = node->GetFoundFile();
        EXPECT_EQ(f->GetFileSize(), m.size);
        EXPECT_EQ((f->GetAttributes() & ext::kExtLinkAttribute) != 0, m.state == "link");
        EXPECT_NE(f->GetModificationTime(), 0u);
        // Zero-size files are compared with themselves, so their recoverability goes unchecked.
        // Any file with data must be Good.
        EXPECT_EQ(node->GetRecoverability().kind, m.size == 0 ? node->GetRecoverability().kind : Recoverability::Good)
            << RecoverabilityWord(node->GetRecoverability().kind);
        std::vector<uint8_t> data;
        // The read is capped at 1 GiB (1 << 30 bytes).
        EXPECT_TRUE(ReadFileToMemory(dev, *node, data, 1ull << 30));
        // `wanted` and `contents` stay index-aligned, so sums[i] belongs to wanted[i]. "reused"
        // entries leave the loop before this point and are never hashed.
        wanted.push_back(&m);
        contents.push_back(std::move(data));
    }
    // All buffers are hashed by a single sha256sum run.
    const auto sums = Sha256All(contents);
    for (size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_EQ(sums[i], wanted[i]->sha256) << wanted[i]->state << " " << wanted[i]->path;
    }
    // At least five files must have been compared, so a nearly empty manifest cannot pass.
    EXPECT_GE(wanted.size(), 5u);
    std::printf("%s: %zu files read back, %d of them deleted by the kernel\n", c.image, wanted.size(), removed);
}

// The live names agree with The Sleuth Kit's listing of allocated entries (fls -r -p -u),
// lost+found's content and fls's virtual folders aside.
TEST_P(ExtImages, LiveNamesAgreeWithFls) {
    const ImageCase& c = GetParam();
    std::string why;
    const std::string dir = FixtureDir(why);
    if (dir.empty()) {
        REKVORA_FIXTURE_MISSING(why);
    }
    // The test is skipped when fls is not on the PATH.
    if (std::system("command -v fls >/dev/null 2>&1") != 0) {
        REKVORA_FIXTURE_MISSING("fls (sleuthkit) missing");
    }
    const std::string image = dir + "/" + c.image;
    std::set<std::string> theirs;
    // Each fls line holds a type field, a tab, then the path; lines without a tab are skipped. If
    // popen fails, `theirs` stays empty and the assertion below fails.
    if (FILE* p = popen(("fls -r -p -u '" + image + "'").c_str(), "r")) {
        char buf[4096];
        while (fgets(buf, sizeof buf, p) != nullptr) {
            std::string line = buf;
            while (!line.empty() && line.back() == '\n') {
                line.pop_back();
            }
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) {
                continue;
            }
            const std::string path = line.substr(tab + 1);
            // rfind(x, 0) == 0 is a prefix test. It drops fls's $Orphan paths and everything
            // inside lost+found, but not lost+found itself.
            if (path.rfind("$Orphan", 0) == 0 || path.rfind("lost+found/", 0) == 0) {
                continue;
            }
            // Keyed like the manifest paths, so names that are not UTF-8 compare equal.
            theirs.insert(Key(path));
        }
        pclose(p);
    }
    ASSERT_FALSE(theirs.empty());
    CImageFileDev dev(image);
    ASSERT_TRUE(dev.IsOpen());
    const VolumeTree root = ext::BuildExtTree(dev, 0, nullptr);
    ASSERT_NE(root, nullptr);
    std::set<std::string> ours;
    for (const auto& [path, node] : ListTree(root.get())) {
        // Only non-deleted nodes are kept, with the same lost+found rule as the fls side. The
        // folder itself stays on both sides.
        if ((node->GetFoundFile()->GetFileState() & FileStateDeleted) == 0 && path.rfind("lost+found/", 0) != 0) {
            ours.insert(path);
        }
    }
    // Exact set equality: an extra name or a missing name on either side fails.
    EXPECT_EQ(ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ExtImages,
    ::testing::Values(ImageCase{"ext2.img", FileSystemKind::EXT2, "EXT2FIX"},
                      ImageCase{"ext3.img", FileSystemKind::EXT3, "EXT3FIX"},
                      ImageCase{"ext4.img", FileSystemKind::EXT4, "EXT4FIX"},
                      ImageCase{"ext4-inline.img", FileSystemKind::EXT4, "INLINEFIX"},
                      ImageCase{"ext4-64k.img", FileSystemKind::EXT4, "EXT4-64K"},
                      ImageCase{"ext4-metabg.img", FileSystemKind::EXT4, "EXT4-METABG"},
                      ImageCase{"ext4-sparse2.img", FileSystemKind::EXT4, "EXT4-SPARSE2"}),
    [](const auto& param) {
        // gtest parameter names may hold only letters, digits and underscores. For example,
        // "ext4-64k.img" becomes "ext4_64k_img".
        std::string n = param.param.image;
        for (char& ch : n) {
            if (ch == '.' || ch == '-') {
                ch = '_';
            }
        }
        return n;
    });

} // namespace
