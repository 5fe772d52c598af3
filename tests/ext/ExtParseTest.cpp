// The checks at the boundary of the ext parsers: superblocks that must be refused, a bad
// metadata checksum taken as evidence only, folder blocks with removed entries in their gaps
// (and a broken record-length chain), 64 KiB record lengths, journal tags of each format.

#include "ext/CExtFileProperties.h"
#include "ext/ExtJournal.h"
#include "ext/ExtStructs.h"
#include "ext/ExtVolume.h"
#include "scan/Utf8Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
}

// A consistent superblock: 4 KiB blocks, 2 groups of 32768 blocks, 8192 inodes each.
std::vector<uint8_t> GoodSuper() {
    std::vector<uint8_t> b(1024, 0);
    Put32(b, 0, 16384);
    Put32(b, 4, 65536);
    Put32(b, 24, 2);
    Put32(b, 32, 32768);
    Put32(b, 40, 8192);
    Put16(b, 56, ext::kSuperMagic);
    Put32(b, 76, 1);
    Put32(b, 84, 11);
    Put16(b, 88, 256);
    std::memcpy(b.data() + 120, "LABEL", 5);
    return b;
}

TEST(ExtSuperblock, RefusesInconsistentCopies) {
    ASSERT_TRUE(ext::ParseSuperblock(GoodSuper()));
    EXPECT_EQ(ext::ParseSuperblock(GoodSuper())->label, "LABEL");
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int width;
    } cases[] = {
        {"magic", 56, 0xEF54, 2},
        {"block size beyond 64 KiB", 24, 7, 4},
        {"blocks per group beyond one bitmap block", 32, 32769, 4},
        {"inode count not groups x inodes per group", 0, 16383, 4},
        {"no blocks beyond the first data block", 4, 0, 4},
        {"inode size not a power of two", 88, 384, 2},
        {"inode size below 128", 88, 64, 2},
        {"first data block beyond 1", 20, 2, 4},
    };
    for (const Case& c : cases) {
        auto b = GoodSuper();
        c.width == 2 ? Put16(b, c.at, static_cast<uint16_t>(c.value)) : Put32(b, c.at, c.value);
        EXPECT_FALSE(ext::ParseSuperblock(b)) << c.what;
    }
}

TEST(ExtSuperblock, BadChecksumIsEvidenceNotRefusal) {
    auto b = GoodSuper();
    Put32(b, 100, ext::kRoCompatMetadataCsum);
    b[373] = 1;
    Put32(b, 1020, ext::Crc32c(~0u, std::span<const uint8_t>(b).first(1020)));
    ASSERT_TRUE(ext::ParseSuperblock(b));
    EXPECT_TRUE(ext::ParseSuperblock(b)->checksumOk);
    b[1020] ^= 1;
    ASSERT_TRUE(ext::ParseSuperblock(b));
    EXPECT_FALSE(ext::ParseSuperblock(b)->checksumOk);
}

TEST(ExtSuperblock, KindFollowsFeatures) {
    auto sb = *ext::ParseSuperblock(GoodSuper());
    EXPECT_EQ(ext::KindOf(sb), FileSystemKind::EXT2);
    sb.compat |= ext::kCompatHasJournal;
    EXPECT_EQ(ext::KindOf(sb), FileSystemKind::EXT3);
    sb.incompat |= ext::kIncompatExtents;
    EXPECT_EQ(ext::KindOf(sb), FileSystemKind::EXT4);
    EXPECT_TRUE(ext::GroupHasSuperblock(sb, 49)); // no sparse_super: every group
    sb.roCompat |= ext::kRoCompatSparseSuper;
    EXPECT_TRUE(ext::GroupHasSuperblock(sb, 49));
    EXPECT_TRUE(ext::GroupHasSuperblock(sb, 125));
    EXPECT_FALSE(ext::GroupHasSuperblock(sb, 50));
}

// Appends an entry at `at`: inode, record length, name, file type.
void Entry(std::vector<uint8_t>& b, size_t at, uint32_t inode, uint16_t recLen, const std::string& name, uint8_t type) {
    Put32(b, at, inode);
    Put16(b, at + 4, recLen);
    b[at + 6] = static_cast<uint8_t>(name.size());
    b[at + 7] = type;
    std::memcpy(b.data() + at + 8, name.data(), name.size());
}

TEST(ExtDirBlock, LiveChainAndRemovedEntriesInGaps) {
    std::vector<uint8_t> b(1024, 0);
    Entry(b, 0, 2, 12, ".", 2);
    Entry(b, 12, 2, 12, "..", 2);
    // "keep" absorbed the removed "gone.txt" behind it, as a kernel that keeps names leaves it.
    Entry(b, 24, 20, 40, "keep", 1);
    Entry(b, 36, 21, 28, "gone.txt", 1);
    // An emptied first-of-run entry (inode 0) still followed by a removed folder entry.
    Entry(b, 64, 0, 960, "", 0);
    Entry(b, 72, 22, 952, "olddir", 2);
    std::vector<ext::DirEntry> out;
    EXPECT_TRUE(ext::ParseDirBlock(b, true, 100, out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].name, "keep");
    EXPECT_FALSE(out[0].deleted);
    EXPECT_EQ(out[1].name, "gone.txt");
    EXPECT_TRUE(out[1].deleted);
    EXPECT_EQ(out[1].inode, 21u);
    EXPECT_EQ(out[2].name, "olddir");
    EXPECT_TRUE(out[2].deleted);
    EXPECT_EQ(out[2].fileType, 2);
}

TEST(ExtDirBlock, BrokenChainKeepsWhatCameBefore) {
    std::vector<uint8_t> b(1024, 0);
    Entry(b, 0, 30, 16, "first", 1);
    Entry(b, 16, 31, 7, "bad", 1); // record length below the header
    Entry(b, 40, 32, 20, "later", 1);
    std::vector<ext::DirEntry> out;
    EXPECT_FALSE(ext::ParseDirBlock(b, true, 100, out));
    ASSERT_GE(out.size(), 1u);
    EXPECT_EQ(out[0].name, "first");
    // Inode numbers beyond the volume's count are not taken from gaps.
    std::vector<ext::DirEntry> bounded;
    ext::ParseDirBlock(b, true, 31, bounded);
    for (const auto& e : bounded) {
        EXPECT_LE(e.inode, 31u);
    }
}

TEST(ExtDirBlock, RecordLengthOf64KiBBlocks) {
    EXPECT_EQ(ext::DecodeRecLen(12, 4096), 12u);
    EXPECT_EQ(ext::DecodeRecLen(65535, 65536), 65536u);
    EXPECT_EQ(ext::DecodeRecLen(0, 65536), 65536u);
    EXPECT_EQ(ext::DecodeRecLen(0xFFFC | 1, 65536), 0xFFFCu | 0x10000u);
}

TEST(ExtJournal, TagFormats) {
    std::vector<uint8_t> sb(1024, 0);
    PutBe32(sb, 0, ext::kJournalMagic);
    PutBe32(sb, 4, ext::kJournalSuperV2);
    PutBe32(sb, 12, 1024);
    PutBe32(sb, 16, 1024);
    PutBe32(sb, 20, 1);
    struct Case {
        uint32_t incompat;
        uint32_t tagBytes;
    } cases[] = {{0, 8}, {ext::kJournal64Bit, 12}, {ext::kJournalCsumV2, 10},
                 {ext::kJournalCsumV2 | ext::kJournal64Bit, 14}, {ext::kJournalCsumV3, 16},
                 {ext::kJournalCsumV3 | ext::kJournal64Bit, 16}};
    for (const Case& c : cases) {
        PutBe32(sb, 40, c.incompat);
        auto js = ext::ParseJournalSuperblock(sb, 1024);
        ASSERT_TRUE(js);
        EXPECT_EQ(js->tagBytes, c.tagBytes) << c.incompat;
        // Two tags: the first with its UUID, the second the last, sharing it.
        std::vector<uint8_t> d(1024, 0);
        PutBe32(d, 0, ext::kJournalMagic);
        PutBe32(d, 4, ext::kJournalDescriptor);
        const bool v3 = (c.incompat & ext::kJournalCsumV3) != 0;
        auto putTag = [&](size_t at, uint32_t block, uint32_t flags) {
            PutBe32(d, at, block);
            if (v3) {
                PutBe32(d, at + 4, flags);
            } else {
                d[at + 6] = static_cast<uint8_t>(flags >> 8);
                d[at + 7] = static_cast<uint8_t>(flags);
            }
        };
        putTag(12, 500, 0);
        putTag(12 + c.tagBytes + 16, 501, ext::kJournalTagSameUuid | ext::kJournalTagLast);
        const auto tags = ext::ParseDescriptorTags(d, *js);
        ASSERT_EQ(tags.size(), 2u) << c.incompat;
        EXPECT_EQ(tags[0].fsBlock, 500u);
        EXPECT_EQ(tags[1].fsBlock, 501u);
    }
    PutBe32(sb, 12, 4096);
    EXPECT_FALSE(ext::ParseJournalSuperblock(sb, 1024)); // block size differs from the volume's
}

TEST(ExtNames, BytesThatAreNotUtf8SurviveTheRoundTrip) {
    const std::string names[] = {"plain.txt", "caf\xc3\xa9", "bad\xffname", "\xc3", "\xed\xa0\x80x", "\xf0\x9f\x98\x80",
                                 "\xc0\xaf", "\x80\x80\xfe"};
    for (const std::string& n : names) {
        const std::u16string shown = ext::NameBytesToUtf16(n);
        EXPECT_EQ(Utf16ToNameBytes(shown), n);
        // Shown text is valid UTF-8 with U+FFFD for each byte that was not.
        EXPECT_EQ(Utf16ToUtf8(shown).find('\xff'), std::string::npos);
    }
    EXPECT_EQ(ext::NameBytesToUtf16("caf\xc3\xa9"), u"caf\u00e9");
}

} // namespace
