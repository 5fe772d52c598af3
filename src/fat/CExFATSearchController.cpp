/*
 * Finds exFAT volumes on a raw device by looking at each sector once, then judges them at the end.
 * SearchSectors reads the device in pieces and hands each sector to ExamineSector. ExamineSector
 * passes boot sectors to BootSectorSeen, which turns valid boot regions into candidates keyed by
 * heap start. It sends likely directory sectors to WalkDirectorySector, which records root
 * records, folder references, typed file entries and directory starts. It also notes the first
 * sectors of FATs and up-case tables. GetSearchedPartitions derives candidates from unexplained
 * root directories, drops backup regions read as main ones, and scores each candidate against the
 * recorded markers before Clear resets all of them. BuildDirectoryTree later mounts one found
 * volume with its stored geometry.
 */
#include "fat/CExFATSearchController.h"

#include "base/Log.h"
#include "fat/CExFATTreeBuilder.h"
#include "fat/ExFATStructs.h"
#include "scan/CFileSystemNode.h"
#include "scan/FileTree.h"
#include "scan/ScanChunk.h"
#include "storage/ByteReader.h"
#include "storage/CPartitionDevice.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <set>

namespace fat {
namespace {

// SearchSectors prefetches the sector this many places ahead of the one being examined, and only
// while that sector is still inside the current piece.
constexpr uint64_t kPrefetchSectors = 64;
// For example, a 512-byte sector holding 32-byte entries gives 16; WalkDirectorySector's loop and
// its two-sector bound use this count.
constexpr uint32_t kEntriesPerSector = kSectorSize / exfat::kEntrySize;
// The boot region is 12 sectors; the backup region follows it.
constexpr uint64_t kBootRegionSectors = 12;
// The first 8 bytes of a FAT (media entry 0xFFFFFFF8, entry 1 0xFFFFFFFF) and of an up-case
// table (the identity mapping of characters 0, 1, 2, 3), as little-endian words.
constexpr uint64_t kFATStartWord = 0xFFFFFFFFFFFFFFF8ull;
constexpr uint64_t kUpcaseStartWord = 0x0003000200010000ull;
// A root directory lies at most this many clusters past the end of its up-case table.
constexpr uint64_t kMaxRootAfterUpcase = 16;
// A FAT is looked for at most this many first sectors below a derived heap.
constexpr int kMaxFATTries = 4;
// Fields the layouts of ExFATStructs.h leave unnamed: the boot sector's must-be-zero bytes, a
// File entry's set checksum, an Up-case Table entry's table checksum.
constexpr size_t kMustBeZero = offsetof(exfat::BootSectorLayout, mustBeZero);
constexpr size_t kMustBeZeroSize = sizeof(exfat::BootSectorLayout::mustBeZero);
constexpr size_t kSetChecksum = offsetof(exfat::FileEntryLayout, setChecksum);
constexpr size_t kUpcaseTableChecksum = 4;

// Entry types that begin a directory sector when it is one: primary and secondary entries in
// use or not (not 0x00, which ends a directory, nor the deleted benign ones, which are rare
// and would let text through).
constexpr std::array<uint8_t, 256> MakeEntryTypes() {
    // Zero-initialised, so every type byte not listed below reads 0 and ExamineSector skips the
    // sector.
    std::array<uint8_t, 256> t{};
    for (uint8_t v : {0x81, 0x82, 0x83, 0x85, 0xA0, 0xA1, 0xA2, 0xC0, 0xC1, 0xE0, 0xE1, 0x05, 0x40, 0x41}) {
        t[v] = 1;
    }
    return t;
}
// Built at compile time; indexing by any uint8_t stays inside the 256 slots.
constexpr std::array<uint8_t, 256> kEntryType = MakeEntryTypes();

// memcpy reads the word whatever the pointer's alignment, which a cast-and-load would not allow.
uint64_t Word64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    return v; // little-endian hosts only (as every reader of this engine)
}

// One step of the 32-bit checksum: rotate right by one, then add the byte. For example, sum 3 with
// byte 0 gives 0x80000000 + 1 = 0x80000001.
uint32_t Rotate(uint32_t sum, uint8_t byte) { return ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + byte; }

// Setting the in-use bit makes a deleted File entry test the same as a live one, so deleted entry
// sets are walked too.
bool IsFileEntry(uint8_t type) { return (type | exfat::kInUseBit) == exfat::kTypeFile; }

// Returns the text after the last dot with ASCII letters upper-cased, e.g. "photo.jpg" gives
// "JPG"; a name with no dot or ending in a dot gives an empty string.
std::u16string ExtensionOf(const std::u16string& name) {
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos || dot + 1 >= name.size()) {
        return {};
    }
    std::u16string ext = name.substr(dot + 1);
    for (char16_t& c : ext) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return ext;
}

// Zero counts as 64 trailing zeros, so sector 0 always scores as the most aligned start; for
// example 2048 gives 11.
unsigned TrailingZeros(uint64_t v) { return v == 0 ? 64u : static_cast<unsigned>(std::countr_zero(v)); }

} // namespace

// ---- Boot region --------------------------------------------------------------------------------

std::optional<ExFATGeometry> ExFATGeometryFromBootSector(std::span<const uint8_t> s) {
    namespace b = exfat::boot;
    // Rejects a span shorter than one sector, a missing 0x55 0xAA signature, or a wrong file
    // system name before any field is parsed.
    if (s.size() < kSectorSize || s[b::kSignature] != 0x55 || s[b::kSignature + 1] != 0xAA ||
        std::memcmp(s.data() + b::kFileSystemName, exfat::kFileSystemName, b::kFileSystemNameSize) != 0) {
        return std::nullopt;
    }
    const auto mustBeZero = s.subspan(kMustBeZero, kMustBeZeroSize);
    // Any non-zero byte in the must-be-zero range rejects the sector; this byte range is what
    // tells exFAT apart from a FAT boot sector with the same signature.
    if (std::any_of(mustBeZero.begin(), mustBeZero.end(), [](uint8_t v) { return v != 0; })) {
        return std::nullopt;
    }
    ExFATGeometry g;
    g.bytesPerSectorShift = s[b::kBytesPerSectorShift];
    g.sectorsPerClusterShift = s[b::kSectorsPerClusterShift];
    // Accepts only revision 1.0 with one FAT and sectors of 512 to 4096 bytes (shift 9 to 12). The
    // cluster size must stay below 2^26 bytes.
    if (s[b::kRevisionMajor] != 1 || s[b::kRevisionMinor] != 0 || s[b::kNumberOfFats] != 1 ||
        g.bytesPerSectorShift < 9 || g.bytesPerSectorShift > 12 ||
        g.bytesPerSectorShift + g.sectorsPerClusterShift >= 26) {
        return std::nullopt;
    }
    g.volumeLength = bytes::Le64Or0(s, b::kVolumeLength);
    g.fatOffset = bytes::Le32Or0(s, b::kFatOffset);
    g.fatLength = bytes::Le32Or0(s, b::kFatLength);
    g.clusterHeapOffset = bytes::Le32Or0(s, b::kClusterHeapOffset);
    g.clusterCount = bytes::Le32Or0(s, b::kClusterCount);
    g.rootCluster = bytes::Le32Or0(s, b::kFirstClusterOfRootDir);
    const uint64_t sectorBytes = uint64_t{1} << g.bytesPerSectorShift;
    const uint64_t clusterSectors = uint64_t{1} << g.sectorsPerClusterShift;
    // The volume length is bounded so that multiplying it by a sector ratio cannot overflow. The
    // FAT must start after both 12-sector boot regions and end before the heap. The FAT must hold
    // clusterCount + 2 four-byte entries (8 sectors of 512 bytes hold 1024, so at most 1022
    // clusters). The heap must fit in the volume, and the root cluster must lie in
    // 2..clusterCount+1.
    if (g.volumeLength == 0 || g.volumeLength > (UINT64_MAX >> 12) || g.fatOffset < 2 * kBootRegionSectors ||
        g.fatLength == 0 || uint64_t{g.fatOffset} + g.fatLength > g.clusterHeapOffset ||
        g.clusterHeapOffset >= g.volumeLength || g.clusterCount == 0 || g.clusterCount > 0xFFFFFFF5u ||
        uint64_t{g.fatLength} * sectorBytes / 4 < uint64_t{g.clusterCount} + 2 ||
        uint64_t{g.clusterHeapOffset} + uint64_t{g.clusterCount} * clusterSectors > g.volumeLength ||
        g.rootCluster < 2 || uint64_t{g.rootCluster} - 2 >= g.clusterCount) {
        return std::nullopt;
    }
    return g;
}

// Rotate-add over every byte of the span; Derive compares this with the checksum stored in an
// Up-case Table entry.
uint32_t ExFATTableChecksum(std::span<const uint8_t> table) {
    uint32_t sum = 0;
    for (uint8_t b : table) {
        sum = Rotate(sum, b);
    }
    return sum;
}

// A boot region is 12 sectors of the volume's own sector size. The region is valid only when it
// holds that much and the first sector parses.
bool ExFATBootRegionValid(std::span<const uint8_t> region) {
    if (region.size() < kSectorSize) {
        return false;
    }
    const auto g = ExFATGeometryFromBootSector(region.first(kSectorSize));
    if (!g) {
        return false;
    }
    const size_t sectorBytes = size_t{1} << g->bytesPerSectorShift;
    if (region.size() < kBootRegionSectors * sectorBytes) {
        return false;
    }
    // Sectors 1 to 8 are the extended boot sectors; each must end with the bytes 00 00 55 AA.
    for (size_t i = 1; i <= 8; ++i) {
        const uint8_t* end = region.data() + (i + 1) * sectorBytes - 4;
        if (end[0] != 0 || end[1] != 0 || end[2] != 0x55 || end[3] != 0xAA) {
            return false;
        }
    }
    // The checksum covers sectors 0 to 10. Sector 11 must repeat it in every 4-byte word, which is
    // 128 copies for 512-byte sectors.
    const uint32_t sum = ExFATBootChecksum(region.data(), 11 * sectorBytes);
    const std::span<const uint8_t> checksumSector = region.subspan(11 * sectorBytes, sectorBytes);
    for (size_t i = 0; i + 4 <= sectorBytes; i += 4) {
        if (bytes::Le32Or0(checksumSector, i) != sum) {
            return false;
        }
    }
    return true;
}

// A 16-bit rotate-add over the whole set that skips bytes 2 and 3, where the checksum itself is
// stored. Each entry's type byte is hashed with its in-use bit forced on, so a deleted set still
// matches the checksum written while it was live.
uint16_t ExFATEntrySetChecksum(std::span<const uint8_t> set) {
    uint16_t sum = 0;
    for (size_t i = 0; i < set.size(); ++i) {
        if (i == 2 || i == 3) {
            continue;
        }
        uint8_t b = set[i];
        if (i % exfat::kEntrySize == 0) {
            b |= exfat::kInUseBit;
        }
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000u : 0u) + (sum >> 1) + b);
    }
    return sum;
}

// regionSector counts device sectors. main says whether the sector is read as a main boot region
// or as a backup one, which lies 12 volume sectors after the volume start.
std::unique_ptr<CExFATSearchedPartitionInfo> ExFATCandidateFromBootSector(uint64_t regionSector,
                                                                          std::span<const uint8_t> sector, bool main,
                                                                          uint64_t deviceSectors) {
    const auto g = ExFATGeometryFromBootSector(sector);
    if (!g) {
        return nullptr;
    }
    // ratio is device sectors per volume sector, assuming 512-byte device sectors; with 4096-byte
    // volume sectors it is 8, and the backup sits 96 device sectors past the start.
    const uint64_t ratio = uint64_t{1} << (g->bytesPerSectorShift - 9);
    const uint64_t backupOffset = kBootRegionSectors * ratio;
    // A backup region found closer to the device start than its offset would put the volume start
    // below sector 0.
    if (!main && regionSector < backupOffset) {
        return nullptr;
    }
    auto c = std::make_unique<CExFATSearchedPartitionInfo>();
    c->geometry = *g;
    const uint64_t start = main ? regionSector : regionSector - backupOffset;
    c->fileSystemKind = FileSystemKind::exFAT;
    c->firstSector = start;
    c->reportedFirstSector = start;
    // Candidates whose start or cluster heap lies past the device end are dropped.
    if (start >= deviceSectors || c->HeapStart() >= deviceSectors) {
        return nullptr;
    }
    // Clipped to the device end; a truncated image still yields a candidate of the readable size.
    c->sectorCount = std::min(g->volumeLength * ratio, deviceSectors - start);
    const uint64_t k = c->ClusterSectors();
    // sectorsPerCluster holds 0 when the cluster size does not fit a byte; ClusterSectors() keeps
    // the full value.
    c->sectorsPerCluster = k <= 255 ? static_cast<uint8_t>(k) : 0;
    c->flags = main ? kExFlagMainBoot : kExFlagBackupBoot;
    return c;
}

// Tries gaps a = 32, 64, 128 and so on, and keeps the start with the most trailing zeros; on a tie
// the smaller gap wins. The a != 0 tests stop the loop if the shift overflows.
uint64_t GuessExFATPartitionStart(uint64_t heapStart, std::optional<uint64_t> fatStart, uint64_t fatSectors) {
    // Pick, among starts heapStart - A (or fatStart - A), the most aligned one.
    uint64_t best = UINT64_MAX;
    unsigned bestScore = 0;
    auto consider = [&](uint64_t p) {
        const unsigned score = TrailingZeros(p);
        if (best == UINT64_MAX || score > bestScore) {
            best = p;
            bestScore = score;
        }
    };
    // With a FAT seen below the heap, each a must divide the FAT-to-heap gap. For example,
    // heapStart 10240 and fatStart 6144 (gap 4096) try 6112, 6080, … 4096 and 2048. 4096 has 12
    // trailing zeros and is chosen.
    if (fatStart && *fatStart < heapStart) {
        const uint64_t gap = heapStart - *fatStart;
        for (uint64_t a = 32; a <= *fatStart && a <= gap && a != 0; a <<= 1) {
            if (gap % a == 0) {
                consider(*fatStart - a);
            }
        }
        if (best != UINT64_MAX) {
            return best;
        }
    }
    // Without a usable FAT, the gap must leave room for both boot regions and a FAT of fatSectors.
    // Returns 0 when no gap qualifies, and callers reject that result unless it is below the heap.
    const uint64_t room = 2 * kBootRegionSectors + fatSectors;
    for (uint64_t a = 32; a <= heapStart && a != 0; a <<= 1) {
        if (a >= room) {
            consider(heapStart - a);
        }
    }
    return best == UINT64_MAX ? 0 : best;
}

// ---- The scanner --------------------------------------------------------------------------------

CExFATSearchController::CExFATSearchController() = default;

CExFATSearchController::~CExFATSearchController() = default;

// The sector count is cached for the bounds checks in ReadBytes and Derive; a null device gives 0,
// so every read is refused.
void CExFATSearchController::SetStorageDevice(IStorageDev* device) {
    device_ = device;
    deviceSectors_ = device != nullptr ? device->GetSectorCount() : 0;
}

std::vector<const CExFATSearchedPartitionInfo*> CExFATSearchController::Candidates() const {
    std::vector<const CExFATSearchedPartitionInfo*> out;
    for (const auto& [key, c] : candidates_) {
        out.push_back(c.get());
    }
    return out;
}

// Candidates are keyed by heap start sector, and a second candidate for the same key is never
// stored. When its start and geometry match, its flags are merged into the stored one, which is
// how main and backup regions become one candidate. Returns the stored pointer, or null for a
// duplicate or when the cap is reached.
CExFATSearchedPartitionInfo* CExFATSearchController::Insert(std::unique_ptr<CExFATSearchedPartitionInfo> c) {
    const uint64_t key = c->HeapStart();
    auto it = candidates_.find(key);
    if (it != candidates_.end()) {
        // The same volume seen through its other boot region: one candidate with both flags.
        CExFATSearchedPartitionInfo& old = *it->second;
        if (old.PartitionStart() == c->PartitionStart() &&
            old.geometry.sectorsPerClusterShift == c->geometry.sectorsPerClusterShift &&
            old.geometry.bytesPerSectorShift == c->geometry.bytesPerSectorShift &&
            old.geometry.rootCluster == c->geometry.rootCluster) {
            old.flags |= c->flags;
        }
        return nullptr;
    }
    if (candidates_.size() >= kMaxExFATCandidates) {
        return nullptr;
    }
    CExFATSearchedPartitionInfo* p = c.get();
    candidates_.emplace(key, std::move(c));
    return p;
}

bool CExFATSearchController::ReadBytes(uint64_t sector, uint64_t count, std::vector<uint8_t>& out) {
    // The check is written as count > deviceSectors_ - sector so that sector + count cannot
    // overflow.
    if (device_ == nullptr || count == 0 || sector >= deviceSectors_ || count > deviceSectors_ - sector) {
        return false;
    }
    out.assign(static_cast<size_t>(count * kSectorSize), 0);
    return device_->ReadSectors(out.data(), sector, count);
}

// Only a capped number of parsed boot sectors get the full region check per scan. The region (12
// << shift bytes, e.g. 6144 for 512-byte sectors) comes from the current piece when it fits, else
// from the device into region_.
void CExFATSearchController::BootSectorSeen(uint64_t s, const uint8_t* p, const uint8_t* pieceEnd) {
    const auto g = ExFATGeometryFromBootSector(std::span<const uint8_t>(p, kSectorSize));
    if (!g || bootChecks_ >= kMaxExFATBootChecks) {
        return;
    }
    ++bootChecks_;
    const uint64_t regionBytes = kBootRegionSectors << g->bytesPerSectorShift;
    std::span<const uint8_t> region;
    if (static_cast<uint64_t>(pieceEnd - p) >= regionBytes) {
        region = std::span<const uint8_t>(p, static_cast<size_t>(regionBytes));
    } else if (ReadBytes(s, regionBytes / kSectorSize, region_)) {
        region = region_;
    } else {
        return;
    }
    if (!ExFATBootRegionValid(region)) {
        return;
    }
    const std::span<const uint8_t> sector = region.first(kSectorSize);
    // The same valid region is offered both as a main region starting at s and as a backup region
    // 12 sectors in. A real backup sector thus also yields a wrong main candidate, which
    // IsBackupReadAsMain later removes.
    if (auto c = ExFATCandidateFromBootSector(s, sector, true, deviceSectors_)) {
        Insert(std::move(c));
    }
    if (auto b = ExFATCandidateFromBootSector(s, sector, false, deviceSectors_)) {
        Insert(std::move(b));
    }
}

// Copies the sector into a two-sector buffer so an entry set that runs on can be checksummed
// whole. The next sector is copied in only when a set needs it. The walk notes the first
// Allocation Bitmap and Up-case Table entries and any volume label, and checks File entry sets. It
// records folders and typed files from valid sets.
void CExFATSearchController::WalkDirectorySector(uint64_t s, const uint8_t* p, const uint8_t* next,
                                                 CScanStatistics& statistics) {
    // This sector and, for sets that run on, the next one.
    std::array<uint8_t, 2 * kSectorSize> two;
    bool haveNext = false;
    std::memcpy(two.data(), p, kSectorSize);
    ExFATRootRecord root;
    bool bitmap = false;
    bool upcase = false;
    uint32_t sets = 0;
    // i advances by one entry after a rejection and by the whole set after an accepted one.
    for (uint32_t i = 0; i < kEntriesPerSector;) {
        const uint8_t* e = two.data() + size_t{i} * exfat::kEntrySize;
        const uint8_t type = e[0];
        if (type == exfat::kTypeEndOfDirectory) {
            break;
        }
        const std::span<const uint8_t> entry(e, exfat::kEntrySize);
        if (type == exfat::kTypeAllocationBitmap && !bitmap) {
            bitmap = true;
            root.bitmapCluster = bytes::Le32Or0(entry, exfat::bitmap::kFirstCluster);
            root.bitmapLength = bytes::Le64Or0(entry, exfat::bitmap::kDataLength);
        } else if (type == exfat::kTypeUpcaseTable && !upcase) {
            upcase = true;
            root.upcaseChecksum = bytes::Le32Or0(entry, kUpcaseTableChecksum);
            root.upcaseCluster = bytes::Le32Or0(entry, exfat::bitmap::kFirstCluster);
            root.upcaseLength = bytes::Le64Or0(entry, exfat::bitmap::kDataLength);
        } else if (type == exfat::kTypeVolumeLabel && e[exfat::label::kCharacterCount] <= exfat::label::kMaxCharacters) {
            root.label.clear();
            for (unsigned c = 0; c < e[exfat::label::kCharacterCount]; ++c) {
                root.label.push_back(static_cast<char16_t>(bytes::Le16Or0(entry, exfat::label::kVolumeLabel + 2 * c)));
            }
        }
        if (!IsFileEntry(type)) {
            ++i;
            continue;
        }
        const uint8_t secondary = e[exfat::file::kSecondaryCount];
        const uint32_t total = uint32_t{secondary} + 1;
        // A set needs a stream entry and at least one name entry, with at most 18 secondaries, and
        // must end within the two sectors.
        if (secondary < 2 || secondary > 18 || i + total > 2 * kEntriesPerSector) {
            ++i;
            continue;
        }
        // The next sector comes from the piece when the caller passed it, else from the device. If
        // neither works, the walk stops, because no later set in this sector could be checked.
        if (i + total > kEntriesPerSector && !haveNext) {
            std::vector<uint8_t> more;
            if (next != nullptr) {
                std::memcpy(two.data() + kSectorSize, next, kSectorSize);
            } else if (ReadBytes(s + 1, 1, more)) {
                std::memcpy(two.data() + kSectorSize, more.data(), kSectorSize);
            } else {
                break;
            }
            haveNext = true;
        }
        const std::span<const uint8_t> set(e, size_t{total} * exfat::kEntrySize);
        const uint8_t inUse = type & exfat::kInUseBit;
        const uint8_t* stream = e + exfat::kEntrySize;
        const uint8_t nameLength = stream[exfat::stream::kNameLength];
        const uint32_t nameEntries = (uint32_t{nameLength} + exfat::kNameCharsPerEntry - 1) / exfat::kNameCharsPerEntry;
        // For a deleted set, inUse is 0 and the mask clears the in-use bit of the expected stream
        // and name types, so secondaries must share the File entry's state. Name entries must be
        // enough for nameLength within the secondary count.
        bool ok = stream[0] == (exfat::kTypeStreamExtension & static_cast<uint8_t>(0x7F | inUse)) &&
                  nameLength > 0 && nameEntries + 1 <= secondary;
        for (uint32_t n = 0; ok && n < nameEntries; ++n) {
            ok = e[(2 + n) * exfat::kEntrySize] == (exfat::kTypeFileName & static_cast<uint8_t>(0x7F | inUse));
        }
        if (!ok || ExFATEntrySetChecksum(set) != bytes::Le16Or0(set, kSetChecksum)) {
            ++i;
            continue;
        }
        ++sets;
        // A sector counts as a directory start only when its first entry opens a valid set; each
        // sector is pushed once, and GetSearchedPartitions binary-searches these.
        if (i == 0 && dirStarts_.size() < kMaxExFATDirStarts && (dirStarts_.empty() || dirStarts_.back() != s)) {
            dirStarts_.push_back(s);
        }
        const std::span<const uint8_t> streamBytes(stream, exfat::kEntrySize);
        const uint32_t cluster = bytes::Le32Or0(streamBytes, exfat::stream::kFirstCluster);
        const uint64_t length = bytes::Le64Or0(streamBytes, exfat::stream::kDataLength);
        const bool folder = (bytes::Le16Or0(set, exfat::file::kFileAttributes) & exfat::kAttrDirectory) != 0;
        // Only entries with an allocated first cluster and data are recorded.
        if (cluster >= 2 && length > 0) {
            if (folder) {
                if (folderRefs_.size() < kMaxExFATFolderRefs) {
                    folderRefs_.push_back({s, cluster});
                }
            } else if (typeLookup_ && entries_.size() < kMaxExFATEntries) {
                std::u16string name;
                for (uint32_t n = 0; n < nameEntries; ++n) {
                    const uint8_t* ne = e + (2 + n) * exfat::kEntrySize + exfat::name::kFileName;
                    for (unsigned c = 0; c < exfat::kNameCharsPerEntry && name.size() < nameLength; ++c) {
                        // Name characters are little-endian UTF-16 units, cut off at nameLength.
                        name.push_back(static_cast<char16_t>(ne[2 * c] | (ne[2 * c + 1] << 8)));
                    }
                }
                // typeLookup_ maps the upper-cased extension to a type code; codes of 0 or below
                // are not recorded.
                const int32_t code = typeLookup_(ExtensionOf(name));
                if (code > 0) {
                    entries_.push_back({s, cluster, code});
                }
            }
        }
        i += total;
    }
    // Counter 8 collects the number of valid entry sets found.
    statistics.counter(8) += sets;
    // A root record needs both a bitmap and an up-case entry with plausible sizes. The bitmap may
    // be no longer than the bytes needed for 0xFFFFFFF5 clusters, and the up-case length must be
    // even (16-bit characters) and bounded. emplace keeps the first record for a sector.
    if (bitmap && upcase && root.bitmapCluster >= 2 && root.upcaseCluster >= 2 && root.bitmapLength > 0 &&
        root.bitmapLength <= (uint64_t{0xFFFFFFF5} + 7) / 8 && root.upcaseLength > 0 &&
        root.upcaseLength % 2 == 0 && root.upcaseLength <= exfat::kMaxUpcaseLength &&
        roots_.size() < kMaxExFATRootRecords) {
        root.sector = s;
        roots_.emplace(s, std::move(root));
    }
}

// Any sector with 'E','X' at offset 3 goes no further, whether or not the full name matches.
void CExFATSearchController::ExamineSector(uint64_t s, const uint8_t* p, const uint8_t* pieceEnd,
                                           CScanStatistics& statistics) {
    // The first cache line decides: a boot sector's name, the first words of a FAT or an
    // up-case table, or two entry types of a directory sector.
    if (p[3] == 'E' && p[4] == 'X') {
        if (std::memcmp(p + 3, exfat::kFileSystemName, 8) == 0) {
            BootSectorSeen(s, p, pieceEnd);
        }
        return;
    }
    const uint64_t w = Word64(p);
    if (w == kFATStartWord) {
        if (fatStarts_.size() < kMaxExFATMarkers) {
            fatStarts_.push_back(s);
        }
        return;
    }
    if (w == kUpcaseStartWord) {
        if (upcaseStarts_.size() < kMaxExFATMarkers) {
            upcaseStarts_.push_back(s);
        }
        return;
    }
    // A directory sector must start with two known entry types; checking the second entry as well
    // cuts down on text sectors passing by chance.
    if (kEntryType[p[0]] == 0 || kEntryType[p[exfat::kEntrySize]] == 0) {
        return;
    }
    // The next sector is passed only when it lies in the same piece; otherwise WalkDirectorySector
    // reads it itself.
    WalkDirectorySector(s, p, pieceEnd - p > static_cast<std::ptrdiff_t>(kSectorSize) ? p + kSectorSize : nullptr,
                        statistics);
}

// Reads pieces of chunkSectors_ clamped to 1..6144 sectors. pieceEnd lets later steps use
// following sectors without another read, and the function returns 1 whether or not a chunk fails.
int CExFATSearchController::SearchSectors(uint64_t first, uint64_t count, CScanStatistics& statistics) {
    if (device_ == nullptr || count == 0) {
        return 1;
    }
    const uint64_t piece = std::max<uint64_t>(1, std::min<uint64_t>(chunkSectors_, 6144));
    for (uint64_t done = 0; done < count;) {
        const uint64_t start = first + done;
        const uint64_t n = std::min(piece, count - done);
        done += n;
        const uint8_t* data = ReadScanChunk(*device_, start, n, buffer_, readFailures_, "exFAT");
        for (uint64_t o = 0; o < n; ++o) {
            if (o + kPrefetchSectors < n) {
                __builtin_prefetch(data + (o + kPrefetchSectors) * kSectorSize);
            }
            ExamineSector(start + o, data + o * kSectorSize, data + n * kSectorSize, statistics);
        }
    }
    return 1;
}

// ---- Conclusion ---------------------------------------------------------------------------------

std::optional<uint32_t> CExFATSearchController::UpcaseChecksumAt(uint64_t sector, uint64_t length) {
    // Results are cached by (sector, length), failures included, so the same table is never read
    // twice. Each uncached call spends one unit of the derivation read budget.
    const auto key = std::make_pair(sector, length);
    auto it = upcaseChecks_.find(key);
    if (it != upcaseChecks_.end()) {
        return it->second;
    }
    std::optional<uint32_t> sum;
    std::vector<uint8_t> table;
    if (derivationReads_ < kMaxExFATDerivationReads) {
        ++derivationReads_;
        // The length is rounded up to whole sectors for the read, but the checksum covers exactly
        // length bytes.
        if (ReadBytes(sector, (length + kSectorSize - 1) / kSectorSize, table)) {
            sum = ExFATTableChecksum(std::span<const uint8_t>(table.data(), static_cast<size_t>(length)));
        }
    }
    upcaseChecks_.emplace(key, sum);
    return sum;
}

// Cluster c is bit (c - 2) of the bitmap, least significant bit first. For example, cluster 5 is
// bit 3 of byte 0, and one 512-byte sector covers 4096 clusters. Every listed cluster must be
// marked, and each costs one budgeted read.
bool CExFATSearchController::BitmapMarks(uint64_t bitmapSector, std::initializer_list<uint32_t> clusters) {
    std::vector<uint8_t> sector;
    for (uint32_t c : clusters) {
        const uint64_t index = uint64_t{c} - 2;
        if (derivationReads_ >= kMaxExFATDerivationReads) {
            return false;
        }
        ++derivationReads_;
        if (!ReadBytes(bitmapSector + index / (kSectorSize * 8), 1, sector)) {
            return false;
        }
        if (((sector[(index / 8) % kSectorSize] >> (index % 8)) & 1) == 0) {
            return false;
        }
    }
    return true;
}

// Cluster c's FAT entry is 4 bytes at c * 4. For example, cluster 200 sits at byte 800, which is
// byte 288 of the second 512-byte sector. Values 0 and 1 and the bad-cluster mark fail, so each
// cluster must be allocated and chained.
bool CExFATSearchController::FATNamesChains(uint64_t fatSector, std::initializer_list<uint32_t> clusters) {
    std::vector<uint8_t> sector;
    for (uint32_t c : clusters) {
        const uint64_t offset = uint64_t{c} * 4;
        if (derivationReads_ >= kMaxExFATDerivationReads) {
            return false;
        }
        ++derivationReads_;
        if (!ReadBytes(fatSector + offset / kSectorSize, 1, sector)) {
            return false;
        }
        const uint32_t value = bytes::Le32Or0(sector, offset % kSectorSize);
        if (value < 2 || value == exfat::kClusterBad) {
            return false;
        }
    }
    return true;
}

// For each cluster size from 1 to 65536 sectors, takes s as a root directory lying up to 16
// clusters past the end of an up-case table whose first sector was seen. For example, k = 8,
// upcaseCluster 5 and length 5836 give 2 table clusters. With s = 100000 and u = 99976, that gives
// rootCluster 8 and heap 99952.
void CExFATSearchController::Derive(const ExFATRootRecord& r) {
    const uint64_t s = r.sector;
    for (unsigned shift = 0; shift <= 16; ++shift) {
        const uint64_t k = uint64_t{1} << shift;
        const uint64_t clusterBytes = k * kSectorSize;
        const uint64_t upcaseClusters = (r.upcaseLength + clusterBytes - 1) / clusterBytes;
        // Larger cluster sizes only need more room, so once s is too small the loop ends.
        if (s < upcaseClusters * k) {
            break;
        }
        const uint64_t hi = s - upcaseClusters * k;
        const uint64_t span = (kMaxRootAfterUpcase + upcaseClusters) * k;
        const uint64_t lo = s > span ? s - span : 0;
        auto first = std::lower_bound(upcaseStarts_.begin(), upcaseStarts_.end(), lo);
        for (auto it = first; it != upcaseStarts_.end() && *it <= hi; ++it) {
            const uint64_t u = *it;
            // s must be a whole number of clusters past u, and the heap must not fall below sector
            // 0.
            if ((s - u) % k != 0 || u < (uint64_t{r.upcaseCluster} - 2) * k) {
                continue;
            }
            const uint64_t rootCluster = r.upcaseCluster + (s - u) / k;
            const uint64_t heap = u - (uint64_t{r.upcaseCluster} - 2) * k;
            if (rootCluster > 0xFFFFFFF6u || heap >= deviceSectors_) {
                continue;
            }
            const uint64_t bitmapSector = heap + (uint64_t{r.bitmapCluster} - 2) * k;
            // Clusters the bitmap describes: 8 per byte, cut where the device ends.
            const uint64_t clusters = std::min<uint64_t>({r.bitmapLength * 8, (deviceSectors_ - heap) / k, 0xFFFFFFF5u});
            const uint64_t highest = std::max<uint64_t>({r.bitmapCluster, r.upcaseCluster, rootCluster});
            // The bitmap, up-case table and root must all lie inside that count.
            if (highest - 2 >= clusters) {
                continue;
            }
            // The table at u must carry the checksum recorded in the root, and the bitmap must
            // mark all three clusters used.
            if (UpcaseChecksumAt(u, r.upcaseLength) != std::optional<uint32_t>(r.upcaseChecksum) ||
                !BitmapMarks(bitmapSector, {r.bitmapCluster, r.upcaseCluster, static_cast<uint32_t>(rootCluster)})) {
                continue;
            }
            // The FAT: the nearest first FAT sectors below the heap whose entries chain the
            // bitmap, the up-case table and the root.
            std::optional<uint64_t> fat;
            auto f = std::lower_bound(fatStarts_.begin(), fatStarts_.end(), heap);
            // Steps back through at most kMaxFATTries FAT markers below the heap, stopping once
            // the gap no longer fits 32 bits.
            for (int tries = 0; f != fatStarts_.begin() && tries < kMaxFATTries; ++tries) {
                --f;
                if (heap - *f > 0xFFFFFFFFu) {
                    break;
                }
                if (FATNamesChains(*f, {r.bitmapCluster, r.upcaseCluster, static_cast<uint32_t>(rootCluster)})) {
                    fat = *f;
                    break;
                }
            }
            // Each of the clusters + 2 FAT entries takes 4 bytes, rounded up to whole sectors.
            const uint64_t fatSectors = ((clusters + 2) * 4 + kSectorSize - 1) / kSectorSize;
            const uint64_t start = GuessExFATPartitionStart(heap, fat, fatSectors);
            // The start must lie below the heap and the heap offset must fit the 32-bit geometry
            // field.
            if (start >= heap || heap - start > 0xFFFFFFFFu) {
                continue;
            }
            auto c = std::make_unique<CExFATSearchedPartitionInfo>();
            c->fileSystemKind = FileSystemKind::exFAT;
            c->firstSector = start;
            c->reportedFirstSector = start;
            // Derived candidates assume 512-byte sectors.
            c->geometry.bytesPerSectorShift = 9;
            c->geometry.sectorsPerClusterShift = static_cast<uint8_t>(shift);
            c->geometry.clusterHeapOffset = static_cast<uint32_t>(heap - start);
            c->geometry.clusterCount = static_cast<uint32_t>(clusters);
            c->geometry.rootCluster = static_cast<uint32_t>(rootCluster);
            // The FAT is recorded only where it leaves room for both boot regions after the
            // guessed start.
            if (fat && *fat >= start + 2 * kBootRegionSectors) {
                c->geometry.fatOffset = static_cast<uint32_t>(*fat - start);
                c->geometry.fatLength = static_cast<uint32_t>(heap - *fat);
                c->flags |= kExFlagFATSeen;
            }
            c->geometry.volumeLength = (heap - start) + clusters * k;
            c->sectorCount = std::min(c->geometry.volumeLength, deviceSectors_ - start);
            c->sectorsPerCluster = k <= 255 ? static_cast<uint8_t>(k) : 0;
            c->flags |= kExFlagDerived;
            // Insert drops this candidate when a boot-region one already claims the same heap
            // start.
            Insert(std::move(c));
        }
    }
}

// Sets FATSeen when a FAT marker lies at the candidate's FAT start. Sets RootSeen, takes up to 15
// label characters and counts one index match when a root record lies at its root cluster's
// sector.
void CExFATSearchController::Confirm(CExFATSearchedPartitionInfo& c) {
    if (c.geometry.fatOffset != 0 && std::binary_search(fatStarts_.begin(), fatStarts_.end(), c.FATStart())) {
        c.flags |= kExFlagFATSeen;
    }
    auto root = roots_.find(c.ClusterSector(c.geometry.rootCluster));
    if (root != roots_.end()) {
        c.flags |= kExFlagRootSeen;
        c.label = root->second.label.substr(0, 15);
        ++c.indexMatches;
    }
}

bool CExFATSearchController::IsBackupReadAsMain(const CExFATSearchedPartitionInfo& c) const {
    // A backup region is a copy of the main one: read as a main region it names a volume 12
    // sectors later, whose heap is 12 sectors after the real one. That candidate goes when the
    // volume 12 sectors earlier has both regions.
    if (c.flags != kExFlagMainBoot) {
        // Only a candidate seen solely as a main region can be such a copy.
        return false;
    }
    const uint64_t shift = kBootRegionSectors * c.SectorRatio();
    if (c.PartitionStart() < shift) {
        return false;
    }
    auto it = candidates_.find(c.HeapStart() - shift);
    if (it == candidates_.end()) {
        return false;
    }
    const CExFATSearchedPartitionInfo& d = *it->second;
    const uint32_t both = kExFlagMainBoot | kExFlagBackupBoot;
    return (d.flags & both) == both && d.PartitionStart() + shift == c.PartitionStart() &&
           d.geometry.sectorsPerClusterShift == c.geometry.sectorsPerClusterShift &&
           d.geometry.rootCluster == c.geometry.rootCluster;
}

// Derive runs first so derived candidates also go through the copy test, confirmation and matching
// below.
void CExFATSearchController::GetSearchedPartitions(FoundPartitionList& list) {
    // Root directories that no boot-region candidate explains derive candidates of their own.
    std::vector<uint64_t> predicted;
    for (const auto& [key, c] : candidates_) {
        predicted.push_back(c->ClusterSector(c->geometry.rootCluster));
    }
    std::sort(predicted.begin(), predicted.end());
    for (const auto& [sector, root] : roots_) {
        if (!std::binary_search(predicted.begin(), predicted.end(), sector)) {
            Derive(root);
        }
    }
    // Copies are collected before any candidate is moved out, since IsBackupReadAsMain looks up
    // other entries of candidates_.
    std::set<uint64_t> copies;
    for (const auto& [key, c] : candidates_) {
        if (IsBackupReadAsMain(*c)) {
            copies.insert(key);
        }
    }
    // The probe budget is shared by all candidates, so candidates late in the map's order may get
    // fewer probes.
    uint64_t probes = 0;
    for (auto& [key, c] : candidates_) {
        Confirm(*c);
        const uint64_t lo = c->PartitionStart();
        const uint64_t hi = lo + c->sectorCount;
        const uint64_t k = c->ClusterSectors();
        const uint64_t clusterEnd = uint64_t{c->geometry.clusterCount} + 2;
        // Folders whose first cluster begins with an entry set where this geometry puts it.
        auto ref = std::lower_bound(folderRefs_.begin(), folderRefs_.end(), lo,
                                    [](const ExFATFolderRef& f, uint64_t v) { return f.sector < v; });
        for (; ref != folderRefs_.end() && ref->sector < hi && probes < kMaxExFATMatchProbes; ++ref) {
            ++probes;
            if (ref->cluster < clusterEnd &&
                std::binary_search(dirStarts_.begin(), dirStarts_.end(), c->ClusterSector(ref->cluster))) {
                ++c->indexMatches;
            }
        }
        // Files whose first cluster holds a carved file of their type.
        if (carved_ != nullptr) {
            auto e = std::lower_bound(entries_.begin(), entries_.end(), lo,
                                      [](const RecordedEntry& x, uint64_t v) { return x.directorySector < v; });
            for (; e != entries_.end() && e->directorySector < hi && probes < kMaxExFATMatchProbes; ++e) {
                ++probes;
                if (e->firstCluster < clusterEnd && carved_->HasCarvedFileAt(c->ClusterSector(e->firstCluster), e->typeCode)) {
                    ++c->contentMatches;
                }
            }
        }
        (void)k;
        if (copies.count(key) != 0) {
            continue;
        }
        const bool boot = (c->flags & (kExFlagMainBoot | kExFlagBackupBoot)) != 0;
        const bool fatSeen = (c->flags & kExFlagFATSeen) != 0;
        const bool rootSeen = (c->flags & kExFlagRootSeen) != 0;
        // A candidate passes with at least one index match, or with a boot region whose FAT start
        // was seen.
        if (c->indexMatches == 0 && !(boot && fatSeen)) {
            continue; // a boot region alone, or a copy read at the wrong place
        }
        const bool main = (c->flags & kExFlagMainBoot) != 0;
        const bool backup = (c->flags & kExFlagBackupBoot) != 0;
        // For example, main and backup regions with FAT and root seen score 50 + 50 = 100; a
        // derived candidate with only its FAT seen scores 15 + 46 = 61.
        const uint64_t bootScore = main && backup ? 50 : main || backup ? 46 : 15;
        const uint64_t structureScore = fatSeen && rootSeen ? 50 : fatSeen || rootSeen ? 46 : 15;
        c->score = bootScore + structureScore;
        // Ownership moves to the list; entries left behind, copies and rejected ones alike, are
        // freed by Clear.
        list.push_back(std::move(c));
    }
    if (probes >= kMaxExFATMatchProbes) {
        LogA2("exFAT scan: matches stopped after %llu probes", static_cast<unsigned long long>(probes));
    }
    Clear();
}

// shrink_to_fit gives back the memory of the large marker vectors between scans.
void CExFATSearchController::Clear() {
    candidates_.clear();
    dirStarts_.clear();
    dirStarts_.shrink_to_fit();
    folderRefs_.clear();
    folderRefs_.shrink_to_fit();
    entries_.clear();
    entries_.shrink_to_fit();
    roots_.clear();
    fatStarts_.clear();
    upcaseStarts_.clear();
    upcaseChecks_.clear();
}

// ---- Opening a found volume ---------------------------------------------------------------------

VolumeTree CExFATSearchController::BuildDirectoryTree(CSearchedPartitionInfo& partition, IStorageDev& device,
                                                      int partitionNumber, IDIRBuildCallback& callback) {
    // Returns null for a partition that is not an exFAT candidate or that starts past the device
    // end.
    auto* c = dynamic_cast<CExFATSearchedPartitionInfo*>(&partition);
    const uint64_t deviceSectors = device.GetSectorCount();
    if (c == nullptr || c->PartitionStart() >= deviceSectors) {
        return nullptr;
    }
    const uint64_t start = c->PartitionStart();
    const uint64_t length = std::min(c->sectorCount, deviceSectors - start);
    const ExFATGeometry geometry = c->geometry;
    const uint64_t heapStart = c->HeapStart();
    const uint32_t clusterSectors = static_cast<uint32_t>(c->ClusterSectors());
    // The volume is read through a window starting at the partition start and clipped to the
    // device. The stored geometry is passed to the mount instead of being re-read from a boot
    // sector, so derived volumes can be opened too.
    CPartitionDevice volume(&device, start, length);
    ExFATVolume vol;
    vol.keepLiveFiles = true;
    if (MountExFATWithGeometry(vol, volume, 0, geometry, nullptr) != kExFATOk) {
        return nullptr;
    }
    VolumeTree result = BuildMountedExFATTree(vol, &callback, partitionNumber, start);
    if (result != nullptr && rawFolder_ && callback.IsCancelled() != -1) {
        // Carved files in clusters the bitmap marks free (or that it cannot tell about).
        const uint64_t clusters = std::min<uint64_t>(vol.clusterCount, uint64_t{1} << 28);
        std::vector<bool> used(static_cast<size_t>(clusters), false);
        for (uint64_t i = 0; i < clusters; ++i) {
            used[static_cast<size_t>(i)] = ExFATClusterInUse(vol, static_cast<uint32_t>(i + 2)) == 1;
        }
        if (TreeHandle raw = rawFolder_(heapStart, clusterSectors, clusters, used, &callback)) {
            AddChild(result.get(), raw.release());
        }
    }
    // Unmounting comes before the cancellation test, so the volume is released on every path after
    // a successful mount.
    UnmountExFAT(vol);
    if (callback.IsCancelled() == -1) {
        return nullptr;
    }
    return result;
}

} // namespace fat
