/*
 * Finds NTFS volumes on a raw device from structures scattered in its sectors, as candidates keyed
 * by first sector and sectors per cluster. SearchSectors filters each chunk on the first eight
 * bytes of every sector and hands the rest to ExamineSector. ExamineSector passes boot sectors,
 * restart and log pages, index blocks and FILE records to evidence methods that derive a volume
 * start and add or confirm candidates. The per-search State, made by BeginSearch and dropped by
 * EndSearch, carries a chunk's tail and matches evidence seen in either order. EndSearch scores
 * and trims; evidence_ outlives it for BuildDirectoryTree.
 */
#include "ntfs/CNTFSSearchController.h"

#include "base/Log.h"
#include "ntfs/NTFSFoundBuild.h"
#include "ntfs/NTFSScanMatchers.h"
#include "ntfs/NTFSStructs.h"
#include "scan/ScanChunk.h"
#include "storage/ByteReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <set>

using bytes::Le64Or0;
using bytes::U8Or0;

namespace {

// Sectors handed to the tests of each examined sector, enough for a 4096-byte FILE record.
constexpr uint64_t kWindowSectors = 16;
constexpr uint64_t kMaxRecordBytes = 4096; // FILE records of 1024 or 4096 bytes
// One less than kWindowSectors: only a sector among a chunk's last 15 gets a window cut short by
// the chunk's end, so only those sectors are carried over to be completed from the next chunk.
constexpr uint64_t kTailSectors = 15;
constexpr uint64_t kGroupRecords = 8; // records after the $MFT record that its group may reach
// How far ahead of the sector being filtered the loop prefetches, in sectors.
constexpr uint64_t kPrefetchSectors = 256;

// True when the bytes start with the four-character signature; shorter input never matches.
bool Sig(ConstBytes b, const char* sig) { return b.size() >= 4 && std::memcmp(b.data(), sig, 4) == 0; }

// The first two letters of the boot sector's "NTFS    " name: every other sector is passed over
// before the full boot-sector test.
inline bool MayBeNTFSBootSector(bytes::FixedBytes<kSectorSize> d) {
    return bytes::Byte<ntfs::boot::kOemId>(d) == 'N' && bytes::Byte<ntfs::boot::kOemId + 1>(d) == 'T';
}

// The unnamed $DATA attribute of a fixed-up record (the first one of the base record).
std::optional<ConstBytes> UnnamedData(ConstBytes record) {
    // Only the base record is searched, and at most 64 $DATA attributes; a named one (a stream) is
    // skipped.
    for (int i = 0; i < 64; ++i) {
        auto offset = FindAttribute(record, ntfs::attr::kData, i);
        if (!offset) {
            return std::nullopt;
        }
        auto attribute = AttributeAt(record, *offset);
        if (attribute && U8Or0(*attribute, ntfs::attr::kNameLength) == 0) {
            return attribute;
        }
    }
    return std::nullopt;
}

// The runs of a non-resident attribute with what the search derives from them: an estimated
// sectors-per-cluster, the LCN where VCN 0 lies, and the attribute's data size. lcn0 is negative
// when no run with a length starts at VCN 0, or when that run is sparse.
struct DataRuns {
    std::vector<VcnRun> runs;
    std::optional<uint32_t> spc;
    int64_t lcn0 = -1;
    uint64_t dataSize = 0;
};

// Nullopt for a resident attribute or one whose run bytes cannot be taken. When several runs with
// a length start at VCN 0, the last one gives lcn0.
std::optional<DataRuns> NonResidentRuns(ConstBytes attribute) {
    if (U8Or0(attribute, ntfs::attr::kNonResident) == 0) {
        return std::nullopt;
    }
    auto rb = RunBytes(attribute);
    if (!rb) {
        return std::nullopt;
    }
    DataRuns out;
    out.runs = DecodeDataRunsWithVcn(*rb, Le64Or0(attribute, ntfs::attr::kFirstVcn));
    out.spc = ntfs_scan::EstimateSectorsPerCluster(attribute);
    out.dataSize = Le64Or0(attribute, ntfs::attr::kDataSize);
    for (const VcnRun& r : out.runs) {
        if (r.vcn == 0 && r.length > 0) {
            out.lcn0 = r.lcn;
        }
    }
    return out;
}

// The runs of the record's unnamed $DATA attribute, when it is non-resident.
std::optional<DataRuns> UnnamedDataRuns(ConstBytes record) {
    if (auto attribute = UnnamedData(record)) {
        return NonResidentRuns(*attribute);
    }
    return std::nullopt;
}

// The record's well-known number (ntfs::kRecordMft ...) when its name and its system and hidden
// flags make it a system file; negative otherwise.
int SystemRecordNumber(ConstBytes record) {
    // A record that carries a system-file name without the flags of one counts as a user record; a
    // negative result from GetSystemFileId passes through.
    const int id = GetSystemFileId(record);
    return id >= 0 && !IsSystemFile(record) ? -1 : id;
}

// Maps a VCN through the runs to its LCN. It gives nullopt for a VCN outside every run or inside a
// sparse run, or when the sum would not fit int64. Example: the run {vcn 4, lcn 100, length 8}
// maps VCN 6 to 102.
std::optional<int64_t> LcnOf(const std::vector<VcnRun>& runs, uint64_t vcn) {
    for (const VcnRun& r : runs) {
        if (vcn >= r.vcn && vcn - r.vcn < r.length) {
            if (r.lcn < 0) {
                return std::nullopt;
            }
            const uint64_t lcn = static_cast<uint64_t>(r.lcn) + (vcn - r.vcn);
            if (lcn > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                return std::nullopt;
            }
            return static_cast<int64_t>(lcn);
        }
    }
    return std::nullopt;
}

// Sectors of a recorded-run list that lie inside [lo, hi).
uint64_t CountInside(const std::vector<NTFSRecordRun>& runs, uint64_t lo, uint64_t hi) {
    // Relies on runs ordered by first sector without overlap, as lower_bound needs. Example: runs
    // {100, 10} and {200, 5} with [105, 202) give 5 + 2 = 7.
    if (lo >= hi) {
        return 0;
    }
    auto it = std::lower_bound(runs.begin(), runs.end(), lo,
                               [](const NTFSRecordRun& r, uint64_t v) { return r.first + r.records <= v; });
    uint64_t n = 0;
    for (; it != runs.end() && it->first < hi; ++it) {
        n += std::min(hi, it->first + it->records) - std::max(lo, it->first);
    }
    return n;
}

// The sector of cluster `lcn` (+ whole runs) of a volume: false on overflow.
bool ClusterSector(uint64_t first, int64_t lcn, uint64_t spc, uint64_t& out) {
    // Example: first 2048, LCN 10 and 8 sectors per cluster give 2128. Negative LCNs, zero spc and
    // products that would pass 2^64 − 1 once `first` is added return false.
    if (lcn < 0 || spc == 0 || static_cast<uint64_t>(lcn) > (std::numeric_limits<uint64_t>::max() - first) / spc) {
        return false;
    }
    out = first + static_cast<uint64_t>(lcn) * spc;
    return true;
}

} // namespace

// Everything a search gathers between BeginSearch and EndSearch. Records seen earlier wait here
// for records seen later, so each match is tried from both sides.
struct CNTFSSearchController::State {
    struct RunsRecord {
        uint64_t sector = 0;
        std::vector<VcnRun> runs;
        std::optional<uint32_t> spc;
        int64_t lcn0 = -1;
        // Sectors per record, used to find a record at its expected place after a $MFT record.
        uint32_t recordSectors = 2; // of the record itself
    };
    struct DirRecord {
        std::vector<VcnRun> runs;
        uint32_t spc = 0;
    };
    struct IndexBlock {
        uint64_t position = 0;
        uint64_t vcn = 0;
    };
    struct ContentEntry {
        int32_t type = 0;
        int64_t lcn = 0;
        uint64_t position = 0;
    };
    // The MFT group being followed: the $MFT record at sector `p` and the system records found
    // after it. Only one group is open at a time.
    struct Group {
        bool open = false;
        size_t mftIndex = 0;
        uint64_t p = 0;
        uint32_t recordSectors = 2; // the $MFT record's size: the group's record stride
        // The LCN where the $MFTMirr data starts, set when a usable $MFTMirr record is met inside
        // the group.
        std::optional<int64_t> mirror;
        uint64_t bitmapClusters = 0; // 0: unknown
    };

    std::vector<uint8_t> buffer; // the chunk, when the device cannot lend it in place
    std::vector<uint8_t> joined; // the previous chunk's tail and this chunk's head
    // Copies of the scan options, fixed for the whole search when BeginSearch makes the State.
    int32_t searchBootSectors = 1;
    int32_t useBitmap = 1;
    int32_t groupNumbering = 1;
    int32_t groupOnly = 0;

    Group group;
    // Sectors of the $MFT records of closed groups that had a mirror; CloseGroup looks here for
    // the real MFT of a group taken as the mirror copy.
    std::set<uint64_t> mirrorGroupMftSectors;
    size_t mirrorDescriptors = 0;
    std::vector<RunsRecord> logFiles, attrDefs, upCases;
    std::vector<uint64_t> restartPages;
    std::vector<NTFSRecordRun> attrDefSectors, upCaseSectors, logSectors;
    // Directories with an index allocation, by record number, and the index blocks seen, by the
    // directory number they name. Both are multimaps because one number can come from several
    // volumes.
    std::multimap<uint64_t, DirRecord> directories;
    std::multimap<uint64_t, IndexBlock> indexBlocks;
    size_t indexBlockCount = 0;
    // FILE records whose extension names a carving type; EndSearch checks them against carved
    // files.
    std::vector<ContentEntry> content;

    // Carry-over between chunks: the last sectors of the previous chunk, and what started in
    // them without fitting.
    std::vector<uint8_t> tail;
    uint64_t tailStart = 0;
    uint64_t tailSectors = 0;
    // Sectors where a FILE record or index block began too near the chunk's end; the next
    // contiguous chunk completes them.
    std::vector<uint64_t> pendingFiles;
    std::vector<uint64_t> pendingIndex;
    // A log page that did not fit in the chunk; the next chunk tests it, and the log walk resumes
    // after it.
    std::optional<uint64_t> pendingLog;
    uint64_t logResume = 0; // the log-page walk goes on from here
};

CNTFSSearchController::CNTFSSearchController() = default;
CNTFSSearchController::~CNTFSSearchController() = default;

// Caches the device's sector count, which bounds every boot and derived candidate. A null device
// gives 0, and SearchSectors then returns without scanning.
void CNTFSSearchController::SetStorageDevice(IStorageDev* device) {
    device_ = device;
    deviceSectors_ = device != nullptr ? device->GetSectorCount() : 0;
}

// The options reach the State only at BeginSearch, so a change during a search takes effect at the
// next one.
void CNTFSSearchController::SetScanOptions(const ScanOptions& options) {
    options_ = {options.SearchBootSectors, options.UseNTFSBitmap, options.GroupNumbering, options.GroupOnly};
}

// Resets the candidates and the evidence kept for directory builds along with the state.
// SearchSectors calls it itself when no search is under way.
void CNTFSSearchController::BeginSearch() {
    state_ = std::make_unique<State>();
    state_->searchBootSectors = options_.searchBootSectors;
    state_->useBitmap = options_.useBitmap;
    state_->groupNumbering = options_.groupNumbering;
    state_->groupOnly = options_.groupOnly;
    candidates_.clear();
    evidence_ = {};
}

// Pointers in key order, owned by candidates_ and valid until the candidates are erased or handed
// out by GetSearchedPartitions.
std::vector<const CSearchedNTFSPartitionInfo*> CNTFSSearchController::Candidates() const {
    std::vector<const CSearchedNTFSPartitionInfo*> out;
    for (const auto& [key, c] : candidates_) {
        out.push_back(c.get());
    }
    return out;
}

// ---- Candidates ------------------------------------------------------------------------------

std::unique_ptr<CSearchedNTFSPartitionInfo> CNTFSSearchController::MakeBootCandidate(uint64_t f, ConstBytes boot,
                                                                                      uint32_t flag) const {
    // Candidate for a volume whose boot sector is at `f`. The size is the smaller of the volume's
    // own sector count and what the device holds from `f` on, cut to whole clusters. Example: 1000
    // volume sectors at f = 100 on an 800-sector device with 8 sectors per cluster give 700 usable
    // sectors, 87 clusters and 696 sectors. Fewer than 8 usable sectors, an invalid cluster size
    // or a start past int64 gives nullptr.
    if (f >= deviceSectors_) {
        return nullptr;
    }
    const uint64_t v = GetVolumeSectorCount64(boot);
    const uint64_t u = std::min(v, deviceSectors_ - f);
    const uint32_t spc = GetSectorsPerCluster(boot);
    if (u <= 7 || !ntfs::IsValidDeviceSectorsPerCluster(spc) || f > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return nullptr;
    }
    auto c = std::make_unique<CSearchedNTFSPartitionInfo>();
    c->sectorsPerCluster = spc;
    c->firstSector = f;
    c->volumeSerial = GetVolumeSerial(boot);
    c->totalClusters = u / spc;
    c->sectorCount = c->totalClusters * spc;
    c->flags = flag;
    return c;
}

// Candidate for a volume in which sector `p` holds cluster `lcn` at `c` sectors per cluster, so
// the volume starts at p − lcn·c; p = 1000, LCN 4 and c = 8 give a start of 968. The start must
// lie at least 8 sectors before `p` and inside the device, and the guard lcn ≤ p / c keeps the
// subtraction from wrapping. The size runs to the device's end in whole clusters.
std::unique_ptr<CSearchedNTFSPartitionInfo> CNTFSSearchController::MakeDerived(uint64_t p, uint64_t lcn, uint32_t c,
                                                                                uint32_t flag) const {
    if (!ntfs::IsValidDeviceSectorsPerCluster(c) || p < 8 || p > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        lcn > p / c) {
        return nullptr;
    }
    const uint64_t f = p - lcn * c;
    if (f > p - 8 || f >= deviceSectors_) {
        return nullptr;
    }
    auto k = std::make_unique<CSearchedNTFSPartitionInfo>();
    k->sectorsPerCluster = c;
    k->firstSector = f;
    k->totalClusters = (deviceSectors_ - f) / c;
    k->sectorCount = k->totalClusters * c;
    k->flags = flag;
    return k;
}

// Every candidate with this key; there may be several.
std::vector<CSearchedNTFSPartitionInfo*> CNTFSSearchController::Equal(const Key& key) {
    std::vector<CSearchedNTFSPartitionInfo*> out;
    auto range = candidates_.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        out.push_back(it->second.get());
    }
    return out;
}

// Adds `c` when its key is new and the limit allows, and returns it. When the key exists, `c` is
// dropped; every candidate with that key has `remove` cleared and `add` set, those left without
// flags are erased, and the others are returned. An empty result means nothing was added or
// everything with the key was erased.
std::vector<CSearchedNTFSPartitionInfo*> CNTFSSearchController::AddCandidate(
    std::unique_ptr<CSearchedNTFSPartitionInfo> c, uint32_t add, uint32_t remove) {
    if (!c) {
        return {};
    }
    const Key key{static_cast<int64_t>(c->firstSector), c->sectorsPerCluster};
    auto range = candidates_.equal_range(key);
    if (range.first == range.second) {
        if (candidates_.size() >= kMaxCandidates) {
            return {};
        }
        CSearchedNTFSPartitionInfo* raw = c.get();
        candidates_.emplace(key, std::move(c));
        return {raw};
    }
    std::vector<CSearchedNTFSPartitionInfo*> out;
    for (auto it = range.first; it != range.second;) {
        it->second->flags = (it->second->flags & ~remove) | add;
        if (it->second->flags == 0) {
            it = candidates_.erase(it);
        } else {
            out.push_back(it->second.get());
            ++it;
        }
    }
    return out;
}

// Works like AddCandidate with kEvIndex added, except that an existing candidate also counts the
// hit in indexMatches, so repeated index blocks weigh in the final trim.
void CNTFSSearchController::AddIndexCandidate(std::unique_ptr<CSearchedNTFSPartitionInfo> c) {
    if (!c) {
        return;
    }
    const Key key{static_cast<int64_t>(c->firstSector), c->sectorsPerCluster};
    auto range = candidates_.equal_range(key);
    if (range.first == range.second) {
        if (candidates_.size() < kMaxCandidates) {
            candidates_.emplace(key, std::move(c));
        }
        return;
    }
    for (auto it = range.first; it != range.second; ++it) {
        it->second->flags |= kEvIndex;
        ++it->second->indexMatches;
    }
}

// Only the first $MFT sector offered sticks. The bitmap's cluster count can only shrink the size,
// and it is ignored when a boot sector gave the size.
void CNTFSSearchController::TakeMftAndBitmap(CSearchedNTFSPartitionInfo& c, uint64_t mftSector,
                                             uint64_t bitmapClusters) const {
    if (c.mftRecordSector != CSearchedPartitionInfo::kUnknown) {
        return;
    }
    c.mftRecordSector = mftSector;
    if (!(c.flags & kEvBootSector) && bitmapClusters > 0) {
        c.totalClusters = std::min(c.totalClusters, bitmapClusters);
        c.sectorCount = c.totalClusters * c.sectorsPerCluster;
    }
}

// ---- Per-sector evidence ---------------------------------------------------------------------

void CNTFSSearchController::BootEvidence(uint64_t s, ConstBytes boot) {
    // Takes a boot sector at `s` in two ways. As a backup one, it is the last sector of a volume
    // that starts at s − V for its sector count V; as a primary one, the volume starts at `s`.
    // When the backup reading meets a candidate with the same size and serial, or one made from a
    // primary boot sector, it confirms that candidate and the primary reading is not made.
    const uint64_t v = GetVolumeSectorCount64(boot);
    if (v <= s) {
        auto k = MakeBootCandidate(s - v, boot, kEvBackupBootSector);
        if (k) {
            const Key key{static_cast<int64_t>(k->firstSector), k->sectorsPerCluster};
            bool confirmed = false;
            auto existing = Equal(key);
            for (CSearchedNTFSPartitionInfo* e : existing) {
                e->flags |= kEvBackupBootSector;
                if ((e->sectorCount == k->sectorCount && e->volumeSerial == k->volumeSerial) ||
                    (e->flags & kEvBootSector)) {
                    confirmed = true;
                }
            }
            if (confirmed) {
                // A primary boot sector once taken for a backup one made a candidate at
                // s - 2V; that reading is withdrawn.
                if (v <= s - v) {
                    const Key wrong{static_cast<int64_t>(s - 2 * v), k->sectorsPerCluster};
                    auto range = candidates_.equal_range(wrong);
                    for (auto it = range.first; it != range.second;) {
                        it->second->flags &= ~static_cast<uint32_t>(kEvBackupBootSector);
                        it = it->second->flags == 0 ? candidates_.erase(it) : std::next(it);
                    }
                }
                return;
            }
            // An unconfirmed backup reading gives its size to candidates at the key that had none,
            // and is kept beside them as a candidate of its own.
            for (CSearchedNTFSPartitionInfo* e : existing) {
                if (e->sectorCount == 0) {
                    e->sectorCount = k->sectorCount;
                    e->totalClusters = k->totalClusters;
                }
            }
            if (candidates_.size() < kMaxCandidates) {
                candidates_.emplace(key, std::move(k));
            }
        }
    }
    if (candidates_.size() >= kMaxCandidates) {
        return;
    }
    // The primary reading goes through no merge: a key already present gets one more candidate.
    if (auto primary = MakeBootCandidate(s, boot, kEvBootSector)) {
        const Key key{static_cast<int64_t>(primary->firstSector), primary->sectorsPerCluster};
        candidates_.emplace(key, std::move(primary));
    }
}

// Restart pages come in pairs 8 sectors apart. A page 8 sectors after the previously recorded one
// is the second of a pair: for each $LogFile record with a known cluster size and first LCN, the
// candidate with its first page at s − 8 gains kEvRestartPage2. The candidate that took `s` for a
// first page loses kEvRestartPage1 and goes when no flag is left. Any other page is tried as a
// first page and, past sector 8, as a second page.
void CNTFSSearchController::RestartEvidence(uint64_t s) {
    State& st = *state_;
    const bool second = !st.restartPages.empty() && st.restartPages.back() + 8 == s;
    for (const auto& log : st.logFiles) {
        if (!log.spc || log.lcn0 < 0) {
            continue;
        }
        const uint64_t lcn = static_cast<uint64_t>(log.lcn0);
        if (second) {
            if (auto k = MakeDerived(s - 8, lcn, *log.spc, 0)) {
                for (auto* e : Equal({static_cast<int64_t>(k->firstSector), k->sectorsPerCluster})) {
                    e->flags |= kEvRestartPage2;
                }
            }
            if (auto k = MakeDerived(s, lcn, *log.spc, 0)) {
                const Key key{static_cast<int64_t>(k->firstSector), k->sectorsPerCluster};
                auto range = candidates_.equal_range(key);
                for (auto it = range.first; it != range.second;) {
                    it->second->flags &= ~static_cast<uint32_t>(kEvRestartPage1);
                    it = it->second->flags == 0 ? candidates_.erase(it) : std::next(it);
                }
            }
        } else {
            AddCandidate(MakeDerived(s, lcn, *log.spc, kEvRestartPage1), kEvRestartPage1, 0);
            if (s > 8) {
                AddCandidate(MakeDerived(s - 8, lcn, *log.spc, kEvRestartPage2), kEvRestartPage2, 0);
            }
        }
    }
    // Pages are kept for $LogFile records found later, which RestartPagesOfLogFile replays.
    if (st.restartPages.size() < kMaxCollected) {
        st.restartPages.push_back(s);
    }
}

// An index block names its directory and its VCN. Through the runs of that directory's index
// allocation the VCN gives an LCN, and the block's sector then places the volume. Blocks of the
// root directory are passed over. The block is kept so that directory records found later can
// match it too.
void CNTFSSearchController::IndexEvidence(uint64_t s, ConstBytes window) {
    State& st = *state_;
    auto info = ntfs_scan::ParseIndexBlock(window);
    if (!info || info->directory == ntfs::kRecordRoot) {
        return;
    }
    if (st.indexBlockCount < kMaxCollected) {
        st.indexBlocks.emplace(info->directory, State::IndexBlock{s, info->vcn});
        ++st.indexBlockCount;
    }
    auto range = st.directories.equal_range(info->directory);
    for (auto it = range.first; it != range.second; ++it) {
        if (auto lcn = LcnOf(it->second.runs, info->vcn)) {
            AddIndexCandidate(MakeDerived(s, static_cast<uint64_t>(*lcn), it->second.spc, kEvIndex));
        }
    }
}

// Extends the last run when `sector` follows it directly; otherwise starts a new run while the
// limit allows, so sectors past the limit are not counted.
void CNTFSSearchController::RecordSector(std::vector<NTFSRecordRun>& runs, uint64_t sector, uint64_t length) {
    if (!runs.empty() && runs.back().first + runs.back().records == sector) {
        runs.back().records += length;
        return;
    }
    if (runs.size() < kMaxCollected) {
        runs.push_back({sector, length});
    }
}

// Turns a finished MFT group into candidates. Without a mirror, the $MFT record alone places a
// volume through its first LCN. With a mirror, the group may be the copy in $MFTMirr, and placing
// `p` at the mirror's LCN gives another start. When an earlier mirrored group had its $MFT record
// at that volume's MFT cluster, both copies were found, and candidates there get kEvMirroredMft
// instead of kEvMftAlone. Otherwise candidates at that start gain kEvMftMirrorPair.
void CNTFSSearchController::CloseGroup() {
    State& st = *state_;
    if (!st.group.open) {
        return;
    }
    State::Group g = st.group;
    st.group = {};
    const NTFSMftDescriptor& m = evidence_.mftDescriptors[g.mftIndex];
    const uint64_t p = m.sector;
    const uint32_t c = m.sectorsPerCluster;
    const uint64_t l = static_cast<uint64_t>(m.lcn0);
    auto alone = [&] {
        for (auto* e : AddCandidate(MakeDerived(p, l, c, kEvMftAlone), kEvMftAlone, 0)) {
            TakeMftAndBitmap(*e, p, g.bitmapClusters);
        }
    };
    if (!g.mirror) {
        alone();
        return;
    }
    auto k = MakeDerived(p, static_cast<uint64_t>(*g.mirror), c, 0);
    if (!k) {
        alone();
    } else {
        const Key key{static_cast<int64_t>(k->firstSector), k->sectorsPerCluster};
        uint64_t realMft = 0;
        const bool haveReal = ClusterSector(k->firstSector, static_cast<int64_t>(l), c, realMft) &&
                              st.mirrorGroupMftSectors.count(realMft) != 0;
        if (haveReal) {
            for (auto* e : Equal(key)) {
                e->flags = (e->flags | kEvMirroredMft) & ~static_cast<uint32_t>(kEvMftAlone);
            }
        } else {
            auto existing = Equal(key);
            // With no candidate at the mirror-derived start, the plain $MFT reading is added
            // instead.
            if (existing.empty()) {
                alone();
            }
            for (auto* e : existing) {
                e->flags |= kEvMftMirrorPair;
                TakeMftAndBitmap(*e, p, g.bitmapClusters);
            }
        }
    }
    // Only groups with a mirror are recorded; a group without one returned above.
    if (st.mirrorGroupMftSectors.size() < kMaxCollected) {
        st.mirrorGroupMftSectors.insert(p);
    }
}

// Tests a FILE record at `s` against the strict record checks and feeds it to each kind of record
// evidence. A sector that is not a FILE record still reaches FollowMftGroup while a group is open,
// because it can end that group. Returns true for a valid record only.
bool CNTFSSearchController::FileRecordEvidence(uint64_t s, ConstBytes window) {
    const bool isFile = Sig(window, "FILE");
    if (!isFile && !state_->group.open) {
        return false;
    }
    // The header states the record's size; ParseFileRecord fills `rec` before it is read.
    std::array<uint8_t, kMaxRecordBytes> rec;
    const uint32_t recordBytes = isFile ? FileRecordBytes(window) : 1024;
    const bool valid = isFile && window.size() >= recordBytes &&
                       static_cast<bool>(ParseFileRecord(window.first(recordBytes), rec, /*strictNames=*/true));
    const ConstBytes r = ConstBytes(rec).first(recordBytes);
    // The system number is looked up only for a valid record; -1 marks every other slot.
    const RecordSlot slot{s, r, recordBytes / static_cast<uint32_t>(kSectorSize), valid ? SystemRecordNumber(r) : -1};
    // Called before the validity test so that an invalid sector can close or continue the open
    // group.
    FollowMftGroup(slot, valid);
    if (!valid) {
        return false;
    }
    MftGroupRecordEvidence(slot);
    DirectoryRecordEvidence(r);
    PlacementRecordEvidence(slot);
    RecordRunEvidence(slot);
    return true;
}

// MFT groups: the first records of an MFT follow the $MFT record one record size apart (2 or 8
// sectors), each at the place of its own number; the sectors inside a record are passed over.
// Anything else ends the open group.
void CNTFSSearchController::FollowMftGroup(const RecordSlot& slot, bool valid) {
    // A valid record continues the group only when it is a system record of the same size, its
    // number equals its distance from the $MFT record counted in records, and it lies within
    // kGroupRecords records. An invalid sector continues the group only when it lies inside a
    // record slot within that reach. Example with 2-sector records and $MFT at 1000: record 2 at
    // 1004 and a non-record at 1003 continue it, while a non-record at 1006 or record 3 at 1008
    // closes it.
    const State::Group& group = state_->group;
    if (!group.open) {
        return;
    }
    const uint64_t d = slot.sector - group.p;
    const uint64_t stride = group.recordSectors;
    const uint64_t reach = kGroupRecords * stride;
    const bool continues = valid ? slot.systemNumber >= 0 && slot.sectors == stride && d <= reach &&
                                       d % stride == 0 && static_cast<uint64_t>(slot.systemNumber) == d / stride
                                 : d % stride != 0 && d <= reach;
    if (!continues) {
        CloseGroup();
    }
}

// $MFT opens a group; $MFTMirr and $Bitmap inside an open group give its mirror and its size.
void CNTFSSearchController::MftGroupRecordEvidence(const RecordSlot& slot) {
    State& st = *state_;
    if (slot.systemNumber < 0) {
        return;
    }
    switch (static_cast<uint64_t>(slot.systemNumber)) {
    case ntfs::kRecordMft:
        MftRecordEvidence(slot);
        break;
    case ntfs::kRecordMftMirr:
        if (st.group.open) {
            MirrorRecordEvidence(slot.record);
        }
        break;
    case ntfs::kRecordBitmap:
        if (st.group.open && st.useBitmap) {
            BitmapRecordEvidence(slot.record);
        }
        break;
    default:
        break;
    }
}

// Closes any open group first. It opens a new one at this record when its unnamed $DATA is
// non-resident with an estimated cluster size and a first LCN, and the descriptor list has room;
// otherwise no group is left open.
void CNTFSSearchController::MftRecordEvidence(const RecordSlot& slot) {
    State& st = *state_;
    CloseGroup();
    std::optional<DataRuns> data = UnnamedDataRuns(slot.record);
    if (!data || !data->spc || data->lcn0 < 0 || evidence_.mftDescriptors.size() >= kMaxCollected) {
        st.group = {};
        return;
    }
    // The descriptor outlives the search in evidence_, where CloseGroup and the found-volume build
    // read it by index.
    evidence_.mftDescriptors.push_back({slot.sector, std::move(data->runs), *data->spc, data->lcn0, slot.sectors});
    st.group.open = true;
    st.group.mftIndex = evidence_.mftDescriptors.size() - 1;
    st.group.p = slot.sector;
    st.group.recordSectors = slot.sectors;
}

void CNTFSSearchController::MirrorRecordEvidence(ConstBytes record) {
    State& st = *state_;
    std::optional<DataRuns> data = UnnamedDataRuns(record);
    // A $MFTMirr record without usable runs ends the group at once.
    if (!data || data->lcn0 < 0 || st.mirrorDescriptors >= kMaxCollected) {
        CloseGroup();
        return;
    }
    st.group.mirror = data->lcn0;
    ++st.mirrorDescriptors;
}

// The $Bitmap holds one bit per cluster, so its data size in bytes times 8 bounds the volume's
// clusters; 131072 bytes give 1048576 clusters. A size that would overflow leaves the group's
// count as it was.
void CNTFSSearchController::BitmapRecordEvidence(ConstBytes record) {
    auto attribute = UnnamedData(record);
    if (!attribute) {
        return;
    }
    uint64_t size = 0;
    if (U8Or0(*attribute, ntfs::attr::kNonResident) != 0) {
        size = Le64Or0(*attribute, ntfs::attr::kDataSize);
    } else if (auto value = ResidentValue(*attribute)) {
        size = value->size();
    }
    if (size <= std::numeric_limits<uint64_t>::max() / 8) {
        state_->group.bitmapClusters = size * 8;
    }
}

// Directories with an index allocation: their index blocks place the volume.
void CNTFSSearchController::DirectoryRecordEvidence(ConstBytes record) {
    // Mirrors IndexEvidence: the index-allocation runs of a directory record are kept by its
    // record number and tried against every index block of that number seen before. Directories
    // whose runs, cluster size or header number cannot be read are passed over.
    State& st = *state_;
    if (!IsRecordDirectory(record) || !IsDirectoryWithIndexAllocation(record)) {
        return;
    }
    auto number = GetHeaderRecordNumber(record);
    std::optional<DataRuns> index;
    if (auto offset = FindAttribute(record, ntfs::attr::kIndexAllocation, 0)) {
        if (auto attribute = AttributeAt(record, *offset)) {
            index = NonResidentRuns(*attribute);
        }
    }
    if (!number || !index || !index->spc || index->runs.empty() || st.directories.size() >= kMaxCollected) {
        return;
    }
    const uint32_t spc = *index->spc;
    auto it = st.directories.emplace(*number, State::DirRecord{std::move(index->runs), spc});
    auto blocks = st.indexBlocks.equal_range(*number);
    for (auto b = blocks.first; b != blocks.second; ++b) {
        if (auto lcn = LcnOf(it->second.runs, b->second.vcn)) {
            AddIndexCandidate(MakeDerived(b->second.position, static_cast<uint64_t>(*lcn), spc, kEvIndex));
        }
    }
}

// $LogFile, $AttrDef and $UpCase records: where their data lies.
void CNTFSSearchController::PlacementRecordEvidence(const RecordSlot& slot) {
    // Keeps the data runs of $LogFile, $AttrDef and $UpCase records; Score later counts how many
    // recorded sectors of the matching kind lie in those runs.
    State& st = *state_;
    if (slot.systemNumber < 0) {
        return;
    }
    const auto number = static_cast<uint64_t>(slot.systemNumber);
    if (number != ntfs::kRecordLogFile && number != ntfs::kRecordAttrDef && number != ntfs::kRecordUpCase) {
        return;
    }
    std::optional<DataRuns> data = UnnamedDataRuns(slot.record);
    if (!data) {
        return;
    }
    State::RunsRecord kept{slot.sector, std::move(data->runs), data->spc, data->lcn0, slot.sectors};
    auto& list = number == ntfs::kRecordLogFile ? st.logFiles
                                                : (number == ntfs::kRecordAttrDef ? st.attrDefs : st.upCases);
    if (list.size() < kMaxCollected) {
        list.push_back(kept);
    }
    // A $LogFile record found after its restart pages replays them here; pages seen later go
    // through RestartEvidence.
    if (number == ntfs::kRecordLogFile && kept.spc && kept.lcn0 >= 0) {
        RestartPagesOfLogFile(static_cast<uint64_t>(kept.lcn0), *kept.spc);
    }
}

// The restart pages seen so far, taken as the first pages of a $LogFile whose data begins at
// cluster `lcn`: one candidate per page, or per pair of pages 8 sectors apart.
void CNTFSSearchController::RestartPagesOfLogFile(uint64_t lcn, uint32_t spc) {
    // Example: pages at 5000, 5008 and 9000 give one candidate for the pair starting at 5000. Page
    // 9000 gives one candidate as a first page and one as a second page, with the first page at
    // 8992.
    const std::vector<uint64_t>& pages = state_->restartPages;
    for (size_t i = 0; i < pages.size(); ++i) {
        const uint64_t q = pages[i];
        if (i + 1 < pages.size() && pages[i + 1] == q + 8) {
            AddCandidate(MakeDerived(q, lcn, spc, kEvRestartPage1 | kEvRestartPage2), kEvRestartPage1 | kEvRestartPage2,
                         0);
            ++i;
        } else {
            AddCandidate(MakeDerived(q, lcn, spc, kEvRestartPage1), kEvRestartPage1, 0);
            if (q > 8) {
                AddCandidate(MakeDerived(q - 8, lcn, spc, kEvRestartPage2), kEvRestartPage2, 0);
            }
        }
    }
}

// Runs of FILE records, where the rebuild of a candidate reads its records.
void CNTFSSearchController::RecordRunEvidence(const RecordSlot& slot) {
    // Counts base FILE records into runs of equal-sized records laid one after another; extension
    // records do not count. Example: a run at 2000 with 3 two-sector records grows when the next
    // record is at 2006.
    if (IsExtensionRecord(slot.record)) {
        return;
    }
    auto& runs = evidence_.recordRuns;
    if (!runs.empty() && runs.back().recordSectors == slot.sectors &&
        runs.back().first + slot.sectors * runs.back().records == slot.sector) {
        ++runs.back().records;
    } else if (runs.size() < kMaxLargeCollected) {
        runs.push_back({slot.sector, 1, slot.sectors});
    }
    // Content evidence is gathered only when a type lookup is set, and for up to kMaxCollected
    // entries.
    if (typeLookup_ && state_->content.size() < kMaxCollected) {
        ContentEvidence(slot);
    }
}

// A file whose name's extension (1 to 4 characters) names a carving type: where its data begins,
// for the content cross-check.
void CNTFSSearchController::ContentEvidence(const RecordSlot& slot) {
    // The extension is what follows the last dot and must have 1 to 4 characters; a name whose
    // only dot is its first character has none. Example: "photo.jpeg" gives "jpeg" and
    // "archive.tar.gz" gives "gz".
    auto name = FirstFileName(slot.record);
    if (!name) {
        return;
    }
    const size_t dot = name->rfind(u'.');
    if (dot == std::u16string::npos || dot == 0 || name->size() - dot - 1 < 1 || name->size() - dot - 1 > 4) {
        return;
    }
    // A negative type means the extension names no carving type.
    const int32_t type = typeLookup_(name->substr(dot + 1));
    if (type < 0) {
        return;
    }
    if (auto data = UnnamedDataRuns(slot.record); data && data->lcn0 >= 0) {
        state_->content.push_back({type, data->lcn0, slot.sector});
    }
}

// Runs the tests for one sector that passed the filter; `window` holds that sector and up to 15
// sectors after it. The boot, restart and index tests exclude one another, while the FILE test and
// the $AttrDef and $UpCase sector tests run for every examined sector.
void CNTFSSearchController::ExamineSector(uint64_t p, ConstBytes window, uint64_t& validRecords,
                                          uint64_t& bootSectors) {
    State& st = *state_;
    ConstBytes sector = window.first(kSectorSize);
    // Boot sectors are counted whether or not boot-sector evidence is enabled.
    if (MayBeNTFSBootSector(sector.first<kSectorSize>()) && IsNTFSBootSector(sector)) {
        ++bootSectors;
        if (st.searchBootSectors) {
            BootEvidence(p, sector);
        }
    } else if (Sig(window, "RSTR") && window.size() >= ntfs_scan::kRestartPageSectors * kSectorSize &&
               ntfs_scan::IsRestartPage(window)) {
        RestartEvidence(p);
    } else if (Sig(window, "INDX")) {
        // An index block cut off by the chunk's end waits in pendingIndex for the next chunk.
        if (window.size() >= ntfs_scan::kIndexBlockSectors * kSectorSize) {
            IndexEvidence(p, window);
        } else {
            st.pendingIndex.push_back(p);
        }
    }
    // A FILE record counts as cut off when its header states more bytes than the window holds.
    if (Sig(window, "FILE") && window.size() < FileRecordBytes(window)) {
        // Completed from the next chunk.
        st.pendingFiles.push_back(p);
    } else if (FileRecordEvidence(p, window)) {
        ++validRecords;
    }
    // These matches look at the sector alone, so they need no window.
    if (ntfs_scan::MatchesAttrDefSector(sector)) {
        RecordSector(st.attrDefSectors, p, 1);
    }
    if (ntfs_scan::MatchesUpCaseSector(sector)) {
        RecordSector(st.upCaseSectors, p, 1);
    }
}

// Scans one chunk of at most chunkSectors_ sectors from `first` and always returns 1. Evidence cut
// off at the previous chunk's end is completed first. Then each sector is filtered and, when it
// may hold a structure, examined. The chunk's last 15 sectors are kept for the next call.
int CNTFSSearchController::SearchSectors(uint64_t first, uint64_t count, CScanStatistics& statistics) {
    if (!state_) {
        BeginSearch();
    }
    State& st = *state_;
    if (device_ == nullptr || count == 0) {
        return 1;
    }
    count = std::min(count, chunkSectors_);
    const uint8_t* data = ReadScanChunk(*device_, first, count, st.buffer, readFailures_, "NTFS");
    ConstBytes chunk(data, count * kSectorSize);
    uint64_t validRecords = 0;
    uint64_t bootSectors = 0;

    // What started at the end of the previous chunk is completed from this one.
    const bool follows = st.tailSectors > 0 && st.tailStart + st.tailSectors == first;
    // Where in this chunk the log-page walk starts: 0, or just past a log page carried over from
    // the previous chunk.
    uint64_t logStart = 0;
    if (follows) {
        std::vector<uint8_t>& joined = st.joined;
        // The joined buffer is the 15-sector tail followed by up to 16 sectors of this chunk.
        // Every pending position therefore gets a window up to 16 sectors long, as it would have
        // had in one piece.
        joined.assign(st.tail.begin(), st.tail.begin() + static_cast<long>(st.tailSectors * kSectorSize));
        const uint64_t head = std::min<uint64_t>(kWindowSectors, count);
        joined.insert(joined.end(), data, data + head * kSectorSize);
        ConstBytes j(joined);
        // Example: a tail starting at 985 and a pending record at 995 give a window that begins at
        // byte 10 × 512 of the joined buffer.
        auto windowAt = [&](uint64_t position) {
            const uint64_t o = (position - st.tailStart) * kSectorSize;
            return j.subspan(o, std::min<uint64_t>(kWindowSectors * kSectorSize, j.size() - o));
        };
        // Positions before the tail cannot be completed and are dropped; a record completed here
        // counts toward this chunk's valid records.
        for (uint64_t q : st.pendingIndex) {
            if (q >= st.tailStart) {
                IndexEvidence(q, windowAt(q));
            }
        }
        for (uint64_t q : st.pendingFiles) {
            if (q >= st.tailStart && FileRecordEvidence(q, windowAt(q))) {
                ++validRecords;
            }
        }
        if (st.pendingLog && *st.pendingLog >= st.tailStart) {
            ConstBytes w = windowAt(*st.pendingLog);
            if (w.size() >= ntfs_scan::kLogPageSectors * kSectorSize && ntfs_scan::IsLogPage(w)) {
                RecordSector(st.logSectors, *st.pendingLog, ntfs_scan::kLogPageSectors);
            }
            logStart = *st.pendingLog + ntfs_scan::kLogPageSectors - first;
        }
    }
    // Pending work is cleared whether or not this chunk continued the last one, so a gap in the
    // chunk order drops it.
    st.pendingIndex.clear();
    st.pendingFiles.clear();
    st.pendingLog.reset();

    // Most sectors are rejected on their first 8 bytes; only the others are examined in full.
    constexpr uint32_t kFile = ntfs::record::kMagic, kIndx = 0x58444E49, kRstr = 0x52545352, kRcrd = 0x44524352;
    // The log-page walk looks at one position at a time. After a page it jumps the page's length,
    // and after anything else one sector, so sectors inside a log page are never tested as pages.
    uint64_t logNext = std::min(logStart, count); // where the log-page walk looks next
    for (uint64_t o = 0; o < count; ++o) {
        // The chunk is read straight from memory the producer wrote long ago: fetch ahead.
        if (o + kPrefetchSectors < count) {
            // The GCC/Clang prefetch builtin is only a hint and changes no result.
            __builtin_prefetch(data + (o + kPrefetchSectors) * kSectorSize);
        }
        const bytes::FixedBytes<kSectorSize> d(data + o * kSectorSize, kSectorSize);
        const uint64_t head = bytes::Le64<0>(d);
        const auto sig = static_cast<uint32_t>(head);
        // A log page that reaches past the chunk's end is left to the next call and stops the walk
        // for this chunk.
        if (o == logNext) {
            if (sig == kRcrd) {
                if (o + ntfs_scan::kLogPageSectors > count) {
                    st.pendingLog = first + o;
                    logNext = count;
                } else {
                    if (ntfs_scan::IsLogPage(chunk.subspan(o * kSectorSize))) {
                        RecordSector(st.logSectors, first + o, ntfs_scan::kLogPageSectors);
                    }
                    logNext = o + ntfs_scan::kLogPageSectors;
                }
            } else {
                logNext = o + 1;
            }
        }
        // Empty sectors are still examined while a group is open, because an empty sector at a
        // record slot ends the group.
        if (head == 0 && !st.group.open) {
            // An empty start (most often an empty sector): of all the evidence only a $AttrDef
            // sector begins so.
            if (ntfs_scan::MatchesAttrDefSector(d)) {
                RecordSector(st.attrDefSectors, first + o, 1);
            }
            continue;
        }
        // Every sector is examined while a group is open, for the same reason.
        const bool interesting = sig == kFile || sig == kIndx || sig == kRstr || MayBeNTFSBootSector(d) ||
                                 st.group.open || ntfs_scan::MayMatchDefaultImages(head);
        if (!interesting) {
            continue;
        }
        // The window shrinks to the sectors left in the chunk, which is why the tail is carried to
        // the next call.
        const uint64_t w = std::min(kWindowSectors, count - o);
        ExamineSector(first + o, chunk.subspan(o * kSectorSize, w * kSectorSize), validRecords, bootSectors);
    }

    // A chunk shorter than 15 sectors is kept whole.
    st.tailSectors = std::min(kTailSectors, count);
    st.tailStart = first + count - st.tailSectors;
    st.tail.assign(data + (count - st.tailSectors) * kSectorSize, data + count * kSectorSize);

    // Counter 14 is set to this chunk's valid records, while the others accumulate across calls.
    statistics.counter(5) += bootSectors;
    statistics.counter(13) += bootSectors;
    statistics.counter(6) += validRecords;
    statistics.counter(8) += validRecords;
    statistics.counter(16) += validRecords;
    statistics.counter(14) = validRecords;
    return 1;
}

// ---- Conclusion ------------------------------------------------------------------------------

void CNTFSSearchController::Score(CSearchedNTFSPartitionInfo& c) {
    // Fills in a candidate's system-file record sectors and matched-sector counts, and scores it.
    // Each flag among boot, backup boot, $MFT alone, mirror pair and both restart pages gives 10.
    // A mirrored MFT gives 30, and each matched-sector count gives 10 once it reaches its
    // threshold. Example: boot and backup boot flags with 256 $UpCase sectors matched score 30.
    State& st = *state_;
    const uint64_t lo = c.firstSector;
    // hi is one past the candidate's last sector.
    const uint64_t hi = c.firstSector + c.sectorCount;
    const uint64_t spc = c.sectorsPerCluster;
    // The record of system file `id`: the one `id` records after the candidate's $MFT record
    // when that is known, else the first one inside the candidate.
    auto pick = [&](const std::vector<State::RunsRecord>& list, uint64_t id) -> const State::RunsRecord* {
        // With a known $MFT sector, only the record at its exact place counts: the one `id`
        // records later, at that record's own size. There is no fallback to a search of the range.
        if (c.mftRecordSector != CSearchedPartitionInfo::kUnknown) {
            for (const auto& r : list) {
                if (r.sector == c.mftRecordSector + id * r.recordSectors) {
                    return &r;
                }
            }
            return nullptr;
        }
        for (const auto& r : list) {
            if (r.sector >= lo && r.sector < hi) {
                return &r;
            }
        }
        return nullptr;
    };
    // Counts the recorded sectors of the given kind that lie inside the clusters of the record's
    // data runs, as this candidate places them; sparse runs and runs that would overflow are
    // skipped.
    auto matched = [&](const State::RunsRecord* r, const std::vector<NTFSRecordRun>& recorded) -> uint64_t {
        if (r == nullptr) {
            return 0;
        }
        uint64_t n = 0;
        for (const VcnRun& run : r->runs) {
            uint64_t start = 0;
            if (run.lcn < 0 || !ClusterSector(lo, run.lcn, spc, start) || run.length > (~0ull - start) / spc) {
                continue;
            }
            n += CountInside(recorded, start, start + run.length * spc);
        }
        return n;
    };
    // 4, 10 and 2 are the well-known record numbers of $AttrDef, $UpCase and $LogFile.
    const auto* attrDef = pick(st.attrDefs, 4);
    const auto* upCase = pick(st.upCases, 10);
    const auto* logFile = pick(st.logFiles, 2);
    c.attrDefRecordSector = attrDef ? attrDef->sector : CSearchedPartitionInfo::kUnknown;
    c.upCaseRecordSector = upCase ? upCase->sector : CSearchedPartitionInfo::kUnknown;
    c.logFileRecordSector = logFile ? logFile->sector : CSearchedPartitionInfo::kUnknown;
    c.attrDefSectorsMatched = matched(attrDef, st.attrDefSectors);
    c.upCaseSectorsMatched = matched(upCase, st.upCaseSectors);
    c.logSectorsMatched = matched(logFile, st.logSectors);
    // The group options reach only candidates whose MFT was found.
    if (c.mftRecordSector != CSearchedPartitionInfo::kUnknown) {
        c.groupNumbering = st.groupNumbering;
        c.groupOnly = st.groupOnly;
    }
    uint64_t score = 0;
    for (uint32_t bit : {kEvBootSector, kEvBackupBootSector, kEvMftAlone, kEvMftMirrorPair, kEvRestartPage1,
                         kEvRestartPage2}) {
        if (c.flags & bit) {
            score += 10;
        }
    }
    if (c.flags & kEvMirroredMft) {
        score += 30;
    }
    // Integer division makes each term all or nothing: 255 matched $UpCase sectors give 0, and 256
    // or more give 10. The log and $AttrDef thresholds are 10000 and 5.
    score += std::min<uint64_t>(10, c.upCaseSectorsMatched / 256 * 10);
    score += std::min<uint64_t>(10, c.logSectorsMatched / 10000 * 10);
    score += std::min<uint64_t>(10, c.attrDefSectorsMatched / 5 * 10);
    c.score = score;
}

// Finishes a search. It closes the MFT group still open, scores and trims the candidates, and
// counts content matches. It then drops the per-search state, while the candidates and evidence_
// stay.
void CNTFSSearchController::EndSearch() {
    if (!state_) {
        return;
    }
    State& st = *state_;
    CloseGroup();
    const size_t n = candidates_.size();
    size_t i = 0;
    // i counts every candidate visited, erased ones included. When there are more than
    // kCandidateKeepLimit candidates, the first kCandidateKeepLimit in key order stay whatever
    // their score, and later ones need a score above 10.
    for (auto it = candidates_.begin(); it != candidates_.end(); ++i) {
        CSearchedNTFSPartitionInfo& c = *it->second;
        Score(c);
        if (!(n <= kCandidateKeepLimit || i < kCandidateKeepLimit || c.score > 10)) {
            it = candidates_.erase(it);
            continue;
        }
        // Each candidate that stays gets its reported start. When carved files are known, it also
        // gets one content match for each recorded file whose first cluster, placed in this
        // candidate, holds a carved file of the expected type.
        c.reportedFirstSector = c.firstSector;
        if (carved_ != nullptr) {
            for (const auto& e : st.content) {
                uint64_t sector = 0;
                if (e.position >= c.firstSector && e.position < c.firstSector + c.sectorCount &&
                    ClusterSector(c.firstSector, e.lcn, c.sectorsPerCluster, sector) &&
                    carved_->HasCarvedFileAt(sector, e.type)) {
                    ++c.contentMatches;
                }
            }
        }
        ++it;
    }
    // With more than 49 candidates left, those whose only flag is kEvIndex and which have no index
    // or content matches are removed.
    if (candidates_.size() > 49) {
        for (auto it = candidates_.begin(); it != candidates_.end();) {
            const auto& c = *it->second;
            it = (c.flags == kEvIndex && c.indexMatches == 0 && c.contentMatches == 0) ? candidates_.erase(it)
                                                                                         : std::next(it);
        }
    }
    state_.reset();
}

// Moves every candidate out in key order and leaves none behind.
void CNTFSSearchController::GetSearchedPartitions(FoundPartitionList& list) {
    for (auto& [key, c] : candidates_) {
        list.push_back(std::move(c));
    }
    candidates_.clear();
}

// Only NTFS candidates can be built. The build reads the MFT descriptors and record runs gathered
// into evidence_, so it uses the evidence of the last search.
VolumeTree CNTFSSearchController::BuildDirectoryTree(CSearchedPartitionInfo& partition, IStorageDev& device,
                                                     int partitionNumber, IDIRBuildCallback& callback) {
    auto* ntfsPartition = dynamic_cast<CSearchedNTFSPartitionInfo*>(&partition);
    if (ntfsPartition == nullptr) {
        return nullptr;
    }
    return BuildFoundNTFSCandidate(evidence_, *ntfsPartition, device, partitionNumber, callback, rawTreeHook_);
}
