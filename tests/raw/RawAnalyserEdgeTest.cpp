// Analysers on crafted files: formats without a real sample, and the edge cases of the
// acceptance tests and sizing walks.

#include "RawTestSupport.h"

#include <gtest/gtest.h>

using namespace rawtest;

namespace {

// Carves `file` placed at sector 1 of a device (zeros after it) with the analysers of `codes`.
std::optional<CRawFileInfo> Carve(const std::vector<int>& codes, const std::vector<uint8_t>& file,
                                  size_t tail = 4096) {
    const AllAnalysers some(codes);
    CMemoryDev dev(Embed(file, 1, tail, Fill::Zeros));
    return CarveAt(some.index, dev, 1);
}

std::optional<CRawFileInfo> CarveAll(const std::vector<uint8_t>& file, size_t tail = 4096) {
    static const AllAnalysers all;
    CMemoryDev dev(Embed(file, 1, tail, Fill::Zeros));
    return CarveAt(all.index, dev, 1);
}

std::string U16(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// A compound file: header, allocation-table sectors at container sectors 0..tables-1 (the
// last one using entries 0..usedInLast-1), directory at container sector `tables` with the
// given entry names.
Builder Compound(int tables, int usedInLast, std::vector<std::string_view> names,
                 bool zeroRootClass = false) {
    Builder b(512 * (tables + 2));
    b.Raw(0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
    b.Le16(26, 3).Le16(30, 9); // version 3, 512-byte sectors
    b.Le32(48, tables).Le32(68, 0xFFFFFFFE);
    b.Fill(76, 109 * 4, 0xFF);
    for (int t = 0; t < tables; ++t) {
        b.Le32(76 + t * 4, t);
        const size_t sector = 512 * (t + 1);
        b.Fill(sector, 512, t + 1 == tables ? 0xFF : 0x00);
    }
    const size_t last = 512 * tables;
    for (int i = 0; i < usedInLast; ++i) {
        b.Le32(last + i * 4, 0xFFFFFFFE);
    }
    const size_t dir = 512 * (tables + 1);
    for (size_t k = 0; k < names.size(); ++k) {
        b.Text(dir + k * 128, U16(names[k]));
    }
    if (!zeroRootClass) {
        b.Fill(dir + 80, 16, 0x11);
    }
    return b;
}

Builder OggPage(bool firstPage, size_t bodyPerSegment, int segments) {
    Builder b;
    b.Resize(0);
    b.Text(0, "OggS").U8(5, firstPage ? 0x02 : 0x00).U8(26, static_cast<uint8_t>(segments));
    for (int i = 0; i < segments; ++i) {
        b.U8(27 + i, static_cast<uint8_t>(bodyPerSegment));
    }
    b.Resize(27 + segments + bodyPerSegment * segments);
    return b;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

} // namespace

// ---- formats without a real sample: recognised and sized from a crafted file ----

struct CraftedCase {
    const char* what;
    std::vector<uint8_t> file;
    int type;
    uint64_t size;
    std::vector<int> codes = {}; // the analysers of these types; all when empty
};

class CraftedFormats : public ::testing::TestWithParam<CraftedCase> {};

TEST_P(CraftedFormats, RecognisedAndSized) {
    const CraftedCase& c = GetParam();
    const auto info = c.codes.empty() ? CarveAll(c.file, 2 * 1024 * 1024)
                                      : Carve(c.codes, c.file, 2 * 1024 * 1024);
    ASSERT_TRUE(info) << c.what;
    EXPECT_EQ(info->TypeCode, c.type) << c.what;
    EXPECT_EQ(info->Size, c.size) << c.what;
}

std::vector<CraftedCase> MakeCraftedCases() {
    std::vector<CraftedCase> cases;
    {   // 3GP: ftyp box, moov and mdat boxes; the walk stops at "udta".
        Builder b;
        b.Be32(0, 20).Text(4, "ftyp3gp4").Be32(20, 1000).Text(24, "moov").Be32(1020, 2000)
            .Text(1024, "mdat").Be32(3020, 500).Text(3024, "udta").Resize(3520);
        cases.push_back({"3GP", b.Bytes(), 1, 3020});
    }
    {
        Builder b;
        b.Text(0, "RIFF").Le32(4, 4992).Text(8, "AVI LIST").Resize(5000);
        cases.push_back({"AVI", b.Bytes(), 7, 5000});
    }
    {
        Builder b;
        b.Text(0, "RIFF").Le32(4, 1992).Text(8, "CDR9vrsn").Resize(2000);
        cases.push_back({"CDR", b.Bytes(), 10, 2000});
    }
    {
        Builder b;
        b.Text(0, "RIFF").Le32(4, 1992).Text(8, "CMX1").Text(20, "{Corel Binary Meta File}").Resize(2000);
        cases.push_back({"CMX", b.Bytes(), 13, 2000});
    }
    {   // MIDI: two tracks of 100 and 50 bytes.
        Builder b;
        b.Text(0, "MThd").Be32(4, 6).Be16(8, 1).Be16(10, 2).Be16(12, 96);
        b.Text(14, "MTrk").Be32(18, 100).Text(122, "MTrk").Be32(126, 50).Resize(180);
        cases.push_back({"MID", b.Bytes(), 35, 180});
    }
    {   // Ogg with a Theora header on the first page at byte 28 (OGM) / 120 (OGV).
        std::vector<std::vector<uint8_t>> pages;
        Builder first = OggPage(true, 200, 1);
        first.Raw(28, {0x80, 't', 'h', 'e', 'o', 'r', 'a'});
        std::vector<uint8_t> ogm = first.Bytes();
        for (int i = 0; i < 12; ++i) {
            ogm = Concat({ogm, OggPage(false, 255, 1).Bytes()});
        }
        cases.push_back({"OGM", ogm, 75, ogm.size()});
        Builder firstV = OggPage(true, 200, 1);
        firstV.Raw(120, {0x80, 't', 'h', 'e', 'o', 'r', 'a'});
        std::vector<uint8_t> ogv = firstV.Bytes();
        for (int i = 0; i < 12; ++i) {
            ogv = Concat({ogv, OggPage(false, 255, 1).Bytes()});
        }
        cases.push_back({"OGV", ogv, 76, ogv.size()});
    }
    {   // EBML with a document type other than matroska/webm; segment of 100 bytes.
        Builder b;
        b.Raw(0, {0x1A, 0x45, 0xDF, 0xA3, 0x8B, 0x42, 0x82, 0x88}).Text(8, "abcdefgh");
        b.Raw(16, {0x18, 0x53, 0x80, 0x67, 0x40, 0x64}).Resize(122);
        cases.push_back({"EBML", b.Bytes(), 79, 122});
    }
    {   // MLV: header block 52 bytes, one more block, then a non-alphanumeric type.
        Builder b;
        b.Text(0, "MLVI").Le32(4, 52).Le16(24, 0).Le16(26, 1).Text(52, "VIDF").Le32(56, 100).Resize(200);
        cases.push_back({"MLV", b.Bytes(), 80, 152});
    }
    {
        Builder b;
        b.Raw(0, {0x46, 0x4C, 0x68, 0x64, 6, 0, 0, 0}).Text(14, "FLdt").Le32(18, 500).Resize(522);
        cases.push_back({"FLP", b.Bytes(), 84, 522});
    }
    {   // AMR narrow-band: 20 frames of mode 7 (32 bytes each).
        Builder b;
        b.Text(0, "#!AMR\n");
        for (int i = 0; i < 20; ++i) {
            b.U8(6 + i * 32, 0x3C).Fill(7 + i * 32, 31, 0x55);
        }
        cases.push_back({"AMR", b.Bytes(), 81, 6 + 20 * 32});
    }
    {   // MP3: ID3v2.3 tag of 10 bytes, five 128 kbit/s 44.1 kHz MPEG-1 layer III frames (417
        // bytes each) and an ID3v1 tag.
        Builder b;
        b.Text(0, "ID3").Raw(3, {3, 0, 0, 0, 0, 0, 10});
        for (int i = 0; i < 5; ++i) {
            b.Raw(20 + i * 417, {0xFF, 0xFB, 0x90, 0x64}).Fill(24 + i * 417, 413, 0x11);
        }
        b.Text(20 + 5 * 417, "TAG").Fill(23 + 5 * 417, 125, 'a');
        cases.push_back({"MP3", b.Bytes(), 40, 20 + 5 * 417 + 128});
    }
    {
        Builder b;
        b.Raw(0, {0xC5, 0xD0, 0xD3, 0xC6}).Le32(4, 30).Le32(8, 1000).Raw(28, {0xFF, 0xFF, 0x49, 0x49}).Resize(1030);
        cases.push_back({"EPS (PostScript + TIFF preview)", b.Bytes(), 24, 1030});
        Builder w;
        w.Raw(0, {0xC5, 0xD0, 0xD3, 0xC6}).Le32(12, 100).Le32(16, 200).Le32(20, 300).Le32(24, 400)
            .Raw(28, {0xFF, 0xFF, 0, 0}).Resize(1000);
        cases.push_back({"EPS (section lengths)", w.Bytes(), 24, 1000});
    }
    {
        Builder b;
        b.Raw(0, {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C, 0x01, 0x14, 0x00, 0x02, 0x00, 0x14, 0x1C, 0x01});
        b.Le16(34, 0x3131).Text(3000, "Decode").Raw(3006, {0, 0xFF, 0xFF, 0xFF, 0xFF});
        cases.push_back({"FH11", b.Bytes(), 26, 3011});
    }
    {   // CRW: the trailer test at p: 0A 30 and LE 32-bit at p + 10 equal to p + 14 - 72.
        Builder b;
        b.Text(0, "II").Le32(2, 0x1A).Text(6, "HEAPCCDR");
        const size_t p = 0x100010;
        b.Raw(p, {0x0A, 0x30}).Le32(p + 10, p + 14 - 72);
        cases.push_back({"CRW", b.Bytes(), 15, p + 14});
    }
    {
        Builder b;
        b.Text(0, "SDPX").Text(8, "V1.0").Be32(16, 4000).Resize(4000);
        cases.push_back({"DPX big-endian", b.Bytes(), 83, 4000});
        Builder l;
        l.Text(0, "XPDS").Text(8, "V1.0").Le32(16, 3000).Resize(3000);
        cases.push_back({"DPX little-endian", l.Bytes(), 83, 3000});
        Builder v2; // version 2.0, as ImageMagick writes it
        v2.Text(0, "SDPX").Text(8, "V2.0").Be32(16, 5000).Resize(5000);
        cases.push_back({"DPX version 2.0", v2.Bytes(), 83, 5000});
    }
    {
        Builder b;
        b.Text(0, "AT&TFORM").Be32(8, 1000).Text(12, "DJVU").Resize(1012);
        cases.push_back({"DJV", b.Bytes(), 82, 1012});
    }
    {   // DBX: the "JMF6" form is accepted like the class-identifier forms.
        Builder b;
        b.Text(0, "JMF6").Raw(4, {3, 0, 0x10, 0}).Le32(124, 7000).Resize(7000);
        cases.push_back({"DBX JMF6", b.Bytes(), 18, 7000});
        Builder c;
        c.Raw(0, {0xCF, 0xAD, 0x12, 0xFE, 0xC5, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0})
            .Le32(124, 5000).Resize(5000);
        cases.push_back({"DBX class id", c.Bytes(), 18, 5000});
    }
    {
        Builder b = Compound(1, 10, {"Root Entry", "PropData", "Forms", "Reports"});
        cases.push_back({"ADP", b.Bytes(), 2, 9 * 512 + 512 + 512});
    }
    {
        Builder b = Compound(1, 12, {"Root Entry", "Scene", "Config", "ClassData"});
        cases.push_back({"MAX", b.Bytes(), 34, 12 * 512 + 512});
    }
    {   // A PDF written by Illustrator: "%!PS-Adobe" switches to AI, "%%EOF" then counts 7.
        Builder b;
        b.Text(0, "%PDF-1.4\n%!PS-Adobe-3.0\nbody\n%%EOF\r\n");
        cases.push_back({"AI", b.Bytes(), 4, 29 + 7}); // "%%EOF" at 29
    }
    {
        Builder b;
        b.Text(0, "  0\r\nSECTION\r\n  2\r\nHEADER\r\n  9\r\n$ACADVER\r\n  0\r\nEOF\r\n");
        cases.push_back({"DXF", b.Bytes(), 22, 52});
    }
    {
        const std::string html = "<!DOCTYPE html>\n<html><body>x</body></HTML>";
        cases.push_back({"HTM doctype", std::vector<uint8_t>(html.begin(), html.end()), 30, html.size()});
        const std::string late = "<!-- a comment -->\n<HTML><p>y</p></html>";
        cases.push_back({"HTM comment first", std::vector<uint8_t>(late.begin(), late.end()), 30, late.size()});
    }
    {   // UTF-16 HTML: the size runs to "</HTML>" + 16 (the tag and a line end).
        const std::string text = U16("<html><body>hello</body></html>\r\n");
        Builder b;
        b.Raw(0, {0xFF, 0xFE}).Text(2, text);
        cases.push_back({"HTM UTF-16", b.Bytes(), 30, 2 + U16("<html><body>hello</body>").size() + 16});
    }
    {
        Builder b;
        b.Raw(0, {0xDB, 0xA5, 0x2D, 0x00}).Le32(292, 3000).Le16(296, 100).Resize(3584);
        // Created only when DOC is selected ahead of the other compound-document types.
        cases.push_back({"Word for DOS", b.Bytes(), 20, 3584, {20}});
    }
    {
        Builder v14;
        v14.Text(0, "!BDN").Le16(10, 14).Le32(168, 9000).Resize(9000);
        cases.push_back({"PST ANSI", v14.Bytes(), 51, 9000});
        Builder other;
        other.Text(0, "!BDN").Le16(10, 99).Resize(1024);
        cases.push_back({"PST other version", other.Bytes(), 51, 1048576});
    }
    {   // DWG R2000: section locators at 25; the size is the furthest seeker + size.
        Builder b;
        b.Text(0, "AC1015").Le32(13, 0x400).Le32(21, 3);
        b.U8(25, 0).Le32(26, 0x100).Le32(30, 0x200);
        b.U8(34, 1).Le32(35, 0x800).Le32(39, 0x1000);
        b.U8(43, 2).Le32(44, 0x300).Le32(48, 0x80);
        b.Raw(0x400, {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28, 0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B});
        b.Resize(0x1800);
        cases.push_back({"DWG R2000", b.Bytes(), 21, 0x1800});
    }
    {   // Big-endian TIFF: two strips listed at 100 (offsets) and 108 (counts); the size is
        // the larger of the furthest strip end and the sum of the strip lengths.
        Builder b;
        b.Text(0, "MM").Raw(2, {0, '*'}).Be32(4, 8).Be16(8, 2);
        b.Be16(10, 273).Be16(12, 4).Be32(14, 2).Be32(18, 100);
        b.Be16(22, 279).Be16(24, 3).Be32(26, 2).Be32(30, 0x0BB80064); // shorts 3000, 100
        b.Be32(100, 2000).Be32(104, 600);
        b.Resize(5000);
        cases.push_back({"TIFF big-endian", b.Bytes(), 59, 5000});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Carving, CraftedFormats, ::testing::ValuesIn(MakeCraftedCases()),
                         [](const auto& param) {
                             std::string n = param.param.what;
                             for (char& c : n) {
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n;
                         });

// ---- raw camera images: maker text decides the type while sizing ----

TEST(RawImageAnalyser, MakerTextRetypesWhileSizing) {
    auto tiff = [](std::string_view make, size_t makeAt) {
        Builder b(8192);
        b.Text(0, "II").Raw(2, {'*', 0}).Le32(4, 8).Le16(8, 3);
        b.Le16(10, 271).Le16(12, 2).Le32(14, make.size() + 1).Le32(18, makeAt);
        b.Le16(22, 273).Le16(24, 4).Le32(26, 1).Le32(30, 4096);
        b.Le16(34, 279).Le16(36, 4).Le32(38, 1).Le32(42, 3000);
        b.Text(makeAt, make);
        return b.Bytes();
    };
    struct Case {
        std::vector<int> codes;
        std::vector<uint8_t> file;
        int type;
    };
    const Case cases[] = {
        {{70}, tiff("Canon", 100), 70},
        {{71}, tiff("SONY", 100), 71},
        {{71}, tiff(std::string("SONY\0\0DSC-R1", 12), 100), 72},
        {{72}, tiff("NIKON", 100), 72},  // another maker leaves the type of the match
        {{71}, tiff("SONY", 1200), 71},  // Make beyond the first sector: no type at match...
        {{71}, tiff("Canon", 1200), 70}, // ...the maker text decides while sizing
    };
    for (const Case& c : cases) {
        const auto info = Carve(c.codes, c.file);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->TypeCode, c.type);
        EXPECT_EQ(info->Size, 4096u + 3000u);
    }
    // CR2: claimed by the instance 69, sized by the same walk.
    Builder cr2(8192);
    cr2.Text(0, "II").Raw(2, {'*', 0}).Le32(4, 16).Raw(8, {'C', 'R', 2, 0}).Le16(16, 2);
    cr2.Le16(18, 513).Le16(20, 4).Le32(22, 1).Le32(26, 2000);
    cr2.Le16(30, 514).Le16(32, 4).Le32(34, 1).Le32(38, 5000);
    const auto info = Carve({69}, cr2.Bytes());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->TypeCode, 69);
    EXPECT_EQ(info->Size, 7000u);
}

TEST(RawImageAnalyser, StripArraysMustAgreeAndSubDirectoriesCount) {
    Builder b(16384);
    b.Text(0, "II").Raw(2, {'*', 0}).Le32(4, 8).Le16(8, 3);
    b.Le16(10, 273).Le16(12, 4).Le32(14, 3).Le32(18, 200);  // offsets array at 200
    b.Le16(22, 279).Le16(24, 4).Le32(26, 3).Le32(30, 300);  // counts array at 300
    b.Le16(34, 330).Le16(36, 4).Le32(38, 1).Le32(42, 400);  // one sub-directory at 400
    b.Le32(200, 5000).Le32(204, 9000).Le32(208, 7000);
    b.Le32(300, 100).Le32(304, 1000).Le32(308, 4000);       // 7000 + 4000 is the furthest
    b.Le16(400, 1).Le16(402, 273).Le16(404, 4).Le32(406, 1).Le32(410, 10500).Le32(414, 0);
    auto withSub = Carve({71}, b.Bytes());
    ASSERT_TRUE(withSub);
    EXPECT_EQ(withSub->Size, 11000u); // the sub-directory's strip offset alone has no count
    b.Le32(406 + 4, 100);             // sub-directory strip at 100
    withSub = Carve({71}, b.Bytes());
    ASSERT_TRUE(withSub);
    EXPECT_EQ(withSub->Size, 11000u);
    b.Le16(24, 3); // counts as 16-bit values: the arrays disagree and the walk fails
    const auto bad = Carve({71}, b.Bytes());
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->Size, 0u);
}

// ---- acceptance tests ----

TEST(RawAcceptance, IconDirectoryLimits) {
    auto icon = [](int count, uint32_t imageSize) {
        Builder b(512);
        b.Raw(0, {0, 0, 1, 0}).Le16(4, count);
        for (int i = 0; i < count && 6 + i * 16 + 16 <= 512; ++i) {
            const size_t e = 6 + i * 16;
            b.U8(e, 32).U8(e + 1, 32).Le16(e + 6, 32).Le32(e + 8, imageSize).Le32(e + 12, 262 + i * imageSize);
        }
        return b.Bytes();
    };
    const auto sixteen = CarveAll(icon(16, 65000));
    ASSERT_TRUE(sixteen);
    EXPECT_EQ(sixteen->TypeCode, 31);
    EXPECT_EQ(sixteen->Size, 6u + 16u * 65016u);
    EXPECT_FALSE(CarveAll(icon(17, 1000)));
    EXPECT_FALSE(CarveAll(icon(16, 66000)));   // sum reaches 0x100001
    EXPECT_FALSE(CarveAll(icon(0, 1000)));
    Builder cursor(512);
    cursor.Raw(0, {0, 0, 2, 0}).Le16(4, 1).U8(6, 16).U8(7, 16).Le32(14, 300).Le32(18, 22);
    const auto cur = CarveAll(cursor.Bytes());
    ASSERT_TRUE(cur);
    EXPECT_EQ(cur->TypeCode, 17); // a cursor: found, but its type has no table entry
    EXPECT_EQ(cur->Size, 6u + 316u);
    Builder zeroWidth(512);
    zeroWidth.Raw(0, {0, 0, 1, 0}).Le16(4, 1).U8(6, 0).U8(7, 16).Le32(14, 100).Le32(18, 22);
    EXPECT_FALSE(CarveAll(zeroWidth.Bytes()));
}

TEST(RawAcceptance, HeaderFieldRejections) {
    Builder bmp(512);
    bmp.Text(0, "BM").Le32(2, 3000).Le32(14, 40);
    EXPECT_TRUE(CarveAll(bmp.Bytes()));
    for (uint32_t header : {108u, 12u, 0u}) {
        Builder b = bmp;
        b.Le32(14, header);
        EXPECT_FALSE(CarveAll(b.Bytes())) << header;
    }
    Builder reserved = bmp;
    reserved.Le16(6, 1);
    EXPECT_FALSE(CarveAll(reserved.Bytes()));

    Builder au(512);
    au.Text(0, ".snd").Be32(4, 24).Be32(8, 1000);
    const auto ok = CarveAll(au.Bytes());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->Size, 1024u);
    Builder unknownSize = au;
    unknownSize.Be32(8, 0xFFFFFFFF);
    EXPECT_FALSE(CarveAll(unknownSize.Bytes()));
    Builder shortHeader = au;
    shortHeader.Be32(4, 23);
    EXPECT_FALSE(CarveAll(shortHeader.Bytes()));
}

TEST(RawAcceptance, GzipIsCarvedAtTheMaximalSize) {
    Builder gz(600);
    gz.Raw(0, {0x1F, 0x8B, 0x08});
    for (int64_t max : {int64_t{50'000'000}, int64_t{777}}) {
        const AllAnalysers all(max);
        CMemoryDev dev(Embed(gz.Bytes(), 1, 4096, Fill::Zeros));
        const auto info = CarveAt(all.index, dev, 1);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Size, static_cast<uint64_t>(max));
    }
}

// ---- compound documents ----

TEST(CompoundDocument, SizeFromTheAllocationTable) {
    const auto info = Carve({20}, Compound(3, 41, {"Root Entry", "WordDocument", "1Table"}).Bytes());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Size, 152576u); // ((3 - 1) * 128 + 41) * 512 + 512
    EXPECT_EQ(info->AnalyserCode, 43);

    // A version 4 header (4096-byte sectors) is sized as if its sectors were 512 bytes.
    Builder v4 = Compound(3, 41, {"Root Entry", "WordDocument"});
    v4.Le16(26, 4).Le16(30, 12);
    const auto v4info = Carve({20}, v4.Bytes());
    ASSERT_TRUE(v4info);
    EXPECT_EQ(v4info->Size, 152576u);
}

TEST(CompoundDocument, TypeFromTheFirstDirectoryEntries) {
    struct Case {
        std::vector<std::string_view> names;
        int type;
        uint64_t extra;
    };
    const std::string summary = std::string("\x05") + "SummaryInformation";
    const std::string compObj = std::string("\x01") + "CompObj";
    const Case cases[] = {
        {{"Root Entry", "WordDocument", "1Table", "SummaryInformation"}, 20, 0},
        {{"Root Entry", "Workbook"}, 66, 0},
        {{"Root Entry", "WordDocument", "Workbook"}, 66, 0}, // the later rule wins
        {{"Root Entry", "Book"}, 66, 0},
        {{"Root Entry", "Current User", "PowerPoint Document"}, 47, 0},
        {{"Root Entry", "Pictures and more"}, 47, 0},
        {{"Root Entry", "PP40"}, 47, 0},
        {{"Root Entry", "VisioDocument"}, 61, 1024},
        {{"Root Entry", "Objects", "Quill", "Escher"}, 48, 0},
        {{"Root Entry", "NativeContent_MAIN"}, 52, 0},
        {{"Root Entry", compObj, "   19", "   29"}, 42, 0},
        {{"Root Entry", "PerfectOffice_MAIN", "PerfectOffice_OBJECTS", summary}, 56, 0},
        {{"Root Entry", "PerfectOffice_MAIN", "PerfectOffice_OBJECTS", "x"}, 63, 0},
        {{"Root Entry", "workbook"}, 38, 0}, // names compare case-sensitively
        {{"Root Entry", "Something"}, 38, 0},
    };
    for (const Case& c : cases) {
        const auto info = Carve({43}, Compound(1, 5, c.names).Bytes());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->TypeCode, c.type) << c.names[1];
        EXPECT_EQ(info->Size, 5u * 512 + 512 + c.extra) << c.names[1];
    }
    const auto noClass = Carve({43}, Compound(1, 5, {"R", "PerfectOffice_MAIN", "PerfectOffice_OBJECTS", "x"}, true).Bytes());
    ASSERT_TRUE(noClass);
    EXPECT_EQ(noClass->TypeCode, 64);
}

TEST(CompoundDocument, UnreadableDirectoryAndIndexChains) {
    // Directory sector beyond the device: a small file stays untyped (38), a large one fails.
    Builder small = Compound(1, 5, {"Root Entry", "WordDocument"});
    small.Le32(48, 100000);
    auto info = Carve({43}, small.Bytes());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->TypeCode, 38);
    EXPECT_EQ(info->Size, 3072u);

    // 109 table sectors in the header and 127 more in one index extension sector (container
    // sector 5), all naming container sector 2, whose entries 0..9 are used.
    Builder large = Compound(3, 10, {"Root Entry", "WordDocument"});
    for (int t = 0; t < 109; ++t) {
        large.Le32(76 + t * 4, 2);
    }
    large.Le32(68, 5);
    for (int t = 0; t < 127; ++t) {
        large.Le32(512 * 6 + t * 4, 2);
    }
    large.Le32(512 * 6 + 127 * 4, 0xFFFFFFFF);
    info = Carve({43}, large.Bytes());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->TypeCode, 20); // directory readable: sized (235 * 128 + 10) * 512 + 512
    EXPECT_EQ(info->Size, (235u * 128 + 10) * 512 + 512);
    large.Le32(48, 100000);
    info = Carve({43}, large.Bytes());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Size, 0u); // above 10 MiB and no directory: not sized

    // An index extension chain that points back to itself ends after one sector.
    Builder chain = Compound(1, 5, {"Root Entry", "Workbook"});
    chain.Le32(68, 2);                       // extension sector = container sector 2
    chain.Fill(512 * 3, 512, 0xFF);
    chain.Le32(512 * 3, 0).Le32(512 * 3 + 127 * 4, 2); // one more table sector, next = itself
    info = Carve({43}, chain.Bytes());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->TypeCode, 66);
    EXPECT_EQ(info->Size, (1u * 128 + 5) * 512 + 512);
    // An extension sector that cannot be read makes the sizing fail.
    chain.Le32(68, 50000);
    info = Carve({43}, chain.Bytes());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Size, 0u);
}

// ---- sizing walks ----

TEST(SizingWalks, Mp4StopsAtAnUnlistedBoxType) {
    Builder b;
    b.Be32(0, 24).Text(4, "ftypisom").Be32(24, 1000).Text(28, "udta").Be32(1024, 100).Text(1028, "mdat");
    const auto info = CarveAll(b.Bytes());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Size, 24u);
}

TEST(SizingWalks, ZipEndsAfterTheArchiveComment) {
    Builder b;
    b.Text(0, "PK").Raw(2, {3, 4}).Le16(26, 5).Le32(18, 10).Text(30, "a.txt").Text(35, "0123456789");
    b.Text(45, "PK").Raw(47, {1, 2}).Le16(45 + 28, 5).Text(45 + 46, "a.txt");
    const size_t end = 45 + 46 + 5;
    b.Text(end, "PK").Raw(end + 2, {5, 6}).Le16(end + 20, 9).Text(end + 22, "a comment");
    const auto info = CarveAll(b.Bytes());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Size, end + 22 + 9);
}

// Headers without a valid checksum are walked by the older rule: an entry of size 0 ends it.
TEST(SizingWalks, TarWithoutChecksumsEndsAfterADirectoryEntry) {
    Builder b;
    b.Text(0, "file1").Text(124, "00000001750").Text(257, "ustar"); // 1000 bytes
    b.Text(1536, "dir/").Text(1536 + 124, "00000000000").Text(1536 + 257, "ustar");
    b.Text(2048, "file2").Text(2048 + 124, "00000000010").Text(2048 + 257, "ustar");
    b.Resize(3072);
    const auto info = CarveAll(b.Bytes());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Size, 2048u);
}

TEST(SizingWalks, ShortOggIsNotCarved) {
    std::vector<uint8_t> ogg = OggPage(true, 30, 1).Bytes();
    for (int i = 0; i < 9; ++i) {
        ogg = Concat({ogg, OggPage(false, 255, 1).Bytes()});
    }
    ASSERT_LT(ogg.size(), 3072u);
    const auto info = CarveAll(ogg);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->TypeCode, 74);
    EXPECT_EQ(info->Size, 0u);
}

TEST(SizingWalks, JpegWithoutEndOfImageStopsAtTheSearchLimit) {
    Builder b;
    b.Raw(0, {0xFF, 0xD8, 0xFF, 0xE0}).Be16(4, 16).Text(6, "JFIF");
    b.Raw(20, {0xFF, 0xC0}).Be16(22, 17).U8(24, 8).Be16(25, 10).Be16(27, 20).U8(29, 3);
    b.Raw(39, {0xFF, 0xDA}).Be16(41, 12);
    const size_t scan = 39 + 2 + 12;
    b.Fill(scan, 2000, 0x55);
    const auto info = CarveAll(b.Bytes());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Size, scan + 10u * 20u * 3u + 2u);
    b.Raw(scan + 100, {0xFF, 0xD9});
    const auto ended = CarveAll(b.Bytes());
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->Size, scan + 102u);

    // A 500 x 500 image whose end-of-image marker straddles the first reader window.
    Builder big;
    big.Raw(0, {0xFF, 0xD8, 0xFF, 0xE0}).Be16(4, 16).Text(6, "JFIF");
    big.Raw(20, {0xFF, 0xC0}).Be16(22, 17).U8(24, 8).Be16(25, 500).Be16(27, 500).U8(29, 3);
    big.Raw(39, {0xFF, 0xDA}).Be16(41, 12);
    big.Fill(scan, 0x90000, 0x55).Raw(0x7FFFF, {0xFF, 0xD9});
    const auto straddling = CarveAll(big.Bytes());
    ASSERT_TRUE(straddling);
    EXPECT_EQ(straddling->Size, 0x80001u);
}

TEST(SizingWalks, GifWithExtensionsButNoImageIsNotCarved) {
    Builder b;
    b.Text(0, "GIF89a").Le16(6, 10).Le16(8, 10).U8(10, 0x00);
    b.Raw(13, {0x21, 0xFE, 3, 'a', 'b', 'c', 0}).Fill(20, 600, 0x41);
    const auto info = CarveAll(b.Bytes());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Size, 0u);
    // With an image after the extension the walk ends at the trailer.
    Builder g;
    g.Text(0, "GIF89a").Le16(6, 10).Le16(8, 10).U8(10, 0x80); // global table of 6 bytes
    g.Raw(19, {0x21, 0xF9, 4, 0, 0, 0, 0, 0});
    g.Raw(27, {0x2C, 0, 0, 0, 0, 10, 0, 10, 0, 0, 2, 3, 1, 2, 3, 0, 0x3B});
    const auto image = CarveAll(g.Bytes());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Size, 44u);
}

TEST(SizingWalks, PdfIncrementalUpdates) {
    struct Case {
        std::string text;
        size_t size;
    };
    const std::string body = "%PDF-1.5\nobj\n%%EOF\nupdate 1\n%%EOF\nupdate 2\n%%EOF\n";
    const Case cases[] = {
        // The last "%%EOF" is followed by a line end and zeros: the scan ends 6 bytes on.
        {body, body.size()},
        // A following document starts: the scan ends where it starts.
        {"%PDF-1.4\nA\n%%EOF\n%PDF-1.4\nB\n%%EOF\n", 17},
    };
    for (const Case& c : cases) {
        const auto info = CarveAll(std::vector<uint8_t>(c.text.begin(), c.text.end()));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->TypeCode, 45);
        EXPECT_EQ(info->Size, c.size) << c.text;
    }
}
