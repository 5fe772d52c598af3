// Hostile devices for the carving loop: every sector carries the same signature, or a file is
// cut short by the end of the device. The scan must end in bounded time and memory.
#include "RawTestSupport.h"

#include "raw/CRAWSearchController.h"
#include "raw/RawFileTypes.h"
#include "scan/CombinedScan.h"
#include "storage/CMemoryDev.h"
#include "support/FixtureScript.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

using namespace rawtest;

namespace {

std::vector<int> AllTypes() {
    ScanOptions s;
    raw::FillSelectedFileTypes(s, RecoveryMode::Full);
    return raw::SelectedTypeCodes(s);
}

struct Timed {
    size_t records = 0;
    double seconds = 0; // processor time of the scan (every thread of the process)
};

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Timed ScanAll(std::vector<uint8_t> bytes) {
    CMemoryDev dev(std::move(bytes));
    CRawResultSet results;
    CRAWSearchController raw(results);
    raw.SetSelectedTypes(AllTypes());
    CIntelligentSearchController scan(dev);
    scan.AddController(&raw);
    const double t0 = ProcessSeconds();
    RunCombinedScan(scan, nullptr);
    Timed t;
    t.seconds = ProcessSeconds() - t0;
    t.records = results.Size();
    return t;
}

struct Signature {
    const char* what;
    std::vector<uint8_t> head;
};

const std::vector<Signature>& Signatures() {
    static const std::vector<Signature> s = {
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0}},
        {"ZIP", {'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0}},
        {"ZIP, data descriptor", {'P', 'K', 3, 4, 20, 0, 8, 0, 8, 0}},
        // ...and end records after it that fit no archive start.
        {"ZIP, data descriptor, end records", [] {
             std::vector<uint8_t> h = {'P', 'K', 3, 4, 20, 0, 8, 0, 8, 0};
             h.resize(32, 0);
             for (int i = 0; i < 20; ++i) {
                 h.insert(h.end(), {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0});
             }
             return h;
         }()},
        {"PDF", {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'}},
        {"GZ", {0x1F, 0x8B, 0x08, 0x00}},
        {"RIFF", {'R', 'I', 'F', 'F', 0xF0, 0xFF, 0xFF, 0x0F, 'A', 'V', 'I', ' '}},
        {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}},
        {"OLE", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}},
        {"MP4", {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}},
        {"RTF", {'{', '\\', 'r', 't', 'f', '1'}},
        {"HTML", {'<', 'h', 't', 'm', 'l', '>'}},
        {"HTML fragment", {' ', ' ', '<', 'd', 'i', 'v', '>'}},
        {"MP3 frame", {0xFF, 0xFB, 0x90, 0x64}},
        {"MP3 free format", {0xFF, 0xFB, 0x00, 0x64, 0x11, 0x11, 0xFF, 0xFB, 0x00, 0x64}},
        {"SWF CWS", {'C', 'W', 'S', 10, 0x00, 0x00, 0x10, 0x00, 0x78, 0x9C}},
        {"RAR 5", {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00}},
        {"BigTIFF", {'I', 'I', '+', 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}},
        {"DXF", {'9', '9', '9', '\n', 'x', '\n', '0', '\n', 'S', 'E', 'C', 'T', 'I', 'O', 'N', '\n', '2', '\n', 'H',
                 'E', 'A', 'D', 'E', 'R', '\n'}},
        {"MDB", {0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a', 'r', 'd', ' ', 'J', 'e', 't', ' ', 'D', 'B', 0x00}},
    };
    return s;
}

} // namespace

// 2 MiB in which every sector begins with the same header: every sector is a record, and the
// sizing of each one must not walk the rest of the device again and again (a walk per record
// makes it thousands of passes over the device: seconds, not hundredths). The time is
// processor time, so that other work on the machine does not count. The sanitizer build
// (Debug, AddressSanitizer) runs the analysers about ten times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kSecondsLimit = 20.0;
#else
constexpr double kSecondsLimit = 2.0;
#endif

TEST(RawScanBadInput, DeviceFullOfOneSignatureEndsInBoundedTime) {
    constexpr size_t kSectors = 4096;
    for (const Signature& sig : Signatures()) {
        std::vector<uint8_t> bytes(kSectors * 512, 0);
        for (size_t s = 0; s < kSectors; ++s) {
            std::copy(sig.head.begin(), sig.head.end(), bytes.begin() + static_cast<ptrdiff_t>(s * 512));
        }
        const Timed t = ScanAll(std::move(bytes));
        std::printf("  %-5s %6zu records %7.2f s\n", sig.what, t.records, t.seconds);
        EXPECT_LE(t.records, kSectors) << sig.what;
        EXPECT_LT(t.seconds, kSecondsLimit) << sig.what;
    }
}

// Every sample cut at half its length by the end of the device: the scan ends, and no record
// reaches beyond the device (a size read from a header is cut at the device end, so the bytes
// that exist can be saved). A record cut there is marked truncated.
TEST(RawScanBadInput, TruncatedSamplesNeverReachBeyondTheDevice) {
    std::ifstream manifest(SamplesDir() + "/manifest.tsv");
    if (!manifest) {
        REKVORA_FIXTURE_MISSING("carving samples not found in " + SamplesDir());
    }
    std::string line;
    std::getline(manifest, line);
    int scanned = 0;
    int reachingEnd = 0;
    int truncated = 0;
    while (std::getline(manifest, line)) {
        const std::string type = line.substr(0, line.find('\t'));
        const size_t a = line.find('\t') + 1;
        const std::string name = line.substr(a, line.find('\t', a) - a);
        const auto file = ReadFile(SamplesDir() + "/" + name);
        ASSERT_TRUE(file) << name;
        std::vector<uint8_t> half(file->begin(), file->begin() + static_cast<ptrdiff_t>(file->size() / 2));
        std::vector<uint8_t> bytes = Embed(half, 3, 0, Fill::Zeros);
        const uint64_t deviceBytes = bytes.size();
        CMemoryDev dev(std::move(bytes));
        CRawResultSet results;
        CRAWSearchController raw(results);
        raw.SetSelectedTypes(AllTypes());
        CIntelligentSearchController scan(dev);
        scan.AddController(&raw);
        ASSERT_TRUE(RunCombinedScan(scan, nullptr));
        for (const CRawFileInfo* r : results.Records()) {
            EXPECT_LE(r->StartSector * 512 + r->Size, deviceBytes) << name << " record at " << r->StartSector;
            if (r->StartSector * 512 + r->Size == deviceBytes && r->StartSector == 3) {
                truncated += r->Truncated ? 1 : 0;
                reachingEnd += 1;
            }
        }
        ++scanned;
    }
    EXPECT_GT(scanned, 40);
    // Samples whose size their header gives run to the device end and are cut there: truncated.
    EXPECT_GT(truncated, 0) << reachingEnd << " records reach the device end";
}
