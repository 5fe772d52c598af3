// The carving loop of the combined scan (CRAWSearchController) and its result set.
#include "RawTestSupport.h"

#include "raw/CRAWSearchController.h"
#include "raw/RawFileTypes.h"
#include "scan/CombinedScan.h"
#include "storage/CMemoryDev.h"
#include "support/FixtureScript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

using namespace rawtest;

namespace {

// A test analyser: claims sectors that begin with its two-byte signature when `accept` says so;
// counts the calls; may throw while sizing.
class FakeAnalyser : public IRawFileAnalyser {
public:
    // Builds an analyser whose registered code goes to the base class, whose two signature bytes
    // are a and b, and whose Match sets `type`; `accept` false makes Match refuse even a matching
    // sector, and `throwOnSize` makes ComputeSize throw.
    FakeAnalyser(int code, uint8_t a, uint8_t b, int type, bool accept = true, bool throwOnSize = false)
        : IRawFileAnalyser(code), a_(a), b_(b), type_(type), accept_(accept), throw_(throwOnSize) {}
    // Registers exactly one two-byte signature pointing back at this analyser, so the controller
    // offers it only sectors whose first two bytes are a_ then b_.
    void RegisterSignatures(std::vector<CRawSignature>& out) override {
        CRawSignature s;
        s.Bytes[0] = a_;
        s.Bytes[1] = b_;
        s.Length = 2;
        s.Analyser = this;
        out.push_back(s);
    }
    // Counts every offer before checking anything, refused ones included, so the tests can tell
    // how often the controller called this analyser; it rechecks the bytes itself and does not
    // rely on the lookup key.
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info, CRAWSearchController*) override {
        ++matches;
        if (sector[0] != a_ || sector[1] != b_ || !accept_) {
            return false;
        }
        info.TypeCode = type_;
        return true;
    }
    // Throws before Size is written, so a throwing sizing leaves whatever Size the record already
    // had; otherwise the fixed 1000 shows the tests that sizing ran.
    bool ComputeSize(CRawFileInfo& info, IStorageDev&) override {
        ++sizings;
        if (throw_) {
            throw std::runtime_error("sizing failed");
        }
        info.Size = 1000;
        return true;
    }
    // Public counters read by the tests after the scan; the controller never resets them.
    int matches = 0;
    int sizings = 0;

private:
    uint8_t a_, b_;
    int type_;
    bool accept_, throw_;
};

// Runs one controller over a whole memory device through the combined scan.
struct ScanRun {
    // Declared before raw because raw is constructed from a reference to results, and members
    // initialise in declaration order.
    CRawResultSet results;
    CRAWSearchController raw{results};
    CScanStatistics statistics;

    // ASSERT_TRUE here returns only from Run, not from the calling test; the statistics are copied
    // out so they can still be read after the local scan object is gone.
    void Run(IStorageDev& dev) {
        CIntelligentSearchController scan(dev);
        scan.AddController(&raw);
        ASSERT_TRUE(RunCombinedScan(scan, nullptr));
        statistics = scan.Statistics();
    }
};

// The type codes that a Full recovery selects, which is every table type.
std::vector<int> AllTypes() {
    ScanOptions s;
    raw::FillSelectedFileTypes(s, RecoveryMode::Full);
    return raw::SelectedTypeCodes(s);
}

// A device of `sectors` zero sectors with `bytes` written at sector `at`.
void Put(std::vector<uint8_t>& dev, uint64_t at, const std::vector<uint8_t>& bytes) {
    // Grows the buffer to whole sectors and never shrinks it: writing 4 bytes at sector 5 needs
    // 2564 bytes, and (2564 + 511) / 512 * 512 gives 3072, six sectors.
    if (dev.size() < at * 512 + bytes.size()) {
        dev.resize((at * 512 + bytes.size() + 511) / 512 * 512, 0);
    }
    std::copy(bytes.begin(), bytes.end(), dev.begin() + static_cast<ptrdiff_t>(at * 512));
}

} // namespace

TEST(RawScanLoop, ZeroFirstWordIsSkippedBeforeAnyLookup) {
    // A TAR header is found through "ustar" at 257 only when its first four bytes are not zero.
    Builder tarNamed(1024);
    // Both headers carry the same "ustar" magic at offset 257; the copy differs only in its first
    // four bytes, which are zeroed, with a non-zero byte after them.
    tarNamed.Text(0, "a.txt").Text(100, "0000644").Text(124, "00000000012").Text(257, "ustar");
    Builder tarNoName = tarNamed;
    tarNoName.Raw(0, {0, 0, 0, 0, 'x'});
    std::vector<uint8_t> bytes(64 * 512, 0);
    Put(bytes, 5, tarNamed.Bytes());
    Put(bytes, 20, tarNoName.Bytes());
    CMemoryDev dev(bytes);
    ScanRun run;
    run.raw.SetSelectedTypes(AllTypes());
    run.Run(dev);
    EXPECT_NE(run.results.Find(5), nullptr);
    // Sector 20 is never offered to the TAR analyser, because a zero first 32-bit word is skipped
    // before any signature lookup.
    EXPECT_EQ(run.results.Find(20), nullptr);
}

TEST(RawScanLoop, EqualKeysAreOfferedInRegistrationOrderAndTheFirstMatchWins) {
    struct Case {
        const char* what;
        bool firstAccepts;
        int expectedType;
        int secondMatches;
    };
    // When the first analyser refuses, the second is offered the sector once and its type 2 wins;
    // when the first accepts, the second is never called.
    for (const Case& c : {Case{"first refuses", false, 2, 1}, Case{"first accepts", true, 1, 0}}) {
        std::vector<uint8_t> bytes(16 * 512, 0);
        Put(bytes, 3, {'A', 'B', 1, 2});
        CMemoryDev dev(bytes);
        ScanRun run;
        FakeAnalyser* first = nullptr;
        FakeAnalyser* second = nullptr;
        run.raw.SetSelectedTypes({1});
        // The factory replaces the built-in analysers; the push order is the registration order,
        // and the raw pointers are kept so the record's Analyser field can be compared with them.
        run.raw.SetAnalyserFactory([&](const std::vector<int>&, RawAnalyserList& list) {
            list.push_back(std::make_unique<FakeAnalyser>(10, 'A', 'B', 1, c.firstAccepts));
            list.push_back(std::make_unique<FakeAnalyser>(20, 'A', 'B', 2));
            first = static_cast<FakeAnalyser*>(list[0].get());
            second = static_cast<FakeAnalyser*>(list[1].get());
        });
        run.Run(dev);
        const CRawFileInfo* r = run.results.Find(3);
        ASSERT_NE(r, nullptr) << c.what;
        EXPECT_EQ(r->TypeCode, c.expectedType) << c.what;
        EXPECT_EQ(r->AnalyserCode, c.firstAccepts ? 10 : 20) << c.what;
        EXPECT_EQ(r->Analyser, c.firstAccepts ? first : second) << c.what;
        EXPECT_EQ(first->matches, 1) << c.what; // only the one non-zero sector was looked up
        EXPECT_EQ(second->matches, c.secondMatches) << c.what;
        EXPECT_EQ(r->Size, 1000u) << c.what; // sized because Match left the size open
        EXPECT_EQ(run.results.Size(), 1u);
        // Counters are indexed by counter id minus one.
        EXPECT_EQ(run.statistics.counters[CRAWSearchController::kCarvedFilesCounter - 1], 1u);
        EXPECT_EQ(run.statistics.counters[CRAWSearchController::kEntriesCounter - 1], 1u);
    }
}

TEST(RawScanLoop, Mp4WithBoxSize24IsOfferedUnderKeyZeroZero) {
    // 00 00 00 18 "ftyp": the key is 00 00; the first word is not zero, so it is looked up.
    Builder mp4(4096);
    mp4.Be32(0, 24).Text(4, "ftypisom").Be32(12, 0x200).Text(16, "isommp41");
    // An 8-byte "free" box follows the 24-byte ftyp box, and the mdat box at offset 32 is sized
    // 4096 - 32, so the boxes fill the 4096-byte file exactly.
    mp4.Be32(24, 8).Text(28, "free").Be32(32, 4096 - 32).Text(36, "mdat");
    std::vector<uint8_t> bytes(32 * 512, 0);
    Put(bytes, 7, mp4.Bytes());
    CMemoryDev dev(bytes);
    ScanRun run;
    run.raw.SetSelectedTypes(AllTypes());
    run.Run(dev);
    const CRawFileInfo* r = run.results.Find(7);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->TypeCode, raw::kTypeMP4);
}

TEST(RawScanLoop, SizingThatThrowsKeepsTheRecordAndTheScanGoesOn) {
    // Sector 6144 + 9 lies past the first 6144 sectors, so a record there shows that the scan went
    // on beyond the chunk where sizing threw.
    std::vector<uint8_t> bytes(6144 * 2 * 512, 0); // two chunks
    for (uint64_t s : {4u, 100u, 6144u + 9u}) {
        Put(bytes, s, {'Q', 'Z', 1, 1});
    }
    CMemoryDev dev(bytes);
    ScanRun run;
    run.raw.SetSelectedTypes({1});
    run.raw.SetAnalyserFactory([](const std::vector<int>&, RawAnalyserList& list) {
        list.push_back(std::make_unique<FakeAnalyser>(3, 'Q', 'Z', 1, true, true));
    });
    run.Run(dev);
    // All three sizings throw, yet each start keeps its record, with Size left at 0.
    ASSERT_EQ(run.results.Size(), 3u);
    for (uint64_t s : {4u, 100u, 6144u + 9u}) {
        ASSERT_NE(run.results.Find(s), nullptr) << s;
        EXPECT_EQ(run.results.Find(s)->Size, 0u);
    }
}

TEST(RawScanLoop, FilesInsideFilesAreReportedAndAnEmptySelectionCarvesNothing) {
    // A JPEG stored inside a TAR member is found at its own sector as well as the TAR.
    const auto jpg = ReadFile(SamplesDir() + "/testJPEG_EXIF.jpg");
    if (!jpg) {
        REKVORA_FIXTURE_MISSING("carving samples not found in " + SamplesDir());
    }
    Builder tar(512);
    // Builds a ustar header whose size field is the JPEG's length in 11 octal digits; the checksum
    // field is filled with spaces before summing, as the tar checksum requires.
    tar.Text(0, "photo.jpg").Text(100, "0000644").Text(108, "0000000").Text(116, "0000000");
    char size[12];
    std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(jpg->size()));
    tar.Text(124, size).Text(136, "00000000000").Fill(148, 8, ' ').Text(156, "0").Text(257, "ustar").Text(263, "00");
    unsigned sum = 0;
    for (uint8_t b : tar.Bytes()) {
        sum += b;
    }
    char chk[8];
    // The sum of all 512 header bytes, with the checksum field as spaces, is written as six octal
    // digits over the spaces.
    std::snprintf(chk, sizeof chk, "%06o", sum);
    tar.Text(148, chk);
    std::vector<uint8_t> bytes(8 * 512, 0);
    Put(bytes, 8, tar.Bytes());
    // The JPEG sits at sector 9, directly after the one-sector header, as the TAR member's data.
    Put(bytes, 9, *jpg);
    bytes.resize(bytes.size() + 4096, 0);
    CMemoryDev dev(bytes);
    ScanRun all;
    all.raw.SetSelectedTypes(AllTypes());
    all.Run(dev);
    ASSERT_NE(all.results.Find(8), nullptr);
    EXPECT_EQ(all.results.Find(8)->TypeCode, raw::kTypeTAR);
    ASSERT_NE(all.results.Find(9), nullptr);
    EXPECT_EQ(all.results.Find(9)->TypeCode, raw::kTypeJPG);
    EXPECT_EQ(all.results.Find(9)->Size, jpg->size());

    ScanRun none;
    // An empty ScanOptions selects no type, so no analyser is built and nothing is carved.
    none.raw.SetScanOptions(ScanOptions{}); // no type selected
    none.Run(dev);
    EXPECT_EQ(none.results.Size(), 0u);
    EXPECT_TRUE(none.raw.Analysers().empty());
}

TEST(RawScanLoop, DiagnosticsDumpIsWrittenOnlyIntoAnExistingFolder) {
    std::vector<uint8_t> bytes(16 * 512, 0);
    Put(bytes, 2, {'Q', 'Z', 1, 1});
    CMemoryDev dev(bytes);
    const std::filesystem::path dir = std::filesystem::path(REKVORA_BINARY_DIR) / "raw-diag-test";
    // Removes any folder left from an earlier run, so the first pass really runs without the
    // folder.
    std::filesystem::remove_all(dir);
    for (bool exists : {false, true}) {
        if (exists) {
            // The folder is created by the test; the pass without it expects no dump at all.
            std::filesystem::create_directories(dir);
        }
        ScanRun run;
        run.raw.SetSelectedTypes({1});
        run.raw.SetDiagnosticsFolder(dir.string());
        run.raw.SetAnalyserFactory([](const std::vector<int>&, RawAnalyserList& list) {
            list.push_back(std::make_unique<FakeAnalyser>(3, 'Q', 'Z', 17));
        });
        run.Run(dev);
        const auto dump = dir / "raw_result.txt";
        ASSERT_EQ(std::filesystem::exists(dump), exists);
        if (exists) {
            std::ifstream in(dump);
            std::string line;
            std::getline(in, line);
            // The dump line holds the start sector, the size set by the fake sizing and the type
            // code.
            EXPECT_EQ(line, "2, 1000, 17");
        }
    }
    std::filesystem::remove_all(dir);
}

// Insert refuses a second record with an equal start sector; HasCarvedFileAt with type -1 matches
// any type at that sector; iteration runs in ascending start order, so 50 inserted before 7 still
// comes out as 7 then 50.
TEST(RawResultSet, OneRecordPerStartSectorAndTypedLookup) {
    CRawResultSet set;
    auto make = [](uint64_t s, int t) {
        auto r = std::make_unique<CRawFileInfo>();
        r->StartSector = s;
        r->TypeCode = t;
        return r;
    };
    EXPECT_TRUE(set.Insert(make(50, 32)));
    EXPECT_TRUE(set.Insert(make(7, 46)));
    EXPECT_FALSE(set.Insert(make(50, 45))); // equal start: refused, the first stays
    EXPECT_EQ(set.Size(), 2u);
    EXPECT_TRUE(set.HasCarvedFileAt(50, 32));
    EXPECT_FALSE(set.HasCarvedFileAt(50, 45));
    EXPECT_TRUE(set.HasCarvedFileAt(50, -1));
    EXPECT_FALSE(set.HasCarvedFileAt(51, 32));
    std::vector<uint64_t> order;
    auto it = set.Iterate();
    for (it.First(); !it.IsDone(); it.Next()) {
        order.push_back(it.Current()->StartSector);
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{7, 50}));
}
