/*
 * Reads and checks raw NTFS structures held in byte spans: boot sector geometry, FILE records with
 * their update sequence fixups, attribute walks, data-run decoding, and lookups of system files
 * and the volume label. Fixed-offset fields are read through the Or0 helpers, so a field past the
 * buffer reads as 0. ParseFileRecord copies a record into a caller buffer, applies fixups and
 * tests every attribute; ValidateFileRecord, ReadVolumeLabel and ReadNTFSVolumeName build on it.
 * Data runs are read by one shared helper, ReadRun, and later LCNs are summed from signed deltas.
 */
#include "ntfs/NTFSRecord.h"

#include "ntfs/NTFSStructs.h"
#include "storage/ByteReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

using bytes::Le16Or0;
using bytes::Le32Or0;
using bytes::Le64Or0;
using bytes::U8Or0;

namespace {

// Sector unit of 512 bytes: the minimum record size, the fixup stride, and the unit of the sector
// counts returned below.
constexpr size_t kSector = 512;

// True only when all `count` bytes exist and are zero; a range running past the buffer counts as
// not zero, and a count of 0 gives true.
bool AllZero(ConstBytes b, size_t offset, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (offset + i >= b.size() || b[offset + i] != 0) {
            return false;
        }
    }
    return true;
}

// ASCII-only upper-casing, so the OEM ID test ignores case without any locale; other bytes pass
// through unchanged.
char AsciiUpper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c); }

} // namespace

// ---- Boot sector -----------------------------------------------------------------------------

bool HasNTFSOemId(ConstBytes sector) {
    // All eight OEM ID bytes must lie inside the span.
    if (sector.size() < ntfs::boot::kOemId + 8) {
        return false;
    }
    // Each byte is upper-cased before the compare, so kOemText must hold upper-case text for any
    // match.
    for (size_t i = 0; i < 8; ++i) {
        if (AsciiUpper(sector[ntfs::boot::kOemId + i]) != ntfs::boot::kOemText[i]) {
            return false;
        }
    }
    return true;
}

bool IsNTFSBootSector(ConstBytes sector) {
    using namespace ntfs::boot;
    // A null or short span is rejected before any fixed-offset read.
    if (sector.data() == nullptr || sector.size() < kSize) {
        return false;
    }
    if (!HasNTFSOemId(sector)) {
        return false;
    }
    const uint32_t bps = Le16Or0(sector, kBytesPerSector);
    if (!ntfs::IsValidBytesPerSector(bps)) {
        return false;
    }
    // The reserved sector count must be zero.
    if (Le16Or0(sector, kReservedSectors) != 0) {
        return false;
    }
    // A decoded 0 is rejected, and the cluster size is computed in 64 bits so a large sector size
    // times sectors per cluster cannot wrap before the kMaxClusterBytes test.
    const uint32_t spc = ntfs::DecodeSectorsPerCluster(sector[kSectorsPerCluster]);
    if (spc == 0 || uint64_t{spc} * bps > ntfs::kMaxClusterBytes) {
        return false;
    }
    // The FAT count, root entry count, 16-bit and 32-bit total sectors and sectors per FAT must
    // all be zero.
    if (sector[kNumberOfFats] != 0 || !AllZero(sector, kRootEntries, 2) || !AllZero(sector, kTotalSectors16, 2) ||
        !AllZero(sector, kSectorsPerFat, 2) || !AllZero(sector, kTotalSectors32, 4)) {
        return false;
    }
    // Boot signature bytes 0x55 0xAA.
    return sector[kSignature] == 0x55 && sector[kSignature + 1] == 0xAA;
}

// The field is a signed byte: negative means 2 to the power of its magnitude in bytes, so 0xF6
// (-10) gives 1024; a shift over 30 gives -1 because 1 << 31 overflows int. Zero gives 1024.
// Positive counts clusters, so 2 clusters of 4096 bytes give 8192; more than 1 MiB gives -1.
int GetMftRecordSize(ConstBytes boot) {
    const auto v = static_cast<int8_t>(U8Or0(boot, ntfs::boot::kClustersPerRecord));
    if (v < 0) {
        const int shift = -static_cast<int>(v);
        return shift > 30 ? -1 : (1 << shift);
    }
    if (v == 0) {
        return 1024;
    }
    const uint64_t size = static_cast<uint64_t>(v) * Le16Or0(boot, ntfs::boot::kBytesPerSector) *
                          ntfs::DecodeSectorsPerCluster(U8Or0(boot, ntfs::boot::kSectorsPerCluster));
    return size > (1u << 20) ? -1 : static_cast<int>(size);
}

uint64_t GetMftCluster(ConstBytes boot) { return Le64Or0(boot, ntfs::boot::kMftCluster); }
uint64_t GetMftMirrorCluster(ConstBytes boot) { return Le64Or0(boot, ntfs::boot::kMftMirrCluster); }
// An invalid sector size gives 0, so every value derived from it below becomes 0 as well.
uint32_t GetBytesPerSector(ConstBytes boot) {
    const uint32_t bps = Le16Or0(boot, ntfs::boot::kBytesPerSector);
    return ntfs::IsValidBytesPerSector(bps) ? bps : 0;
}
// File-system sector size in 512-byte units: 4096 bytes gives 8, an invalid size gives 0.
uint32_t GetDeviceSectorsPerSector(ConstBytes boot) { return GetBytesPerSector(boot) / kSector; }
// Sectors per cluster in 512-byte units: 8 sectors of 4096 bytes give 64.
uint32_t GetSectorsPerCluster(ConstBytes boot) {
    return ntfs::DecodeSectorsPerCluster(U8Or0(boot, ntfs::boot::kSectorsPerCluster)) * GetDeviceSectorsPerSector(boot);
}
// The 64-bit count truncated to its low 32 bits.
uint32_t GetVolumeSectorCount(ConstBytes boot) { return static_cast<uint32_t>(GetVolumeSectorCount64(boot)); }
// Total sectors converted to 512-byte units; std::max keeps the overflow test from dividing by
// zero, and an invalid sector size makes the product 0.
uint64_t GetVolumeSectorCount64(ConstBytes boot) {
    const uint64_t fs = Le64Or0(boot, ntfs::boot::kTotalSectors64);
    const uint64_t ratio = GetDeviceSectorsPerSector(boot);
    // An absurd length saturates; readers bound it by the device.
    return fs > std::numeric_limits<uint64_t>::max() / std::max<uint64_t>(ratio, 1) ? std::numeric_limits<uint64_t>::max()
                                                                                    : fs * ratio;
}
uint64_t GetVolumeSerial(ConstBytes boot) { return Le64Or0(boot, ntfs::boot::kVolumeSerial); }

// ---- FILE record -----------------------------------------------------------------------------

bool IsFileRecordHeaderValid(ConstBytes record) {
    using namespace ntfs::record;
    // A record must hold at least one full sector.
    if (record.size() < kSector) {
        return false;
    }
    if (Le32Or0(record, kSignature) != kMagic) {
        return false;
    }
    // The count includes the sequence number itself, so count - 1 sectors are protected and must
    // fit the buffer; a 1024-byte buffer allows a count of at most 3.
    const int count = Le16Or0(record, kUsaCount);
    if (count > kMaxUsaCount || count - 1 > static_cast<int>(record.size() / kSector)) {
        return false;
    }
    // The update sequence array must start within the header limits.
    const uint16_t offset = Le16Or0(record, kUsaOffset);
    return offset >= kMinUsaOffset && offset <= kMaxUsaOffset;
}

namespace {

// Number of protected sectors, bounded by the buffer and the header limits.
int ProtectedSectors(ConstBytes record) {
    // Below 2 no sector is protected; above the header limit the field is treated as bogus, and
    // the result never exceeds the sectors actually in the buffer.
    const int count = Le16Or0(record, ntfs::record::kUsaCount);
    if (count < 2 || count > ntfs::record::kMaxUsaCount) {
        return 0;
    }
    return std::min<int>(count - 1, static_cast<int>(record.size() / kSector));
}

} // namespace

// Every protected sector must end, at byte 510, with the update sequence number stored at
// usaOffset, and that sector's saved entry must lie inside the buffer. With no protected sectors
// only the sequence number has to be readable.
bool CheckFixups(ConstBytes record) {
    if (record.size() < kSector) {
        return false;
    }
    const uint16_t usaOffset = Le16Or0(record, ntfs::record::kUsaOffset);
    const auto u = bytes::Le16(record, usaOffset);
    if (!u) {
        return false;
    }
    const int n = ProtectedSectors(record);
    for (int i = 0; i < n; ++i) {
        if (Le16Or0(record, static_cast<size_t>(i) * kSector + 510) != *u) {
            return false;
        }
        if (!bytes::InRange(record.size(), usaOffset + 2u * (i + 1), 2)) {
            return false;
        }
    }
    return true;
}

// Checking everything first means a torn record is left untouched rather than half restored. Entry
// i + 1 of the array goes back to the last two bytes of sector i; with usaOffset 48, the bytes at
// 52 and 53 go to 1022 and 1023.
bool ApplyFixups(MutableBytes record) {
    if (!CheckFixups(record)) {
        return false;
    }
    const uint16_t usaOffset = Le16Or0(record, ntfs::record::kUsaOffset);
    const int n = ProtectedSectors(record);
    for (int i = 0; i < n; ++i) {
        const size_t saved = usaOffset + 2u * (i + 1);
        const size_t last = static_cast<size_t>(i) * kSector + 510;
        record[last] = record[saved];
        record[last + 1] = record[saved + 1];
    }
    return true;
}

// Reverses ApplyFixups before a write: each sector's real last two bytes are saved into the array
// and replaced by the sequence number. It stops at the first entry past the buffer, leaving the
// sectors before it already converted.
void UndoFixups(MutableBytes record) {
    if (record.size() < kSector) {
        return;
    }
    const uint16_t usaOffset = Le16Or0(record, ntfs::record::kUsaOffset);
    if (!bytes::InRange(record.size(), usaOffset, 2)) {
        return;
    }
    const int n = ProtectedSectors(record);
    for (int i = 0; i < n; ++i) {
        const size_t saved = usaOffset + 2u * (i + 1);
        const size_t last = static_cast<size_t>(i) * kSector + 510;
        if (!bytes::InRange(record.size(), saved, 2)) {
            return;
        }
        record[saved] = record[last];
        record[saved + 1] = record[last + 1];
        record[last] = record[usaOffset];
        record[last + 1] = record[usaOffset + 1];
    }
}

// The base limit grows for records with more than two protected sectors to their protected bytes
// minus 8, so a count of 9 allows 8 x 512 - 8 = 4088. The limit is then capped at the buffer size
// and at 1 MiB.
uint32_t AttributeWalkLimit(ConstBytes record) {
    const int count = Le16Or0(record, ntfs::record::kUsaCount);
    uint32_t limit = ntfs::record::kAttributeWalkLimit;
    if (count > 3 && count <= ntfs::record::kMaxUsaCount) {
        limit = std::max<uint32_t>(limit, static_cast<uint32_t>(count - 1) * kSector - 8);
    }
    return std::min<uint32_t>(limit, static_cast<uint32_t>(std::min<size_t>(record.size(), 1u << 20)));
}

namespace {

// Walks the attributes of a record: calls visit(offset, type, length) for each one until the
// end marker, a zero length, the walk limit, or an attribute running past the buffer.
// visit returns false to stop. Returns false when the walk met an attribute past the buffer.
template <typename Visit>
bool WalkAttributes(ConstBytes record, Visit&& visit) {
    // Attribute offsets must stay below this limit, so a record's end marker need not be reached
    // for the walk to stop.
    const uint32_t limit = AttributeWalkLimit(record);
    // The offset is 64-bit so adding a length near 2^32 cannot wrap back into the record.
    uint64_t offset = Le16Or0(record, ntfs::record::kFirstAttribute);
    while (offset < limit) {
        // A type field past the buffer ends the walk as a normal end, not as a fault.
        const auto type = bytes::Le32(record, offset);
        if (!type || *type == ntfs::attr::kEnd) {
            return true;
        }
        const uint32_t length = Le32Or0(record, offset + 4);
        if (length == 0) {
            return true;
        }
        // The only case that reports failure to the caller.
        if (!bytes::InRange(record.size(), offset, length)) {
            return false;
        }
        if (!visit(static_cast<uint32_t>(offset), *type, length)) {
            return true;
        }
        offset += length;
    }
    return true;
}

} // namespace

// Human-readable text for each fault; a value outside the enumeration gives "unknown".
const char* FileRecordFaultText(FileRecordFault fault) {
    switch (fault) {
    case FileRecordFault::kNone: return "a FILE record";
    case FileRecordFault::kTooShort: return "shorter than one sector";
    case FileRecordFault::kNotFileRecord: return "no FILE signature";
    case FileRecordFault::kBadHeader: return "update sequence outside its limits";
    case FileRecordFault::kBadAttribute: return "an attribute does not fit the record";
    case FileRecordFault::kBadFileName: return "a file name attribute fails its test";
    }
    return "unknown";
}

// `out` must be at least as large as `raw`; it may alias `raw`, in which case the copy is skipped
// and the record is fixed up in place. A failed fixup check is not a fault: it only leaves fixedUp
// false, and the attributes are then tested on the unrestored bytes.
FileRecordParse ParseFileRecord(ConstBytes raw, MutableBytes out, bool strictNames) {
    FileRecordParse result;
    if (raw.size() < kSector || out.size() < raw.size()) {
        result.fault = FileRecordFault::kTooShort;
        return result;
    }
    if (Le32Or0(raw, ntfs::record::kSignature) != ntfs::record::kMagic) {
        result.fault = FileRecordFault::kNotFileRecord;
        return result;
    }
    if (!IsFileRecordHeaderValid(raw)) {
        result.fault = FileRecordFault::kBadHeader;
        return result;
    }
    // Only the first raw.size() bytes of `out` are used.
    MutableBytes record = out.first(raw.size());
    if (record.data() != raw.data()) {
        std::memcpy(record.data(), raw.data(), raw.size());
    }
    result.fixedUp = ApplyFixups(record);
    const uint32_t limit = AttributeWalkLimit(record);
    uint64_t offset = Le16Or0(record, ntfs::record::kFirstAttribute);
    // Unlike WalkAttributes, a type field that cannot be read here is a fault.
    while (offset < limit) {
        const auto type = bytes::Le32(record, offset);
        if (!type) {
            result.fault = FileRecordFault::kBadAttribute;
            return result;
        }
        if (*type == ntfs::attr::kEnd) {
            break;
        }
        ConstBytes attribute = ConstBytes(record).subspan(offset);
        // Bytes from this attribute to the end of the record, bounding the attribute tests.
        const uint64_t left = record.size() - offset;
        if (!IsAttributeSane(attribute, left)) {
            result.fault = FileRecordFault::kBadAttribute;
            return result;
        }
        if (*type == ntfs::attr::kFileName && !IsFileNameAttributeSane(attribute, left, strictNames)) {
            result.fault = FileRecordFault::kBadFileName;
            return result;
        }
        // A zero length ends the walk instead of looping forever on the same offset.
        const uint32_t length = Le32Or0(record, offset + ntfs::attr::kLength);
        if (length == 0) {
            break;
        }
        offset += length;
    }
    return result;
}

// Allocating form: the parsed bytes are owned by the returned value.
ParsedFileRecord ParseFileRecord(ConstBytes raw) {
    ParsedFileRecord parsed;
    parsed.bytes.resize(raw.size());
    parsed.parse = ParseFileRecord(raw, parsed.bytes);
    return parsed;
}

// Records up to 4096 bytes are parsed into stack scratch, larger ones through the allocating
// overload; either way the caller's bytes are not modified.
bool ValidateFileRecord(ConstBytes record) {
    if (record.size() <= 4096) {
        std::array<uint8_t, 4096> scratch;
        return static_cast<bool>(ParseFileRecord(record, scratch));
    }
    return static_cast<bool>(ParseFileRecord(record));
}

uint16_t GetRecordFlags(ConstBytes record) { return Le16Or0(record, ntfs::record::kFlags); }
bool IsRecordInUse(ConstBytes record) { return (GetRecordFlags(record) & ntfs::record::kFlagInUse) != 0; }
bool IsRecordDirectory(ConstBytes record) {
    return (GetRecordFlags(record) & ntfs::record::kFlagDirectory) != 0;
}
// A nonzero base reference marks an extension record of another file.
bool IsExtensionRecord(ConstBytes record) { return Le64Or0(record, ntfs::record::kBaseReference) != 0; }

// 4096 only when the allocated size is 4096 and the update sequence covers exactly its 8 sectors
// (count 9); anything else is taken as 1024.
uint32_t FileRecordBytes(ConstBytes header) {
    constexpr uint32_t kLarge = 4096;
    if (Le32Or0(header, ntfs::record::kBytesAllocated) == kLarge &&
        Le16Or0(header, ntfs::record::kUsaCount) == kLarge / kSector + 1) {
        return kLarge;
    }
    return 1024;
}

// The record number field exists only in the newer header layout, recognised by the array starting
// at or after kNewerUsaOffset and a zero pad; only 32 bits are read.
std::optional<uint64_t> GetHeaderRecordNumber(ConstBytes record) {
    if (Le16Or0(record, ntfs::record::kUsaOffset) >= ntfs::record::kNewerUsaOffset &&
        Le16Or0(record, ntfs::record::kNewerPad) == 0) {
        return Le32Or0(record, ntfs::record::kRecordNumber);
    }
    return std::nullopt;
}

// ---- Attributes ------------------------------------------------------------------------------

std::optional<uint32_t> FindAttribute(ConstBytes record, uint32_t type, int index) {
    // `index` is the zero-based occurrence among attributes of that type; nullopt when there are
    // fewer, or when the walk ends first.
    std::optional<uint32_t> found;
    int seen = 0;
    WalkAttributes(record, [&](uint32_t offset, uint32_t t, uint32_t) {
        if (t == type) {
            if (seen == index) {
                found = offset;
                return false;
            }
            ++seen;
        }
        return true;
    });
    return found;
}

int CountAttributes(ConstBytes record, uint32_t type) {
    int n = 0;
    WalkAttributes(record, [&](uint32_t, uint32_t t, uint32_t) {
        n += t == type ? 1 : 0;
        return true;
    });
    return n;
}

// The length at offset + 4 must cover at least an attribute header; the slice is then taken by
// bytes::Sub for that length.
std::optional<ConstBytes> AttributeAt(ConstBytes record, uint32_t offset) {
    const uint32_t length = Le32Or0(record, offset + 4);
    if (length < ntfs::attr::kHeaderSize) {
        return std::nullopt;
    }
    return bytes::Sub(record, offset, length);
}

// Only resident attributes have a value; its offset and length are relative to the attribute
// start.
std::optional<ConstBytes> ResidentValue(ConstBytes attribute) {
    if (U8Or0(attribute, ntfs::attr::kNonResident) != 0) {
        return std::nullopt;
    }
    const auto length = bytes::Le32(attribute, ntfs::attr::kValueLength);
    const auto offset = bytes::Le16(attribute, ntfs::attr::kValueOffset);
    if (!length || !offset) {
        return std::nullopt;
    }
    return bytes::Sub(attribute, *offset, *length);
}

// A runs offset equal to the attribute size yields an empty run area rather than nullopt.
std::optional<ConstBytes> RunBytes(ConstBytes attribute) {
    if (U8Or0(attribute, ntfs::attr::kNonResident) == 0) {
        return std::nullopt;
    }
    const auto offset = bytes::Le16(attribute, ntfs::attr::kRunsOffset);
    if (!offset || *offset > attribute.size()) {
        return std::nullopt;
    }
    return attribute.subspan(*offset);
}

bool IsAttributeSane(ConstBytes attribute, uint64_t bytesLeft) {
    // The remaining bytes are clamped to the span, so the tests never reach past it.
    bytesLeft = std::min<uint64_t>(bytesLeft, attribute.size());
    const uint32_t length = Le32Or0(attribute, ntfs::attr::kLength);
    // Fewer than 16 bytes, or a declared length longer than what remains, fails.
    if (bytesLeft <= 15 || bytesLeft < length) {
        return false;
    }
    const uint32_t type = Le32Or0(attribute, ntfs::attr::kType);
    if (U8Or0(attribute, ntfs::attr::kNonResident) == 0) {
        // Summed in 64 bits, so a huge value length cannot wrap into a small total.
        const uint64_t valueLength = Le32Or0(attribute, ntfs::attr::kValueLength);
        const uint64_t valueOffset = Le16Or0(attribute, ntfs::attr::kValueOffset);
        return length >= valueOffset + valueLength;
    }
    const uint16_t runsOffset = Le16Or0(attribute, ntfs::attr::kRunsOffset);
    if (runsOffset > length) {
        return false;
    }
    // Only $DATA runs are checked in depth; other non-resident attributes pass once their runs
    // offset fits.
    if (type == ntfs::attr::kData) {
        return AreDataRunsSane(attribute.subspan(runsOffset, length - runsOffset));
    }
    return true;
}

// The name length counts UTF-16 units, so the name needs 2 x length bytes after the value start;
// characters are tested only up to the first NUL.
bool IsFileNameAttributeSane(ConstBytes attribute, uint64_t bytesLeft, bool strictNames) {
    if (!IsAttributeSane(attribute, bytesLeft) || Le32Or0(attribute, ntfs::attr::kType) != ntfs::attr::kFileName) {
        return false;
    }
    const uint32_t length = Le32Or0(attribute, ntfs::attr::kLength);
    ConstBytes a = attribute.subspan(0, std::min<size_t>(length, attribute.size()));
    const size_t value = ntfs::attr::kResidentValue;
    const auto nameLength = bytes::U8(a, value + ntfs::filename::kNameLength);
    if (!nameLength || !bytes::InRange(a.size(), value + ntfs::filename::kName, 2u * *nameLength)) {
        return false; // the name does not fit inside the attribute
    }
    // A name in the POSIX namespace (written by Linux drivers) may hold any character but '/'
    // and NUL; the Win32 and DOS namespaces exclude the Windows-reserved ones too.
    const bool posix = U8Or0(a, value + ntfs::filename::kNamespace) == ntfs::filename::kNamespacePosix;
    // '/' fails in every namespace; the other reserved characters pass only in the POSIX namespace
    // and only when strictNames is false.
    for (size_t i = 0; i < *nameLength; ++i) {
        const uint16_t c = Le16Or0(a, value + ntfs::filename::kName + 2 * i);
        if (c == 0) {
            break;
        }
        switch (c) {
        case '/':
            return false;
        case '"': case '*': case ':': case '<': case '>': case '?': case '\\': case '|':
            if (!posix || strictNames) {
                return false;
            }
            break;
        default:
            break;
        }
    }
    return true;
}

// ---- Data runs -------------------------------------------------------------------------------

bool AreDataRunsSane(ConstBytes runs) {
    // Steps over run headers and must meet a zero header inside the span, or the runs fail. Header
    // 0x21 means 1 length byte and 2 offset bytes, a step of 4. A field wider than 4 bytes fails,
    // and so does a set top bit, which alone would mean an offset field of 8 or more bytes.
    size_t pos = 0;
    while (true) {
        if (pos >= runs.size()) {
            return false;
        }
        const uint8_t h = runs[pos];
        if (h == 0) {
            return true;
        }
        const uint32_t l = h & 0x0F;
        const uint32_t f = h >> 4;
        if ((h & 0x80) != 0 || l > 4 || f > 4) {
            return false;
        }
        pos += 1 + l + f;
    }
}

namespace {

// One decoded run: length in clusters, signed LCN delta, sparse when it has no offset bytes, and
// the position of the next header.
struct RawRun {
    uint64_t length;
    int64_t offset;
    bool sparse;
    size_t next;
};

// Reads the run at `pos`; nullopt at the end marker, at the end of the area, or when the run
// does not fit or uses more than 8 bytes for a field.
std::optional<RawRun> ReadRun(ConstBytes runs, size_t pos) {
    if (pos >= runs.size() || runs[pos] == 0) {
        return std::nullopt;
    }
    const uint32_t l = runs[pos] & 0x0F;
    const uint32_t f = runs[pos] >> 4;
    // Fields of up to 8 bytes are accepted here, wider than AreDataRunsSane allows, and they must
    // fit in the area.
    if (l > 8 || f > 8 || !bytes::InRange(runs.size(), pos + 1, l + f)) {
        return std::nullopt;
    }
    uint64_t length = 0;
    for (uint32_t i = 0; i < l; ++i) {
        length |= static_cast<uint64_t>(runs[pos + 1 + i]) << (8 * i);
    }
    uint64_t raw = 0;
    for (uint32_t i = 0; i < f; ++i) {
        raw |= static_cast<uint64_t>(runs[pos + 1 + l + i]) << (8 * i);
    }
    // An 8-byte field already fills the value; narrower ones are sign-extended, so f = 2 with
    // bytes 0x00 0xF0 gives 0xF000, which becomes -4096.
    if (f > 0 && f < 8 && (raw & (1ull << (8 * f - 1))) != 0) {
        raw |= ~0ull << (8 * f); // sign-extend from the top bit of the F bytes
    }
    return RawRun{length, static_cast<int64_t>(raw), f == 0, pos + 1 + l + f};
}

} // namespace

// Sparse runs count too; the sum saturates at the int64 maximum, and decoding stops quietly at the
// first malformed run.
int64_t CountRunClusters(ConstBytes runs) {
    uint64_t total = 0;
    for (size_t pos = 0;;) {
        auto run = ReadRun(runs, pos);
        if (!run) {
            break;
        }
        if (run->length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - total) {
            return std::numeric_limits<int64_t>::max();
        }
        total += run->length;
        pos = run->next;
    }
    return static_cast<int64_t>(total);
}

// Sparse runs get kSparseExtentStart and do not move the running LCN; deltas +100 then -30 give
// extents at LCN 100 and 70.
void DecodeDataRuns(ConstBytes runs, IDataRunList& list) {
    uint64_t lcn = 0; // running LCN, two's-complement wrapping arithmetic
    for (size_t pos = 0;;) {
        auto run = ReadRun(runs, pos);
        if (!run) {
            break;
        }
        if (run->sparse) {
            list.AppendExtent(Extent{kSparseExtentStart, run->length});
        } else {
            lcn += static_cast<uint64_t>(run->offset);
            list.AppendExtent(Extent{static_cast<int64_t>(lcn), run->length});
        }
        pos = run->next;
    }
}

// VCNs start at firstVcn and advance by each run length; decoding stops before a length that would
// overflow the VCN. Sparse runs carry LCN -1.
std::vector<VcnRun> DecodeDataRunsWithVcn(ConstBytes runs, uint64_t firstVcn) {
    std::vector<VcnRun> out;
    uint64_t lcn = 0;
    uint64_t vcn = firstVcn;
    for (size_t pos = 0;;) {
        auto run = ReadRun(runs, pos);
        if (!run || run->length > std::numeric_limits<uint64_t>::max() - vcn) {
            break;
        }
        VcnRun r;
        r.vcn = vcn;
        r.length = run->length;
        if (run->sparse) {
            r.lcn = -1;
        } else {
            lcn += static_cast<uint64_t>(run->offset);
            r.lcn = static_cast<int64_t>(lcn);
        }
        out.push_back(r);
        vcn += run->length;
        pos = run->next;
    }
    return out;
}

// ---- System files and labels -----------------------------------------------------------------

std::optional<std::u16string> FirstFileName(ConstBytes record) {
    // Takes the first $FILE_NAME attribute; its value is read at the fixed resident offset, not at
    // the header's value offset.
    auto offset = FindAttribute(record, ntfs::attr::kFileName, 0);
    if (!offset) {
        return std::nullopt;
    }
    auto attribute = AttributeAt(record, *offset);
    if (!attribute) {
        return std::nullopt;
    }
    const size_t value = ntfs::attr::kResidentValue;
    const auto n = bytes::U8(*attribute, value + ntfs::filename::kNameLength);
    if (!n || !bytes::InRange(attribute->size(), value + ntfs::filename::kName, 2u * *n)) {
        return std::nullopt;
    }
    std::u16string name;
    for (size_t i = 0; i < *n; ++i) {
        name.push_back(static_cast<char16_t>(Le16Or0(*attribute, value + ntfs::filename::kName + 2 * i)));
    }
    return name;
}

// Extension records and records without a name give -1; a name in the table gives its number, so
// the -2 entry is still a match, unlike -1.
int GetSystemFileId(ConstBytes record) {
    static const struct {
        const char16_t* name;
        int id;
    } kTable[] = {
        {u"$MFT", 0},      {u"$MFTMirr", 1}, {u"$LogFile", 2},  {u"$Volume", 3},  {u"$AttrDef", 4},
        {u".", 5},         {u"$Bitmap", 6},  {u"$Boot", 7},     {u"$BadClus", 8}, {u"$Secure", 9},
        {u"$UpCase", 10},  {u"$Extend", 11}, {u"$Quota", 32},   {u"$ObjId", 33},  {u"$Reparse", 34},
        {u"$UsnJrnl", -2},
    };
    if (IsExtensionRecord(record)) {
        return -1;
    }
    auto name = FirstFileName(record);
    if (!name) {
        return -1;
    }
    for (const auto& e : kTable) {
        if (*name == e.name) {
            return e.id;
        }
    }
    return -1;
}

namespace {

// The flags are read at the fixed resident value offset of the first $STANDARD_INFORMATION; both
// the system and the hidden bit must be set.
bool HasSystemAndHidden(ConstBytes record) {
    auto offset = FindAttribute(record, ntfs::attr::kStandardInformation, 0);
    if (!offset) {
        return false;
    }
    const uint32_t flags = Le32Or0(record, *offset + ntfs::attr::kResidentValue + ntfs::stdinfo::kFileAttributes);
    return (flags & ntfs::stdinfo::kSystem) != 0 && (flags & ntfs::stdinfo::kHidden) != 0;
}

} // namespace

// Needs both flag bits and a first name equal to `name`, compared exactly, with case.
bool IsSystemFileRecord(ConstBytes record, const std::u16string& name) {
    if (!HasSystemAndHidden(record)) {
        return false;
    }
    auto first = FirstFileName(record);
    return first && *first == name;
}

bool IsMftRecord(ConstBytes record) { return IsSystemFileRecord(record, u"$MFT"); }

// Needs a name from the table and both flag bits.
bool IsSystemFile(ConstBytes record) { return GetSystemFileId(record) != -1 && HasSystemAndHidden(record); }

// Parses a stack copy of the first FileRecordBytes bytes, so the caller's record is left unfixed.
// A $Volume record without $VOLUME_NAME gives an empty label and true; `label` is only changed on
// success. A trailing odd byte of the value is dropped.
bool ReadVolumeLabel(ConstBytes record, std::u16string& label) {
    const size_t size = FileRecordBytes(record);
    if (record.size() < size) {
        return false;
    }
    std::array<uint8_t, 4096> buffer;
    // A view of the scratch buffer; it holds the parsed record once ParseFileRecord succeeds.
    const ConstBytes copy(buffer.data(), size);
    if (!ParseFileRecord(record.first(size), buffer)) {
        return false;
    }
    if (!IsSystemFileRecord(copy, u"$Volume")) {
        return false;
    }
    auto offset = FindAttribute(copy, ntfs::attr::kVolumeName, 0);
    if (!offset) {
        label.clear();
        return true;
    }
    auto attribute = AttributeAt(copy, *offset);
    if (!attribute) {
        return false;
    }
    auto value = ResidentValue(*attribute);
    if (!value) {
        return false;
    }
    label.clear();
    for (size_t i = 0; i + 1 < value->size(); i += 2) {
        label.push_back(static_cast<char16_t>(Le16Or0(*value, i)));
    }
    return true;
}

bool IsDirectoryWithIndexAllocation(ConstBytes record) {
    if (!IsRecordDirectory(record)) {
        return false;
    }
    auto offset = FindAttribute(record, ntfs::attr::kIndexAllocation, 0);
    return offset && U8Or0(record, *offset + ntfs::attr::kNonResident) != 0;
}

// Tries the $MFT copy first, then the mirror. The record must be 1024 to 65536 bytes and a
// multiple of 512 so it maps onto whole sectors.
bool ReadNTFSVolumeName(IStorageDev& device, uint64_t startSector, std::u16string& name) {
    std::vector<uint8_t> boot(kSector);
    if (!device.ReadSectors(boot.data(), startSector, 1) || !IsNTFSBootSector(boot)) {
        return false;
    }
    const int recordSize = GetMftRecordSize(boot);
    if (recordSize < 1024 || recordSize > 65536 || recordSize % kSector != 0) {
        return false;
    }
    const uint32_t spc = GetSectorsPerCluster(boot);
    const uint64_t recordSectors = static_cast<uint64_t>(recordSize) / kSector;
    std::vector<uint8_t> record(static_cast<size_t>(recordSize));
    for (uint64_t cluster : {GetMftCluster(boot), GetMftMirrorCluster(boot)}) {
        // Skips a cluster whose sector address could overflow; the bound leaves a factor of 2 of
        // headroom.
        if (cluster > (std::numeric_limits<uint64_t>::max() - startSector) / spc / 2) {
            continue;
        }
        // The volume record lies kRecordVolume records into the table: start 2048, cluster 4, 8
        // sectors per cluster and 2-sector records give 2080 + 2 x kRecordVolume.
        const uint64_t sector = startSector + cluster * spc + ntfs::kRecordVolume * recordSectors;
        if (device.ReadSectors(record.data(), sector, recordSectors) && ReadVolumeLabel(record, name)) {
            return true;
        }
    }
    return false;
}
