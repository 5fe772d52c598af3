// The combined scan with the carving scanner over the image of the shared carving samples
// (tests/fixtures/make_carving_image.sh): every sample is looked for at the sector where the
// image holds it, with its type; the carved bytes are compared with the sample.
#include "raw/CRAWSearchController.h"
#include "raw/RawFileTypes.h"
#include "scan/CombinedScan.h"
#include "storage/CImageFileDev.h"
#include "support/FixtureScript.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace {

struct LayoutRow {
    std::string type, name;
    uint64_t start = 0, size = 0;
};

// Builds (or finds) the fixture; empty when it cannot be built.
std::string FixtureDir() {
    const auto run = testsupport::RunFixtureScript("make_carving_image.sh", {REKVORA_BINARY_DIR, REKVORA_SHARED_DIR});
    return run.ok() ? run.lastLine : std::string();
}

std::vector<LayoutRow> ReadLayout(const std::string& path) {
    std::vector<LayoutRow> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        LayoutRow r;
        std::string start, size;
        std::getline(f, r.type, '\t');
        std::getline(f, r.name, '\t');
        std::getline(f, start, '\t');
        std::getline(f, size, '\t');
        r.start = std::stoull(start);
        r.size = std::stoull(size);
        rows.push_back(r);
    }
    return rows;
}

// The table entry whose extension is the sample's type, or none (DOCX, XLSX, WMV: stored as
// ZIP and ASF, whose entries are checked instead).
int TableTypeOf(const std::string& type) {
    static const std::map<std::string, std::string> alias = {{"DOCX", "ZIP"}, {"XLSX", "ZIP"}, {"WMV", "ASF"}};
    const auto a = alias.find(type);
    const std::string ext = a == alias.end() ? type : a->second;
    for (const raw::RawFileType& t : raw::FileTypeTable()) {
        if (ext == t.extension) {
            return t.code;
        }
    }
    return -1;
}

// Samples whose format the table lists but whose variant the analysers do not recognise.
const std::map<std::string, const char*>& KnownUnrecognised() {
    static const std::map<std::string, const char*> m = {
    };
    return m;
}

} // namespace

TEST(RawScanImage, EverySampleIsFoundAtItsStartSectorWithItsType) {
    const std::string dir = FixtureDir();
    if (dir.empty()) {
        REKVORA_FIXTURE_MISSING("carving fixture could not be built (samples missing?)");
    }
    const std::vector<LayoutRow> layout = ReadLayout(dir + "/carving.layout");
    ASSERT_GT(layout.size(), 40u);
    CImageFileDev dev(dir + "/carving.img");
    ASSERT_TRUE(dev.IsOpen());

    ScanOptions s;
    raw::FillSelectedFileTypes(s, RecoveryMode::Full);
    CRawResultSet results;
    CRAWSearchController raw(results);
    raw.SetSelectedTypes(raw::SelectedTypeCodes(s));
    CIntelligentSearchController scan(dev);
    scan.AddController(&raw);
    ASSERT_TRUE(RunCombinedScan(scan, nullptr));

    std::ifstream image(dir + "/carving.img", std::ios::binary);
    int exact = 0, longer = 0, shorter = 0, missing = 0;
    std::printf("  %-5s %-34s %7s %9s %9s  %s\n", "type", "sample", "sector", "sample", "carved", "outcome");
    for (const LayoutRow& row : layout) {
        const int type = TableTypeOf(row.type);
        ASSERT_GE(type, 0) << row.type;
        const CRawFileInfo* r = results.Find(row.start);
        const auto known = KnownUnrecognised().find(row.type);
        if (known != KnownUnrecognised().end()) {
            EXPECT_TRUE(r == nullptr || r->TypeCode != type) << row.name << " is now recognised: update the list";
            std::printf("  %-5s %-34s %7llu %9llu %9s  not found: %s\n", row.type.c_str(), row.name.c_str(),
                        static_cast<unsigned long long>(row.start), static_cast<unsigned long long>(row.size), "-",
                        known->second);
            ++missing;
            continue;
        }
        ASSERT_NE(r, nullptr) << row.name << " not found at sector " << row.start;
        EXPECT_EQ(r->TypeCode, type) << row.name;
        // The carved bytes begin with the sample's bytes (as far as both reach).
        const uint64_t n = std::min(r->Size, row.size);
        std::vector<char> carved(n), sample(n);
        image.seekg(static_cast<std::streamoff>(row.start * 512));
        image.read(carved.data(), static_cast<std::streamsize>(n));
        std::ifstream in(std::string(REKVORA_SHARED_DIR) + "/testdata/carving/" + row.name, std::ios::binary);
        in.read(sample.data(), static_cast<std::streamsize>(n));
        EXPECT_EQ(carved, sample) << row.name;
        const char* outcome = r->Size == row.size ? "exact" : r->Size > row.size ? "longer" : "shorter";
        (r->Size == row.size ? exact : r->Size > row.size ? longer : shorter)++;
        std::printf("  %-5s %-34s %7llu %9llu %9llu  %s\n", row.type.c_str(), row.name.c_str(),
                    static_cast<unsigned long long>(row.start), static_cast<unsigned long long>(row.size),
                    static_cast<unsigned long long>(r->Size), outcome);
    }
    std::printf("  exact %d, longer %d, shorter %d, not recognised %d, records %zu\n", exact, longer, shorter, missing,
                results.Size());
    EXPECT_GT(exact, 30);
}
