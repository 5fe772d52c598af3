/*
 * Recognises little-endian TIFF-based raw camera images in sectors and sizes them by walking their
 * image directories. Match checks the signature and the header and, for CR2, the marker at offset
 * 8. A sector that is TIFF but not proven to be this analyser's kind is still claimed and typed
 * TIF. ComputeSize reads the first 2 KiB to retype DNG, ARW and SR2 files from the maker text.
 * DirectoryWalk then follows directories, sub-directories and next links from the first directory
 * offset at byte 4, keeping the furthest end of any value or data range they point to. One
 * DirectoryWalk keeps one budget across all its nested walks.
 */
#include "raw/TiffFiles.h"

#include "raw/CRawReader.h"

#include <algorithm>
#include <optional>
#include <vector>

using raw::Le16At;
using raw::Le32At;
using raw::TextAt;

namespace {

constexpr uint16_t kTagMake = 271;
constexpr uint16_t kTagExif = 34665;
// Sentinel returned by FindEntry and FindMake when no entry is found.
constexpr size_t kNotFound = SIZE_MAX;
// Directories walked at most for one file: the depth and link limits alone still allow an
// exponential number of walks through sub-directory lists.
constexpr int kDirectoryBudget = 256;

// Offset (in `s`) of the entry with `tag` in the directory at `dir`, or kNotFound.
size_t FindEntry(std::span<const uint8_t> s, uint64_t dir, uint16_t tag) {
    // A directory cannot start inside the 8-byte header, and its 2-byte entry count must lie
    // within `s`.
    if (dir < 8 || !bytes::InRange(s.size(), dir, 2)) {
        return kNotFound;
    }
    const uint16_t count = Le16At(s, dir);
    // Entries are 12 bytes each and follow the count. The scan stops at the first entry that runs
    // past the end of `s`, so a directory cut off by the span is searched only in its visible
    // part.
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t e = dir + 2 + uint64_t{i} * 12;
        if (!bytes::InRange(s.size(), e, 12)) {
            break;
        }
        if (Le16At(s, e) == tag) {
            return static_cast<size_t>(e);
        }
    }
    return kNotFound;
}

// The Make entry in the first directory, the Exif directory or the next directory.
size_t FindMake(std::span<const uint8_t> s) {
    // The header stores the offset of the first directory at byte 4.
    const uint32_t first = Le32At(s, 4);
    size_t entry = FindEntry(s, first, kTagMake);
    if (entry != kNotFound) {
        return entry;
    }
    // The Exif entry's value field, at byte 8 of the entry, holds the offset of the Exif
    // directory.
    const size_t exif = FindEntry(s, first, kTagExif);
    if (exif != kNotFound) {
        entry = FindEntry(s, Le32At(s, exif + 8), kTagMake);
        if (entry != kNotFound) {
            return entry;
        }
    }
    if (bytes::InRange(s.size(), first, 2)) {
        // The next-directory link follows the last entry. For example, first = 8 with 10 entries
        // puts the link at 8 + 2 + 120 = 130.
        const uint64_t link = uint64_t{first} + 2 + uint64_t{Le16At(s, first)} * 12;
        if (bytes::InRange(s.size(), link, 4)) {
            return FindEntry(s, Le32At(s, link), kTagMake);
        }
    }
    return kNotFound;
}

// Byte width of one value of a field type. Unknown types count as 1.
uint64_t TypeSize(uint16_t type) {
    switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 1;
    }
}

// Where the values of a multi-value entry lie. `seen` is set only when that entry is present in
// the directory.
struct ArrayRef {
    bool seen = false;
    uint16_t type = 0;
    uint32_t count = 0;
    uint64_t at = 0; // file offset of the values
};

class DirectoryWalk {
public:
    explicit DirectoryWalk(CRawReader& r) : r_(r) {}

    // Furthest end of the data reachable from the directory at `offset`; none on failure.
    std::optional<uint64_t> Walk(uint64_t offset, int depth, int links) {
        // Walks stop below depth 5, after 16 next links in a row, at offsets inside the header,
        // and when the shared budget of directories is spent.
        if (depth >= 5 || links > 16 || offset <= 7 || --budget_ < 0) {
            return std::nullopt;
        }
        const std::span<const uint8_t> view = r_.GetUpTo(offset, 8192);
        if (view.size() < 2) {
            return std::nullopt;
        }
        // Nested walks reload the reader's window: keep a copy.
        const std::vector<uint8_t> dir(view.begin(), view.end());
        const std::span<const uint8_t> d(dir);
        // The entry count is clamped to the entries that fit in the bytes read, which is at most 8
        // KiB.
        const uint32_t count = std::min<uint32_t>(Le16At(d, 0), (d.size() - 2) / 12);
        if (count == 0) {
            return std::nullopt;
        }
        uint64_t best = 0;
        // Slots for single inline values that pair up as offset and length (value[0] with
        // value[1], and so on); `hd` holds the same kind of pairs for the four tags 48320 to
        // 48323.
        uint64_t value[8] = {}; // 273, 279, 324, 325, 513, 514, and 48320..48323 below
        uint64_t hd[4] = {};
        ArrayRef strips, stripCounts, tiles, tileCounts;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t e = 2 + size_t{i} * 12;
            const uint16_t tag = Le16At(d, e);
            const uint16_t type = Le16At(d, e + 2);
            const uint32_t n = Le32At(d, e + 4);
            const uint32_t v32 = Le32At(d, e + 8);
            const uint64_t length = uint64_t{n} * TypeSize(type);
            // Values longer than 4 bytes lie out of line at offset v32, so their range counts
            // toward the end. For example, 10 values of type 3 at 5000 reach 5020.
            if (length > 4) {
                best = std::max(best, uint64_t{v32} + length);
            }
            if (n == 1 && length <= 4) {
                // Only byte, short and long inline values are read; any other type gives 0.
                const uint64_t v = type == 1 ? d[e + 8] : type == 3 ? Le16At(d, e + 8)
                                 : type == 4 ? v32 : 0;
                switch (tag) {
                case 273: value[0] = v; break;
                case 279: value[1] = v; break;
                case 324: value[2] = v; break;
                case 325: value[3] = v; break;
                case 513: value[4] = v; break;
                case 514: value[5] = v; break;
                case 48320: case 48321: case 48322: case 48323: hd[tag - 48320] = v; break;
                // A single-value sub-directory pointer is walked one level deeper with the link
                // count restarted. If that walk fails, the whole directory fails.
                case 330: case 33424: case 34665: {
                    const auto sub = Walk(v, depth + 1, 0);
                    if (!sub) {
                        return std::nullopt;
                    }
                    best = std::max(best, *sub);
                    break;
                }
                default: break;
                }
            } else if (n > 1) {
                // Arrays of up to 4 bytes (such as two shorts) are stored in the entry itself, so
                // their file offset is the offset of the entry's value field.
                const uint64_t at = length <= 4 ? offset + e + 8 : v32;
                ArrayRef ref{true, type, n, at};
                if (tag == 273) strips = ref;
                if (tag == 279) stripCounts = ref;
                if (tag == 324) tiles = ref;
                if (tag == 325) tileCounts = ref;
                // Up to 32 sub-directory offsets of type long are copied before they are walked,
                // because nested walks reload the reader's window.
                if ((tag == 330 || tag == 33424 || tag == kTagExif) && type == 4) {
                    const uint32_t k = std::min<uint32_t>(n, 32);
                    const uint8_t* p = r_.GetAt(v32, uint64_t{k} * 4);
                    if (!p) {
                        return std::nullopt;
                    }
                    const std::vector<uint8_t> subs(p, p + size_t{k} * 4);
                    for (uint32_t j = 0; j < k; ++j) {
                        const auto sub = Walk(Le32At(subs, j * 4), depth + 1, 0);
                        if (!sub) {
                            return std::nullopt;
                        }
                        best = std::max(best, *sub);
                    }
                }
            }
        }
        // Each offset-plus-length pair counts only when its length is nonzero. Offsets of
        // 0xFFFFFFFF are skipped for the first two pairs.
        if (hd[3] != 0) best = std::max(best, hd[2] + hd[3]);
        if (hd[1] != 0) best = std::max(best, hd[0] + hd[1]);
        if (value[5] != 0) best = std::max(best, value[4] + value[5]);
        if (value[1] != 0 && value[0] != 0xFFFFFFFF) best = std::max(best, value[0] + value[1]);
        if (value[3] != 0 && value[2] != 0xFFFFFFFF) best = std::max(best, value[2] + value[3]);
        for (const auto& [offs, lens] : {std::pair{strips, stripCounts}, std::pair{tiles, tileCounts}}) {
            if (!offs.seen || !lens.seen) {
                continue;
            }
            // Offset and length arrays must both be longs of the same nonzero count, otherwise
            // sizing fails.
            if (offs.count != lens.count || offs.count == 0 || offs.type != 4 || lens.type != 4) {
                return std::nullopt;
            }
            // At most 2048 pairs are used. The offsets are copied because the second GetAt may
            // reload the window; the lengths are used in place because no read follows. For
            // example, offsets [1000, 5000] with lengths [4000, 3000] give an end of 8000.
            const uint32_t pairs = std::min<uint32_t>(offs.count, 2048);
            const uint8_t* po = r_.GetAt(offs.at, uint64_t{pairs} * 4);
            if (!po) {
                return std::nullopt;
            }
            const std::vector<uint8_t> o(po, po + size_t{pairs} * 4);
            const uint8_t* pl = r_.GetAt(lens.at, uint64_t{pairs} * 4);
            if (!pl) {
                return std::nullopt;
            }
            const std::span<const uint8_t> l(pl, size_t{pairs} * 4);
            for (uint32_t j = 0; j < pairs; ++j) {
                best = std::max(best, uint64_t{Le32At(o, j * 4)} + Le32At(l, j * 4));
            }
        }
        // The link is read after the last counted entry. If walking the next directory fails, this
        // directory's own end still stands, unlike a failed sub-directory.
        const uint32_t link = Le32At(d, 2 + size_t{count} * 12);
        if (link != 0) {
            if (const auto next = Walk(link, depth, links + 1)) {
                best = std::max(best, *next);
            }
        }
        return best;
    }

private:
    CRawReader& r_;
    int budget_ = kDirectoryBudget;
};

} // namespace

// The CR2 signature adds the byte 0x10, the first directory offset of 16 noted in Match.
TiffFiles::TiffFiles(int code) : CRawAnalyserBase(code) {
    if (code == raw::kTypeCR2) {
        AddSignature({'I', 'I', '*', 0x00, 0x10});
    } else {
        AddSignature({'I', 'I', '*', 0x00});
    }
}

bool TiffFiles::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    if (FindSignature(s) < 0) {
        return false;
    }
    if (code_ == raw::kTypeCR2) {
        // CR2 files carry the marker 'C', 'R', 0x02 at offset 8.
        if (!raw::BytesAt(s, 8, {'C', 'R', 0x02})) {
            // A TIFF whose first directory is at 16 but no CR2: the sector is claimed, and it
            // is typed TIF so that the file is listed (a record without a type never is).
            info.TypeCode = raw::kTypeTIF;
            return true;
        }
        // The first directory offset must lie past the 8-byte header before Accept is called.
        return Le32At(s, 4) >= 8 && Accept(info, code_);
    }
    if (Le32At(s, 4) < 8) {
        return false;
    }
    // Only the first sector is searched for the Make tag.
    if (FindMake(s.first(kSectorSize)) != kNotFound) {
        return Accept(info, code_);
    }
    // No Make tag in the first sector: a plain TIFF until the maker text, read while sizing,
    // says otherwise. Typed TIF so that the file is listed.
    info.TypeCode = raw::kTypeTIF;
    return true;
}

bool TiffFiles::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    // The 2 KiB head is copied, because later reads through `r` may reuse its window.
    const uint8_t* p = r.GetAt(0, 2048);
    if (!p) {
        return false;
    }
    const std::vector<uint8_t> head(p, p + 2048);
    const std::span<const uint8_t> h(head);
    // Only codes 70 to 72 are retyped from the maker text.
    if (code_ >= raw::kTypeDNG && code_ <= raw::kTypeSR2) {
        const size_t make = FindMake(h);
        if (make != kNotFound) {
            const uint32_t n = Le32At(h, make + 4);
            // The Make text is stored inline when its count is at most 4, otherwise at the offset
            // in the entry. Ten bytes of it must lie inside the head.
            const uint64_t text = n <= 4 ? make + 8 : Le32At(h, make + 8);
            if (text + 10 <= h.size()) {
                if (TextAt(h, text, "SONY")) {
                    info.TypeCode = TextAt(h, text + 6, "DSC-R1") ? raw::kTypeSR2 : raw::kTypeARW;
                } else if (TextAt(h, text, "Canon")) {
                    info.TypeCode = raw::kTypeDNG;
                }
            }
        } else {
            // Without a Make tag, any "SONY" text in the head marks the file as ARW.
            for (size_t o = 0; o + 4 <= h.size(); ++o) {
                if (TextAt(h, o, "SONY")) {
                    info.TypeCode = raw::kTypeARW;
                    break;
                }
            }
        }
    }
    // The first 8 KiB must be readable before the walk starts.
    if (!r.GetAt(0, 8192)) {
        return false;
    }
    DirectoryWalk walk(r);
    // The walk starts at the first directory. A failed walk or a failed SetSize both fail the
    // sizing.
    const auto end = walk.Walk(Le32At(h, 4), 0, 0);
    return end && SetSize(info, *end);
}
