/*
 * Scans a device sector by sector for the remains of FAT volumes and turns them into scored
 * candidate partitions. Each sector is tested in turn as a boot sector, as the start of a FAT copy
 * and as a directory sector. A boot sector creates a candidate keyed by its data-area start and
 * leaves expectations of where its two FAT copies lie; FAT starts met later settle those
 * expectations. A folder's first sector derives data-area starts from its "." cluster, to confirm
 * or create candidates. Sectors must arrive in ascending order: expectations at or below the
 * current sector are dropped, and recorded entries are searched as a sorted list. Afterwards
 * EndSearch attaches labels, GetSearchedPartitions scores the candidates and hands them over, and
 * BuildDirectoryTree uses the directory sectors that Clear keeps.
 */
#include "fat/CFATSearchController.h"

#include "base/Log.h"
#include "fat/CFATBootSector.h"
#include "fat/CFATDirEntry.h"
#include "scan/ScanChunk.h"
#include "storage/ByteReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace fat {
namespace {

constexpr uint64_t kPrefetchSectors = 64;
constexpr uint32_t kEntriesPerSector = kSectorSize / kDirEntrySize;

// Nibbles per FAT entry of a kind.
uint64_t NibblesOf(FileSystemKind kind) {
    // FAT12 entries are 12 bits wide, FAT16 entries 16 bits and FAT32 entries 32 bits, which makes
    // three, four or eight nibbles.
    return kind == FileSystemKind::FAT12 ? 3 : kind == FileSystemKind::FAT16 ? 4 : 8;
}

uint64_t MinClusters(FileSystemKind kind) {
    return kind == FileSystemKind::FAT12   ? kFAT12MinClusters
           : kind == FileSystemKind::FAT16 ? kFAT16MinClusters
                                           : kFAT32MinClusters;
}
uint64_t MaxClusters(FileSystemKind kind) {
    // Each kind's upper bound is the next kind's lower bound, and ClustersFit treats it as
    // exclusive. The three ranges therefore do not overlap, and a cluster count fits at most one
    // kind.
    return kind == FileSystemKind::FAT12   ? kFAT16MinClusters
           : kind == FileSystemKind::FAT16 ? kFAT32MinClusters
                                           : kFAT32MaxClusters;
}
bool ClustersFit(FileSystemKind kind, uint64_t clusters) {
    return clusters >= MinClusters(kind) && clusters < MaxClusters(kind);
}

// Sectors that one FAT of `clusters` entries needs.
uint64_t FATSectorsFor(FileSystemKind kind, uint64_t clusters) {
    // A 512-byte sector holds 1024 nibbles. Rounding up, 40000 FAT16 clusters need (160000 + 1023)
    // / 1024 = 157 sectors.
    return (NibblesOf(kind) * clusters + 1023) / 1024;
}

// Bytes that a short name never holds: control characters, 0xFF and " * / : < > ? \ |.
constexpr std::array<uint8_t, 256> MakeBadNameBytes() {
    // This is the byte set that IsBadShortNameByte tests, held as a table so that the quick name
    // test can OR lookups together without branching.
    std::array<uint8_t, 256> t{};
    for (int c = 0; c <= 0x19; ++c) {
        t[static_cast<size_t>(c)] = 1;
    }
    for (char c : {'"', '*', '/', ':', '<', '>', '?', '\\', '|'}) {
        t[static_cast<uint8_t>(c)] = 1;
    }
    t[0xFF] = 1;
    return t;
}
constexpr std::array<uint8_t, 256> kBadNameByte = MakeBadNameBytes();

using EntryView = bytes::FixedBytes<kDirEntrySize>;
using SectorView = bytes::FixedBytes<kSectorSize>;

// Necessary conditions of the strict entry test that read a few bytes only, so that most
// sectors that are not directory content are passed over before the full classification.
inline bool QuickAttributePlausible(EntryView e) {
    const uint8_t attr = bytes::Byte<entry::kAttributes>(e);
    if (attr == kAttrLongName) {
        return true;
    }
    // Mirrors IsValid's rejected-attribute check and its strict size and cluster check, using raw
    // reads only.
    if ((attr & kAttrRejected) != 0) {
        return false;
    }
    if ((attr & kAttrDirectory) == 0) {
        const bool noSize = bytes::Le32<entry::kFileSize>(e) == 0;
        const bool noCluster =
            (bytes::Le16<entry::kFirstClusterHigh>(e) | bytes::Le16<entry::kFirstClusterLow>(e)) == 0;
        // An empty file must have no cluster, and a file with a size must have one: a size of 100
        // with cluster 0 fails.
        return noSize == noCluster;
    }
    return true;
}

template <size_t... I>
inline uint8_t BadShortNameBytes(EntryView e, std::index_sequence<I...>) {
    // The fold ORs the table flags of all eleven name bytes, so the result is nonzero when any
    // byte is bad.
    return static_cast<uint8_t>((kBadNameByte[bytes::Byte<entry::kName + I>(e)] | ...));
}

inline bool QuickNamePlausible(EntryView e) {
    const uint8_t attr = bytes::Byte<entry::kAttributes>(e);
    // As in IsValid, long-name pieces and labels skip the name tests.
    if (attr == kAttrLongName || attr == kAttrVolumeLabel) {
        return true;
    }
    const uint8_t bad = BadShortNameBytes(e, std::make_index_sequence<entry::kShortNameSize>{});
    return bad == 0 && bytes::Byte<entry::kName>(e) != ' ';
}

// Necessary conditions of DecideFATKind on the bytes of the first cache line: two FATs and a
// cluster size that is a power of two up to 128.
inline bool MayBeBootSector(SectorView p) {
    const uint8_t spc = bytes::Byte<boot::kSectorsPerCluster>(p);
    return bytes::Byte<boot::kFatCount>(p) == 2 && IsPowerOfTwoUpTo128(spc);
}

inline bool HasBootSignature(SectorView p) {
    return bytes::Byte<boot::kSignature>(p) == kBootSig0 && bytes::Byte<boot::kSignature + 1>(p) == kBootSig1;
}

// Necessary condition of HasFATSignature: every FAT begins with a media byte 0xF0..0xFF
// followed by 0xFF.
inline bool MayBeFATStart(SectorView p) {
    return bytes::Byte<1>(p) == 0xFF && (bytes::Byte<0>(p) & 0xF0) == 0xF0;
}

bool AllZero(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Returns the extension with trailing spaces cut, in stored case; unlike GetShortName, it does not
// apply the lower-case flags.
std::u16string ExtensionOf(const CFATDirEntry& e) {
    uint8_t ext[entry::kExtensionSize];
    for (size_t i = 0; i < entry::kExtensionSize; ++i) {
        ext[i] = e.Byte(entry::kExtension + i);
    }
    size_t n = entry::kExtensionSize;
    while (n > 0 && ext[n - 1] == ' ') {
        --n;
    }
    return AnsiToUtf16(std::span<const uint8_t>(ext, n));
}

} // namespace

// ---- Candidate record ---------------------------------------------------------------------------

std::string CFATSearchedPartitionInfo::GetOptionText() const {
    std::string text;
    // Each copy found adds a tab-led check-box name, giving "", "\tFAT1", "\tFAT2" or
    // "\tFAT1\tFAT2".
    if ((flags & kFlagFirstFATFound) != 0) {
        text += "\tFAT1";
    }
    if ((flags & kFlagSecondFATFound) != 0) {
        text += "\tFAT2";
    }
    return text;
}

// Bit n of the option value belongs to check box n of the option text. When only the second
// copy was seen, "FAT2" is the only box, so bit 0 governs the second copy (and the first copy,
// never seen, stays unused); otherwise bit 0 is the first copy and bit 1 the second.
static bool OffersOnlySecondFAT(uint32_t flags) {
    return (flags & kFlagFirstFATFound) == 0 && (flags & kFlagSecondFATFound) != 0;
}

int CFATSearchedPartitionInfo::GetOptionValue() const {
    if (OffersOnlySecondFAT(flags)) {
        // For example, flags with only the second copy found and its use bit set give 1.
        return (flags & kFlagUseSecondFAT) != 0 ? 1 : 0;
    }
    return ((flags & kFlagUseFirstFAT) != 0 ? 1 : 0) | ((flags & kFlagUseSecondFAT) != 0 ? 2 : 0);
}

void CFATSearchedPartitionInfo::SetOptionValue(int value) {
    const bool onlySecond = OffersOnlySecondFAT(flags);
    // Both use bits are cleared first, so a value of 0 turns both copies off.
    flags &= ~(kFlagUseFirstFAT | kFlagUseSecondFAT);
    if (onlySecond) {
        if ((value & 1) != 0) {
            flags |= kFlagUseSecondFAT;
        }
        return;
    }
    if ((value & 1) != 0) {
        flags |= kFlagUseFirstFAT;
    }
    if ((value & 2) != 0) {
        flags |= kFlagUseSecondFAT;
    }
}

FATPartitionInfo CFATSearchedPartitionInfo::ToPartitionInfo() const {
    FATPartitionInfo info;
    info.start = reportedFirstSector;
    info.length = sectorCount;
    info.kind = fileSystemKind;
    info.flags = flags;
    info.sectorsPerCluster = sectorsPerCluster;
    info.reservedSectors = reservedSectors;
    info.sectorsPerFAT = sectorsPerFAT;
    // root holds the root cluster for FAT32 and the root directory's sector count for FAT12/16;
    // each output field takes it only for its own kind and is 0 otherwise.
    info.rootCluster = fileSystemKind == FileSystemKind::FAT32 ? root : 0;
    info.rootDirSectors = fileSystemKind == FileSystemKind::FAT32 ? 0 : root;
    return info;
}

// ---- Evidence from single sectors ---------------------------------------------------------------

CFATDirSectorInfo ClassifyDirectorySector(std::span<const uint8_t> sector, DirEntryChecks checks) {
    CFATDirSectorInfo info;
    if (sector.size() < kSectorSize) {
        return info;
    }
    bool bad = false;
    bool dot = false;
    bool dotDot = false;
    bool havePrevious = false;
    uint32_t previousCluster = 0;
    // Walks the slots of the sector in order, and the walk ends at the first slot that fails the
    // strict test.
    for (uint32_t i = 0; i < kEntriesPerSector; ++i) {
        const std::span<const uint8_t> bytes = sector.subspan(size_t{i} * kDirEntrySize, kDirEntrySize);
        const CFATDirEntry e(bytes);
        if (!e.IsValid(true, checks)) {
            // Past the last entry a directory sector holds zeros; anything else is not one.
            bad = !(info.counted > 0 || (dot && dotDot)) || !AllZero(bytes);
            break;
        }
        if (e.IsLongNamePiece()) {
            // Long-name pieces are neither counted nor compared; only the short entry that ends
            // them is.
            continue;
        }
        const uint32_t cluster = e.GetFirstCluster();
        // highestCluster also takes in the clusters named by "." and "..".
        info.highestCluster = std::max(info.highestCluster, cluster);
        // "." counts only in slot 0 and ".." only in slot 1, the places a folder's first sector
        // holds them.
        if (i == 0 && e.IsDot()) {
            dot = true;
            info.dotCluster = cluster;
            continue;
        }
        if (i == 1 && e.IsDotDot()) {
            dotDot = true;
            info.dotDotCluster = cluster;
            continue;
        }
        // Deleted entries are counted, but they take no part in the shared-cluster comparison and
        // do not replace the previous live cluster.
        if (!e.IsDeleted()) {
            // Two live entries never share a first cluster (two empty files in a row included).
            if (havePrevious && cluster == previousCluster) {
                bad = true;
                break;
            }
            havePrevious = true;
            previousCluster = cluster;
        }
        ++info.counted;
    }
    // The "." and ".." pair makes the sector a folder's first sector whatever the count or the bad
    // flag. Otherwise at least two counted entries and no bad sign are needed, and the link
    // clusters, which may be set when only "." matched, are cleared.
    if (dot && dotDot) {
        info.kind = CFATDirSectorInfo::kFirstOfFolder;
    } else if (info.counted < 2 || bad) {
        info.kind = CFATDirSectorInfo::kNone;
    } else {
        info.kind = CFATDirSectorInfo::kDirectory;
        info.dotCluster = 0;
        info.dotDotCluster = 0;
    }
    return info;
}

std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromBootSector(uint64_t start, std::span<const uint8_t> sector,
                                                                   bool primary, uint64_t deviceSectors) {
    const CFATBootSector boot(sector);
    const FileSystemKind kind = boot.GetKind();
    // A boot sector of an unknown kind, or one at or past the device end, gives no candidate.
    if (!boot.IsKnown() || start >= deviceSectors) {
        return nullptr;
    }
    uint64_t length = boot.GetTotalSectors();
    // A volume that claims to run past the device end is cut there, and the cluster count below
    // uses the cut length.
    if (length > deviceSectors - start) {
        length = deviceSectors - start;
    }
    const uint64_t spc = boot.GetSectorsPerCluster();
    const uint64_t spf = boot.GetSectorsPerFAT();
    const uint64_t rootSectors = boot.RootDirSectors();
    // Example (FAT16): a start of 63, 1 reserved sector, two FATs of 245 sectors and 32 root
    // sectors put the data area at 63 + 1 + 490 + 32 = 586.
    const uint64_t dataStart = start + boot.GetReservedSectors() + uint64_t{boot.GetFATCount()} * spf + rootSectors;
    if (spc == 0 || start + length <= dataStart) {
        return nullptr;
    }
    // Continuing the example with 250000 total sectors and 4 sectors per cluster: (63 + 250000 -
    // 586) / 4 = 62369 clusters. These need (4 * 62369 + 1023) / 1024 = 244 FAT sectors, so 245
    // passes if the count lies in FAT16's range.
    const uint64_t clusters = (start + length - dataStart) / spc;
    // A boot sector that names FAT32 is taken at its word even with fewer clusters than FAT32
    // usually has (mkfs.fat -F 32 on a small or 2048-byte-sector volume; the kernel mounts them).
    const bool fits = kind == FileSystemKind::FAT32 ? clusters >= 1 && clusters < kFAT32MaxClusters
                                                    : ClustersFit(kind, clusters);
    if (!fits || spf < FATSectorsFor(kind, clusters)) {
        return nullptr;
    }
    // A FAT32 candidate is refused when its root cluster number exceeds the cluster count.
    if (kind == FileSystemKind::FAT32 && clusters < boot.GetRootCluster()) {
        return nullptr;
    }
    auto c = std::make_unique<CFATSearchedPartitionInfo>();
    c->fileSystemKind = kind;
    c->sectorsPerCluster = static_cast<uint32_t>(spc);
    c->firstSector = dataStart;
    c->reportedFirstSector = start;
    c->sectorCount = length;
    c->sectorsPerFAT = static_cast<uint32_t>(spf);
    c->clusterCount = static_cast<uint32_t>(clusters);
    c->reservedSectors = boot.GetReservedSectors();
    switch (kind) {
    case FileSystemKind::FAT12:
        c->root = static_cast<uint32_t>(rootSectors);
        // Only FAT32 keeps a backup boot sector, so a non-primary FAT12/16 sector gets no boot
        // flag.
        c->flags = primary ? uint32_t{kFlagBootFAT12} : 0u;
        break;
    case FileSystemKind::FAT16:
        c->root = static_cast<uint32_t>(rootSectors);
        c->flags = primary ? uint32_t{kFlagBootFAT16} : 0u;
        break;
    default:
        c->root = boot.GetRootCluster();
        c->flags = primary ? kFlagBootFAT32 : kFlagBootFAT32Backup;
        break;
    }
    return c;
}

std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromGeometry(uint64_t dataStart, uint32_t sectorsPerCluster,
                                                                 uint64_t deviceSectors) {
    if (sectorsPerCluster == 0 || dataStart >= deviceSectors) {
        return nullptr;
    }
    FileSystemKind kind = FileSystemKind::Unknown;
    uint64_t clusters = 0;
    uint64_t spf = 0;
    // The kinds are tried from FAT32 down, each assuming that the volume runs from the data area
    // to the device end.
    for (FileSystemKind k : {FileSystemKind::FAT32, FileSystemKind::FAT16, FileSystemKind::FAT12}) {
        uint64_t n = (deviceSectors - dataStart) / sectorsPerCluster;
        if (!ClustersFit(k, n)) {
            continue;
        }
        uint64_t fatSectors = FATSectorsFor(k, n);
        if (dataStart / 2 < fatSectors) {
            // Two FATs of that size do not fit before the data area: the volume would end
            // earlier. A shorter volume of this kind is not guessed; a smaller kind may fit.
            n = (dataStart / 2) * 1024 / NibblesOf(k);
            // n becomes the largest count whose two FATs fit before the data area. If that count
            // still fits this kind, the volume would be of this kind but shorter, and no candidate
            // is made.
            if (ClustersFit(k, n)) {
                return nullptr;
            }
            continue;
        }
        kind = k;
        clusters = n;
        spf = fatSectors;
        break;
    }
    if (kind == FileSystemKind::Unknown) {
        return nullptr;
    }
    // One reserved sector, two FATs and, for FAT12/FAT16, a root directory of 32 sectors (fewer
    // when the volume would start before sector 0).
    const uint64_t beforeRoot = 2 * spf + 1;
    // Example: a data area at 1000 with 50000 FAT16 clusters needs 196 FAT sectors, so beforeRoot
    // is 393. The root takes 32 sectors, and the volume starts at 1000 - 393 - 32 = 575.
    if (dataStart < beforeRoot) {
        return nullptr;
    }
    uint64_t rootSectors = 0;
    if (kind != FileSystemKind::FAT32) {
        rootSectors = std::min<uint64_t>(32, dataStart - beforeRoot);
    }
    auto c = std::make_unique<CFATSearchedPartitionInfo>();
    c->fileSystemKind = kind;
    c->sectorsPerCluster = sectorsPerCluster;
    c->firstSector = dataStart;
    c->reportedFirstSector = dataStart - beforeRoot - rootSectors;
    c->sectorCount = uint64_t{sectorsPerCluster} * clusters + rootSectors + beforeRoot;
    c->sectorsPerFAT = static_cast<uint32_t>(spf);
    c->clusterCount = static_cast<uint32_t>(clusters);
    c->reservedSectors = 1;
    // A guessed FAT32 volume takes cluster 2 as its root.
    c->root = kind == FileSystemKind::FAT32 ? 2 : static_cast<uint32_t>(rootSectors);
    // A geometry candidate gets no FAT expectations and no boot flag. GetSearchedPartitions keeps
    // it only after a later first-of-folder sector matches it in DirectoryDerivation and raises
    // indexMatches.
    c->flags = kFlagFolderEvidence;
    return c;
}

// ---- The scanner --------------------------------------------------------------------------------

CFATSearchController::CFATSearchController() = default;

CFATSearchController::~CFATSearchController() = default;

void CFATSearchController::SetScanOptions(const ScanOptions& options) {
    // The options apply to sectors examined afterwards; FATSectorSeen reads the use flags at the
    // moment it marks a copy.
    searchBootSectors_ = options.SearchBootSectors != 0;
    useFirstFAT_ = options.UseFirstFAT != 0;
    useSecondFAT_ = options.UseSecondFAT != 0;
    checks_ = DirEntryChecks::Of(options);
}

void CFATSearchController::SetStorageDevice(IStorageDev* device) {
    device_ = device;
    // The device's sector count bounds every candidate. It is 0 when there is no device, and
    // SearchSectors then does nothing.
    deviceSectors_ = device != nullptr ? device->GetSectorCount() : 0;
}

std::vector<const CFATSearchedPartitionInfo*> CFATSearchController::Candidates() const {
    std::vector<const CFATSearchedPartitionInfo*> out;
    // The pointers stay owned by candidates_ and are valid until GetSearchedPartitions or Clear
    // runs.
    out.reserve(candidates_.size());
    for (const auto& [key, c] : candidates_) {
        out.push_back(c.get());
    }
    return out;
}

CFATSearchedPartitionInfo* CFATSearchController::Insert(std::unique_ptr<CFATSearchedPartitionInfo> c,
                                                        bool withExpectations) {
    // Candidates are keyed by their data-area start. A second candidate with the same start is
    // refused and destroyed, as is any candidate beyond kMaxCandidates.
    if (candidates_.size() >= kMaxCandidates || candidates_.count(c->firstSector) != 0) {
        return nullptr;
    }
    CFATSearchedPartitionInfo* p = c.get();
    candidates_.emplace(p->firstSector, std::move(c));
    if (withExpectations) {
        // Two expectations are left: the first FAT right after the reserved sectors, and the
        // second one FAT length later. FATSectorSeen settles them.
        const uint64_t firstFAT = p->reportedFirstSector + p->reservedSectors;
        expectations_.emplace(firstFAT, p);
        expectations_.emplace(firstFAT + p->sectorsPerFAT, p);
    }
    return p;
}

bool CFATSearchController::BootSectorSeen(uint64_t s, std::span<const uint8_t> sector) {
    // The full kind decision runs first, so a sector with a boot signature that is not a FAT boot
    // sector ends here.
    if (DecideFATKind(sector) == FileSystemKind::Unknown) {
        return false;
    }
    // The result is true when a candidate was formed at either position, even if Insert refused
    // it.
    bool accepted = false;
    if (auto c = CandidateFromBootSector(s, sector, true, deviceSectors_)) {
        Insert(std::move(c), true);
        accepted = true;
    }
    // A FAT32 boot sector may be the backup copy of a volume that starts 6 sectors earlier.
    const uint64_t backupOffset = CFATBootSector(sector).BackupBootOffset();
    if (DecideFATKind(sector) == FileSystemKind::FAT32 && s >= backupOffset) {
        if (auto b = CandidateFromBootSector(s - backupOffset, sector, false, deviceSectors_)) {
            accepted = true;
            // When a candidate with the same data-area start and cluster size already exists, as
            // when the primary copy was seen BackupBootOffset sectors earlier, it only gains the
            // backup flag.
            auto it = candidates_.find(b->firstSector);
            if (it != candidates_.end() && it->second->sectorsPerCluster == b->sectorsPerCluster) {
                it->second->flags |= kFlagBootFAT32Backup;
            } else {
                Insert(std::move(b), true);
            }
        }
    }
    return accepted;
}

void CFATSearchController::FATSectorSeen(uint64_t s) {
    // Every candidate expecting a FAT copy at s is settled here; one sector may be the first copy
    // of one candidate and the second copy of another.
    auto [lo, hi] = expectations_.equal_range(s);
    for (auto it = lo; it != hi; ++it) {
        CFATSearchedPartitionInfo& c = *it->second;
        const uint64_t firstFAT = c.reportedFirstSector + c.reservedSectors;
        if (s == firstFAT) {
            c.flags |= kFlagFirstFATFound;
            if (useFirstFAT_) {
                c.flags |= kFlagUseFirstFAT;
            }
        } else if (s == firstFAT + c.sectorsPerFAT) {
            c.flags |= kFlagSecondFATFound;
            if (useSecondFAT_) {
                c.flags |= kFlagUseSecondFAT;
            }
        }
    }
    // The scan goes up: expectations at or below this sector can no longer be met.
    expectations_.erase(expectations_.begin(), hi);
}

void CFATSearchController::DirectoryDerivation(uint64_t s, uint32_t dotCluster) {
    // A "." entry names the folder's own cluster, which is 2 or above in any data area.
    if (dotCluster < 2) {
        return;
    }
    // Example: a folder at sector 10000 whose "." names cluster 102 has index 100; with 8 sectors
    // per cluster, its data area would start at 10000 - 800 = 9200.
    const uint64_t index = uint64_t{dotCluster} - 2;
    uint32_t remembered[5];
    size_t n = 0;
    // Cluster sizes of 2 to 32 sectors are tried. The first existing candidate whose start and
    // cluster size both match takes the evidence, and the search ends there.
    for (uint32_t k : {2u, 4u, 8u, 16u, 32u}) {
        if (index > s / k) {
            continue; // the data area would start before sector 0
        }
        const uint64_t dataStart = s - k * index;
        auto it = candidates_.find(dataStart);
        if (it != candidates_.end() && it->second->sectorsPerCluster == k) {
            it->second->flags |= kFlagFolderEvidence;
            ++it->second->indexMatches;
            return;
        }
        remembered[n++] = k;
    }
    // New candidates are guessed only when none matched: one for each remembered cluster size
    // whose start is still free. A start already held by a candidate with another cluster size is
    // left alone.
    for (size_t i = 0; i < n; ++i) {
        const uint64_t dataStart = s - remembered[i] * index;
        if (candidates_.count(dataStart) != 0) {
            continue;
        }
        if (auto c = CandidateFromGeometry(dataStart, remembered[i], deviceSectors_)) {
            Insert(std::move(c), false);
        }
    }
}

void CFATSearchController::RecordEntries(uint64_t s, std::span<const uint8_t> sector) {
    for (uint32_t i = 0; i < kEntriesPerSector; ++i) {
        const CFATDirEntry e(sector.subspan(size_t{i} * kDirEntrySize, kDirEntrySize));
        // This uses the lenient test, unlike the classification, and the first failing slot ends
        // the sector.
        if (!e.IsValid(false, checks_)) {
            break;
        }
        if (e.IsLongNamePiece() || e.IsDirectory()) {
            continue;
        }
        if (e.IsVolumeLabel()) {
            // Labels are kept per sector; once kMaxLabels are held, only sectors already present
            // are overwritten.
            if (labels_.size() < kMaxLabels || labels_.count(s) != 0) {
                labels_[s] = e.GetShortName(true);
            }
            continue;
        }
        // Entries without a data cluster cannot meet a carved file; they are not kept.
        const uint32_t cluster = e.GetFirstCluster();
        // Nothing is recorded without a type lookup or past kMaxRecordedEntries. Because the scan
        // ascends, entries_ stays sorted by directory sector, which GetSearchedPartitions relies
        // on.
        if (!typeLookup_ || cluster < 2 || entries_.size() >= kMaxRecordedEntries) {
            continue;
        }
        const int32_t type = typeLookup_(ExtensionOf(e));
        // Only extensions that the lookup maps to a positive type are kept.
        if (type > 0) {
            entries_.push_back({s, cluster, type});
        }
    }
}

void CFATSearchController::ExamineSector(uint64_t s, std::span<const uint8_t> sector, CScanStatistics& statistics) {
    if (sector.size() < kSectorSize) {
        return;
    }
    const SectorView p(sector.data(), kSectorSize);
    // A sector whose first four bytes are all zero is passed over without further tests.
    if (bytes::Le32<0>(p) == 0) {
        return;
    }
    // The cheap byte tests run before the full kind decision. A sector that fails as a boot
    // sector, or any sector while boot-sector search is off, still goes on to the FAT and
    // directory tests.
    if (MayBeBootSector(p) && HasBootSignature(p) && searchBootSectors_ && BootSectorSeen(s, sector)) {
        ++statistics.counter(2);
        return;
    }
    if (MayBeFATStart(p) && HasFATSignature(sector)) {
        FATSectorSeen(s);
        return;
    }
    // A directory sector begins with two entries that pass the strict test.
    const EntryView first = p.subspan<0, kDirEntrySize>();
    const EntryView second = p.subspan<kDirEntrySize, kDirEntrySize>();
    if (!QuickAttributePlausible(first) || !QuickAttributePlausible(second) || !QuickNamePlausible(first) ||
        !QuickNamePlausible(second)) {
        return;
    }
    // Only sectors whose first two slots pass the quick tests reach the full classification.
    const CFATDirSectorInfo info = ClassifyDirectorySector(sector, checks_);
    if (info.kind == CFATDirSectorInfo::kNone) {
        return;
    }
    // Directory sectors past kMaxDirSectorRecords still count in the statistics and still feed
    // candidates and entries, but they are not kept for the rebuild.
    const bool keep = dirSectors_.size() < kMaxDirSectorRecords;
    if (info.kind == CFATDirSectorInfo::kFirstOfFolder) {
        DirectoryDerivation(s, info.dotCluster);
        ++statistics.counter(3);
        if (keep) {
            dirSectors_.push_back({s, info.dotCluster, info.dotDotCluster});
        }
    } else {
        ++statistics.counter(4);
        if (keep) {
            dirSectors_.push_back({s, kNoCluster, kNoCluster});
        }
    }
    // Counter 2 counts accepted boot sectors, counter 3 first-of-folder sectors, counter 4 other
    // directory sectors, and counter 8 the entries counted by the classification.
    statistics.counter(8) += info.counted;
    RecordEntries(s, sector);
}

int CFATSearchController::SearchSectors(uint64_t first, uint64_t count, CScanStatistics& statistics) {
    if (device_ == nullptr || count == 0) {
        return 1;
    }
    // chunkSectors_ is clamped to 1..6144 sectors per read.
    const uint64_t piece = std::max<uint64_t>(1, std::min<uint64_t>(chunkSectors_, 6144));
    for (uint64_t done = 0; done < count;) {
        const uint64_t start = first + done;
        const uint64_t n = std::min(piece, count - done);
        done += n;
        const uint8_t* data = ReadScanChunk(*device_, start, n, buffer_, readFailures_, "FAT");
        for (uint64_t o = 0; o < n; ++o) {
            // The prefetch runs kPrefetchSectors sectors ahead, and only within the current chunk.
            if (o + kPrefetchSectors < n) {
                __builtin_prefetch(data + (o + kPrefetchSectors) * kSectorSize);
            }
            ExamineSector(start + o, std::span<const uint8_t>(data + o * kSectorSize, kSectorSize), statistics);
        }
    }
    // The result is 1 in every case, also without a device.
    return 1;
}

void CFATSearchController::EndSearch() {
    if (labels_.empty()) {
        return;
    }
    for (auto& [key, c] : candidates_) {
        // The root area is placed after two FATs, as every candidate made here has two.
        const uint64_t rootStart = c->reportedFirstSector + c->reservedSectors + uint64_t{2} * c->sectorsPerFAT;
        // FAT12/FAT16: the first root directory sector; FAT32: the first data cluster. The
        // label of the highest such sector wins.
        const uint64_t end = c->fileSystemKind == FileSystemKind::FAT32
                                 ? rootStart + c->sectorsPerCluster
                                 : rootStart + 1;
        // Example: a FAT32 volume starting at 2048, with 32 reserved sectors, FATs of 1000 sectors
        // and 8 sectors per cluster, gives rootStart 4080 and end 4088. A label at 4083 is taken;
        // one at 4088 is not.
        auto it = labels_.lower_bound(end);
        if (it == labels_.begin()) {
            continue;
        }
        --it;
        if (it->first >= rootStart) {
            // Labels are cut to 15 characters.
            c->label = it->second.substr(0, 15);
        }
    }
}

void CFATSearchController::GetSearchedPartitions(FoundPartitionList& list) {
    uint64_t probes = 0;
    for (auto& [key, c] : candidates_) {
        const bool boot = (c->flags & kFlagAnyBootSector) != 0;
        const bool fatSeen = (c->flags & (kFlagFirstFATFound | kFlagSecondFATFound)) != 0;
        // A candidate survives only with a matched folder, or with both a boot sector and a FAT
        // copy seen; the others stay in candidates_ and are destroyed by Clear.
        if (c->indexMatches == 0 && (!boot || !fatSeen)) {
            continue; // destroyed with the set below
        }
        const bool fat1 = (c->flags & kFlagFirstFATFound) != 0;
        const bool fat2 = (c->flags & kFlagSecondFATFound) != 0;
        // Each half scores 50 when both its copies were seen, 46 for one and 15 for none; FAT12/16
        // have one boot sector, so their boot half is 50 or 15. A FAT32 candidate with both FATs
        // but only the primary boot sector scores 50 + 46 = 96.
        const uint64_t fatScore = fat1 && fat2 ? 50 : fat1 || fat2 ? 46 : 15;
        uint64_t bootScore = 15;
        if (c->fileSystemKind == FileSystemKind::FAT32) {
            const bool primary = (c->flags & kFlagBootFAT32) != 0;
            const bool backup = (c->flags & kFlagBootFAT32Backup) != 0;
            bootScore = primary && backup ? 50 : primary || backup ? 46 : 15;
        } else if ((c->flags & (kFlagBootFAT12 | kFlagBootFAT16)) != 0) {
            bootScore = 50;
        }
        c->score = fatScore + bootScore;

        // Entries of directories inside the candidate whose first cluster holds a carved file of
        // the entry's own type.
        const uint64_t lo = c->firstSector;
        const uint64_t hi = lo + c->sectorCount;
        if (carved_ != nullptr) {
            // entries_ is sorted by directory sector, so lower_bound finds the first entry at or
            // above the data-area start.
            auto it = std::lower_bound(entries_.begin(), entries_.end(), lo,
                                       [](const RecordedEntry& e, uint64_t v) { return e.directorySector < v; });
            // probes counts across all candidates, so once kMaxFileMatchProbes is reached, no
            // later candidate is probed.
            for (; it != entries_.end() && it->directorySector < hi && probes < kMaxFileMatchProbes; ++it) {
                ++probes;
                // The entry's first cluster maps to a sector of this candidate's data area; a
                // carved file of the entry's own type there counts as a content match.
                const uint64_t sector = lo + uint64_t{c->sectorsPerCluster} * (it->firstCluster - 2);
                if (sector < hi && carved_->HasCarvedFileAt(sector, it->typeCode)) {
                    ++c->contentMatches;
                }
            }
        }
        // Moving out leaves a null pointer in candidates_, which Clear then drops.
        list.push_back(std::move(c));
    }
    if (probes >= kMaxFileMatchProbes) {
        LogA2("FAT scan: file matches stopped after %llu recorded entries",
              static_cast<unsigned long long>(probes));
    }
    Clear();
}

void CFATSearchController::Clear() {
    entries_.clear();
    // shrink_to_fit gives back the entry list's memory. dirSectors_ and labels_ are kept, and
    // BuildDirectoryTree later passes dirSectors_ on.
    entries_.shrink_to_fit();
    expectations_.clear();
    candidates_.clear();
}

VolumeTree CFATSearchController::BuildDirectoryTree(CSearchedPartitionInfo& partition, IStorageDev& device,
                                                    int partitionNumber, IDIRBuildCallback& callback) {
    // Only candidates made by this scanner can be rebuilt; any other partition gives no tree.
    auto* fatPartition = dynamic_cast<CFATSearchedPartitionInfo*>(&partition);
    if (fatPartition == nullptr) {
        return nullptr;
    }
    FATPartitionInfo info = fatPartition->ToPartitionInfo();
    // The date and time checks come from the scanner's current options.
    info.checks = checks_;
    // All kept directory sectors of the scan are passed, together with the partition's geometry.
    return BuildFromCandidate(&callback, dirSectors_, info, device, partitionNumber, {}, rawFolder_);
}

} // namespace fat
