// The file-type table, the analyser registry and the keyed signature lookup.

#include "RawTestSupport.h"

#include "raw/FileOLEAnalyser.h"
#include "raw/RawAnalysers.h"
#include "raw/TiffFiles.h"

#include <gtest/gtest.h>

#include <set>

using namespace rawtest;

namespace {

template <typename T>
int CountOf(const RawAnalyserList& list) {
    int n = 0;
    for (const auto& a : list) {
        n += dynamic_cast<T*>(a.get()) != nullptr;
    }
    return n;
}

std::vector<int> CodesUnderKey(const CRawSignatureIndex& index, uint16_t key) {
    std::vector<int> codes;
    for (const CRawSignature& s : index.Keyed()) {
        if (s.Key() == key) {
            codes.push_back(s.Analyser->Code());
        }
    }
    return codes;
}

// A little-endian TIFF header with one directory at 8: Make (271) pointing at `make`, one
// strip (273/279) at 1024 of 3000 bytes.
Builder LittleTiff(std::string_view make, uint32_t firstDir = 8) {
    Builder b(4096);
    b.Text(0, "II").Raw(2, {'*', 0}).Le32(4, firstDir);
    const size_t d = firstDir;
    b.Le16(d, 3);
    b.Le16(d + 2, 271).Le16(d + 4, 2).Le32(d + 6, make.size() + 1).Le32(d + 10, 200);
    b.Le16(d + 14, 273).Le16(d + 16, 4).Le32(d + 18, 1).Le32(d + 22, 1024);
    b.Le16(d + 26, 279).Le16(d + 28, 4).Le32(d + 30, 1).Le32(d + 34, 3000);
    b.Le32(d + 38, 0);
    b.Text(200, make);
    return b;
}

} // namespace

TEST(RawFileTypeTable, HasSixGroupsInOrderAndUniqueCodes) {
    const auto table = raw::FileTypeTable();
    EXPECT_EQ(table.size(), 64u);
    std::set<int> codes;
    int group = 0;
    for (const auto& t : table) {
        EXPECT_TRUE(codes.insert(t.code).second) << t.code;
        EXPECT_GE(t.group, group) << t.extension; // groups are contiguous, in listing order
        group = t.group;
        EXPECT_EQ(raw::FindFileType(t.code), &t);
    }
    EXPECT_EQ(group, raw::kGroupDatabases);
    for (int code : {3, 12, 16, 17, 38, 43, 52, 54, 56, 63, 64, 0, 85}) {
        EXPECT_EQ(raw::FindFileType(code), nullptr) << code;
    }
    EXPECT_STREQ(raw::FindFileType(32)->extension, "JPG");
    EXPECT_EQ(std::u16string(raw::FindFileType(66)->description),
              u"Microsoft Excel XML Documents(.xls)");
    EXPECT_EQ(raw::GroupCaptionId(raw::kGroupGraphics), 173);
    EXPECT_EQ(raw::GroupCaptionId(raw::kGroupDatabases), 178);
}

TEST(RawFileTypeTable, ModeSelectsGroups) {
    ScanOptions s;
    s.SelectedFileTypes.push_back({999, "X", u"x", 0}); // replaced, not appended to
    raw::FillSelectedFileTypes(s, RecoveryMode::DigitalMedia);
    ASSERT_EQ(s.SelectedFileTypes.size(), 42u); // 20 multimedia + 22 graphics
    for (const FileTypeEntry& e : s.SelectedFileTypes) {
        EXPECT_TRUE(e.group == raw::kGroupMultimedia || e.group == raw::kGroupGraphics);
    }
    for (RecoveryMode mode : {RecoveryMode::Deleted, RecoveryMode::Full, RecoveryMode::Partition}) {
        raw::FillSelectedFileTypes(s, mode);
        EXPECT_EQ(s.Mode, mode);
        ASSERT_EQ(s.SelectedFileTypes.size(), 64u);
        const auto codes = raw::SelectedTypeCodes(s);
        for (size_t i = 0; i < codes.size(); ++i) {
            EXPECT_EQ(codes[i], raw::FileTypeTable()[i].code);
        }
        EXPECT_EQ(s.SelectedFileTypes.back().extension, "MDB");
    }
}

TEST(RawAnalyserRegistry, AllTypesCreateOneAnalyserPerCoverage) {
    const AllAnalysers all;
    // MAX (graphics) comes before DOC: its compound-document analyser then covers DOC, so
    // the low-level Word analyser, created only together with it for DOC, is not created.
    EXPECT_EQ(CountOf<FileOLEAnalyser>(all.list), 1);
    EXPECT_EQ(CountOf<FileLowDocAnalyser>(all.list), 0);
    EXPECT_EQ(CountOf<FileRIFFAnalyser>(all.list), 4);   // AVI, WAV, CDR, CMX: own code 54
    EXPECT_EQ(CountOf<FileAnalyser_ogg>(all.list), 1);   // OGG covers OGV and OGM
    EXPECT_EQ(CountOf<FileAnalyser_mkv>(all.list), 1);
    EXPECT_EQ(CountOf<FilePDFAnalyser>(all.list), 1);    // PDF, then AI is covered
    EXPECT_EQ(CountOf<FileHTMAnalyser>(all.list), 1);
    EXPECT_EQ(CountOf<FileUnicodeHTMAnalyser>(all.list), 1);
    std::vector<int> tiffCodes;
    for (const auto& a : all.list) {
        if (dynamic_cast<TiffFiles*>(a.get())) {
            tiffCodes.push_back(a->Code());
        }
    }
    EXPECT_EQ(tiffCodes, (std::vector<int>{69, 71, 72, 70}));
}

TEST(RawAnalyserRegistry, CoverageDependsOnSelectionOrder) {
    struct Case {
        std::vector<int> codes;
        int ole, lowDoc, riff, total;
    };
    const Case cases[] = {
        {{20, 66, 47}, 1, 1, 0, 2},  // DOC first: compound + low-level Word
        {{66, 20, 47}, 1, 0, 0, 1},  // XLS first: DOC is covered, no low-level Word analyser
        {{7, 62, 54}, 0, 0, 2, 2},   // RIFF own code 54 is covered only after two instances
        {{14, 17, 19, 25, 29, 33, 37, 50, 60, 65, 0, 85, -1}, 0, 0, 0, 0},
        {{45, 4}, 0, 0, 0, 1},
        {{4, 45}, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        RawAnalyserList list;
        CreateAnalysers(c.codes, list);
        EXPECT_EQ(CountOf<FileOLEAnalyser>(list), c.ole);
        EXPECT_EQ(CountOf<FileLowDocAnalyser>(list), c.lowDoc);
        EXPECT_EQ(CountOf<FileRIFFAnalyser>(list), c.riff);
        EXPECT_EQ(static_cast<int>(list.size()), c.total) << c.codes.front();
    }
}

TEST(RawSignatureIndex, KeysKeepRegistrationOrderAndTarIsTheOnlyOffsetSignature) {
    const AllAnalysers all;
    // "II": CRW, then the raw-image instances 69, 71, 72, 70, then TIFF (classic and BigTIFF).
    EXPECT_EQ(CodesUnderKey(all.index, 0x4949), (std::vector<int>{15, 69, 71, 72, 70, 59, 59}));
    // 00 00: 3GP, MOV, MP4 (multimedia), then the icon's two signatures.
    EXPECT_EQ(CodesUnderKey(all.index, 0x0000), (std::vector<int>{1, 39, 41, 31, 31}));
    ASSERT_EQ(all.index.OffsetSignatures().size(), 1u);
    EXPECT_EQ(all.index.OffsetSignatures()[0].Offset, 257u);
    EXPECT_EQ(all.index.OffsetSignatures()[0].Analyser->Code(), raw::kTypeTAR);
    for (size_t i = 1; i < all.index.Keyed().size(); ++i) {
        EXPECT_LE(all.index.Keyed()[i - 1].Key(), all.index.Keyed()[i].Key());
    }
}

TEST(RawSignatureIndex, LittleEndianTiffKeyGoesToTheFirstAnalyserThatAccepts) {
    const AllAnalysers all;
    struct Case {
        const char* what;
        std::vector<uint8_t> sector;
        int analyser;
        int type;
    };
    Builder cr2(512);
    cr2.Text(0, "II").Raw(2, {'*', 0}).Le32(4, 16).Raw(8, {'C', 'R', 2, 0}).Le16(16, 1);
    Builder cr2BadDir(512);
    cr2BadDir.Text(0, "II").Raw(2, {'*', 0, 0x10}).Raw(8, {'C', 'R', 2, 0});
    cr2BadDir.Le32(4, 0x10); // 16: accepted; then a CR2 with directory below 8 is refused
    Builder lowDir(512);
    lowDir.Text(0, "II").Raw(2, {'*', 0}).Le32(4, 4);
    Builder crw(512);
    crw.Text(0, "II").Le32(2, 0x1A).Text(6, "HEAPCCDR");
    Builder mm(512);
    mm.Text(0, "MM").Raw(2, {0, '*'}).Be32(4, 8);
    auto first = [](const Builder& b) { return std::vector<uint8_t>(b.Bytes().begin(), b.Bytes().begin() + 512); };
    const Case cases[] = {
        {"CR2", first(cr2), 69, 69},
        {"TIFF with Make in the sector", first(LittleTiff("NIKON")), 71, 71},
        // Claimed by a raw-image instance without a Make tag: typed TIF so that it is listed.
        {"TIFF without Make", first(Builder(512).Text(0, "II").Raw(2, {'*', 0}).Le32(4, 8).Le16(8, 1)), 71, 59},
        {"directory at 16 without CR 02", first(Builder(512).Text(0, "II").Raw(2, {'*', 0}).Le32(4, 16).Le16(16, 1)),
         69, 59},
        {"first directory below 8", first(lowDir), 59, 59},
        {"CRW", first(crw), 15, 15},
        {"big-endian TIFF", first(mm), 59, 59},
    };
    for (const Case& c : cases) {
        CRawFileInfo info;
        IRawFileAnalyser* a = all.index.Lookup(c.sector, info, nullptr);
        ASSERT_NE(a, nullptr) << c.what;
        EXPECT_EQ(a->Code(), c.analyser) << c.what;
        EXPECT_EQ(info.AnalyserCode, c.analyser) << c.what;
        EXPECT_EQ(info.TypeCode, c.type) << c.what;
    }
}

TEST(RawSignatureIndex, EqualKeysAreTriedInRegistrationOrder) {
    const auto sector = LittleTiff("NIKON").Bytes();
    const std::span<const uint8_t> s(sector.data(), 512);
    for (const auto& [codes, winner] : {std::pair{std::vector<int>{72, 71}, 72},
                                         std::pair{std::vector<int>{71, 72}, 71}}) {
        const AllAnalysers some(codes);
        CRawFileInfo info;
        IRawFileAnalyser* a = some.index.Lookup(s, info, nullptr);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a, some.list.front().get());
        EXPECT_EQ(info.TypeCode, winner);
    }
    // Two RIFF instances accept alike: the first registered one claims the sector.
    const AllAnalysers riff(std::vector<int>{7, 62});
    Builder wav(512);
    wav.Text(0, "RIFF").Le32(4, 1000).Text(8, "WAVEfmt ");
    CRawFileInfo info;
    EXPECT_EQ(riff.index.Lookup(wav.Bytes(), info, nullptr), riff.list.front().get());
    EXPECT_EQ(info.TypeCode, raw::kTypeWAV);
    EXPECT_EQ(info.Size, 1008u);
}

TEST(RawSignatureIndex, MP4BoxOfSize24IsOfferedUnderKeyZero) {
    const AllAnalysers all;
    Builder mp4(512);
    mp4.Be32(0, 24).Text(4, "ftypisom");
    CRawFileInfo info;
    IRawFileAnalyser* a = all.index.Lookup(mp4.Bytes(), info, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Code(), raw::kTypeMP4);
}

TEST(RawSignatureIndex, ZeroFirstWordIsSkippedBeforeAnyLookup) {
    const AllAnalysers all;
    Builder tar(512);
    tar.Text(0, "name").Text(124, "00000001000").Text(257, "ustar");
    CRawFileInfo info;
    IRawFileAnalyser* a = all.index.Lookup(tar.Bytes(), info, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Code(), raw::kTypeTAR);
    EXPECT_EQ(info.TypeCode, raw::kTypeTAR);

    // The same header with a name that begins with four zero bytes is not found.
    Builder hidden = tar;
    hidden.Raw(0, {0, 0, 0, 0});
    EXPECT_EQ(all.index.Lookup(hidden.Bytes(), info, nullptr), nullptr);
    // A zero first word hides even a sector that would match under its key: 00 00 00 00
    // followed by an icon-like or MP4-like rest.
    Builder zeroMp4(512);
    zeroMp4.Text(4, "ftypisom");
    EXPECT_EQ(all.index.Lookup(zeroMp4.Bytes(), info, nullptr), nullptr);
    // A short sector is never looked up.
    EXPECT_EQ(all.index.Lookup(std::span(tar.Bytes()).first(511), info, nullptr), nullptr);
}

TEST(RawSignatureIndex, OffsetSignatureOnlyWhenNoKeyedSignatureClaims) {
    const AllAnalysers all;
    Builder bmpTar(512);
    bmpTar.Text(0, "BM").Le32(2, 5000).Le32(14, 40).Text(257, "ustar");
    CRawFileInfo info;
    EXPECT_EQ(all.index.Lookup(bmpTar.Bytes(), info, nullptr)->Code(), raw::kTypeBMP);
    Builder v4Tar = bmpTar;
    v4Tar.Le32(14, 108); // a version 4 bitmap header is refused: the TAR signature decides
    CRawFileInfo info2;
    EXPECT_EQ(all.index.Lookup(v4Tar.Bytes(), info2, nullptr)->Code(), raw::kTypeTAR);
}

TEST(RawSignatureIndex, FailedMatchesLeaveTheRecordUntouched) {
    const AllAnalysers all;
    // Offered to CRW, 69, 71, 72, 70 and TIFF under "II"; all refuse (no '*').
    Builder b(512);
    b.Text(0, "IIxx");
    CRawFileInfo info;
    EXPECT_EQ(all.index.Lookup(b.Bytes(), info, nullptr), nullptr);
    EXPECT_EQ(info.TypeCode, 0);
    EXPECT_EQ(info.Size, 0u);
    EXPECT_EQ(info.AnalyserCode, 0xFFFF);
    EXPECT_EQ(info.Analyser, nullptr);
}
