// Carved files sized by their own structure: for each format a small file made field by field
// (or compressed with zlib, as the real tools do) is placed on a device and must be carved
// byte-exact, whatever follows it (zeros, random bytes, text).

#include "RawTestSupport.h"

#include "raw/CRAWSearchController.h"
#include "scan/CombinedScan.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>

using namespace rawtest;

namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Deflates `data` as a gzip member (windowBits 31) or a zlib stream (15).
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, int windowBits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Text that compresses a little but not to nothing.
std::vector<uint8_t> Payload(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto& b : v) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>('a' + (x >> 16) % 16);
    }
    return v;
}

// `count` MPEG audio frames of `length` bytes with header `h` (body bytes 0x11).
std::vector<uint8_t> Frames(uint32_t h, size_t length, int count) {
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) {
        Builder f(length);
        f.Be32(0, h).Fill(4, length - 4, 0x11);
        out.insert(out.end(), f.Bytes().begin(), f.Bytes().end());
    }
    return out;
}

std::vector<uint8_t> Id3v2(uint8_t major, uint32_t body, bool footer = false) {
    Builder b(10 + body + (footer ? 10 : 0));
    b.Text(0, "ID3").Raw(3, {major, 0, static_cast<uint8_t>(footer ? 0x10 : 0)});
    b.Raw(6, {static_cast<uint8_t>((body >> 21) & 0x7F), static_cast<uint8_t>((body >> 14) & 0x7F),
              static_cast<uint8_t>((body >> 7) & 0x7F), static_cast<uint8_t>(body & 0x7F)});
    b.Text(10, "TIT2").Fill(14, body - 4, 'x');
    if (footer) {
        b.Text(10 + body, "3DI");
    }
    return b.Bytes();
}

std::vector<uint8_t> Id3v1() {
    Builder b(128);
    b.Text(0, "TAG").Fill(3, 125, 'a');
    return b.Bytes();
}

std::vector<uint8_t> ApeTag(uint32_t items) {
    // Header, items, footer; the size counts the items and the footer.
    Builder b(32 + items + 32);
    b.Text(0, "APETAGEX").Le32(8, 2000).Le32(12, items + 32).Le32(20, 0xA0000000u);
    b.Fill(32, items, 'i');
    b.Text(32 + items, "APETAGEX").Le32(32 + items + 8, 2000).Le32(32 + items + 12, items + 32);
    return b.Bytes();
}

std::vector<uint8_t> Lyrics3v2(size_t text) {
    std::string body = "LYRICSBEGIN" + std::string("IND00002") + "10" + "LYR" +
                       std::string(5 - std::to_string(text).size(), '0') + std::to_string(text) + std::string(text, 'l');
    std::string size = std::to_string(body.size());
    body += std::string(6 - size.size(), '0') + size + "LYRICS200";
    return Bytes(body);
}

uint16_t TarChecksum(const Builder& b, size_t at) {
    unsigned sum = 0;
    for (size_t k = 0; k < 512; ++k) {
        sum += (k >= 148 && k < 156) ? ' ' : b.Bytes()[at + k];
    }
    return static_cast<uint16_t>(sum);
}

// A tar header at `at`: name, octal size, type flag, "ustar" magic and checksum.
void TarHeader(Builder& b, size_t at, std::string_view name, uint64_t size, char type) {
    b.Fill(at, 512, 0).Text(at, name).Text(at + 100, "0000644").Text(at + 108, "0001750").Text(at + 116, "0001750");
    char digits[12];
    std::snprintf(digits, sizeof digits, "%011llo", static_cast<unsigned long long>(size));
    b.Text(at + 124, digits).Text(at + 136, "14531274000").U8(at + 156, static_cast<uint8_t>(type));
    b.Text(at + 257, "ustar").Text(at + 263, "00");
    char sum[8];
    std::snprintf(sum, sizeof sum, "%06o", TarChecksum(b, at));
    b.Text(at + 148, sum).U8(at + 155, ' ');
}

// A RAR 4 block: head with its CRC (low 16 bits of the CRC-32 from the type byte on).
std::vector<uint8_t> Rar4Block(uint8_t type, uint16_t flags, std::vector<uint8_t> fields,
                               const std::vector<uint8_t>& data = {}) {
    Builder b(7 + fields.size());
    b.U8(2, type).Le16(3, flags).Le16(5, 7 + fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        b.U8(7 + i, fields[i]);
    }
    std::vector<uint8_t> head = b.Bytes();
    const uLong crc = crc32(0, head.data() + 2, static_cast<uInt>(head.size() - 2));
    head[0] = static_cast<uint8_t>(crc);
    head[1] = static_cast<uint8_t>(crc >> 8);
    head.insert(head.end(), data.begin(), data.end());
    return head;
}

std::vector<uint8_t> Le32Bytes(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// A RAR 5 block: CRC-32, head size, then `head` (type, flags and the fields), then data.
std::vector<uint8_t> Rar5Block(std::vector<uint8_t> head, const std::vector<uint8_t>& data = {}) {
    std::vector<uint8_t> sized = {static_cast<uint8_t>(head.size())};
    sized.insert(sized.end(), head.begin(), head.end());
    const uLong crc = crc32(0, sized.data(), static_cast<uInt>(sized.size()));
    return Join({Le32Bytes(static_cast<uint32_t>(crc)), sized, data});
}

// A compound file with a real header (sector size, table sector count): `tables` table
// sectors at container sectors 0.., the directory after them, and `streamSectors` sectors of
// one stream chained after the directory, its last entry `lastMark`. Every table entry after
// the stream is `freeMark`. With `documentEntry` above 1, other streams come first in the
// directory and the document stream is that entry, all of them children of the root linked as
// right siblings.
std::vector<uint8_t> CompoundFile(uint32_t shift, int tables, int streamSectors, uint32_t freeMark = 0xFFFFFFFF,
                                  size_t documentEntry = 1, uint32_t lastMark = 0xFFFFFFFE) {
    const size_t ss = size_t{1} << shift;
    const size_t eps = ss / 4;
    const int dir = tables;
    const int first = dir + 1;
    const int used = first + streamSectors;
    Builder b(ss * (1 + used));
    b.Raw(0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
    b.Le16(24, 0x3E).Le16(26, shift == 12 ? 4 : 3).Le16(28, 0xFFFE).Le16(30, shift).Le16(32, 6);
    b.Le32(44, tables).Le32(48, dir).Le32(56, 4096).Le32(60, 0xFFFFFFFE).Le32(68, 0xFFFFFFFE);
    b.Fill(76, 109 * 4, 0xFF);
    for (int t = 0; t < tables; ++t) {
        b.Le32(76 + t * 4, t);
    }
    auto entry = [&](size_t n, uint32_t v) { b.Le32(ss * (1 + n / eps) + (n % eps) * 4, v); };
    for (size_t n = 0; n < tables * eps; ++n) {
        entry(n, freeMark);
    }
    for (int t = 0; t < tables; ++t) {
        entry(t, 0xFFFFFFFD);
    }
    entry(dir, 0xFFFFFFFE);
    for (int k = 0; k < streamSectors; ++k) {
        entry(first + k, k + 1 == streamSectors ? lastMark : first + k + 1);
    }
    const size_t d = ss * (1 + dir);
    const std::string root("R\0o\0o\0t\0 \0E\0n\0t\0r\0y\0", 20);
    b.Text(d, root).Le16(d + 64, 22).U8(d + 66, 5).Le32(d + 116, 0xFFFFFFFE);
    const std::string word = std::string("W\0o\0r\0d\0D\0o\0c\0u\0m\0e\0n\0t\0", 24);
    const size_t w = d + 128 * documentEntry;
    b.Text(w, word).Le16(w + 64, 26).U8(w + 66, 2);
    b.Le32(w + 116, first).Le32(w + 120, static_cast<uint32_t>(streamSectors * ss - 100));
    if (documentEntry > 1) {
        b.Le32(d + 76, 1); // the root's child
        for (size_t k = 1; k <= documentEntry; ++k) {
            const size_t e = d + 128 * k;
            b.Le32(e + 68, 0xFFFFFFFF).Le32(e + 72, k < documentEntry ? static_cast<uint32_t>(k + 1) : 0xFFFFFFFF);
            b.Le32(e + 76, 0xFFFFFFFF);
            if (k < documentEntry) {
                b.Text(e, std::string("S\0x\0", 4)).Le16(e + 64, 6).U8(e + 66, 2).Le32(e + 116, 0xFFFFFFFE);
            }
        }
    }
    b.Fill(ss * (1 + first), streamSectors * ss, 0x5A);
    return b.Bytes();
}

struct SizeCase {
    const char* what;
    std::vector<uint8_t> file;
    int type;
};

std::vector<SizeCase> MakeCases() {
    std::vector<SizeCase> c;
    // ---- MP3 ----
    const uint32_t mpeg1 = 0xFFFB9064; // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes
    c.push_back({"MP3 bare frames", Frames(mpeg1, 417, 12), 40});
    c.push_back({"MP3 ID3v2.3, frames, ID3v1", Join({Id3v2(3, 300), Frames(mpeg1, 417, 8), Id3v1()}), 40});
    c.push_back({"MP3 ID3v2.4 with footer, frames, APE tag, ID3v1",
                 Join({Id3v2(4, 200, true), Frames(mpeg1, 417, 8), ApeTag(60), Id3v1()}), 40});
    c.push_back({"MP3 ID3v2.2, padding, frames, Lyrics3v2, ID3v1",
                 Join({Id3v2(2, 100), std::vector<uint8_t>(300, 0), Frames(mpeg1, 417, 8), Lyrics3v2(40), Id3v1()}), 40});
    // MPEG-2 layer III, 80 kbit/s, 22.05 kHz: 72 * 80000 / 22050 = 261 bytes.
    c.push_back({"MP3 MPEG-2 layer III", Join({Id3v2(3, 50), Frames(0xFFF39064, 261, 10)}), 40});
    // Free format (bitrate index 0): the distance between headers gives the frame length.
    c.push_back({"MP3 free format", Frames(0xFFFB0064, 500, 10), 40});
    // A VBR stream: frames of 128 and 320 kbit/s (417 and 1044 bytes) in turn.
    c.push_back({"MP3 variable bitrate", Join({Frames(mpeg1, 417, 3), Frames(0xFFFBE064, 1044, 3), Frames(mpeg1, 417, 3)}), 40});

    // ---- compound documents ----
    c.push_back({"compound, 512-byte sectors", CompoundFile(9, 1, 20), 20});
    c.push_back({"compound, table sector beyond the used ones", CompoundFile(9, 2, 20), 20});
    c.push_back({"compound, zeros in the table's unused tail", CompoundFile(9, 1, 30, 0), 20});
    c.push_back({"compound, 4096-byte sectors", CompoundFile(12, 1, 5), 20});
    c.push_back({"compound, document stream as the seventh entry", CompoundFile(12, 1, 5, 0xFFFFFFFF, 6), 20});
    c.push_back({"compound, last stream sector marked free", CompoundFile(9, 1, 20, 0xFFFFFFFF, 1, 0xFFFFFFFF), 20});

    // ---- PDF ----
    const std::string rev1 = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\nxref\n0 1\ntrailer\n<<>>\nstartxref\n28\n%%EOF\n";
    c.push_back({"PDF one revision", Bytes(rev1), 45});
    c.push_back({"PDF one revision, CR LF", Bytes("%PDF-1.4\r\n1 0 obj\r\nendobj\r\nstartxref\r\n20\r\n%%EOF\r\n"), 45});
    c.push_back({"PDF one revision, no line end", Bytes("%PDF-1.4\n1 0 obj\nendobj\nstartxref\n20\n%%EOF"), 45});
    c.push_back({"PDF incremental update",
                 Bytes(rev1 + "2 0 obj\n<<>>\nendobj\nxref\n2 1\ntrailer\n<</Prev 28>>\nstartxref\n120\n%%EOF\n"), 45});
    c.push_back({"PDF linearized (first-page trailer with startxref 0)",
                 Bytes("%PDF-1.5\n1 0 obj\n<</Linearized 1>>\nendobj\ntrailer\n<<>>\nstartxref\n0\n%%EOF\n"
                       "2 0 obj\n<<>>\nendobj\nxref\n0 3\ntrailer\n<<>>\nstartxref\n40\n%%EOF\n"), 45});
    c.push_back({"PDF with a %%EOF inside a stream",
                 Bytes("%PDF-1.4\n1 0 obj\n<</Length 20>>\nstream\n%!PS\n%%EOF\nmore\nendstream\nendobj\n"
                       "xref\ntrailer\n<<>>\nstartxref\n70\n%%EOF\n"), 45});

    // ---- gzip ----
    const auto member1 = Deflate(Payload(20000, 1), 31);
    const auto member2 = Deflate(Payload(3000, 2), 31);
    c.push_back({"GZ one member", member1, 28});
    c.push_back({"GZ two members", Join({member1, member2}), 28});

    // ---- SWF ----
    {
        const auto movie = Payload(5000, 3);
        Builder h(8);
        h.Text(0, "CWS").U8(3, 10).Le32(4, 8 + movie.size());
        c.push_back({"SWF CWS", Join({h.Bytes(), Deflate(movie, 15)}), 57});
        Builder f(8);
        f.Text(0, "FWS").U8(3, 10).Le32(4, 8 + movie.size());
        c.push_back({"SWF FWS", Join({f.Bytes(), movie}), 57});
        Builder z(1000);
        z.Text(0, "ZWS").U8(3, 13).Le32(4, 9000).Le32(8, 983).Fill(17, 983, 0x42);
        c.push_back({"SWF ZWS", z.Bytes(), 57});
    }

    // ---- TAR ----
    {
        Builder t;
        TarHeader(t, 0, "docs/", 0, '5');
        TarHeader(t, 512, "docs/a.txt", 1000, '0');
        t.Fill(1024, 1000, 'a');
        TarHeader(t, 2048, "././@LongLink", 120, 'L');
        t.Fill(2560, 120, 'n');
        TarHeader(t, 3072, "docs/long", 10, '0');
        t.Fill(3584, 10, 'b');
        t.Resize(10240); // two zero blocks and the zero fill of the 20-block record
        c.push_back({"TAR with directory and long-name entries", t.Bytes(), 58});
        // A pax extended header whose size record replaces the next header's size field, and
        // an old GNU sparse entry with one block of further sparse entries after its header.
        Builder p;
        const std::string pax = "13 size=1500\n";
        TarHeader(p, 0, "PaxHeaders/big", pax.size(), 'x');
        p.Text(512, pax);
        TarHeader(p, 1024, "big", 0, '0');
        p.Fill(1536, 1500, 'p');
        TarHeader(p, 3072, "sparse", 600, 'S');
        p.U8(3072 + 482, 1);
        char sum[8];
        std::snprintf(sum, sizeof sum, "%06o", TarChecksum(p, 3072));
        p.Text(3072 + 148, sum);
        p.Fill(3584, 24, '1').U8(3584 + 504, 0); // the sparse block, none after it
        p.Fill(4096, 600, 's');
        p.Resize(10240);
        c.push_back({"TAR with pax size and GNU sparse entries", p.Bytes(), 58});
    }

    // ---- JPEG ----
    {
        // Progressive (SOF2) JFIF with two scans, a table between them and an FF 00 stuffed
        // byte in the data: it ends at FF D9 after the last scan.
        Builder j(0);
        j.Raw(0, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}).Text(6, "JFIF").Raw(11, {0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
        size_t o = 20;
        j.Raw(o, {0xFF, 0xDB}).Be16(o + 2, 67).Fill(o + 5, 64, 1); // DQT
        o += 2 + 67;
        j.Raw(o, {0xFF, 0xC2, 0x00, 0x11, 8, 0x00, 0x20, 0x00, 0x20, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
        o += 2 + 17;
        for (int scan = 0; scan < 2; ++scan) {
            j.Raw(o, {0xFF, 0xC4, 0x00, 0x14, 0x00, 1}).Fill(o + 6, 15, 0).U8(o + 21, 0x00); // DHT
            o += 2 + 20;
            j.Raw(o, {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0});
            o += 2 + 12;
            j.Fill(o, 300, 0x5A).Raw(o + 100, {0xFF, 0x00}).Raw(o + 200, {0xFF, static_cast<uint8_t>(0xD0 + scan)});
            o += 300;
        }
        j.Raw(o, {0xFF, 0xD9});
        c.push_back({"JPEG progressive with two scans", j.Bytes(), 32});
    }

    // ---- ZIP ----
    {
        // An entry written with a data descriptor (sizes 0 in its local header).
        Builder z(0);
        z.Text(0, "PK").Raw(2, {3, 4}).Le16(4, 20).Le16(6, 8).Le16(8, 0).Le16(26, 5).Text(30, "a.txt");
        z.Text(35, "hello world");
        z.Text(46, "PK").Raw(48, {7, 8}).Le32(54, 11).Le32(58, 11);
        const size_t cd = 62;
        z.Text(cd, "PK").Raw(cd + 2, {1, 2}).Le16(cd + 28, 5).Le32(cd + 20, 11).Le32(cd + 24, 11).Text(cd + 46, "a.txt");
        const size_t end = cd + 46 + 5;
        z.Text(end, "PK").Raw(end + 2, {5, 6}).Le16(end + 8, 1).Le16(end + 10, 1).Le32(end + 12, end - cd);
        z.Le32(end + 16, cd).Le16(end + 20, 4).Text(end + 22, "note");
        c.push_back({"ZIP with a data descriptor and a comment", z.Bytes(), 67});
    }

    // ---- RAR ----
    {
        const std::vector<uint8_t> marker = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
        const auto main = Rar4Block(0x73, 0, {0, 0, 0, 0, 0, 0});
        // A stored file that grew: unpacked size 20 below the packed size 40.
        std::vector<uint8_t> fields = Join({Le32Bytes(40), Le32Bytes(20), {2}, Le32Bytes(0), Le32Bytes(0),
                                            {29, 0x30}, {5, 0}, Le32Bytes(0x20)});
        const auto name = Bytes("a.txt");
        fields.insert(fields.end(), name.begin(), name.end());
        const auto file = Rar4Block(0x74, 0x8000, fields, std::vector<uint8_t>(40, 0x33));
        const auto end = Rar4Block(0x7B, 0x4000, {});
        c.push_back({"RAR 4 with a file that grew", Join({marker, main, file, end}), 53});

        const std::vector<uint8_t> marker5 = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
        const auto main5 = Rar5Block({1, 0, 0});
        const auto file5 = Rar5Block({2, 2, 30, 0, 30, 0x20, 0, 0, 1, 'a'}, std::vector<uint8_t>(30, 0x44));
        const auto end5 = Rar5Block({5, 0, 0});
        c.push_back({"RAR 5", Join({marker5, main5, file5, end5}), 53});
    }

    // ---- Access database ----
    {
        Builder m(2048 * 6);
        m.Raw(0, {0x00, 0x01, 0x00, 0x00}).Text(4, "Standard Jet DB").U8(20, 0);
        for (int p : {1, 2, 4, 5}) { // page 3 is unused (zeros)
            m.U8(p * 2048, static_cast<uint8_t>(1 + p % 5)).U8(p * 2048 + 1, 1).Fill(p * 2048 + 2, 100, 0x20);
        }
        c.push_back({"MDB with an unused page inside", m.Bytes(), 36});
    }

    // ---- OneNote revision store ----
    {
        Builder o(3000);
        o.Raw(0, {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D, 0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3});
        o.Raw(48, {0x3F, 0xDD, 0x9A, 0x10, 0x1B, 0x91, 0xF5, 0x49, 0xA5, 0xD0, 0x17, 0x91, 0xED, 0xC8, 0xAE, 0xD8});
        o.Le64(196, 3000).Fill(1024, 1976, 0x61);
        c.push_back({"ONE revision store", o.Bytes(), 44});
    }
    return c;
}

class StructureSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(StructureSizes, CarvedByteExactWhateverFollows) {
    const SizeCase& c = GetParam();
    static const AllAnalysers all;
    const std::string text = [] {
        std::string t;
        while (t.size() < 8192) {
            t += "The quick brown fox jumps over the lazy dog; nothing to carve here.\n";
        }
        return t;
    }();
    for (int follow = 0; follow < 3; ++follow) {
        SCOPED_TRACE(follow == 0 ? "zeros after" : follow == 1 ? "random bytes after" : "text after");
        std::vector<uint8_t> file = c.file;
        if (follow == 2) {
            file.insert(file.end(), text.begin(), text.end());
        }
        CMemoryDev dev(Embed(file, 2, 8192, follow == 1 ? Fill::Random : Fill::Zeros));
        const auto info = CarveAt(all.index, dev, 2);
        ASSERT_TRUE(info) << c.what;
        EXPECT_EQ(info->TypeCode, c.type) << c.what;
        EXPECT_EQ(info->Size, c.file.size()) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Carving, StructureSizes, ::testing::ValuesIn(MakeCases()),
                         [](const ::testing::TestParamInfo<SizeCase>& i) {
                             std::string n;
                             for (const char* p = i.param.what; *p != '\0'; ++p) {
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return n;
                         });

// A sector inside a bare MPEG audio stream, where a frame happens to begin, is not a file of
// its own: the frames before it run into it.
TEST(StructureSizesMp3, ASectorInsideAStreamIsNotAFile) {
    // MPEG-1 layer I, 256 kbit/s, 48 kHz: 256-byte frames, two per sector.
    const auto stream = Frames(0xFFFF8400, 256, 40);
    const AllAnalysers all;
    CMemoryDev dev(Embed(stream, 1, 4096, Fill::Zeros));
    const auto start = CarveAt(all.index, dev, 1);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->Size, stream.size());
    const auto inside = CarveAt(all.index, dev, 5);
    EXPECT_TRUE(!inside || inside->Size == 0);
}

// Damaged or cut structures end in the fallback size, never in a hang.
TEST(StructureSizesFallback, DamagedStructures) {
    const AllAnalysers all;
    auto carve = [&](const std::vector<uint8_t>& file, size_t tail = 4096) {
        CMemoryDev dev(Embed(file, 1, tail, Fill::Zeros));
        return CarveAt(all.index, dev, 1);
    };
    const uint64_t max = static_cast<uint64_t>(kDefaultMaxRawFileSize);
    {
        // A gzip member whose data is damaged: the maximal size.
        auto gz = Deflate(Payload(20000, 4), 31);
        for (size_t i = 100; i < 200; ++i) {
            gz[i] ^= 0x5A;
        }
        const auto info = carve(gz);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Size, max);
    }
    {
        // A second gzip member cut by the device end: the first member alone.
        const auto first = Deflate(Payload(5000, 5), 31);
        auto second = Deflate(Payload(90000, 6), 31);
        second.resize(second.size() / 2);
        CMemoryDev dev(Join({std::vector<uint8_t>(512, 0), first, second}));
        const auto info = CarveAt(all.index, dev, 1);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Size, first.size());
    }
    {
        // A CWS movie whose zlib data is damaged: the stated (uncompressed) length.
        const auto movie = Payload(5000, 7);
        Builder h(8);
        h.Text(0, "CWS").U8(3, 10).Le32(4, 8 + movie.size());
        auto z = Deflate(movie, 15);
        for (size_t i = 10; i < 40; ++i) {
            z[i] = 0xFF;
        }
        const auto info = carve(Join({h.Bytes(), z}), 16384);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Size, 8 + movie.size());
    }
    {
        // A revision store whose expected length exceeds the maximal size: 1 MiB.
        Builder o(1024);
        o.Raw(0, {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D, 0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3});
        o.Raw(48, {0x3F, 0xDD, 0x9A, 0x10, 0x1B, 0x91, 0xF5, 0x49, 0xA5, 0xD0, 0x17, 0x91, 0xED, 0xC8, 0xAE, 0xD8});
        o.Le64(196, 0xFFFFFFFFFFFFull);
        const auto info = carve(o.Bytes());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Size, 1048576u);
    }
    {
        // A tar archive whose second header is damaged ends after the first entry.
        Builder t;
        TarHeader(t, 0, "a.txt", 100, '0');
        t.Fill(512, 100, 'a');
        TarHeader(t, 1024, "b.txt", 100, '0');
        t.U8(1024 + 3, 'X'); // checksum no longer holds
        t.Resize(4096);
        const auto info = carve(t.Bytes());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Size, 1024u);
    }
    {
        // A compound file whose table sector count exceeds its index: the older rule.
        auto doc = CompoundFile(9, 1, 20);
        doc[44] = 200;
        const auto info = carve(doc);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Size, doc.size()); // every sector up to the last used entry
        // A directory chain that loops on itself ends.
        auto loop = CompoundFile(9, 1, 20);
        loop[512 + 4 * 1] = 1;
        loop[512 + 4 * 1 + 1] = loop[512 + 4 * 1 + 2] = loop[512 + 4 * 1 + 3] = 0;
        const auto looped = carve(loop);
        ASSERT_TRUE(looped);
        EXPECT_EQ(looped->Size, loop.size());
        // A directory tree whose siblings point back at each other and at the root: each
        // entry is visited once, and the document stream still names the type.
        auto tree = CompoundFile(12, 1, 5, 0xFFFFFFFF, 6);
        const size_t d = 4096 * 2;
        for (size_t k = 1; k <= 6; ++k) {
            const size_t left = d + 128 * k + 68; // little-endian k - 1: entry 1 points at the root
            tree[left] = static_cast<uint8_t>(k - 1);
            std::fill_n(tree.begin() + static_cast<ptrdiff_t>(left + 1), 3, 0);
        }
        tree[d + 128 * 6 + 72] = 1; // the last one's right sibling is the first again
        std::fill_n(tree.begin() + static_cast<ptrdiff_t>(d + 128 * 6 + 73), 3, 0);
        const auto cyclic = carve(tree);
        ASSERT_TRUE(cyclic);
        EXPECT_EQ(cyclic->TypeCode, raw::kTypeDOC);
        EXPECT_EQ(cyclic->Size, tree.size());
    }
    {
        // A RAR 5 archive without its end block: after the last valid block.
        const std::vector<uint8_t> marker5 = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
        const auto main5 = Rar5Block({1, 0, 0});
        auto broken = Rar5Block({5, 0, 0});
        broken[0] ^= 1;
        const auto info = carve(Join({marker5, main5, broken}));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Size, marker5.size() + main5.size());
    }
}

} // namespace

namespace {

struct HtmlCase {
    const char* what;
    std::string file;
    bool found;
};

// HTML starts (a doctype, <html>, an XML prolog, a comment, fragments, a byte-order mark and
// blanks first) and ends (the last closing html tag, a trailing comment, a fragment's last tag).
TEST(StructureSizesHtml, StartsAndEnds) {
    const HtmlCase cases[] = {
        {"doctype", "<!DOCTYPE html>\n<html><body>x</body></html>\n", true},
        {"html first, upper case", "<HTML lang=en><BODY>x</BODY></HTML>\r\n", true},
        {"byte-order mark and blanks", "\xEF\xBB\xBF\n\n  <html>\n<p>caf\xC3\xA9</p>\n</html>\n", true},
        {"XML prolog", "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><p/></html>", true},
        {"comment first", "<!-- made by hand -->\n<html><p>y</p></html>\n\n", true},
        {"comment after the closing tag", "<html><p>y</p></html>\n<!-- served in 3 ms -->\n", true},
        {"div fragment", "<div class=\"a\">\n  <p>text</p>\n</div>\n\n", true},
        {"body fragment", "<body>\n<p>x</p>\n</body>\n", true},
        {"Latin-1 letters", "<html><p>caf\xE9 cr\xE8me</p></html>\n", true},
        {"not HTML: XML without html", "<?xml version=\"1.0\"?>\n<svg></svg>\n", false},
        {"not HTML: a <header> tag", "<header>x</header>\n", false},
    };
    const AllAnalysers all;
    for (const HtmlCase& c : cases) {
        for (Fill fill : {Fill::Zeros, Fill::Random}) {
            SCOPED_TRACE(std::string(c.what) + (fill == Fill::Zeros ? " + zeros" : " + random"));
            const std::vector<uint8_t> file(c.file.begin(), c.file.end());
            CMemoryDev dev(Embed(file, 1, 4096, fill));
            const auto info = CarveAt(all.index, dev, 1);
            if (!c.found) {
                EXPECT_TRUE(!info || info->TypeCode != raw::kTypeHTM || info->Size == 0);
                continue;
            }
            ASSERT_TRUE(info);
            EXPECT_EQ(info->TypeCode, raw::kTypeHTM);
            EXPECT_EQ(info->Size, file.size());
        }
    }
}

// A sector in the middle of an indented page that begins with blanks and a <div> is not a
// file of its own: the sector before it is text.
TEST(StructureSizesHtml, AFragmentInsideATextIsNotAFile) {
    std::string page = "<!DOCTYPE html>\n<html><body>\n";
    while (page.size() < 1024) {
        page += "<p>some text of the page</p>\n";
    }
    page.resize(1024, ' ');
    page += "    <div>inner</div>\n</body></html>\n";
    const std::vector<uint8_t> file(page.begin(), page.end());
    const AllAnalysers all;
    CMemoryDev dev(Embed(file, 1, 4096, Fill::Zeros));
    const auto whole = CarveAt(all.index, dev, 1);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->Size, file.size());
    const auto inside = CarveAt(all.index, dev, 3);
    EXPECT_TRUE(!inside || inside->Size == 0);
}

} // namespace

namespace {

// BigTIFF: directories of 20-byte entries with 64-bit counts and offsets; the furthest strip,
// data block or sub-directory ends the file; a DNG version tag types it DNG.
TEST(StructureSizesBigTiff, SizedByItsDirectoriesAndTyped) {
    auto make = [](bool dng, bool bigEndian) {
        Builder b(0);
        auto put = [&](size_t o, uint64_t v, size_t n) {
            for (size_t i = 0; i < n; ++i) {
                b.U8(o + (bigEndian ? n - 1 - i : i), static_cast<uint8_t>(v >> (8 * i)));
            }
        };
        b.Text(0, bigEndian ? "MM" : "II");
        put(2, 43, 2);
        put(4, 8, 2);
        put(8, 16, 8); // first directory
        const int entries = dng ? 4 : 3;
        put(16, entries, 8);
        auto entry = [&](int i, uint16_t tag, uint16_t type, uint64_t count, uint64_t value) {
            const size_t e = 24 + i * 20;
            put(e, tag, 2);
            put(e + 2, type, 2);
            put(e + 4, count, 8);
            put(e + 12, value, type == 3 && count == 1 ? 2 : 8);
        };
        entry(0, 273, 16, 2, 400);    // two strip offsets (LONG8) at 400
        entry(1, 279, 4, 2, 0);       // two strip byte counts (LONG) inline
        put(24 + 20 + 12, 100, 4);
        put(24 + 20 + 16, 300, 4);
        entry(2, 306, 2, 20, 416);    // a date text at 416
        if (dng) {
            entry(3, 50706, 1, 4, 0x00000401);
        }
        put(24 + entries * 20, 0, 8);  // no next directory
        put(400, 1000, 8);
        put(408, 1200, 8);            // strips 1000..1100 and 1200..1500
        b.Fill(1000, 500, 0x77);
        return b.Bytes();
    };
    const AllAnalysers all;
    for (bool bigEndian : {false, true}) {
        for (bool dng : {false, true}) {
            const auto file = make(dng, bigEndian);
            CMemoryDev dev(Embed(file, 1, 4096, Fill::Random));
            const auto info = CarveAt(all.index, dev, 1);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->Size, 1500u) << bigEndian << dng;
            EXPECT_EQ(info->TypeCode, dng ? raw::kTypeDNG : raw::kTypeTIF) << bigEndian << dng;
        }
    }
}

} // namespace

namespace {

// Pages written back to back without slack between them: each ends where the next begins,
// so that text full of pages is scanned once per page, not to the end of the text each time.
TEST(StructureSizesHtml, APageEndsWhereTheNextBegins) {
    std::string text;
    for (int page = 0; page < 64; ++page) {
        std::string p = "<html><body><p>page " + std::to_string(page) + "</p>";
        p.resize(1024 - 8, '.');
        text += p + "</html>\n";
    }
    const std::vector<uint8_t> file(text.begin(), text.end());
    const AllAnalysers all;
    CMemoryDev dev(Embed(file, 1, 4096, Fill::Zeros));
    for (uint64_t sector : {1u, 3u, 125u}) {
        const auto info = CarveAt(all.index, dev, sector);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Size, 1024u) << sector;
    }
}

} // namespace

namespace {

// A ZIP of one entry written with a data descriptor, its data `payload`, then the central
// directory and the end record with `comment`.
std::vector<uint8_t> DescriptorZip(const std::vector<uint8_t>& payload, std::string_view comment) {
    Builder z(0);
    z.Text(0, "PK").Raw(2, {3, 4}).Le16(4, 20).Le16(6, 8).Le16(26, 5).Text(30, "a.bin");
    std::vector<uint8_t> out = z.Bytes();
    out.insert(out.end(), payload.begin(), payload.end());
    const size_t size = payload.size();
    Builder tail(0);
    tail.Text(0, "PK").Raw(2, {7, 8}).Le32(8, static_cast<uint32_t>(size)).Le32(12, static_cast<uint32_t>(size));
    const size_t cd = out.size() + 16;
    tail.Text(16, "PK").Raw(18, {1, 2}).Le32(16 + 20, static_cast<uint32_t>(size));
    tail.Le32(16 + 24, static_cast<uint32_t>(size)).Le16(16 + 28, 5).Text(16 + 46, "a.bin");
    const size_t end = 16 + 46 + 5;
    tail.Text(end, "PK").Raw(end + 2, {5, 6}).Le16(end + 8, 1).Le16(end + 10, 1).Le32(end + 12, 46 + 5);
    tail.Le32(end + 16, static_cast<uint32_t>(cd)).Le16(end + 20, static_cast<uint16_t>(comment.size()));
    tail.Text(end + 22, comment);
    out.insert(out.end(), tail.Bytes().begin(), tail.Bytes().end());
    return out;
}

// Archives with data descriptors share one search for their end records within a scan: one
// archive stored inside another (its end record lies before the outer one's), one after them,
// and an end record between them that fits neither. Each is sized exactly by a scan and by
// itself, on devices one after another.
TEST(StructureSizesZip, DescriptorArchivesOfOneSpanSizedByOneSearch) {
    const std::vector<uint8_t> inner = DescriptorZip(std::vector<uint8_t>(700, 'i'), "inner");
    std::vector<uint8_t> outerPayload(512 - 35, 'o'); // the inner archive starts at a sector
    outerPayload.insert(outerPayload.end(), inner.begin(), inner.end());
    outerPayload.insert(outerPayload.end(), {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 0, 0});
    const std::vector<uint8_t> outer = DescriptorZip(outerPayload, "outer");
    std::vector<uint8_t> file = outer;
    file.resize((file.size() + 511) / 512 * 512, 0);
    const uint64_t lastSector = 1 + file.size() / 512;
    const std::vector<uint8_t> last = DescriptorZip(std::vector<uint8_t>(3000, 'l'), "");
    file.insert(file.end(), last.begin(), last.end());
    const std::map<uint64_t, uint64_t> expected = {{1, outer.size()}, {2, inner.size()}, {lastSector, last.size()}};
    static const AllAnalysers all;
    for (Fill fill : {Fill::Zeros, Fill::Random}) {
        CMemoryDev dev(Embed(file, 1, 8192, fill));
        CRawResultSet results;
        CRAWSearchController raw(results);
        raw.SetSelectedTypes({raw::kTypeZIP});
        CIntelligentSearchController scan(dev);
        scan.AddController(&raw);
        ASSERT_TRUE(RunCombinedScan(scan, nullptr));
        std::map<uint64_t, uint64_t> scanned;
        for (const CRawFileInfo* r : results.Records()) {
            scanned[r->StartSector] = r->Size;
        }
        EXPECT_EQ(scanned, expected);
        for (const auto& [sector, size] : expected) {
            const auto info = CarveAt(all.index, dev, sector);
            ASSERT_TRUE(info) << sector;
            EXPECT_EQ(info->Size, size) << "sector " << sector;
        }
    }
}

} // namespace
