// Analysers of document formats (other than compound documents) and their sizing walks.

#include "raw/CRawReader.h"
#include "raw/RawAnalysers.h"

#include <algorithm>
#include <array>
#include <cstring>

using raw::Be32At;
using raw::Le16At;
using raw::Le32At;
using raw::Le64At;
using raw::TextAt;

namespace {

constexpr uint64_t kOneMiB = 1'048'576;

bool IsTextByte(uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n'; }

// True when the UTF-16LE form of ASCII `text` stands at `o` (case ignored).
bool Utf16TextAt(std::span<const uint8_t> s, size_t o, std::string_view text) {
    if (!bytes::InRange(s.size(), o, text.size() * 2)) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (raw::ToLowerAscii(s[o + 2 * i]) != raw::ToLowerAscii(static_cast<uint8_t>(text[i])) ||
            s[o + 2 * i + 1] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

// ---- OneNote ----

FileONEAnalyser::FileONEAnalyser() : CRawAnalyserBase(raw::kTypeONE) {
    AddSignature({0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D, 0xAE, 0xB1, 0x53, 0x78, 0xD0,
                  0x29, 0x96, 0xD3});
}

// A revision-store file states its own length in its 1024-byte header: cbExpectedFileLength
// (LE 64-bit at 196), next to the format identifier at 48. A header without that identifier,
// or with a length that cannot be a whole file (shorter than the header, longer than the
// maximal size), is carved at the fixed 1 MiB.
bool FileONEAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    if (FindSignature(s) < 0) {
        return false;
    }
    const uint64_t expected = Le64At(s, 196);
    const bool revisionStore = raw::BytesAt(s, 48, {0x3F, 0xDD, 0x9A, 0x10, 0x1B, 0x91, 0xF5, 0x49,
                                                    0xA5, 0xD0, 0x17, 0x91, 0xED, 0xC8, 0xAE, 0xD8});
    if (revisionStore && expected >= 1024 && expected <= MaxSize()) {
        return Accept(info, code_, expected);
    }
    return Accept(info, code_, kOneMiB);
}

// ---- PDF / AI ----

FilePDFAnalyser::FilePDFAnalyser() : CRawAnalyserBase(raw::kTypePDF) { AddSignature("%PDF-"); }

bool FilePDFAnalyser::Covers(int typeCode) const {
    return typeCode == raw::kTypePDF || typeCode == raw::kTypeAI;
}

namespace {

bool IsPdfSpace(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0; }

// True when a "startxref" keyword and its offset stand right before `eof` (the offset of a
// "%%EOF"): the end of a document revision rather than those letters inside content.
bool RevisionEndsAt(CRawReader& r, uint64_t eof) {
    constexpr uint64_t kLookBack = 64;
    const uint64_t from = eof > kLookBack ? eof - kLookBack : 0;
    const std::span<const uint8_t> s = r.GetUpTo(from, eof - from);
    if (s.size() != eof - from) {
        return false;
    }
    size_t i = s.size();
    while (i > 0 && IsPdfSpace(s[i - 1])) {
        --i;
    }
    size_t digits = 0;
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') {
        --i;
        ++digits;
    }
    if (digits == 0) {
        return false;
    }
    while (i > 0 && IsPdfSpace(s[i - 1])) {
        --i;
    }
    return i >= 9 && TextAt(s, i - 9, "startxref");
}

// True when what follows a revision's end at `offset` (after blanks) continues the document:
// an incremental update begins with an object, a cross-reference section or a comment.
bool DocumentContinuesAt(CRawReader& r, uint64_t offset) {
    const std::span<const uint8_t> s = r.GetUpTo(offset, 64);
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\r' || s[i] == '\n' || s[i] == '\t')) {
        ++i;
    }
    if (TextAt(s, i, "xref") || TextAt(s, i, "trailer") || TextAt(s, i, "startxref")) {
        return true;
    }
    if (TextAt(s, i, "%PDF-")) {
        return false;
    }
    if (TextAt(s, i, "%")) {
        return i + 1 < s.size() && IsTextByte(s[i + 1]);
    }
    // "<number> <number> obj"
    auto number = [&](size_t& k) {
        const size_t start = k;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') {
            ++k;
        }
        return k > start;
    };
    size_t k = i;
    if (!number(k) || k >= s.size() || s[k] != ' ') {
        return false;
    }
    ++k;
    if (!number(k)) {
        return false;
    }
    while (k < s.size() && s[k] == ' ') {
        ++k;
    }
    return TextAt(s, k, "obj");
}

// Line end bytes right after a "%%EOF" that belong to it.
uint64_t LineEndAt(CRawReader& r, uint64_t offset) {
    const std::span<const uint8_t> s = r.GetUpTo(offset, 2);
    if (TextAt(s, 0, "\r\n")) {
        return 2;
    }
    return (!s.empty() && (s[0] == '\r' || s[0] == '\n')) ? 1 : 0;
}

} // namespace

// The document ends after the "%%EOF" of its last revision. A "%%EOF" that ends a revision
// has "startxref" and an offset before it; the document goes on after it only when an
// incremental update (an object, a cross-reference section, a comment) follows. "%%EOF"
// marks without "startxref" (inside embedded PostScript, for example) are passed over once a
// revision end was found; before that, such a mark ends the document unless text follows it.
// Otherwise the size is where the byte scan ends (the maximal size, a following "%PDF-").
bool FilePDFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint64_t max = MaxSize();
    int type = info.TypeCode;
    uint64_t offset = 4;
    uint64_t end = 0; // after the last revision end found
    while (offset <= max) {
        const uint8_t* first = r.GetAt(offset, 1);
        if (!first) {
            if (end != 0) {
                break;
            }
            return false;
        }
        if (*first != '%') {
            // Skip to the next '%' (or to the end of what the window holds) in one search.
            // (A few KiB at a time: asking for more than the window still holds would reload it.)
            const std::span<const uint8_t> run = r.GetUpTo(offset, std::min<uint64_t>(max - offset + 1, 4096));
            const void* hit = run.empty() ? nullptr : std::memchr(run.data(), '%', run.size());
            offset += hit != nullptr ? static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - run.data())
                                     : std::max<uint64_t>(run.size(), 1);
            continue;
        }
        const std::span<const uint8_t> s = r.GetUpTo(offset, 10);
        if (TextAt(s, 0, "%!PS-Adobe")) {
            type = raw::kTypeAI;
        } else if (TextAt(s, 0, "%PDF-")) {
            break; // a following document begins here
        } else if (TextAt(s, 0, "%%EOF") && RevisionEndsAt(r, offset)) {
            end = offset + 5;
            end += LineEndAt(r, end);
            if (!DocumentContinuesAt(r, end)) {
                break;
            }
            offset = end;
            continue;
        } else if (TextAt(s, 0, "%%EOF") && end == 0) {
            // No revision end seen yet: a bare "%%EOF" ends the document unless three bytes of
            // text follow it.
            const std::span<const uint8_t> after = r.GetUpTo(offset + 5, 3);
            offset += type == raw::kTypeAI ? 7 : 6;
            if (after.size() < 3 || !IsTextByte(after[0]) || !IsTextByte(after[1]) ||
                !IsTextByte(after[2])) {
                break;
            }
            continue;
        }
        ++offset;
    }
    info.TypeCode = type;
    return SetSize(info, end != 0 ? end : std::min(offset, max));
}

// ---- CHM ----

FileCHMAnalyser::FileCHMAnalyser() : CRawAnalyserBase(raw::kTypeCHM) { AddSignature("ITSF"); }

bool FileCHMAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    if (FindSignature(s) < 0 || Le32At(s, 8) != 96 ||
        !raw::BytesAt(s, 24, {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00,
                              0xA0, 0xC9, 0x22, 0xE6, 0xEC}) ||
        !raw::BytesAt(s, 40, {0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00,
                              0xA0, 0xC9, 0x22, 0xE6, 0xEC}) ||
        Le32At(s, 96) != 510 || Le32At(s, 100) != 0 || Le32At(s, 112) != 0 ||
        Le32At(s, 116) != 0) {
        return false;
    }
    return Accept(info, code_, Le64At(s, 104));
}

// ---- Word for DOS / Word 2 ----

FileLowDocAnalyser::FileLowDocAnalyser() : CRawAnalyserBase(raw::kTypeDOC) {
    AddSignature({0xDB, 0xA5, 0x2D, 0x00});
    AddSignature({0x94, 0xA6, 0x2E, 0x00});
}

bool FileLowDocAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info,
                               CRAWSearchController*) {
    if (FindSignature(s) < 0) {
        return false;
    }
    const uint64_t size = uint64_t{Le32At(s, 292)} + Le16At(s, 296);
    return Accept(info, code_, (size + 511) / 512 * 512);
}

// ---- HTML ----

FileHTMAnalyser::FileHTMAnalyser() : CRawAnalyserBase(raw::kTypeHTM) {
    // One two-byte signature per lookup key: a tag opening ("<!", "<?", "<h", "<b", "<d" in
    // either case), a UTF-8 byte-order mark, or blanks before the first tag.
    for (const char* key : {"<!", "<H", "<h", "<B", "<b", "<D", "<d", "<?"}) {
        AddSignature(key);
    }
    AddSignature({0xEF, 0xBB});
    for (uint8_t first : {' ', '\t', '\r', '\n'}) {
        for (uint8_t second : {' ', '\t', '\r', '\n', '<'}) {
            AddSignature({first, second});
        }
    }
}

namespace {

// Longest HTML document carved: far beyond real pages, and a bound on the scan of a long text.
constexpr uint64_t kHtmlLimit = 16 * kOneMiB;

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// True when tag `name` (with its "<", compared ignoring case) stands at `o`, followed by ">"
// or a blank.
bool TagAt(std::span<const uint8_t> s, size_t o, std::string_view name) {
    return TextAt(s, o, name, true) && o + name.size() < s.size() &&
           (s[o + name.size()] == '>' || IsBlank(s[o + name.size()]));
}

bool ContainsIgnoreCase(std::span<const uint8_t> s, size_t from, std::string_view text) {
    for (size_t o = from; o + text.size() <= s.size(); ++o) {
        if (TextAt(s, o, text, true)) {
            return true;
        }
    }
    return false;
}

enum class HtmlStart { None, Document, Fragment };

// How the sector begins: a whole document (a doctype, <html>, an XML prolog or a comment
// followed by <html>), a fragment (<head>, <body>, <div>), or neither. A byte-order mark and
// blanks may come first.
HtmlStart ClassifyHtmlStart(std::span<const uint8_t> s) {
    if (s.size() < kSectorSize) {
        return HtmlStart::None;
    }
    const std::span<const uint8_t> sector = s.first(kSectorSize);
    // The older tests: "<!DOCTYPE HTML" or "<HTML>" at 0, or "<!" with "<HTML>" within 504.
    if (TextAt(sector, 0, "<!DOCTYPE HTML", true) || TextAt(sector, 0, "<HTML>", true)) {
        return HtmlStart::Document;
    }
    size_t o = TextAt(sector, 0, "\xEF\xBB\xBF") ? 3 : 0;
    while (o < 256 && IsBlank(sector[o])) {
        ++o;
    }
    if (TextAt(sector, o, "<!DOCTYPE html", true) || TagAt(sector, o, "<html")) {
        return HtmlStart::Document;
    }
    if ((TextAt(sector, o, "<!") || TextAt(sector, o, "<?xml")) && ContainsIgnoreCase(sector, o, "<html")) {
        return HtmlStart::Document;
    }
    if (TagAt(sector, o, "<head") || TagAt(sector, o, "<body") || TagAt(sector, o, "<div")) {
        return HtmlStart::Fragment;
    }
    return HtmlStart::None;
}

} // namespace

bool FileHTMAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    return ClassifyHtmlStart(s) != HtmlStart::None && Accept(info, code_);
}

// The document runs to the first byte that cannot be text (a control byte other than the
// blanks; bytes above 0x7F are text in some encoding). When that byte is not a zero (the
// text runs into other data), it ends after its last tag (the closing html tag, or what
// follows that) and the blanks after it. A fragment (a sector beginning
// with <head>, <body> or <div>) right after a sector of text is a part of a larger text, not
// a file.
bool FileHTMAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint8_t* first = r.GetAt(0, kSectorSize);
    if (first == nullptr) {
        return false;
    }
    const HtmlStart start = ClassifyHtmlStart({first, kSectorSize});
    if (start == HtmlStart::None) {
        return false;
    }
    if (start == HtmlStart::Fragment && info.StartSector > 0) {
        std::array<uint8_t, kSectorSize> prev{};
        const bool allText = device.ReadSectors(prev.data(), info.StartSector - 1, 1) &&
                             std::all_of(prev.begin(), prev.end(), [](uint8_t c) {
                                 return c >= 0x20 || c == '\t' || c == '\r' || c == '\n';
                             });
        if (allText) {
            return false;
        }
    }
    const uint64_t max = std::min(MaxSize(), kHtmlLimit);
    uint64_t offset = 0;
    uint64_t closedTag = 0; // after the last ">" and the blanks after it
    bool afterTag = false;
    bool zeroEnd = false; // the text ends at a zero byte (slack, padding) rather than other data
    while (offset < max) {
        // A sector at a time: a sector that begins another document ends this one.
        if (offset > 0 && offset % kSectorSize == 0) {
            const std::span<const uint8_t> next = r.GetUpTo(offset, kSectorSize);
            if (next.size() == kSectorSize && ClassifyHtmlStart(next) == HtmlStart::Document) {
                break;
            }
        }
        const uint64_t toBoundary = kSectorSize - offset % kSectorSize;
        const std::span<const uint8_t> run = r.GetUpTo(offset, std::min<uint64_t>(max - offset, toBoundary));
        if (run.empty()) {
            break;
        }
        size_t i = 0;
        bool stop = false;
        for (; i < run.size(); ++i) {
            const uint8_t c = run[i];
            // Bytes above 0x7F are text in some encoding (UTF-8, a single-byte code page, the
            // byte pairs of the East Asian encodings).
            if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f') || c == 0x7F) {
                zeroEnd = c == 0;
                stop = true;
                break;
            }
            if (IsBlank(c)) {
                if (afterTag) {
                    closedTag = offset + i + 1;
                }
            } else {
                afterTag = c == '>';
                if (afterTag) {
                    closedTag = offset + i + 1;
                }
            }
        }
        offset += i;
        if (stop) {
            break;
        }
    }
    // Text that ends in zeros ends there; text cut by other data ends after its last tag (the
    // closing html tag, or a comment after it) and the blanks after that.
    return SetSize(info, zeroEnd || closedTag == 0 ? offset : closedTag);
}

// ---- UTF-16 HTML ----

FileUnicodeHTMAnalyser::FileUnicodeHTMAnalyser() : CRawAnalyserBase(raw::kTypeHTM) {
    AddSignature({0xFF, 0xFE, 0x3C, 0x00});
}

bool FileUnicodeHTMAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint8_t* p = r.GetAt(0, kSectorSize);
    if (!p) {
        return false;
    }
    const std::span<const uint8_t> s(p, kSectorSize);
    if (!Utf16TextAt(s, 2, "<HTML>") && !Utf16TextAt(s, 2, "<!")) {
        return false;
    }
    bool found = false;
    for (size_t o = 2; o <= 498 && !found; o += 2) {
        found = Utf16TextAt(s, o, "<HTML>");
    }
    if (!found) {
        return false;
    }
    const uint64_t limit = std::min(kOneMiB, MaxSize());
    uint64_t offset = 14;
    while (offset < limit) {
        const std::span<const uint8_t> c = r.GetUpTo(offset, 14);
        if (c.size() < 2) {
            break;
        }
        if (Utf16TextAt(c, 0, "</HTML>")) {
            offset += 16;
            break;
        }
        const uint16_t ch = Le16At(c, 0);
        if (ch == 0xFFFF || ch == 0xFEFF || ch == 0) {
            break;
        }
        offset += 2;
    }
    return SetSize(info, offset);
}

// ---- RTF ----

FileRTFAnalyser::FileRTFAnalyser() : CRawAnalyserBase(raw::kTypeRTF) { AddSignature("{\\rtf"); }

bool FileRTFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint64_t max = MaxSize();
    uint64_t depth = 1;
    uint64_t offset = 4;
    // Byte by byte over whole spans of the reader's window: a 0 byte, the closing brace of the
    // outer group or an unreadable byte ends the file.
    while (offset < max) {
        const std::span<const uint8_t> run = r.GetUpTo(offset, std::min<uint64_t>(max - offset, 65536));
        if (run.empty()) {
            break;
        }
        size_t i = 0;
        bool end = false;
        for (; i < run.size(); ++i) {
            const uint8_t c = run[i];
            if (c == 0) {
                end = true;
                break;
            }
            if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                ++i;
                end = true;
                break;
            }
        }
        offset += i;
        if (end) {
            break;
        }
    }
    return SetSize(info, offset);
}

// ---- DjVu ----

FileAnalyser_djv::FileAnalyser_djv() : CRawAnalyserBase(raw::kTypeDJV) { AddSignature("AT&TFORM"); }

bool FileAnalyser_djv::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    const uint32_t length = Be32At(s, 8);
    return FindSignature(s) >= 0 && length >= 12 && length <= 0x1F400000 &&
           Accept(info, code_, uint64_t{length} + 12);
}
