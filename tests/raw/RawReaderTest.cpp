// The stream reader of the analysers and the end-marker search.

#include "RawTestSupport.h"

#include "raw/CRawReader.h"

#include <gtest/gtest.h>

using namespace rawtest;

namespace {

uint8_t PatternAt(uint64_t absolute) { return static_cast<uint8_t>(absolute * 7 + (absolute >> 9)); }

std::vector<uint8_t> Pattern(uint64_t sectors) {
    std::vector<uint8_t> v(sectors * 512);
    for (uint64_t i = 0; i < v.size(); ++i) {
        v[i] = PatternAt(i);
    }
    return v;
}

bool Same(const uint8_t* p, uint64_t absolute, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        if (p[i] != PatternAt(absolute + i)) {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(RawReader, WindowsBoundariesAndDeviceEnd) {
    constexpr uint64_t kStart = 5;
    CMemoryDev dev(Pattern(3000));
    CRawReader r(dev, kStart);
    const uint64_t base = kStart * 512;
    const uint64_t toEnd = r.BytesToDeviceEnd();
    EXPECT_EQ(toEnd, (3000 - kStart) * 512);
    struct Case {
        uint64_t offset;
        uint64_t needed;
        bool ok;
    };
    const Case cases[] = {
        {0, 512, true},
        {0x80000 - 10, 512, true},   // served by the window's extra sector
        {0x80000 - 10, 4096, true},  // read again from the offset's own sector
        {0x80000 + 3, 100, true},
        {12345, CRawReader::kBufferBytes, false}, // more than a window
        {toEnd - 4, 4, true},
        {toEnd - 4, 5, false},
        {toEnd, 1, false},
        {UINT64_MAX - 2, 4, false},
    };
    for (const Case& c : cases) {
        const uint8_t* p = r.GetAt(c.offset, c.needed);
        EXPECT_EQ(p != nullptr, c.ok) << c.offset << "+" << c.needed;
        if (p != nullptr) {
            EXPECT_TRUE(Same(p, base + c.offset, c.needed)) << c.offset;
        }
    }
    const auto tail = r.GetUpTo(toEnd - 100, 1000);
    EXPECT_EQ(tail.size(), 100u);
    EXPECT_TRUE(Same(tail.data(), base + toEnd - 100, 100));
    EXPECT_TRUE(r.GetUpTo(toEnd, 10).empty());
    EXPECT_EQ(r.Be32(1).value(), (uint32_t{PatternAt(base + 1)} << 24) | (uint32_t{PatternAt(base + 2)} << 16) |
                                     (uint32_t{PatternAt(base + 3)} << 8) | PatternAt(base + 4));
    EXPECT_EQ(r.Le16(0x7FFFF).value(), PatternAt(base + 0x7FFFF) | (PatternAt(base + 0x80000) << 8));
}

TEST(RawReader, SequentialScanReadsEachWindowOnce) {
    CMemoryDev dev(Pattern(4200));
    CRawReader r(dev, 0);
    const uint64_t before = dev.ReadCount();
    uint64_t sum = 0;
    for (uint64_t o = 0; o + 1 < r.BytesToDeviceEnd(); ++o) {
        sum += *r.GetAt(o, 2);
    }
    EXPECT_GT(sum, 0u);
    EXPECT_LE(dev.ReadCount() - before, 5u); // 4200 sectors: windows 0..4
}

TEST(RawReader, FailingSectorAndInterleavedReaders) {
    CMemoryDev dev(Pattern(3000));
    dev.FailSector(1500);
    CRawReader a(dev, 0);
    CRawReader b(dev, 2048);
    EXPECT_EQ(a.GetAt(1024 * 512 + 10, 4), nullptr); // window 1 holds the failing sector
    EXPECT_NE(a.GetAt(10, 4), nullptr);
    // b loads its own window into the shared buffer; a must not see b's bytes.
    const uint8_t* pb = b.GetAt(100, 8);
    ASSERT_NE(pb, nullptr);
    EXPECT_TRUE(Same(pb, 2048 * 512 + 100, 8));
    const uint8_t* pa = a.GetAt(20, 8);
    ASSERT_NE(pa, nullptr);
    EXPECT_TRUE(Same(pa, 20, 8));
}

TEST(RawReader, FindEndMarker) {
    Builder b(4096);
    b.Fill(0, 4096, 'x').Text(3000, "END!");
    CMemoryDev dev(Embed(b.Bytes(), 2, 1024, Fill::Zeros));
    const std::vector<uint8_t> marker{'E', 'N', 'D', '!'};
    CRawFileInfo info;
    info.StartSector = 2;
    constexpr uint64_t kMax = kDefaultMaxRawFileSize;
    ASSERT_TRUE(raw::FindEndMarker(info, dev, marker, 1'000'000, kMax));
    EXPECT_EQ(info.Size, 3004u);
    EXPECT_FALSE(info.Truncated); // the end was found
    info.Size = 0;
    ASSERT_TRUE(raw::FindEndMarker(info, dev, marker, 2000, kMax)); // the limit comes first
    EXPECT_EQ(info.Size, 2000u);
    EXPECT_TRUE(info.Truncated);
    info.Truncated = false;
    const std::vector<uint8_t> lower{'e', 'n', 'd', '!'};
    info.Size = 0;
    ASSERT_TRUE(raw::FindEndMarker(info, dev, lower, 1'000'000, kMax, true));
    EXPECT_EQ(info.Size, 3004u);
    info.Size = 77;
    EXPECT_FALSE(raw::FindEndMarker(info, dev, lower, 1'000'000, kMax)); // device end first
    EXPECT_EQ(info.Size, 77u);
    ASSERT_TRUE(raw::FindEndMarker(info, dev, marker, 1'000'000, 1500)); // limited to the maximal size
    EXPECT_EQ(info.Size, 1500u);
}

// Markers across the end of a reader window and in the last bytes of the device.
TEST(RawReader, FindEndMarkerAcrossWindowsAndAtTheDeviceEnd) {
    const std::vector<uint8_t> marker{'E', 'O', 'F', '\r', '\n'};
    struct Case {
        size_t at;       // marker position in the file
        size_t fileSize; // the device ends with the file (sector-aligned sizes)
        bool ignoreCase;
    };
    const Case cases[] = {
        {0x80000 - 2, 0x100000, false},
        {0x80000 - 2, 0x100000, true},
        {0x80000 + 0x80000 - 4, 0x180000, false},
        {0x100000 - 5, 0x100000, false}, // the last five bytes of the device
        {0x100000 - 5, 0x100000, true},
    };
    for (const Case& c : cases) {
        Builder b(c.fileSize);
        b.Fill(0, c.fileSize, 'e');
        b.Text(c.at, c.ignoreCase ? "eof\r\n" : "EOF\r\n");
        CMemoryDev dev(b.Bytes());
        CRawFileInfo info;
        ASSERT_TRUE(raw::FindEndMarker(info, dev, marker, 50'000'000, kDefaultMaxRawFileSize, c.ignoreCase)) << c.at;
        EXPECT_EQ(info.Size, c.at + 5) << c.at;
    }
}
