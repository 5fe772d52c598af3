/*
 * Builds and locates the FAT fixture images, and turns a recovered tree into data the tests can
 * compare. FixtureDir runs the fixture script once per process. ReadManifest parses the script's
 * tab-separated listing of expected files. ListTree flattens a found tree into slash-joined paths,
 * and ReadFoundFile and Sha256 turn a found file into its bytes and their hash for comparison with
 * a manifest entry.
 */
#pragma once
// Helpers of the FAT engine tests: fixture images built by the real tools, tree listings and
// reading a found file's bytes through its extents.

#include "recover/RecoveryWriter.h"
#include "fat/CFATFileProperties.h"
#include "scan/CFileSystemNode.h"
#include "scan/ExtentReader.h"
#include "scan/FileTree.h"
#include "storage/IStorageDev.h"
#include "support/FixtureScript.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fattest {

// Runs tests/fixtures/make_fat_images.sh into the build folder (cached by the script's hash)
// and returns the folder, or an empty text when the script failed.
inline std::string FixtureDir() {
    // The static lambda runs once per process, so every test shares one script run and its result,
    // including a failed one.
    static std::string dir = [] {
        const std::string script = std::string(REKVORA_SOURCE_DIR) + "/tests/fixtures/make_fat_images.sh";
        std::string hash;
        // The first 12 hex characters of the script's hash name the output folder, so a changed
        // script builds into a fresh folder.
        if (FILE* p = popen(("sha256sum '" + script + "' | cut -c1-12").c_str(), "r")) {
            char buf[64] = {};
            if (fgets(buf, sizeof buf, p) != nullptr) {
                hash = buf;
            }
            pclose(p);
        }
        // Strips the trailing newline or space that fgets keeps so it does not end up in the
        // folder name.
        while (!hash.empty() && (hash.back() == '\n' || hash.back() == ' ')) {
            hash.pop_back();
        }
        const std::string out = std::string(REKVORA_BINARY_DIR) + "/fixtures/fat-" + hash;
        return testsupport::RunFixtureScript("make_fat_images.sh", {out}).ok() ? out : std::string();
    }();
    return dir;
}

// One manifest line: state, byte size, hex hash and path, in that order.
struct ManifestEntry {
    std::string state;
    uint64_t size = 0;
    std::string sha256;
    std::string path;
};

// Each line must hold a decimal size in its second tab-separated field, because std::stoull throws
// on any other text, including an empty line.
inline std::vector<ManifestEntry> ReadManifest(const std::string& path) {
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
        // The path is read to the line's end, so it may itself contain tabs.
        std::getline(ls, e.path);
        e.size = std::stoull(size);
        out.push_back(e);
    }
    return out;
}

inline std::string Utf8(const std::u16string& s) { return Utf16ToUtf8(s); }

// Every node below `top` by its path relative to `top` ("a/b/c").
inline std::multimap<std::string, CFileNode*> ListTree(CFileNode* top) {
    // A multimap keeps every node when two found entries share one path, as deleted and live
    // copies of one name can.
    std::multimap<std::string, CFileNode*> out;
    struct Item {
        CFileNode* node;
        std::string prefix;
    };
    // An explicit stack walks the tree depth-first without recursion; `top` itself gets no entry,
    // its child "a" becomes "a" and that child's child "b" becomes "a/b".
    std::vector<Item> work{{top, ""}};
    while (!work.empty()) {
        Item it = work.back();
        work.pop_back();
        for (CFileNode* c = it.node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            const std::string path = it.prefix + Utf8(c->GetFoundFile()->GetName());
            out.emplace(path, c);
            work.push_back({c, path + "/"});
        }
    }
    return out;
}

// The file's bytes as read through its extents and its volume node's geometry.
inline std::vector<uint8_t> ReadFoundFile(IStorageDev& dev, const CFileNode* node) {
    const IFileProperties* f = node->GetFoundFile();
    IDataRunList* runs = f->GetDataRunList();
    // A file without a run list yields no bytes.
    if (runs == nullptr) {
        return {};
    }
    uint64_t first = 0;
    uint32_t spc = 0;
    // The volume node's first sector and sectors per cluster are the base that turns the extents'
    // cluster numbers into device positions.
    node->GetVolumeInfo(first, spc);
    ExtentReadContext ctx;
    ctx.device = &dev;
    ctx.base = first;
    ctx.sectorsPerUnit = spc;
    CMemorySink sink(static_cast<size_t>(f->GetFileSize()));
    // Reads at most the file size, so the last cluster's slack is not included.
    ReadExtents(*runs, ctx, sink, f->GetFileSize());
    return sink.Data();
}

inline std::string Sha256(const std::vector<uint8_t>& data) {
    // sha256sum reads the data from a temporary file, and the file is removed once the hash has
    // been read back; a failed mkstemp returns an empty hash.
    char tmpl[] = "/tmp/rekvora-fat-sha-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) {
        return {};
    }
    FILE* f = fdopen(fd, "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    std::string out;
    if (FILE* p = popen(("sha256sum " + std::string(tmpl) + " | cut -c1-64").c_str(), "r")) {
        char buf[80] = {};
        if (fgets(buf, sizeof buf, p) != nullptr) {
            out = buf;
        }
        pclose(p);
    }
    std::remove(tmpl);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

} // namespace fattest
