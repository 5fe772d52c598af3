// Analysers of picture and drawing formats and their sizing walks.

#include "raw/CRawReader.h"
#include "raw/RawAnalysers.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

using raw::Be16At;
using raw::Be32At;
using raw::Le16At;
using raw::Le32At;
using raw::TextAt;

namespace {

// a * b limited to UINT64_MAX.
uint64_t SatMul(uint64_t a, uint64_t b) {
    // Overflow is detected before multiplying: if b exceeds UINT64_MAX / a, the product would
    // wrap, so the maximum is returned instead. A zero a skips the division and gives 0. Example:
    // a = 2^33 and b = 2^32 gives UINT64_MAX, because UINT64_MAX / 2^33 is 2^31 - 1.
    if (a != 0 && b > UINT64_MAX / a) {
        return UINT64_MAX;
    }
    return a * b;
}

// If b is greater than UINT64_MAX - a, the sum would wrap, so it saturates instead. For example, a
// = UINT64_MAX - 1 and b = 5 gives UINT64_MAX.
uint64_t SatAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Skips GIF data sub-blocks (length byte + bytes) up to and including the zero length.
bool SkipSubBlocks(CRawReader& r, uint64_t& offset, uint64_t max) {
    // On success, offset is left just past the zero-length byte. Example: a block of length 3 at
    // offset 100 moves offset to 104, and a zero byte there ends the walk with offset 105.
    while (offset <= max) {
        const auto length = r.U8(offset);
        // An empty optional means the length byte could not be read. This is the only case that
        // returns false.
        if (!length) {
            return false;
        }
        ++offset;
        if (*length == 0) {
            return true;
        }
        offset += *length;
    }
    return true; // beyond the maximal size: the caller stops there
}

} // namespace

// ---- BMP ----

FileBMPAnalyser::FileBMPAnalyser() : CRawAnalyserBase(raw::kTypeBMP) { AddSignature("BM"); }

bool FileBMPAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    // The two 16-bit words at offsets 6 and 8 must both be zero.
    if (FindSignature(s) < 0 || Le16At(s, 6) != 0 || Le16At(s, 8) != 0) {
        return false;
    }
    const uint32_t headerSize = Le32At(s, 14);
    // Only a 40- or 124-byte header size, read at offset 14, is accepted.
    if (headerSize != 40 && headerSize != 124) {
        return false;
    }
    // The little-endian 32-bit value at offset 2 is passed to Accept with the type code.
    return Accept(info, code_, Le32At(s, 2));
}

// ---- CRW ----

FileCRWAnalyser::FileCRWAnalyser() : CRawAnalyserBase(raw::kTypeCRW) { AddSignature("II"); }

bool FileCRWAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    // Besides the two-byte signature, the text "HEAPCCDR" must appear at offset 6.
    return FindSignature(s) >= 0 && TextAt(s, 6, "HEAPCCDR") && Accept(info, code_);
}

bool FileCRWAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    // Every byte offset from 0x100000 up to 0x1E00000 is tried as the start of a 14-byte record. A
    // match starts with 0A 30 and holds, at byte 10, the record's end minus 72. Example: p =
    // 0x100000 needs the value 0x100000 + 14 - 72 = 0xFFFC6; the size is then p + 14.
    for (uint64_t p = 0x100000; p < 0x1E00000; ++p) {
        const uint8_t* q = r.GetAt(p, 14);
        // A single unreadable position ends the whole scan with failure, not just that candidate.
        if (!q) {
            return false;
        }
        if (q[0] == 0x0A && q[1] == 0x30 && Le32At({q, 14}, 10) == p + 14 - 72) {
            return SetSize(info, p + 14);
        }
    }
    return false;
}

// ---- DWG ----

FileDWGAnalyser::FileDWGAnalyser() : CRawAnalyserBase(raw::kTypeDWG) {
    // Each six-character string is added together with two zero bytes, so each signature is eight
    // bytes long.
    for (const char* v : {"AC1018", "AC1015", "AC1014", "AC1013", "AC1009", "AC1012"}) {
        AddSignature({static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                      static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3]),
                      static_cast<uint8_t>(v[4]), static_cast<uint8_t>(v[5]), 0, 0});
    }
}

bool FileDWGAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    static constexpr uint8_t k2004Sentinel[16] = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                                                  0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
    static constexpr uint8_t kImageSentinel[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                                   0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
    CRawReader r(device, info.StartSector);
    // The 64-byte header supplies both the version text and the fields at offsets 13 and 21 used
    // on the older-version path.
    const uint8_t* head = r.GetAt(0, 64);
    if (!head) {
        return false;
    }
    const std::span<const uint8_t> h(head, 64);
    if (TextAt(h, 0, "AC1018")) {
        // The 16-byte sentinel must be at offset 128 before the file is searched for its next
        // copy.
        if (!r.BytesEqual(128, k2004Sentinel)) {
            return false;
        }
        // The search never goes past 524,287,999 bytes or MaxSize, whichever is smaller.
        const uint64_t limit = std::min<uint64_t>(524'287'999, MaxSize());
        // The sentinel is looked for at every offset from 144 whose 16 bytes are readable;
        // whole spans of the reader's window are searched at once.
        uint64_t p = 144;
        while (p < limit) {
            // limit - p + 15 bytes are asked for so that the last candidate offset, limit - 1,
            // still has all 16 of its bytes. The request is capped at 64 KiB, and GetUpTo may
            // return less.
            const std::span<const uint8_t> span =
                r.GetUpTo(p, std::min<uint64_t>(limit - p + 15, 65536));
            // With fewer than 16 bytes there is no complete candidate left, so the search stops
            // and the size becomes p.
            if (span.size() < 16) {
                break;
            }
            // This is the number of start offsets whose 16 bytes lie wholly in the span. For a
            // 65,536-byte span that is 65,521, so the next span overlaps this one by 15 bytes and
            // still catches a copy that crosses the boundary.
            const size_t positions = static_cast<size_t>(std::min<uint64_t>(span.size() - 15, limit - p));
            const uint8_t* d = span.data();
            for (size_t i = 0; i < positions; ++i) {
                // memchr jumps to the next byte equal to the sentinel's first byte. The loop's ++i
                // then steps past a candidate that fails the full comparison.
                const void* hit = std::memchr(d + i, k2004Sentinel[0], positions - i);
                if (hit == nullptr) {
                    break;
                }
                i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - d);
                if (std::equal(k2004Sentinel, k2004Sentinel + 16, d + i)) {
                    // The size ends 108 bytes after the start of the copy that was found.
                    return SetSize(info, p + i + 108);
                }
            }
            p += positions;
        }
        // If no copy was found, the size is wherever the search stopped: the limit, or the first
        // spot the reader could not supply.
        return SetSize(info, p);
    }
    const bool r13to15 = TextAt(h, 0, "AC1012") || TextAt(h, 0, "AC1013") ||
                         TextAt(h, 0, "AC1014") || TextAt(h, 0, "AC1015");
    if (!r13to15) {
        return false; // AC1009 and anything else: no size
    }
    // Both values are little-endian 32-bit: the offset of the image sentinel at 13 and the record
    // count at 21.
    const uint32_t imageSeeker = Le32At(h, 13);
    const uint32_t records = Le32At(h, 21);
    // A zero offset, zero records, more than 100 records, or no sentinel at that offset gives no
    // size.
    if (imageSeeker == 0 || records == 0 || records > 100 ||
        !r.BytesEqual(imageSeeker, kImageSentinel)) {
        return false;
    }
    uint64_t end = 0;
    for (uint32_t i = 0; i < records; ++i) {
        // Record i is 9 bytes long at offset 25 + 9i. Each record contributes the sum of its
        // 32-bit values at bytes 1 and 5, and the size is the largest such sum. Example: records
        // (1000, 200) and (5000, 64) give 5064.
        const uint8_t* rec = r.GetAt(25 + uint64_t{i} * 9, 9);
        if (!rec) {
            return false;
        }
        end = std::max(end, uint64_t{Le32At({rec, 9}, 1)} + Le32At({rec, 9}, 5));
    }
    return SetSize(info, end);
}

// ---- DXF ----

FileDXFAnalyser::FileDXFAnalyser() : CRawAnalyserBase(raw::kTypeDXF) {
    // These eight texts only trigger Match. Match then parses the group lines itself before
    // accepting.
    AddSignature("  0\r\nSECTION\r\n  2\r\nHEADER\r\n");
    // Other writers: LF line ends, group codes not padded, a 999 comment first.
    AddSignature("  0\nSECTION");
    AddSignature("  999");
    AddSignature("999");
    AddSignature(" 0\r\nSECTION");
    AddSignature(" 0\nSECTION");
    AddSignature("0\r\nSECTION");
    AddSignature("0\nSECTION");
}

namespace {

// The next line of `s` from `o` without its blanks around it; `o` moves past the line end.
std::string_view DxfLine(std::span<const uint8_t> s, size_t& o) {
    // A line ends at LF or at the end of the span. The returned view drops leading spaces and tabs
    // and trailing CR, spaces and tabs. Example: "  0\r\nSECTION" read from o = 0 returns "0" and
    // leaves o at 5.
    const size_t start = o;
    while (o < s.size() && s[o] != '\n') {
        ++o;
    }
    size_t a = start;
    size_t b = o;
    // With no LF left, o stays at s.size(), so any later call returns an empty view.
    if (o < s.size()) {
        ++o;
    }
    while (a < b && (s[a] == ' ' || s[a] == '\t')) {
        ++a;
    }
    while (b > a && (s[b - 1] == '\r' || s[b - 1] == ' ' || s[b - 1] == '\t')) {
        --b;
    }
    // The view points into s's bytes, so it is only valid while those bytes are.
    return {reinterpret_cast<const char*>(s.data()) + a, b - a};
}

} // namespace

// An ASCII drawing: optional 999 comment groups, then group 0 "SECTION" and group 2 naming
// the section, with CR LF or LF line ends.
bool FileDXFAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    // Match needs a full sector, and all parsing is confined to the first kSectorSize bytes.
    if (FindSignature(s) < 0 || s.size() < kSectorSize) {
        return false;
    }
    const std::span<const uint8_t> sector = s.first(kSectorSize);
    size_t o = 0;
    std::string_view code = DxfLine(sector, o);
    // At most 8 comment groups are skipped. Each group is the code line "999" plus one text line,
    // which is discarded.
    for (int comments = 0; code == "999" && comments < 8; ++comments) {
        DxfLine(sector, o);
        code = DxfLine(sector, o);
    }
    // After the comments, the lines "0", "SECTION" and "2" must follow in that order. Running out
    // of sector yields empty lines, which fail these comparisons.
    if (code != "0" || DxfLine(sector, o) != "SECTION" || DxfLine(sector, o) != "2") {
        return false;
    }
    // The line after group code 2 must be one of the seven section names listed below.
    const std::string_view name = DxfLine(sector, o);
    const bool known = name == "HEADER" || name == "CLASSES" || name == "TABLES" || name == "BLOCKS" ||
                       name == "ENTITIES" || name == "OBJECTS" || name == "THUMBNAILIMAGE";
    return known && o <= sector.size() && Accept(info, code_);
}

// The drawing ends after the line "EOF" (group 0) and its line end.
bool FileDXFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    static constexpr uint8_t kEnd[] = {'\n', 'E', 'O', 'F'};
    // kEnd is an LF followed by "EOF". FindEndMarker is searched up to MaxSize and sets info.Size,
    // which the code below extends past the line end.
    if (!raw::FindEndMarker(info, device, kEnd, MaxSize(), MaxSize())) {
        return false;
    }
    // A size already at or beyond MaxSize is kept as it is.
    if (info.Size >= MaxSize()) {
        return true;
    }
    CRawReader r(device, info.StartSector);
    // At most two bytes past the marker are read. CR LF adds 2, a lone LF or CR adds 1, and
    // anything else, including no bytes, leaves the size unchanged.
    const std::span<const uint8_t> after = r.GetUpTo(info.Size, 2);
    if (TextAt(after, 0, "\r\n")) {
        return SetSize(info, info.Size + 2);
    }
    if (!after.empty() && (after[0] == '\n' || after[0] == '\r')) {
        return SetSize(info, info.Size + 1);
    }
    return true;
}

// ---- EMF ----

FileEMFAnalyser::FileEMFAnalyser() : CRawAnalyserBase(raw::kTypeEMF) { AddSignature({0x01, 0x00}); }

bool FileEMFAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    // The text " EMF" must be at offset 40, the 16-bit word at 58 must be zero, and the 32-bit
    // value at 48 must be non-zero. That value is passed to Accept.
    if (FindSignature(s) < 0 || !TextAt(s, 40, " EMF") || Le16At(s, 58) != 0 ||
        Le32At(s, 48) == 0) {
        return false;
    }
    return Accept(info, code_, Le32At(s, 48));
}

// ---- EPS ----

FileEPSAnalyser::FileEPSAnalyser() : CRawAnalyserBase(raw::kTypeEPS) {
    // The four-byte signature must start the data; the bytes at offset 28 then pick how the size
    // is computed.
    AddSignature({0xC5, 0xD0, 0xD3, 0xC6});
}

bool FileEPSAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    if (FindSignature(s) < 0) {
        return false;
    }
    // Offset 28 must hold FF FF followed by either 25 21 or two zero bytes.
    if (raw::BytesAt(s, 28, {0xFF, 0xFF, 0x25, 0x21}) || raw::BytesAt(s, 28, {0xFF, 0xFF, 0, 0})) {
        // The size is the sum of the four little-endian 32-bit values at 12, 16, 20 and 24. They
        // are added in 64 bits, so the sum cannot wrap. Example: 30 + 1000 + 0 + 500 = 1530.
        const uint64_t size = uint64_t{Le32At(s, 12)} + Le32At(s, 16) + Le32At(s, 20) + Le32At(s, 24);
        return Accept(info, code_, size);
    }
    if (raw::BytesAt(s, 28, {0xFF, 0xFF, 0x49, 0x49})) {
        // With FF FF 49 49 at offset 28, the size is instead the sum of the values at offsets 4
        // and 8.
        return Accept(info, code_, uint64_t{Le32At(s, 4)} + Le32At(s, 8));
    }
    return false;
}

// ---- FreeHand 11 ----

FileFH11Analyser::FileFH11Analyser() : CRawAnalyserBase(raw::kTypeFH11) {
    AddSignature({0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C, 0x01, 0x14, 0x00, 0x02, 0x00,
                  0x14, 0x1C, 0x01});
}

bool FileFH11Analyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    // Both bytes at offsets 34 and 35 must be 0x31.
    return FindSignature(s) >= 0 && Le16At(s, 34) == 0x3131 && Accept(info, code_);
}

bool FileFH11Analyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    static constexpr uint8_t kEnd[] = {'D', 'e', 'c', 'o', 'd', 'e', 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    // The end is found by searching for kEnd, with MaxSize as both limits.
    return raw::FindEndMarker(info, device, kEnd, MaxSize(), MaxSize());
}

// ---- GIF ----

FileGIFAnalyser::FileGIFAnalyser() : CRawAnalyserBase(raw::kTypeGIF) {
    AddSignature("GIF87a");
    AddSignature("GIF89a");
}

bool FileGIFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint64_t max = MaxSize();
    // The flags byte at offset 10 follows the 6-byte signature and the width and height. If bit 7
    // is set, a colour table of 3 * 2^(n+1) bytes follows the 13-byte header, where n is the low
    // three bits. Example: n = 7 gives 768 bytes, so blocks start at 781.
    const auto flags = r.U8(10);
    if (!flags) {
        return false;
    }
    uint64_t offset = 13;
    if ((*flags & 0x80) != 0) {
        offset += uint64_t{3} << ((*flags & 7) + 1);
    }
    auto current = r.U8(offset);
    if (!current) {
        return false;
    }
    // The loop continues while the current byte is an image (0x2C) or an extension (0x21). Any
    // other byte, such as a trailer, ends the walk, and that byte is counted in the size.
    while (*current == 0x2C || *current == 0x21) {
        while (*current == 0x21) {
            // offset is advanced over the two leading bytes first, so that SkipSubBlocks starts at
            // the first length byte.
            offset += 2; // introducer and label
            if (!SkipSubBlocks(r, offset, max)) {
                return false;
            }
            // Walking past max clamps the size to max instead of failing.
            if (offset > max) {
                return SetSize(info, max);
            }
            current = r.U8(offset);
            if (!current) {
                return false;
            }
        }
        bool found = false;
        // Up to 513 bytes, k from 0 to 512, are scanned for the image separator. If the current
        // byte is already 0x2C, k is 0. Not finding it fails.
        for (uint64_t k = 0; k <= 512; ++k) {
            const auto c = r.U8(offset + k);
            if (!c) {
                return false;
            }
            if (*c == 0x2C) {
                offset += k;
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
        // The image descriptor is 10 bytes long with its flags at byte 9. A local colour table
        // uses the same 3 * 2^(n+1) rule as the global one.
        const auto localFlags = r.U8(offset + 9);
        if (!localFlags) {
            return false;
        }
        offset += 10;
        if ((*localFlags & 0x80) != 0) {
            offset += uint64_t{3} << ((*localFlags & 7) + 1);
        }
        // The code-size byte is passed over before the image's sub-blocks are skipped.
        offset += 1; // LZW minimum code size
        if (!SkipSubBlocks(r, offset, max)) {
            return false;
        }
        if (offset > max) {
            return SetSize(info, max);
        }
        current = r.U8(offset);
        if (!current) {
            // If the byte after the image cannot be read, the size still counts one byte past the
            // image data.
            return SetSize(info, offset + 1);
        }
    }
    // offset points at the byte that ended the loop, and + 1 includes it.
    return SetSize(info, offset + 1);
}

// ---- ICO / CUR ----

FileICOAnalyser::FileICOAnalyser() : CRawAnalyserBase(raw::kTypeICO) {
    AddSignature({0x00, 0x00, 0x01, 0x00});
    AddSignature({0x00, 0x00, 0x02, 0x00});
}

bool FileICOAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    if (FindSignature(s) < 0) {
        return false;
    }
    // The 16-bit value at offset 2 selects the result type (1 or 2), and the value at 4 is the
    // number of 16-byte directory entries.
    const uint16_t kind = Le16At(s, 2);
    const uint16_t count = Le16At(s, 4);
    if ((kind != 1 && kind != 2) || count < 1 || count > 16) {
        return false;
    }
    uint64_t total = 6;
    for (uint16_t i = 0; i < count; ++i) {
        // Entry i starts at 6 + 16i. Its first two bytes must be non-zero and its fourth byte
        // zero. The 16-bit value at 6 must be at most 256, and the 32-bit values at 8 and 12 must
        // each be below 0xA00001.
        const size_t e = 6 + size_t{i} * 16;
        const uint32_t imageSize = Le32At(s, e + 8);
        if (s[e] == 0 || s[e + 1] == 0 || s[e + 3] != 0 || Le16At(s, e + 6) > 256 ||
            imageSize >= 0xA00001 || Le32At(s, e + 12) >= 0xA00001) {
            return false;
        }
        // Each entry adds its image size plus 16 to the 6-byte header. Example: one entry with a
        // 1128-byte image gives 6 + 1144 = 1150.
        total += uint64_t{imageSize} + 16;
    }
    // The total must stay below 0x100001 bytes.
    if (total >= 0x100001) {
        return false;
    }
    // Kind 1 is reported as an icon and kind 2 as a cursor.
    return Accept(info, kind == 1 ? raw::kTypeICO : raw::kTypeCUR, total);
}

// ---- JPEG ----

FileJPGAnalyser::FileJPGAnalyser() : CRawAnalyserBase(raw::kTypeJPG) {
    AddSignature({0xFF, 0xD8, 0xFF, 0xE0});
    AddSignature({0xFF, 0xD8, 0xFF, 0xE1});
    AddSignature({0xFF, 0xD8, 0xFF, 0xDB});
}

bool FileJPGAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    // sig is compared against 2 below. A match on the third signature added, the one ending DB, is
    // accepted without the JFIF or Exif text at offset 6.
    const int sig = FindSignature(s);
    if (sig < 0) {
        return false;
    }
    return (TextAt(s, 6, "JFIF", true) || TextAt(s, 6, "Exif", true) || sig == 2) &&
           Accept(info, code_);
}

bool FileJPGAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint64_t max = MaxSize();
    const uint8_t* head = r.GetAt(0, 10);
    if (!head) {
        return false;
    }
    // The text at offset 6 picks one of three modes. Plain mode, with neither text, gets the
    // strictest frame checks below.
    const bool jfif = TextAt({head, 10}, 6, "JFIF", true);
    const bool exif = !jfif && TextAt({head, 10}, 6, "Exif", true);
    const bool plain = !jfif && !exif;
    // Segments are walked from offset 2, past the start marker. Each segment is FF, a type byte,
    // and a big-endian length that counts itself but not the two marker bytes, hence offset + 2 +
    // length.
    uint64_t offset = 2;
    bool frameSeen = false;
    uint64_t width = 0;
    uint64_t height = 0;
    while (offset <= max) {
        const uint8_t* m = r.GetAt(offset, 4);
        // A byte other than FF where a marker should start fails the walk.
        if (!m || m[0] != 0xFF) {
            return false;
        }
        const uint8_t type = m[1];
        // A second FF is treated as a fill byte, so the walk moves on by one byte and reads the
        // marker again.
        if (type == 0xFF) {
            ++offset; // fill byte
            continue;
        }
        const uint16_t length = Be16At({m, 4}, 2);
        // The frame header: baseline (C0), and the extended, progressive and lossless frames
        // that cameras and encoders also write (C1 to CF but C4 DHT, C8 and CC DAC), whose
        // scans end at the same FF D9.
        if (type == 0xC0 || (type >= 0xC1 && type <= 0xCF && type != 0xC4 && type != 0xC8 && type != 0xCC)) {
            const uint8_t* f = r.GetAt(offset, 10);
            if (!f) {
                return false;
            }
            // Within the frame segment, the precision is at byte 4, the height at 5, the width at
            // 7 and the component count at 9.
            const uint8_t precision = f[4];
            const uint8_t components = f[9];
            // Exif mode requires 8-bit precision. Plain mode also requires exactly 3 components,
            // here and again in the scan header.
            if ((exif && precision != 8) || (plain && (precision != 8 || components != 3))) {
                return false;
            }
            height = Be16At({f, 10}, 5);
            width = Be16At({f, 10}, 7);
            frameSeen = true;
        } else if (type == 0xDA) {
            // A scan that comes before any frame header fails.
            if (!frameSeen) {
                return false;
            }
            if (plain) {
                const auto components = r.U8(offset + 4);
                if (!components || *components != 3) {
                    return false;
                }
            }
            // The coded data starts right after the scan header segment.
            const uint64_t start = offset + 2 + length;
            // The search for the end marker is bounded by width * height * 3 and by max. Example:
            // 640 x 480 gives 921,600 bytes. Both factors are at most 65535, so the product fits
            // in 64 bits.
            const uint64_t limit = std::min(width * height * 3, max);
            // Search FF D9 at positions start .. start + limit - 1, a reader span at a time.
            uint64_t q = start;
            while (q < start + limit) {
                // One byte more than the remaining range is asked for, so the byte after the last
                // candidate FF is present.
                const auto span = r.GetUpTo(q, std::min<uint64_t>(start + limit - q + 1, CRawReader::kWindowBytes));
                if (span.size() < 2) {
                    return false;
                }
                // Each span gives span.size() - 1 candidate positions. The next span starts one
                // byte before this one ends, so an FF D9 pair split across two spans is still
                // found.
                const size_t positions = std::min<uint64_t>(span.size() - 1, start + limit - q);
                for (size_t i = 0; i < positions; ++i) {
                    const void* ff = std::memchr(span.data() + i, 0xFF, positions - i);
                    if (ff == nullptr) {
                        break;
                    }
                    i = static_cast<size_t>(static_cast<const uint8_t*>(ff) - span.data());
                    // Since i < positions <= span.size() - 1, span[i + 1] is always inside the
                    // span. The size ends just past the D9 byte.
                    if (span[i + 1] == 0xD9) {
                        return SetSize(info, q + i + 2);
                    }
                }
                q += positions;
            }
            // If no end marker lies in range, the size is the bounded range plus 2.
            return SetSize(info, start + limit + 2);
        }
        // Any other segment is skipped using its length.
        offset += 2 + uint64_t{length};
    }
    // The walk went past max without reaching a scan.
    return SetSize(info, max);
}

// ---- PNG ----

FilePNGAnalyser::FilePNGAnalyser() : CRawAnalyserBase(raw::kTypePNG) {
    AddSignature({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
}

bool FilePNGAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    // kLimit caps both how far the chunk walk may go and how long any one chunk may be.
    constexpr uint64_t kLimit = 0x1400001;
    CRawReader r(device, info.StartSector);
    // The 16 bytes from offset 8 must be the first chunk: its length, the type "IHDR", and a
    // non-zero width and height.
    const uint8_t* ihdr = r.GetAt(8, 16);
    if (!ihdr || !TextAt({ihdr, 16}, 4, "IHDR") || Be32At({ihdr, 16}, 8) == 0 ||
        Be32At({ihdr, 16}, 12) == 0) {
        return false;
    }
    bool seenHeader = false;
    bool seenData = false;
    // Each chunk is a 4-byte length, a 4-byte type, its data and a 4-byte check value, so the next
    // chunk is at offset + length + 12. Example: an IHDR chunk of length 13 at offset 8 leads to
    // offset 33.
    uint64_t offset = 8;
    while (true) {
        if (offset >= kLimit) {
            return false;
        }
        const uint8_t* chunk = r.GetAt(offset, 8);
        if (!chunk) {
            return false;
        }
        const uint32_t length = Be32At({chunk, 8}, 0);
        // A length at or above the limit is taken as the end of the image data. The size stops at
        // this chunk's start, but only if IHDR and IDAT were both seen.
        if (length >= kLimit) {
            return seenHeader && seenData && SetSize(info, offset);
        }
        const std::span<const uint8_t> c(chunk, 8);
        seenHeader = seenHeader || TextAt(c, 4, "IHDR");
        seenData = seenData || TextAt(c, 4, "IDAT");
        const bool end = TextAt(c, 4, "IEND");
        offset += uint64_t{length} + 12;
        if (end) {
            // The size includes the whole 12-byte IEND chunk.
            return SetSize(info, offset);
        }
    }
}

// ---- PSD ----

FilePSDAnalyser::FilePSDAnalyser() : CRawAnalyserBase(raw::kTypePSD) { AddSignature("8BPS"); }

bool FilePSDAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint64_t max = MaxSize();
    const uint8_t* h = r.GetAt(0, 30);
    if (!h) {
        return false;
    }
    const std::span<const uint8_t> head(h, 30);
    // The version at offset 4 must be 1, followed by six zero bytes.
    if (Be16At(head, 4) != 1 || !raw::BytesAt(head, 6, {0, 0, 0, 0, 0, 0})) {
        return false;
    }
    const uint64_t channels = Be16At(head, 12);
    const uint64_t height = Be32At(head, 14);
    const uint64_t width = Be32At(head, 18);
    const uint64_t depth = Be16At(head, 22);
    // The channel count, height, width and depth fields end at offset 26. The 32-bit length there
    // is skipped along with its own 4 bytes, giving 30 + length.
    uint64_t offset = 30 + uint64_t{Be32At(head, 26)};
    // Each of the two sections is a 32-bit length followed by that many bytes.
    for (int section = 0; section < 2; ++section) { // image resources, layers and masks
        const auto length = r.Be32(offset);
        if (!length) {
            return false;
        }
        offset += 4 + uint64_t{*length};
    }
    const auto compression = r.Be16(offset);
    if (!compression) {
        return false;
    }
    offset += 2;
    uint64_t data = 0;
    // Compression 0 means uncompressed data, while 1 means a 16-bit byte count per row of each
    // channel. Any other value fails.
    if (*compression == 0) {
        // The size is channels * height * width * depth / 8, with each multiplication saturating.
        // Example: 3 channels of 100 x 200 at depth 8 gives 60,000 bytes.
        data = SatMul(SatMul(SatMul(channels, height), width), depth) / 8;
    } else if (*compression == 1) {
        const uint64_t rows = channels * height;
        uint64_t i = 0;
        // Counts are summed until the data reaches max or the table offsets pass max. Either way,
        // offset then moves past the full table of channels * height counts.
        for (; i < rows && data < max && i * 2 <= max; ++i) {
            const auto count = r.Be16(offset + i * 2);
            if (!count) {
                return false;
            }
            data += *count;
        }
        offset = SatAdd(offset, SatMul(rows, 2));
    } else {
        return false;
    }
    return SetSize(info, SatAdd(offset, data));
}

// ---- TIFF ----

namespace {

struct BigTiffWalk {
    // Every field is shared by all recursive Walk calls. end holds the furthest byte named so far,
    // and directories counts directories across the whole walk.
    CRawReader& r;
    bool bigEndian;
    uint64_t max; // the analyser's maximal size
    uint64_t end = 0;
    bool dng = false;
    int directories = 0;

    // U reads an unsigned value in the file's byte order. Width 1, 2 and 4 read that many bytes,
    // and any other width reads 8.
    std::optional<uint64_t> U(uint64_t o, int width) {
        switch (width) {
        case 1: return r.U8(o);
        case 2: return bigEndian ? r.Be16(o) : r.Le16(o);
        case 4: return bigEndian ? r.Be32(o) : r.Le32(o);
        default: return bigEndian ? r.Be64(o) : r.Le64(o);
        }
    }

    // TypeSize gives the bytes per value for each type code, and any code not listed counts as 1
    // byte.
    static int TypeSize(uint16_t type) {
        switch (type) {
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;
        default: return 1;
        }
    }

    // Value i of an entry (type 3, 4 or 16), from the entry itself or from its data.
    std::optional<uint64_t> Value(uint64_t entry, uint16_t type, uint64_t count, uint64_t i) {
        // Only types 3, 4 and 16 are read. If count * width fits in the 8-byte field at entry +
        // 12, the values sit there; otherwise that field holds their offset. Example: type 3 with
        // count 4 is 8 bytes and sits in the field, while count 5 is 10 bytes and is read from the
        // offset.
        const int width = TypeSize(type);
        if (type != 3 && type != 4 && type != 16) {
            return std::nullopt;
        }
        uint64_t at = entry + 12;
        if (count * width > 8) {
            const auto where = U(entry + 12, 8);
            if (!where) {
                return std::nullopt;
            }
            at = *where;
        }
        return U(at + i * width, width);
    }

    // Walks the directory at `offset`, its sub-directories (depth below 4) and the ones
    // linked after it; every data block, strip and tile named extends the end.
    bool Walk(uint64_t offset, int depth) {
        constexpr uint64_t kMaxEntries = 4096;
        constexpr uint64_t kMaxStrips = 65536;
        // Next-directory links are followed until a zero offset or 16 links per call.
        for (int link = 0; offset != 0 && link < 16; ++link) {
            // The 256-directory cap is shared by the whole walk. A call at depth 5 fails.
            if (++directories > 256 || depth > 4 || offset > max) {
                return false;
            }
            const auto count = U(offset, 8);
            if (!count || *count == 0 || *count > kMaxEntries) {
                return false;
            }
            // A directory takes an 8-byte count, 20 bytes per entry and an 8-byte next link.
            // Example: 10 entries at offset 16 end at 16 + 8 + 200 + 8 = 232.
            end = std::max(end, offset + 8 + *count * 20 + 8);
            uint64_t strips[2][2] = {}; // (entry, count) of 273/324 offsets and 279/325 counts
            uint16_t stripTypes[2][2] = {};
            for (uint64_t i = 0; i < *count; ++i) {
                const uint64_t e = offset + 8 + i * 20;
                const auto tag = U(e, 2);
                const auto type = U(e + 2, 2);
                const auto n = U(e + 4, 8);
                if (!tag || !type || !n) {
                    return false;
                }
                const uint64_t bytes = *n * TypeSize(static_cast<uint16_t>(*type));
                // A value count or byte size above max fails the whole walk.
                if (*n > max || bytes > max) {
                    return false;
                }
                // Data longer than 8 bytes lies outside the entry, and the end of that block
                // extends end.
                if (bytes > 8) {
                    const auto where = U(e + 12, 8);
                    if (!where) {
                        return false;
                    }
                    end = std::max(end, *where + bytes);
                }
                if (*tag == 50706) {
                    dng = true;
                }
                // Kind 0 covers tags 273 and 279, and kind 1 covers tags 324 and 325. Within each
                // kind, which 0 is the offsets entry and 1 is the byte-counts entry. A later entry
                // with the same tag replaces an earlier one.
                const int kind = (*tag == 273 || *tag == 279) ? 0 : (*tag == 324 || *tag == 325) ? 1 : -1;
                if (kind >= 0) {
                    const int which = (*tag == 273 || *tag == 324) ? 0 : 1;
                    strips[kind][which] = e;
                    stripTypes[kind][which] = static_cast<uint16_t>(*type);
                }
                // The values of tags 330 and 34665 are walked as directory offsets one level
                // deeper, at most 32 of them. Any failure below fails this walk too.
                if (*tag == 330 || *tag == 34665) {
                    for (uint64_t k = 0; k < std::min<uint64_t>(*n, 32); ++k) {
                        const auto sub = Value(e, static_cast<uint16_t>(*type), *n, k);
                        if (!sub || !Walk(*sub, depth + 1)) {
                            return false;
                        }
                    }
                }
            }
            // A pair is used only when both of its entries are present, and their value counts
            // must match. Each offset plus length, up to 65,536 of them, extends end.
            for (int kind = 0; kind < 2; ++kind) {
                if (strips[kind][0] == 0 || strips[kind][1] == 0) {
                    continue;
                }
                const auto n = U(strips[kind][0] + 4, 8);
                const auto m = U(strips[kind][1] + 4, 8);
                if (!n || !m || *n != *m) {
                    return false;
                }
                for (uint64_t k = 0; k < std::min(*n, kMaxStrips); ++k) {
                    const auto at = Value(strips[kind][0], stripTypes[kind][0], *n, k);
                    const auto len = Value(strips[kind][1], stripTypes[kind][1], *m, k);
                    if (!at || !len) {
                        return false;
                    }
                    end = std::max(end, *at + *len);
                }
            }
            // The next-directory link sits right after the last entry.
            const auto next = U(offset + 8 + *count * 20, 8);
            if (!next) {
                return false;
            }
            offset = *next;
        }
        return true;
    }
};

} // namespace

// BigTIFF ("II+" or "MM" 00 "+"): 64-bit offsets, 20-byte directory entries. The size is the
// end of the furthest directory, data block, strip or tile; a DNG version tag types it DNG.
static uint64_t BigTiffSize(CRawFileInfo& info, IStorageDev& device, uint64_t max) {
    // Any failure returns 0, which the caller passes straight to SetSize.
    CRawReader r(device, info.StartSector);
    const uint8_t* head = r.GetAt(0, 16);
    if (!head) {
        return 0;
    }
    // The byte order comes from the first byte: 'M' means big-endian, and anything else
    // little-endian.
    BigTiffWalk walk{r, head[0] == 'M', max};
    const auto bytesize = walk.U(4, 2);
    const auto first = walk.U(8, 8);
    // The 16-bit value at offset 4 must be 8, and the first directory offset at 8 must be at least
    // 16, past the header.
    if (!bytesize || *bytesize != 8 || !first || *first < 16 || !walk.Walk(*first, 0)) {
        return 0;
    }
    if (walk.dng) {
        // A DNG tag anywhere in the walk changes the reported type on info directly.
        info.TypeCode = raw::kTypeDNG;
    }
    return walk.end;
}

FileTIFAnalyser::FileTIFAnalyser() : CRawAnalyserBase(raw::kTypeTIF) {
    // The first two signatures are the 4-byte classic headers. The last two are 8-byte headers
    // that also fix the value 8 at offset 4.
    AddSignature({'M', 'M', 0x00, '*'});
    AddSignature({'I', 'I', '*', 0x00});
    AddSignature({'I', 'I', '+', 0x00, 0x08, 0x00, 0x00, 0x00});
    AddSignature({'M', 'M', 0x00, '+', 0x00, 0x08, 0x00, 0x00});
}

bool FileTIFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    constexpr uint32_t kMaxStrips = 65536;
    CRawReader r(device, info.StartSector);
    const uint8_t* head = r.GetAt(0, 8);
    if (!head) {
        return false;
    }
    // A '+' in the third or fourth byte sends the file to the 64-bit walk.
    if (head[2] == '+' || head[3] == '+') {
        return SetSize(info, BigTiffSize(info, device, MaxSize()));
    }
    const bool big = head[0] == 'M';
    auto u16 = [&](uint64_t o) { return big ? r.Be16(o) : r.Le16(o); };
    auto u32 = [&](uint64_t o) { return big ? r.Be32(o) : r.Le32(o); };
    // Only the directory at the offset read from byte 4 is examined, and it may hold at most 512
    // twelve-byte entries.
    const auto directory = u32(4);
    if (!directory || *directory > MaxSize()) {
        return false;
    }
    const auto count = u16(*directory);
    if (!count || *count > 512) {
        return false;
    }
    // The last strip-offset and strip-byte-count entries of the directory count.
    struct StripTag {
        bool seen = false;
        uint16_t type = 0;
        uint32_t count = 0;
        uint64_t at = 0;
    } tags[2];
    for (uint32_t i = 0; i < *count; ++i) {
        const uint64_t e = uint64_t{*directory} + 2 + uint64_t{i} * 12;
        const auto tag = u16(e);
        const auto type = u16(e + 2);
        const auto n = u32(e + 4);
        if (!tag || !type || !n) {
            return false;
        }
        if (*tag != 273 && *tag != 279) {
            continue;
        }
        // Type 3 values are 2 bytes each, and every other type is taken as 4. Values that fit in
        // the 4-byte field at e + 8 sit there; otherwise the field holds their offset. Example: 2
        // values of type 3 sit in the field, while 3 of them are read from the offset.
        const uint64_t width = *type == 3 ? 2 : 4;
        uint64_t at = e + 8;
        if (uint64_t{*n} * width > 4) {
            const auto where = u32(e + 8);
            if (!where) {
                return false;
            }
            at = *where;
        }
        tags[*tag == 273 ? 0 : 1] = {true, *type, *n, at};
    }
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> counts;
    for (int t = 0; t < 2; ++t) {
        if (!tags[t].seen) {
            continue;
        }
        const uint64_t width = tags[t].type == 3 ? 2 : 4;
        // At most 65,536 values are read for each of the two tags.
        const uint32_t values = std::min(tags[t].count, kMaxStrips);
        std::vector<uint64_t>& out = t == 0 ? offsets : counts;
        for (uint32_t k = 0; k < values; ++k) {
            std::optional<uint32_t> v;
            if (width == 2) {
                if (const auto x = u16(tags[t].at + k * 2)) {
                    v = *x;
                }
            } else {
                v = u32(tags[t].at + k * 4);
            }
            if (!v) {
                return false;
            }
            out.push_back(*v);
        }
    }
    uint64_t sum = 0;
    for (uint64_t c : counts) {
        sum = SatAdd(sum, c);
    }
    // lastEnd is the end of the strip with the largest offset, using the count at the same index
    // if one exists.
    uint64_t lastEnd = 0;
    if (!offsets.empty()) {
        const size_t largest = static_cast<size_t>(
            std::max_element(offsets.begin(), offsets.end()) - offsets.begin());
        lastEnd = offsets[largest] + (largest < counts.size() ? counts[largest] : 0);
    }
    // The size is the larger of that end and the sum of all counts. Example: offsets {8, 5000}
    // with counts {4992, 3000} give lastEnd 8000 and sum 7992, so the size is 8000.
    return SetSize(info, std::max(lastEnd, sum));
}

// ---- DPX ----

FileAnalyser_dpx::FileAnalyser_dpx() : CRawAnalyserBase(raw::kTypeDPX) {
    // The two signatures are the same four letters in opposite byte orders.
    AddSignature("SDPX");
    AddSignature("XPDS");
}

bool FileAnalyser_dpx::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    const int sig = FindSignature(s);
    // Version 1.0, and 2.0 (what current writers put there), with the same size field.
    if (sig < 0 || (!raw::BytesAt(s, 8, {'V', '1', '.', '0', 0, 0, 0, 0}) &&
                    !raw::BytesAt(s, 8, {'V', '2', '.', '0', 0, 0, 0, 0}))) {
        return false;
    }
    // A match on the first signature reads the size field big-endian, and the other reads it
    // little-endian. Sizes below 19 are rejected.
    const uint32_t size = sig == 0 ? Be32At(s, 16) : Le32At(s, 16);
    return size >= 19 && Accept(info, code_, size);
}
