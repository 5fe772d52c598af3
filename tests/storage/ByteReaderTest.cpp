// The bounds-checked integer reads every parser goes through: byte order of each width, the
// fixed-view fast path against the checked one, fields at and past the end, and the cursor's
// sticky error.
#include "storage/ByteReader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

constexpr std::array<uint8_t, 10> kBytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0, 0x0F};

TEST(ByteReader, EachWidthInBothByteOrdersAtEveryOffset) {
    const std::span<const uint8_t> b(kBytes);
    // Expected values assembled byte by byte, at offsets 0..2 so that unaligned loads count.
    for (uint64_t o = 0; o < 3; ++o) {
        uint64_t le = 0;
        uint64_t be = 0;
        for (int i = 7; i >= 0; --i) {
            le = (le << 8) | kBytes[o + static_cast<size_t>(i)];
        }
        for (int i = 0; i < 8; ++i) {
            be = (be << 8) | kBytes[o + static_cast<size_t>(i)];
        }
        EXPECT_EQ(bytes::Le16(b, o), static_cast<uint16_t>(le)) << o;
        EXPECT_EQ(bytes::Le32(b, o), static_cast<uint32_t>(le)) << o;
        EXPECT_EQ(bytes::Le64(b, o), le) << o;
        EXPECT_EQ(bytes::Be16(b, o), static_cast<uint16_t>(be >> 48)) << o;
        EXPECT_EQ(bytes::Be32(b, o), static_cast<uint32_t>(be >> 32)) << o;
        EXPECT_EQ(bytes::Be64(b, o), be) << o;
    }
    EXPECT_EQ(bytes::U8(b, 9), 0x0F);
    EXPECT_EQ(bytes::Le32(b, 0), 0x67452301u);
    EXPECT_EQ(bytes::Be32(b, 0), 0x01234567u);
}

TEST(ByteReader, FixedViewsReadTheSameAsCheckedReads) {
    const bytes::FixedBytes<10> f(kBytes.data(), kBytes.size());
    const std::span<const uint8_t> b(kBytes);
    EXPECT_EQ(bytes::Le16<8>(f), bytes::Le16(b, 8));
    EXPECT_EQ(bytes::Le32<5>(f), bytes::Le32(b, 5));
    EXPECT_EQ(bytes::Le64<1>(f), bytes::Le64(b, 1));
    EXPECT_EQ(bytes::Byte<3>(f), 0x67);
    // Evaluated at compile time the same way.
    static constexpr std::array<uint8_t, 4> kConst = {0x78, 0x56, 0x34, 0x12};
    static_assert(bytes::Le32<0>(bytes::FixedBytes<4>(kConst)) == 0x12345678u);
}

TEST(ByteReader, FieldsThatDoNotFitAreRefused) {
    const std::span<const uint8_t> b(kBytes);
    EXPECT_EQ(bytes::Le16(b, 9), std::nullopt);
    EXPECT_EQ(bytes::Le32(b, 7), std::nullopt);
    EXPECT_EQ(bytes::Le64(b, 3), std::nullopt);
    EXPECT_EQ(bytes::Be32(b, 7), std::nullopt);
    EXPECT_EQ(bytes::Be64(b, UINT64_MAX - 2), std::nullopt); // offset + width overflows
    EXPECT_EQ(bytes::Le32Or0(b, 8), 0u);
    EXPECT_EQ(bytes::Le64(b, 2).value(), 0x0FF0EFCDAB896745ull);
    EXPECT_FALSE(bytes::Fixed<11>(b).has_value());
    EXPECT_FALSE(bytes::Sub(b, 4, 7).has_value());
    EXPECT_EQ(bytes::Sub(b, 4, 6)->size(), 6u);
}

TEST(ByteReader, CursorReadsInOrderAndKeepsItsError) {
    bytes::ByteCursor c(kBytes);
    EXPECT_EQ(c.U8(), 0x01);
    EXPECT_EQ(c.Le16(), 0x4523);
    EXPECT_EQ(c.Le32(), 0xCDAB8967u);
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(c.Remaining(), 3u);
    EXPECT_EQ(c.Le32(), 0u); // 3 bytes left: refused
    EXPECT_FALSE(c.ok());
    EXPECT_EQ(c.U8(), 0u); // stays failed although a byte would fit
    EXPECT_EQ(c.Remaining(), 0u);
    EXPECT_FALSE(bytes::ByteCursor(kBytes, 11).ok());
}

} // namespace
