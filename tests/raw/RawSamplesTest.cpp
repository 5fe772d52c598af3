// Every carving sample is placed in a memory device (sector-aligned, followed by zeros or by
// random bytes) and must be recognised at its start with the right type and sized as the
// expectations below say: byte-exact, or longer / shorter for the stated reason.

#include "RawTestSupport.h"
#include "support/FixtureScript.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

using namespace rawtest;

namespace {

struct ManifestRow {
    std::string type;
    std::string name;
    uint64_t size = 0;
    std::string sha256;
};

std::vector<ManifestRow> ReadManifest() {
    std::vector<ManifestRow> rows;
    std::ifstream in(SamplesDir() + "/manifest.tsv");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        ManifestRow r;
        std::string size;
        std::getline(ls, r.type, '\t');
        std::getline(ls, r.name, '\t');
        std::getline(ls, size, '\t');
        std::getline(ls, r.sha256, '\t');
        r.size = std::stoull(size);
        rows.push_back(r);
    }
    return rows;
}

std::string Sha256Of(const std::string& path) {
    std::string cmd = "sha256sum '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return {};
    }
    char buf[128] = {};
    const size_t n = fread(buf, 1, 64, p);
    pclose(p);
    return std::string(buf, n);
}

enum class Rule {
    Exact,         // size == file size
    NotFound,      // no analyser claims the first sector
    Fixed1MiB,     // OneNote: fixed size
    MaxSize,       // gzip: the maximal size
    Shorter,       // the walk stops before the end (reason given)
};

struct Expectation {
    int type;    // type code the record carries
    Rule rule;
    const char* reason;
};

// Expected outcome per manifest type. The reasons are those of the walks in src/raw.
const std::map<std::string, Expectation>& Expectations() {
    static const std::map<std::string, Expectation> e = {
        {"ASF", {5, Rule::Exact, ""}},
        {"WMV", {5, Rule::Exact, ""}},
        {"AU", {6, Rule::Exact, ""}},
        {"MOV", {39, Rule::Exact, ""}},
        {"MP3", {40, Rule::Exact, ""}},
        {"MP4", {41, Rule::Exact, ""}},
        {"SWF", {57, Rule::Exact, ""}},
        {"WAV", {62, Rule::Exact, ""}},
        {"FLV", {73, Rule::Exact, ""}},
        {"OGG", {74, Rule::Exact, ""}},
        {"MKV", {77, Rule::Exact, ""}},
        {"WEBM", {78, Rule::Exact, ""}},
        {"AMR", {81, Rule::Exact, ""}},
        {"BMP", {8, Rule::Exact, ""}},
        {"DWG", {21, Rule::Exact, ""}},
        {"DXF", {22, Rule::Exact, ""}},
        {"EMF", {23, Rule::Exact, ""}},
        {"GIF", {27, Rule::Exact, ""}},
        {"JPG", {32, Rule::Exact, ""}},
        {"PNG", {46, Rule::Exact, ""}},
        {"PSD", {49, Rule::Exact, ""}},
        {"DNG", {70, Rule::Exact, ""}},
        // A little-endian TIFF is claimed by the raw-image analyser (ARW instance) ahead of
        // the TIFF analyser; without a Make tag it is typed TIF, so that it is listed.
        {"TIF", {59, Rule::Exact, ""}},
        {"DOC", {20, Rule::Exact, ""}},
        {"CHM", {11, Rule::Exact, ""}},
        {"HTM", {30, Rule::Exact, ""}},
        {"MPP", {42, Rule::Exact, ""}},
        {"ONE", {44, Rule::Fixed1MiB, ""}},
        {"PDF", {45, Rule::Exact, ""}},
        {"PPT", {47, Rule::Exact, ""}},
        {"PUB", {48, Rule::Exact, ""}},
        {"RTF", {55, Rule::Exact, ""}},
        {"VSD", {61, Rule::Exact, ""}},
        {"XLS", {66, Rule::Exact, ""}},
        {"CAB", {9, Rule::Exact, ""}},
        {"GZ", {28, Rule::Exact, ""}},
        {"RAR", {53, Rule::Exact, ""}},
        {"TAR", {58, Rule::Exact, ""}},
        {"ZIP", {67, Rule::Exact, ""}},
        {"7Z", {68, Rule::Exact, ""}},
        {"PST", {51, Rule::Exact, ""}},
        {"MDB", {36, Rule::Exact, ""}},
        {"DOCX", {67, Rule::Exact, ""}},
        {"XLSX", {67, Rule::Exact, ""}},
    };
    return e;
}

class CarvingSamples : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ReadFile(SamplesDir() + "/manifest.tsv")) {
            REKVORA_FIXTURE_MISSING("carving samples not found in " + SamplesDir());
        }
    }
};

} // namespace

TEST_F(CarvingSamples, SamplesMatchTheirManifest) {
    for (const ManifestRow& row : ReadManifest()) {
        const std::string path = SamplesDir() + "/" + row.name;
        const auto file = ReadFile(path);
        ASSERT_TRUE(file) << path;
        EXPECT_EQ(file->size(), row.size) << row.name;
        EXPECT_EQ(Sha256Of(path), row.sha256) << row.name;
    }
}

TEST_F(CarvingSamples, EachSampleIsRecognisedAtItsStartAndSized) {
    const AllAnalysers all;
    constexpr uint64_t kStart = 3;
    constexpr size_t kTail = 64 * 1024;
    const auto rows = ReadManifest();
    ASSERT_EQ(rows.size(), Expectations().size());
    for (const ManifestRow& row : rows) {
        const auto file = ReadFile(SamplesDir() + "/" + row.name);
        ASSERT_TRUE(file);
        const Expectation& want = Expectations().at(row.type);
        for (Fill fill : {Fill::Zeros, Fill::Random}) {
            SCOPED_TRACE(row.type + " " + row.name + (fill == Fill::Zeros ? " + zeros" : " + random"));
            CMemoryDev dev(Embed(*file, kStart, kTail, fill));
            const auto info = CarveAt(all.index, dev, kStart);
            if (want.rule == Rule::NotFound) {
                EXPECT_FALSE(info) << want.reason;
                continue;
            }
            ASSERT_TRUE(info);
            EXPECT_EQ(info->TypeCode, want.type);
            EXPECT_EQ(info->StartSector, kStart);
            switch (want.rule) {
            case Rule::Exact: EXPECT_EQ(info->Size, file->size()); break;
            case Rule::Fixed1MiB: EXPECT_EQ(info->Size, 1048576u); break;
            case Rule::MaxSize:
                EXPECT_EQ(info->Size, static_cast<uint64_t>(kDefaultMaxRawFileSize));
                break;
            case Rule::Shorter:
                EXPECT_GT(info->Size, 0u);
                EXPECT_LT(info->Size, file->size()) << want.reason;
                break;
            case Rule::NotFound: break;
            }
        }
    }
}

// All samples in one device, 16 sectors apart; every sector is offered to the lookup as a
// scan would. Each sample is found at its start, and files nested in others (the PDF inside
// the TAR, the entries of the ZIP-based Office files) are found as files of their own.
TEST_F(CarvingSamples, ScanOfAllSamplesFindsEachStartAndNestedFiles) {
    const AllAnalysers all;
    std::vector<uint8_t> image(16 * 512, 0);
    std::map<uint64_t, std::string> starts;
    for (const ManifestRow& row : ReadManifest()) {
        const auto file = ReadFile(SamplesDir() + "/" + row.name);
        starts[image.size() / 512] = row.type;
        image.insert(image.end(), file->begin(), file->end());
        image.resize((image.size() + 511) / 512 * 512 + 16 * 512, 0);
    }
    const uint64_t tarStart = [&] {
        for (const auto& [s, t] : starts) {
            if (t == "TAR") {
                return s;
            }
        }
        return uint64_t{0};
    }();
    CMemoryDev dev(image);
    std::map<uint64_t, CRawFileInfo> found;
    for (uint64_t s = 0; s < dev.GetSectorCount(); ++s) {
        if (auto info = CarveAt(all.index, dev, s)) {
            found[s] = *info;
        }
    }
    for (const auto& [sector, type] : starts) {
        const Expectation& want = Expectations().at(type);
        if (want.rule == Rule::NotFound) {
            EXPECT_EQ(found.count(sector), 0u) << type;
        } else {
            ASSERT_EQ(found.count(sector), 1u) << type;
            EXPECT_EQ(found[sector].TypeCode, want.type) << type;
        }
    }
    // testPDF.pdf is stored in the TAR at byte 43520 (sector-aligned).
    const auto nested = found.find(tarStart + 43520 / 512);
    ASSERT_NE(nested, found.end());
    EXPECT_EQ(nested->second.TypeCode, raw::kTypePDF);
    EXPECT_EQ(nested->second.Size, 34824u);
}

// Sizes never exceed the maximal size, whatever the walk or header says.
TEST_F(CarvingSamples, NoSampleIsSizedBeyondTheMaximalSize) {
    for (int64_t max : {int64_t{1000}, int64_t{4096}, int64_t{20000}}) {
        const AllAnalysers all(max);
        for (const ManifestRow& row : ReadManifest()) {
            const auto file = ReadFile(SamplesDir() + "/" + row.name);
            CMemoryDev dev(Embed(*file, 2, 4096, Fill::Zeros));
            if (const auto info = CarveAt(all.index, dev, 2)) {
                EXPECT_LE(info->Size, static_cast<uint64_t>(max)) << row.name;
                if (row.size >= static_cast<uint64_t>(max) &&
                    Expectations().at(row.type).rule == Rule::Exact) {
                    // Walks that reach the limit carve the maximal size; none of them
                    // may give up just because the file is large.
                    EXPECT_GT(info->Size, 0u) << row.name << " max " << max;
                }
            }
        }
    }
}

// With only TIF selected the raw-image analysers are absent, and the little-endian sample goes
// to the TIFF analyser, which sizes it by the strips of its first directory.
TEST_F(CarvingSamples, LittleEndianTiffGoesToTheTiffAnalyserWhenAlone) {
    const AllAnalysers tifOnly(std::vector<int>{raw::kTypeTIF});
    const auto file = ReadFile(SamplesDir() + "/testTIFF.tif");
    ASSERT_TRUE(file);
    CMemoryDev dev(Embed(*file, 1, 4096, Fill::Zeros));
    const auto info = CarveAt(tifOnly.index, dev, 1);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->TypeCode, raw::kTypeTIF);
    EXPECT_EQ(info->Size, file->size()); // the last strip ends the file
}
