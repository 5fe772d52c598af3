// Hostile input for the analysers: truncated files, length fields that point beyond the
// device or overflow, nested and cyclic structures, devices full of one signature, failing
// sectors. Everything must end in bounded time with a size no larger than the maximal size.

#include "RawTestSupport.h"
#include "support/FixtureScript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <sys/resource.h>

using namespace rawtest;

namespace {

const AllAnalysers& All() {
    static const AllAnalysers all;
    return all;
}

long MaxRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

std::optional<CRawFileInfo> CarveFirst(const std::vector<uint8_t>& bytes) {
    CMemoryDev dev(bytes);
    return CarveAt(All().index, dev, 0);
}

std::vector<uint8_t> Padded(const Builder& b, size_t tail = 16384) {
    return Embed(b.Bytes(), 0, tail, Fill::Zeros);
}

} // namespace

TEST(RawBadInput, TruncatedSamplesAtTheDeviceEnd) {
    const auto manifest = ReadFile(SamplesDir() + "/manifest.tsv");
    if (!manifest) {
        REKVORA_FIXTURE_MISSING("carving samples not found");
    }
    std::istringstream in(std::string(manifest->begin(), manifest->end()));
    std::string line;
    std::getline(in, line);
    int carved = 0;
    while (std::getline(in, line)) {
        const auto name = line.substr(line.find('\t') + 1, line.find('\t', line.find('\t') + 1) - line.find('\t') - 1);
        const auto file = ReadFile(SamplesDir() + "/" + name);
        ASSERT_TRUE(file) << name;
        for (size_t cut : {size_t{512}, file->size() / 3, file->size() / 2, file->size() - 1}) {
            std::vector<uint8_t> part(file->begin(), file->begin() + static_cast<ptrdiff_t>(cut));
            part.resize((cut + 511) / 512 * 512, 0); // the device ends with the file
            if (const auto info = CarveFirst(part)) {
                ++carved;
                EXPECT_LE(info->Size, static_cast<uint64_t>(kDefaultMaxRawFileSize)) << name;
            }
        }
    }
    EXPECT_GT(carved, 100); // the truncated headers are still recognised
}

TEST(RawBadInput, LengthFieldsBeyondTheDeviceOrOverflowing) {
    const uint64_t max = static_cast<uint64_t>(kDefaultMaxRawFileSize);
    struct Case {
        const char* what;
        Builder file;
        bool sized; // whether a (limited) size is still expected
    };
    std::vector<Case> cases;
    {
        Builder b;
        b.Raw(0, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}).Le64(12, 0xFFFFFFFFFFFFFFF0ULL).Le64(20, 0x100);
        cases.push_back({"7z next header offset overflowing", b, false});
        Builder c;
        c.Raw(0, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}).Le64(12, 100000).Le64(20, 0x100);
        cases.push_back({"7z next header beyond the device", c, false});
    }
    {
        Builder b;
        b.Be32(0, 20).Text(4, "ftypqt  ").Be32(20, 1).Text(24, "mdat").Raw(28, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        cases.push_back({"MOV 64-bit atom size of 2^64 - 1", b, true});
        Builder z;
        z.Be32(0, 20).Text(4, "ftypqt  ").Be32(20, 1).Text(24, "mdat");
        cases.push_back({"MOV 64-bit atom size 0", z, true});
    }
    {
        Builder b;
        b.Text(0, "8BPS").Be16(4, 1).Be16(12, 0xFFFF).Be32(14, 0xFFFFFFFF).Be32(18, 0xFFFFFFFF).Be16(22, 32);
        cases.push_back({"PSD raw image of 2^80 bytes", b, true});
        Builder r;
        r.Text(0, "8BPS").Be16(4, 1).Be16(12, 0xFFFF).Be32(14, 0xFFFFFFFF).Be32(18, 1).Be16(22, 8).Be16(38, 1);
        cases.push_back({"PSD run-length rows beyond the device", r, false});
    }
    {
        Builder b;
        b.Text(0, "II").Raw(2, {'*', 0}).Le32(4, 8).Le16(8, 2);
        b.Le16(10, 273).Le16(12, 4).Le32(14, 1).Le32(18, 0xFFFFFFF0);
        b.Le16(22, 279).Le16(24, 4).Le32(26, 1).Le32(30, 0xFFFFFFFF);
        cases.push_back({"TIFF strip at 2^32 - 16 of 2^32 - 1 bytes", b, true});
        Builder m;
        m.Text(0, "MM").Raw(2, {0, '*'}).Be32(4, 0xFFFFFFF0);
        cases.push_back({"TIFF directory beyond the device", m, false});
    }
    {
        Builder b;
        b.Text(0, "BM").Le32(2, 0xFFFFFFFF).Le32(14, 40);
        cases.push_back({"BMP of 4 GiB", b, true});
        Builder r;
        r.Text(0, "RIFF").Le32(4, 0xFFFFFFFF).Text(8, "WAVEfmt ");
        cases.push_back({"RIFF of 4 GiB + 7", r, true});
    }
    {
        Builder b;
        b.Raw(0, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
        b.Le64(16, 0x8000000000000000ULL);
        cases.push_back({"ASF object of 2^63 bytes", b, true});
    }
    {
        Builder b;
        b.Raw(0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}).Le32(68, 0xFFFFFFFE).Fill(76, 436, 0xFF);
        b.Le32(76, 0xFFFFFFF0);
        cases.push_back({"compound table sector beyond the device", b, false});
    }
    {
        Builder b;
        b.Text(0, "PK").Raw(2, {3, 4}).Le32(18, 0xFFFFFFFF).Le16(26, 1);
        cases.push_back({"ZIP entry of 4 GiB", b, true});
        Builder f;
        f.Text(0, "FLV").U8(3, 1).Be32(5, 0xFFFFFFFF);
        cases.push_back({"FLV header size of 4 GiB", f, false});
    }
    {
        Builder b;
        b.Raw(0, {0x1A, 0x45, 0xDF, 0xA3, 0x01, 0, 0, 0, 0, 0, 0, 0xFF});
        cases.push_back({"EBML header size beyond the sector", b, false});
        Builder s;
        s.Raw(0, {0x1A, 0x45, 0xDF, 0xA3, 0x80, 0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE});
        cases.push_back({"EBML segment of 2^56 bytes", s, true});
    }
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const auto info = CarveFirst(Padded(c.file));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(info) << c.what;
        EXPECT_LE(info->Size, max) << c.what;
        EXPECT_EQ(info->Size != 0, c.sized) << c.what << " size " << info->Size;
        EXPECT_LT(seconds, 5.0) << c.what;
    }
}

TEST(RawBadInput, CyclicAndNestedTiffDirectories) {
    // A directory whose sub-directory list names itself 32 times, and whose link names itself.
    Builder b(8192);
    b.Text(0, "II").Raw(2, {'*', 0}).Le32(4, 8).Le16(8, 2);
    b.Le16(10, 330).Le16(12, 4).Le32(14, 32).Le32(18, 100);
    b.Le16(22, 273).Le16(24, 4).Le32(26, 1).Le32(30, 4000);
    b.Le32(34, 8); // link to itself
    for (int i = 0; i < 32; ++i) {
        b.Le32(100 + i * 4, 8);
    }
    const auto start = std::chrono::steady_clock::now();
    {
        const AllAnalysers some(std::vector<int>{71});
        CMemoryDev dev(Padded(b, 16384));
        const auto info = CarveAt(some.index, dev, 0);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Size, 0u); // the depth limit fails the walk
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);

    // A link chain that loops: the link count limit ends it, the result stands.
    Builder chain(8192);
    chain.Text(0, "II").Raw(2, {'*', 0}).Le32(4, 8).Le16(8, 1);
    chain.Le16(10, 273).Le16(12, 4).Le32(14, 1).Le32(18, 1000).Le32(22, 8);
    const AllAnalysers arw(std::vector<int>{71});
    CMemoryDev dev(Padded(chain, 8192));
    const auto info = CarveAt(arw.index, dev, 0);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Size, 0u); // a lone strip offset without count gives no candidate end
}

TEST(RawBadInput, NestedContainersAreFoundAsFilesOfTheirOwn) {
    // A ZIP whose stored member is a PNG which holds a JPEG-like chunk: every sector start is
    // reported on its own and each size stays within the device.
    Builder png;
    png.Raw(0, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}).Be32(8, 13).Text(12, "IHDR").Be32(16, 1).Be32(20, 1);
    png.Be32(33, 1000).Text(37, "IDAT").Be32(1045, 0).Text(1049, "IEND").Resize(1057);
    Builder zip;
    zip.Text(0, "PK").Raw(2, {3, 4}).Le32(18, 1057 + 482).Le16(26, 482 - 30).Resize(482);
    std::vector<uint8_t> file = zip.Bytes();
    file.resize(512, 0);
    file.insert(file.end(), png.Bytes().begin(), png.Bytes().end());
    CMemoryDev dev(Embed(file, 0, 4096, Fill::Zeros));
    const auto outer = CarveAt(All().index, dev, 0);
    const auto inner = CarveAt(All().index, dev, 1);
    ASSERT_TRUE(outer);
    ASSERT_TRUE(inner);
    EXPECT_EQ(outer->TypeCode, raw::kTypeZIP);
    EXPECT_EQ(inner->TypeCode, raw::kTypePNG);
    EXPECT_EQ(inner->Size, 1057u);
}

// Every signature of every analyser, repeated at the start of every sector of a device:
// each sector is matched and sized in bounded time and memory.
TEST(RawBadInput, DeviceFullOfOneSignature) {
    constexpr uint64_t kSectors = 128;
    std::vector<CRawSignature> sigs = All().index.Keyed();
    sigs.insert(sigs.end(), All().index.OffsetSignatures().begin(), All().index.OffsetSignatures().end());
    const long rssBefore = MaxRssKiB();
    const auto start = std::chrono::steady_clock::now();
    size_t matched = 0;
    for (const CRawSignature& sig : sigs) {
        for (Fill fill : {Fill::Zeros, Fill::Random}) {
            std::vector<uint8_t> bytes = Filler(kSectors * 512, fill, sig.Key());
            for (uint64_t s = 0; s < kSectors; ++s) {
                std::copy(sig.Bytes.begin(), sig.Bytes.begin() + sig.Length,
                          bytes.begin() + static_cast<ptrdiff_t>(s * 512 + sig.Offset));
            }
            CMemoryDev dev(bytes);
            for (uint64_t s = 0; s < kSectors; ++s) {
                if (const auto info = CarveAt(All().index, dev, s)) {
                    ++matched;
                    EXPECT_LE(info->Size, static_cast<uint64_t>(kDefaultMaxRawFileSize));
                }
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(matched, sigs.size() * kSectors / 2);
    EXPECT_LT(seconds, 60.0);
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer freed blocks wait in its quarantine (256 MiB by default), so the
    // peak resident size follows everything ever allocated rather than what was live at once;
    // the bound is checked in the normal build only.
    EXPECT_LT(MaxRssKiB() - rssBefore, 64 * 1024); // KiB
#else
    (void)rssBefore;
#endif
    RecordProperty("seconds", std::to_string(seconds));
}

TEST(RawBadInput, FailingSectorsInsideAFile) {
    Builder png;
    png.Raw(0, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}).Be32(8, 13).Text(12, "IHDR").Be32(16, 1).Be32(20, 1);
    png.Be32(33, 3000).Text(37, "IDAT").Be32(3045, 0).Text(3049, "IEND").Resize(3057);
    CMemoryDev dev(Embed(png.Bytes(), 0, 4096, Fill::Zeros));
    dev.FailSector(5);
    const auto info = CarveAt(All().index, dev, 0);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->TypeCode, raw::kTypePNG);
    EXPECT_EQ(info->Size, 0u); // the chunk after the failing sector cannot be read
}

// Random sectors that begin with a registered signature: no crash, sizes within the limit.
TEST(RawBadInput, RandomSectorsBehindEverySignature) {
    std::vector<CRawSignature> sigs = All().index.Keyed();
    sigs.insert(sigs.end(), All().index.OffsetSignatures().begin(), All().index.OffsetSignatures().end());
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        const CRawSignature& sig = sigs[rng() % sigs.size()];
        const size_t sectors = 1 + rng() % 64;
        std::vector<uint8_t> bytes(sectors * 512);
        for (auto& b : bytes) {
            b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
        }
        std::copy(sig.Bytes.begin(), sig.Bytes.begin() + sig.Length, bytes.begin() + sig.Offset);
        if (const auto info = CarveFirst(bytes)) {
            EXPECT_LE(info->Size, static_cast<uint64_t>(kDefaultMaxRawFileSize));
        }
    }
}
