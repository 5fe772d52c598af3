// Analysers of archives, mail stores and databases and their sizing walks.

#include "raw/CRawReader.h"
#include "raw/RawAnalysers.h"
#include "raw/RawInflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

using raw::Le16At;
using raw::Le32At;
using raw::Le64At;
using raw::TextAt;

// ---- CAB ----

FileCABAnalyser::FileCABAnalyser() : CRawAnalyserBase(raw::kTypeCAB) { AddSignature("MSCF"); }

bool FileCABAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    if (FindSignature(s) < 0 || Le32At(s, 4) != 0 || Le32At(s, 12) != 0 || Le32At(s, 20) != 0 ||
        Le16At(s, 24) != 0x0103 || Le32At(s, 8) == 0) {
        return false;
    }
    return Accept(info, code_, Le32At(s, 8));
}

// ---- GZ ----

FileGZAnalyser::FileGZAnalyser() : CRawAnalyserBase(raw::kTypeGZ) { AddSignature({0x1F, 0x8B, 0x08}); }

bool FileGZAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    // Reserved flag bits are zero in every gzip member.
    return FindSignature(s) >= 0 && (s[3] & 0xE0) == 0 && Accept(info, code_);
}

// gzip does not state its compressed length: each member is inflated to its end and its
// trailer checked (CRC-32 and length); members follow one another. When the first member
// cannot be inflated to its end (damaged, cut), the file is carved at the maximal size.
bool FileGZAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    // Output allowed per member: far beyond what a member of the maximal size inflates to in
    // practice, and a bound on the work a crafted stream can cause.
    constexpr uint64_t kOutputLimit = uint64_t{1} << 30;
    CRawReader r(device, info.StartSector);
    const uint64_t max = MaxSize();
    uint64_t offset = 0;
    while (offset < max) {
        const std::span<const uint8_t> head = r.GetUpTo(offset, 4);
        if (head.size() < 4 || head[0] != 0x1F || head[1] != 0x8B || head[2] != 0x08 || (head[3] & 0xE0) != 0) {
            break;
        }
        const auto length = raw::CompressedStreamLength(r, offset, raw::InflateFormat::Gzip, max - offset, kOutputLimit);
        if (!length || *length == 0) {
            break;
        }
        offset += *length;
    }
    return SetSize(info, offset == 0 ? max : offset);
}

// ---- RAR ----

FileRARAnalyser::FileRARAnalyser() : CRawAnalyserBase(raw::kTypeRAR) {
    AddSignature({'R', 'a', 'r', '!', 0x1A, 0x07, 0x00});
    AddSignature({'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00});
}

namespace {

// Length of the RAR block at `b` (16 bytes: head and the fields after it), or 0 when the
// block is not valid. The older acceptance test, kept for archives whose headers do not pass
// the checksum test below.
uint64_t RarBlockLength(std::span<const uint8_t> b) {
    const uint8_t type = b[2];
    const uint64_t head = Le16At(b, 5);
    if (head <= 6) {
        return 0;
    }
    switch (type) {
    case 0x73:
        return head >= 10 ? head : 0;
    case 0x74: {
        const uint32_t packed = Le32At(b, 7);
        const uint32_t unpacked = Le32At(b, 11);
        return (unpacked >= packed && b[15] < 5) ? head + packed : 0;
    }
    case 0x75:
        return head + Le16At(b, 7);
    case 0x76:
        return head;
    case 0x77:
        return b[13] == 0 ? head + Le32At(b, 7) : 0;
    case 0x78:
    case 0x7A:
    case 0x7B:
        return head >= 10 ? head + Le32At(b, 7) : 0;
    default:
        return 0;
    }
}

// CRC-32 of `n` bytes at `offset`, through the reader in pieces.
std::optional<uint32_t> CrcOf(CRawReader& r, uint64_t offset, uint64_t n) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (n > 0) {
        const std::span<const uint8_t> s = r.GetUpTo(offset, std::min<uint64_t>(n, 4096));
        if (s.empty()) {
            return std::nullopt;
        }
        crc = crc32(crc, s.data(), static_cast<uInt>(s.size()));
        offset += s.size();
        n -= s.size();
    }
    return static_cast<uint32_t>(crc);
}

struct RarBlock {
    uint64_t length = 0; // head and data
    bool end = false;    // the end-of-archive block
};

// A RAR 1.5-4.x block whose head checksum holds (the low 16 bits of the head's CRC-32 from
// its type byte on). Its data follows the head when the head has an added size (flag 0x8000;
// file and service heads always), with the high 32 bits after the name fields for large
// entries (flag 0x100).
std::optional<RarBlock> Rar4BlockAt(CRawReader& r, uint64_t offset) {
    const uint8_t* p = r.GetAt(offset, 7);
    if (p == nullptr) {
        return std::nullopt;
    }
    const std::span<const uint8_t> h(p, 7);
    const uint8_t type = h[2];
    const uint16_t flags = Le16At(h, 3);
    const uint64_t head = Le16At(h, 5);
    if (type < 0x72 || type > 0x7B || head < 7) {
        return std::nullopt;
    }
    const auto crc = CrcOf(r, offset + 2, head - 2);
    if (!crc || (*crc & 0xFFFF) != Le16At(h, 0)) {
        return std::nullopt;
    }
    RarBlock block{head, type == 0x7B};
    if (type == 0x74 || type == 0x7A || (flags & 0x8000) != 0) {
        if (head < 11) {
            return std::nullopt;
        }
        const auto low = r.Le32(offset + 7);
        if (!low) {
            return std::nullopt;
        }
        uint64_t data = *low;
        if ((type == 0x74 || type == 0x7A) && (flags & 0x100) != 0) {
            const auto high = r.Le32(offset + 32);
            if (!high || head < 36) {
                return std::nullopt;
            }
            data |= uint64_t{*high} << 32;
        }
        block.length += data;
    }
    return block;
}

// RAR 5 variable-length integer: 7 bits per byte, low bits first, at most 10 bytes.
std::optional<uint64_t> Rar5Vint(std::span<const uint8_t> s, size_t& o) {
    uint64_t v = 0;
    for (int i = 0; i < 10 && o < s.size(); ++i) {
        const uint8_t c = s[o++];
        v |= uint64_t{c & 0x7Fu} << (7 * i);
        if ((c & 0x80) == 0) {
            return v;
        }
    }
    return std::nullopt;
}

// A RAR 5 block: CRC-32 (of the size field and the head), head size, type, flags, optional
// extra-area and data sizes. The head's checksum must hold.
std::optional<RarBlock> Rar5BlockAt(CRawReader& r, uint64_t offset) {
    const std::span<const uint8_t> s = r.GetUpTo(offset, 4 + 3 + 30);
    size_t o = 4;
    const auto headSize = Rar5Vint(s, o);
    if (!headSize || *headSize == 0 || *headSize > (2u << 20)) {
        return std::nullopt;
    }
    const size_t sizeField = o - 4;
    const auto crc = CrcOf(r, offset + 4, sizeField + *headSize);
    if (!crc || *crc != Le32At(s, 0)) {
        return std::nullopt;
    }
    const auto type = Rar5Vint(s, o);
    const auto flags = Rar5Vint(s, o);
    if (!type || !flags) {
        return std::nullopt;
    }
    RarBlock block{4 + sizeField + *headSize, *type == 5};
    if ((*flags & 1) != 0 && !Rar5Vint(s, o)) {
        return std::nullopt;
    }
    if ((*flags & 2) != 0) {
        const auto data = Rar5Vint(s, o);
        if (!data) {
            return std::nullopt;
        }
        block.length += *data;
    }
    if (*type == 4) {
        return std::nullopt; // encrypted heads follow: they cannot be walked
    }
    return block;
}

} // namespace

// The blocks are walked from after the marker, each head checked by its checksum, to the
// end-of-archive block. An archive without that block (an older writer, a cut or damaged
// archive) ends after its last valid block. When the first head fails its checksum, the older
// acceptance test of the block fields decides.
bool FileRARAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint64_t max = MaxSize();
    const bool rar5 = r.BytesEqual(0, std::array<uint8_t, 8>{'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00});
    uint64_t offset = rar5 ? 8 : 7;
    bool any = false;
    while (offset <= max) {
        const auto block = rar5 ? Rar5BlockAt(r, offset) : Rar4BlockAt(r, offset);
        if (!block) {
            break;
        }
        any = true;
        offset += block->length;
        if (block->end) {
            break;
        }
    }
    if (any || rar5) {
        return any && SetSize(info, offset);
    }
    static constexpr uint8_t kEndBlock[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};
    bool first = true;
    while (offset <= max) {
        const uint8_t* b = r.GetAt(offset, 16);
        if (!b) {
            return false;
        }
        const uint64_t length = RarBlockLength({b, 16});
        if (length == 0) {
            if (first) {
                return false;
            }
            break;
        }
        first = false;
        offset += length;
    }
    if (r.BytesEqual(offset, kEndBlock)) {
        offset += 7;
    }
    return SetSize(info, offset);
}

// ---- TAR ----

FileTARAnalyser::FileTARAnalyser() : CRawAnalyserBase(raw::kTypeTAR) { AddSignature("ustar", 257); }

namespace {

constexpr uint64_t kTarBlock = 512;
// Archives are written in records of 20 blocks; the last record is filled with zeros.
constexpr uint64_t kTarRecord = 20 * kTarBlock;
// Sparse-map blocks followed after one header (each maps 21 stretches of the file).
constexpr uint64_t kMaxSparseBlocks = 65536;
// Extended (pax) header data that is read for a size record.
constexpr uint64_t kMaxPaxHeader = 65536;

bool IsZeroBlock(std::span<const uint8_t> b) {
    // Compared with a zero buffer a page at a time (a byte loop costs more on long runs).
    static constexpr std::array<uint8_t, 4096> kZeros{};
    for (size_t o = 0; o < b.size(); o += kZeros.size()) {
        const size_t n = std::min(kZeros.size(), b.size() - o);
        if (std::memcmp(b.data() + o, kZeros.data(), n) != 0) {
            return false;
        }
    }
    return true;
}

// The header's checksum field (octal at 148) equals the sum of its bytes with that field
// counted as spaces (as unsigned or, from some writers, signed bytes).
bool TarChecksumHolds(std::span<const uint8_t> h) {
    uint64_t stated = 0;
    size_t i = 148;
    while (i < 156 && h[i] == ' ') {
        ++i;
    }
    size_t digits = 0;
    for (; i < 156 && h[i] >= '0' && h[i] <= '7'; ++i, ++digits) {
        stated = stated * 8 + (h[i] - '0');
    }
    if (digits == 0) {
        return false;
    }
    // Some writers sum the bytes as signed values.
    int64_t sum = 0;
    int64_t signedSum = 0;
    for (size_t k = 0; k < kTarBlock; ++k) {
        const uint8_t c = (k >= 148 && k < 156) ? ' ' : h[k];
        sum += c;
        signedSum += static_cast<int8_t>(c);
    }
    return sum == static_cast<int64_t>(stated) || signedSum == static_cast<int64_t>(stated);
}

// Entry size: 11 octal digits at 124 (a non-digit counts as 0), or the base-256 form (first
// byte with bit 0x80) of large entries.
uint64_t TarEntrySize(std::span<const uint8_t> h) {
    uint64_t size = 0;
    if ((h[124] & 0x80) != 0) {
        for (size_t i = 128; i < 136; ++i) {
            size = (size << 8) | h[i];
        }
        return size;
    }
    for (size_t i = 124; i < 135; ++i) {
        const uint8_t c = h[i];
        size = size * 8 + ((c >= '0' && c <= '7') ? c - '0' : 0);
    }
    return size;
}

// The walk for archives whose first header fails its checksum: headers without "ustar"
// whose first byte (signed) exceeds 32 end it, as does an entry of size 0.
bool OlderTarWalk(CRawReader& r, CRawFileInfo& info, uint64_t max) {
    uint64_t offset = 0;
    const uint8_t* h = r.GetAt(0, kTarBlock);
    while (h != nullptr) {
        const std::span<const uint8_t> header(h, kTarBlock);
        if (static_cast<int8_t>(header[0]) > 32 && !TextAt(header, 257, "ustar")) {
            if (offset == 0) {
                return false;
            }
            break;
        }
        offset += kTarBlock;
        const uint64_t entrySize = TarEntrySize(header);
        if (entrySize == 0) {
            break;
        }
        offset += std::min<uint64_t>((entrySize + kTarBlock - 1) / kTarBlock * kTarBlock, max);
        if (offset > max) {
            break;
        }
        h = r.GetAt(offset, kTarBlock);
    }
    info.Size = std::min(offset, max);
    return info.Size != 0;
}

// The "size" record of a pax extended header's data ("<length> size=<decimal>\n"), which
// replaces the size field of the header after it; nullopt when it has none.
std::optional<uint64_t> PaxSize(CRawReader& r, uint64_t offset, uint64_t length) {
    const std::span<const uint8_t> data = r.GetUpTo(offset, length);
    for (size_t i = 0; i + 6 <= data.size(); ++i) {
        if (i > 0 && data[i - 1] == ' ' && TextAt(data, i, "size=")) {
            uint64_t v = 0;
            size_t k = i + 5;
            size_t digits = 0;
            while (k < data.size() && data[k] >= '0' && data[k] <= '9' && digits < 19) {
                v = v * 10 + (data[k] - '0');
                ++k;
                ++digits;
            }
            if (digits > 0 && k < data.size() && data[k] == '\n') {
                return v;
            }
        }
    }
    return std::nullopt;
}

} // namespace

// The archive is walked header by header (every header's checksum must hold; directories,
// links and long-name entries included) to the two zero blocks that end it; the zeros that
// fill its last record up to a multiple of 10,240 bytes belong to it. When the walk meets a
// block that is neither a header nor the end, the archive ends before it.
bool FileTARAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint64_t max = MaxSize();
    uint64_t offset = 0;
    const uint8_t* h = r.GetAt(0, kTarBlock);
    if (!h) {
        return false;
    }
    uint64_t sizeOverride = 0;
    bool overridden = false;
    while (true) {
        const std::span<const uint8_t> header(h, kTarBlock);
        if (IsZeroBlock(header)) {
            const uint8_t* second = r.GetAt(offset + kTarBlock, kTarBlock);
            if (offset == 0 || second == nullptr || !IsZeroBlock({second, kTarBlock})) {
                break;
            }
            offset += 2 * kTarBlock;
            // The record's zero fill, when it is all there.
            const uint64_t recordEnd = (offset + kTarRecord - 1) / kTarRecord * kTarRecord;
            uint64_t fill = offset;
            while (fill < recordEnd) {
                const uint8_t* z = r.GetAt(fill, kTarBlock);
                if (z == nullptr || !IsZeroBlock({z, kTarBlock})) {
                    break;
                }
                fill += kTarBlock;
            }
            if (fill == recordEnd) {
                offset = fill;
            }
            break;
        }
        if (!TarChecksumHolds(header)) {
            if (offset == 0) {
                return OlderTarWalk(r, info, max);
            }
            break; // not a header: the archive ends before it
        }
        uint64_t entry = TarEntrySize(header);
        if (overridden) {
            entry = sizeOverride; // from the extended header just before this one
            overridden = false;
        }
        if ((header[156] == 'x' || header[156] == 'X') && entry <= kMaxPaxHeader) {
            if (const auto size = PaxSize(r, offset + kTarBlock, entry)) {
                sizeOverride = *size;
                overridden = true;
            }
        }
        if (entry > max) {
            offset = max;
            break;
        }
        uint64_t extension = 0;
        if (header[156] == 'S' && header[482] != 0) {
            // An old GNU sparse entry: blocks of further sparse entries follow its header,
            // each flagging at 504 whether another one follows.
            for (uint64_t more = 1; more != 0 && extension < kMaxSparseBlocks; ++extension) {
                const auto flag = r.U8(offset + kTarBlock * (extension + 1) + 504);
                more = flag ? *flag : 0;
            }
        }
        offset += kTarBlock * (1 + extension) + (entry + kTarBlock - 1) / kTarBlock * kTarBlock;
        if (offset > max) {
            break;
        }
        h = r.GetAt(offset, kTarBlock);
        if (!h) {
            break;
        }
    }
    return SetSize(info, offset);
}

// ---- ZIP ----

FileZIPAnalyser::FileZIPAnalyser() : CRawAnalyserBase(raw::kTypeZIP) {
    AddSignature({'P', 'K', 0x03, 0x04});
}

namespace {

// Length of the ZIP record at `offset`, or 0 when none is valid there.
uint64_t ZipRecordLength(CRawReader& r, uint64_t offset) {
    const uint8_t* p = r.GetAt(offset, 4);
    if (!p || p[0] != 'P' || p[1] != 'K') {
        return 0;
    }
    if (p[2] == 0x03 && p[3] == 0x04) {
        const uint8_t* h = r.GetAt(offset, 30);
        if (!h) {
            return 0;
        }
        const std::span<const uint8_t> s(h, 30);
        if (Le16At(s, 8) > 10 || Le16At(s, 26) > 1040) {
            return 0;
        }
        return 30 + uint64_t{Le16At(s, 26)} + Le16At(s, 28) + Le32At(s, 18);
    }
    if (p[2] == 0x01 && p[3] == 0x02) {
        const uint8_t* h = r.GetAt(offset, 46);
        if (!h) {
            return 0;
        }
        const std::span<const uint8_t> s(h, 46);
        return 46 + uint64_t{Le16At(s, 28)} + Le16At(s, 30) + Le16At(s, 32);
    }
    if (p[2] == 0x05 && p[3] == 0x06) {
        const auto comment = r.Le16(offset + 20);
        return comment ? 22 + uint64_t{*comment} : 0;
    }
    if (p[2] == 0x06 && p[3] == 0x06) { // ZIP64 end of central directory record
        const auto size = r.Le64(offset + 4);
        return (size && *size >= 44 && *size < (uint64_t{1} << 32)) ? 12 + *size : 0;
    }
    if (p[2] == 0x06 && p[3] == 0x07) { // ZIP64 end of central directory locator
        return 20;
    }
    return 0;
}

} // namespace

// The end records the search has passed, kept by the archive start their central directory
// fits (the offset at 16 plus the size at 12 put the record's own position that far from the
// start), so that the many archives of one span are answered by one pass over it. Caps keep
// the memory bounded on a device full of end records; past them the kept span starts anew.
namespace {
constexpr size_t kMaxKeptZipEnds = 1 << 16;
} // namespace

void FileZIPAnalyser::EndSearch::Reset(const void* scanOwner, const void* deviceSearched, uint64_t at) {
    scan = scanOwner;
    device = deviceSearched;
    keptFrom = at;
    keptTo = at;
    byStart.clear();
    anyStart.clear();
    kept = 0;
}

void FileZIPAnalyser::EndSearch::Keep(uint64_t at, uint64_t fitsStart, bool any, uint64_t end, uint64_t current) {
    if (kept >= kMaxKeptZipEnds) {
        // Archives are sized in the order of their starts: records that fit a start before the
        // current one are of no further use.
        kept = anyStart.size();
        for (auto it = byStart.begin(); it != byStart.end();) {
            if (it->first < current) {
                it = byStart.erase(it);
            } else {
                kept += it->second.size();
                ++it;
            }
        }
        if (kept >= kMaxKeptZipEnds / 2) {
            Reset(scan, device, at); // nothing before `at` is kept any longer
        }
    }
    if (any) {
        anyStart.push_back({at, end});
    } else {
        byStart[fitsStart].push_back({at, end});
    }
    ++kept;
}

// The first kept record at or after `at` (and starting before `limit`) in a list in position
// order; 0 when there is none.
static uint64_t FirstKeptEnd(const std::vector<std::pair<uint64_t, uint64_t>>& list, uint64_t at, uint64_t limit,
                             uint64_t& position) {
    const auto it = std::lower_bound(list.begin(), list.end(), std::pair<uint64_t, uint64_t>{at, 0});
    if (it == list.end() || it->first + 4 > limit) {
        return 0;
    }
    position = it->first;
    return it->second;
}

uint64_t FileZIPAnalyser::EndSearch::Find(CRawReader& r, uint64_t from, uint64_t max, const void* scanOwner) {
    const uint64_t start = r.StartSector() * kSectorSize;
    const uint64_t at = start + from;
    const uint64_t limit = start + max; // every end record lies wholly before it
    if (scanOwner == nullptr || scan != scanOwner || device != &r.Device() || at < keptFrom || at > keptTo) {
        Reset(scanOwner, &r.Device(), at);
    }
    // Records of the span searched already: the first that fits this archive, or one that fits
    // any archive (a ZIP64 directory offset), whichever comes first.
    {
        uint64_t fitPosition = UINT64_MAX;
        uint64_t fitEnd = 0;
        uint64_t position = 0;
        if (const auto it = byStart.find(start); it != byStart.end()) {
            if (const uint64_t end = FirstKeptEnd(it->second, at, limit, position)) {
                fitPosition = position;
                fitEnd = end;
            }
        }
        if (const uint64_t end = FirstKeptEnd(anyStart, at, limit, position); end != 0 && position < fitPosition) {
            fitPosition = position;
            fitEnd = end;
        }
        if (fitEnd != 0) {
            return fitEnd - start;
        }
    }
    // The rest of the archive's reach, searched once and kept.
    uint64_t offset = keptTo - start;
    while (offset < max) {
        const std::span<const uint8_t> run = r.GetUpTo(offset, std::min<uint64_t>(max - offset, 4096));
        if (run.size() < 4) {
            break;
        }
        size_t i = 0;
        for (; i + 4 <= run.size(); ++i) {
            if (run[i] == 'P' && run[i + 1] == 'K' && run[i + 2] == 0x05 && run[i + 3] == 0x06) {
                break;
            }
        }
        if (i + 4 > run.size()) {
            offset += run.size() - 3;
            keptTo = start + offset;
            continue;
        }
        const uint64_t found = offset + i;
        offset = found + 1; // the window may move with the next read: go on from the next byte
        const uint8_t* e = r.GetAt(found, 22);
        if (e == nullptr) {
            keptTo = start + offset;
            continue;
        }
        const std::span<const uint8_t> eocd(e, 22);
        const uint64_t directoryEnd = uint64_t{Le32At(eocd, 16)} + Le32At(eocd, 12);
        const bool any = Le32At(eocd, 16) == 0xFFFFFFFF;
        const uint64_t end = found + 22 + Le16At(eocd, 20);
        // Archives start at sector boundaries: a record that fits no such start is not kept.
        if (any || (directoryEnd <= start + found && (start + found - directoryEnd) % kSectorSize == 0)) {
            Keep(start + found, any ? 0 : start + found - directoryEnd, any, start + end, start);
        }
        keptTo = start + offset;
        if (any || directoryEnd == found) {
            return end;
        }
    }
    return 0;
}

bool FileZIPAnalyser::Match(std::span<const uint8_t> sector, CRawFileInfo& info, CRAWSearchController* controller) {
    if (!CRawAnalyserBase::Match(sector, info, controller)) {
        return false;
    }
    matchedIn_ = controller;
    return true;
}

bool FileZIPAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint64_t max = MaxSize();
    uint64_t offset = ZipRecordLength(r, 0);
    if (offset == 0) {
        return false;
    }
    bool ended = false;
    // Whether an entry's sizes follow its data (flag bit 3): only then can the records stop
    // before the end record in a whole archive.
    const auto firstFlags = r.Le16(6);
    bool descriptor = firstFlags && (*firstFlags & 0x08) != 0;
    while (offset <= max) {
        const uint8_t* p = r.GetAt(offset, 8);
        const bool endRecord = p != nullptr && p[0] == 'P' && p[1] == 'K' && p[2] == 0x05 && p[3] == 0x06;
        if (p != nullptr && p[0] == 'P' && p[1] == 'K' && p[2] == 0x03 && p[3] == 0x04 && (p[6] & 0x08) != 0) {
            descriptor = true;
        }
        const uint64_t length = ZipRecordLength(r, offset);
        if (length == 0) {
            break;
        }
        offset += length;
        if (endRecord) {
            ended = true;
            break;
        }
    }
    if (!ended && descriptor) {
        // The records stop before the end record at an entry with a data descriptor, whose
        // sizes follow its data: the end record whose central directory ends right before it
        // closes the archive.
        if (const uint64_t end = endSearch_.Find(r, offset, max, matchedIn_)) {
            offset = end;
        }
    }
    return SetSize(info, offset);
}

// ---- 7z ----

File7zAnalyser::File7zAnalyser() : CRawAnalyserBase(raw::kType7Z) {
    AddSignature({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C});
}

bool File7zAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint8_t* h = r.GetAt(0, 32);
    if (!h) {
        return false;
    }
    const std::span<const uint8_t> s(h, 32);
    const uint64_t nextOffset = Le64At(s, 12);
    const uint64_t nextSize = Le64At(s, 20);
    if (s[6] != 0 || nextSize == 0) {
        return false;
    }
    // The archive must end on the device: offset + size + 32 within the bytes after its start.
    const uint64_t room = r.BytesToDeviceEnd();
    if (nextOffset > room || nextSize > room - nextOffset || 32 > room - nextOffset - nextSize) {
        return false;
    }
    return SetSize(info, nextOffset + nextSize + 32);
}

// ---- DBX ----

FileDBXAnalyser::FileDBXAnalyser() : CRawAnalyserBase(raw::kTypeDBX) {
    AddSignature({0xCF, 0xAD, 0x12, 0xFE, 0xC5, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A,
                  0x4E, 0x00, 0xC0});
    AddSignature({0xCF, 0xAD, 0x12, 0xFE, 0xC6, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A,
                  0x4E, 0x00, 0xC0});
    AddSignature({0xCF, 0xAD, 0x12, 0xFE, 0xC7, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A,
                  0x4E, 0x00, 0xC0});
    AddSignature({0xCF, 0xAD, 0x12, 0xFE, 0x30, 0x9D, 0xFE, 0x26, 0x8F, 0x1A, 0xD2, 0x11, 0xAA,
                  0xBF, 0x00, 0x60});
    AddSignature({'J', 'M', 'F', '6', 0x03, 0x00, 0x10, 0x00});
}

bool FileDBXAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    return FindSignature(s) >= 0 && Accept(info, code_, Le32At(s, 124));
}

// ---- PST ----

FilePSTAnalyser::FilePSTAnalyser() : CRawAnalyserBase(raw::kTypePST) { AddSignature("!BDN"); }

bool FilePSTAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    if (FindSignature(s) < 0) {
        return false;
    }
    const uint16_t version = Le16At(s, 10);
    uint64_t size = 1'048'576;
    if (version == 14) {
        size = Le32At(s, 168);
    } else if (version == 23) {
        size = Le32At(s, 184);
    }
    return Accept(info, code_, size);
}

// ---- MDB ----

FileMDBAnalyser::FileMDBAnalyser() : CRawAnalyserBase(raw::kTypeMDB) {
    AddSignature({0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a', 'r', 'd', ' ', 'J', 'e',
                  't', ' ', 'D', 'B', 0x00});
    AddSignature({0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a', 'r', 'd', ' ', 'A', 'C',
                  'E', ' ', 'D', 'B', 0x00});
}

// Pages of 2048 bytes (Jet 3) or 4096 bytes (Jet 4 and later; version byte at 20). Every
// page of the database after the first begins with its type (1 to 5) and the byte 1; pages of
// zeros (unused) may lie between them. The file ends after the last typed page before the
// first page that is neither.
bool FileMDBAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const auto version = r.U8(20);
    if (!version) {
        return false;
    }
    const uint64_t page = *version == 0 ? 2048 : 4096;
    const uint64_t max = MaxSize();
    uint64_t end = page;
    for (uint64_t offset = page; offset <= 0x63FFFFF && offset + page <= max; offset += page) {
        const uint8_t* p = r.GetAt(offset, page);
        if (p == nullptr) {
            break;
        }
        if (p[0] >= 1 && p[0] <= 5 && p[1] == 1) {
            end = offset + page;
            continue;
        }
        if (!IsZeroBlock({p, page})) {
            break;
        }
    }
    return SetSize(info, end);
}
