/*
 * Rebuilds a FAT directory tree from disk sectors, either by walking folders from the root
 * (WalkFromRoot) or from directory-sector records found by a search (WalkCandidate). Setup must
 * run first, because it fixes the geometry, the cluster count and the extent context that
 * CreateNode hands to every file. Both walks read directories through ReadDirectory or
 * ReadFixedRoot, then ParseEntries, then CreateNode. The shared state is clusterMap_, which keys
 * each folder node by its first cluster so that repeated entries merge; readClusters_, which stops
 * a directory cluster from being read twice; and pending_, the queue of folders still to read. On
 * cancellation the partial tree is destroyed and nullptr is returned.
 */
#include "fat/CFATVolumeReader.h"

#include "base/Log.h"
#include "fat/CFATDirEntry.h"
#include "fat/FATDirectoryBuild.h"
#include "scan/CFileSystemNode.h"
#include "scan/ExtentReader.h"
#include "scan/FileTree.h"
#include "scan/IDIRBuildCallback.h"
#include "storage/IStorageDev.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>

namespace fat {
namespace {

// Directory content is read in runs of up to 128 sectors; an unfinished long-name run of up
// to 1024 bytes is carried in front of the next run.
constexpr uint32_t kRunSectors = 128;
constexpr size_t kMaxCarry = 1024;
// Highest cluster count any FAT can address.
constexpr uint64_t kMaxClusters = 0x0FFFFFF6;

// Walks parent links upward from `node`; true when `candidate` is `node` itself or one of its
// ancestors, so attaching `candidate` under `node` would close a loop.
bool IsAncestorOrSelf(const CFileNode* candidate, const CFileNode* node) {
    for (const CFileNode* n = node; n != nullptr; n = n->GetParent()) {
        if (n == candidate) {
            return true;
        }
    }
    return false;
}

// Copies the child list first, so callers can detach or destroy children while they loop over the
// copy.
std::vector<CFileNode*> ChildrenOf(const CFileNode* node) {
    std::vector<CFileNode*> out;
    for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        out.push_back(c);
    }
    return out;
}

} // namespace

// Null both for a null node and for a node whose found-file object is not CFATFileProperties;
// callers take null to mean the node is not a FAT node.
CFATFileProperties* FATProps(const CFileNode* node) {
    return node == nullptr ? nullptr : dynamic_cast<CFATFileProperties*>(node->GetFoundFile());
}

// Ranks a live folder above a deleted one and a deleted one above a lost root; between two deleted
// folders the later modification time wins. Example: existing deleted, incoming live gives -1, so
// the incoming folder replaces it; both lost gives 0, so the existing one stays.
int CompareFolderPreference(const CFATFileProperties& existing, const CFATFileProperties& incoming) {
    const bool existingLost = (existing.GetFileState() & FileStateLostRoot) != 0;
    const bool incomingLost = (incoming.GetFileState() & FileStateLostRoot) != 0;
    const bool existingDeleted = (existing.GetFileState() & FileStateDeleted) != 0;
    const bool incomingDeleted = (incoming.GetFileState() & FileStateDeleted) != 0;
    if (existingLost) {
        return incomingLost ? 0 : -1;
    }
    if (!existingDeleted) {
        return (incomingDeleted || incomingLost) ? 1 : 0;
    }
    if (incomingLost) {
        return 1;
    }
    if (!incomingDeleted) {
        return -1;
    }
    // Compares the high 32 bits, then the low 32 bits. Example: 0x1_00000000 against 0x1_00000005
    // gives equal high halves and 0 < 5, so -1: the newer incoming folder wins.
    const FILETIME a = existing.GetModificationTime();
    const FILETIME b = incoming.GetModificationTime();
    if ((a >> 32) != (b >> 32)) {
        return (a >> 32) < (b >> 32) ? -1 : 1;
    }
    if ((a & 0xFFFFFFFF) != (b & 0xFFFFFFFF)) {
        return (a & 0xFFFFFFFF) < (b & 0xFFFFFFFF) ? -1 : 1;
    }
    return 0;
}

CFATVolumeReader::CFATVolumeReader(IDIRBuildCallback* progress, IStorageDev& dev, DirEntryChecks checks)
    : progress_(progress), dev_(dev), checks_(checks) {}

CFATVolumeReader::~CFATVolumeReader() = default;

// Falls back to the engine default when there is no callback or the callback returns an empty
// string.
std::u16string CFATVolumeReader::String(int id) const {
    std::u16string s = progress_ != nullptr ? progress_->GetString(id) : std::u16string();
    return s.empty() ? DefaultEngineString(id) : s;
}

// Cluster numbers start at 2, so index c - 2 counts from the data area start. Setup also copies
// the same values into extentCtx_, so calling it again resets both.
void CFATVolumeReader::Setup(const Geometry& geometry, const IFATTable* fat, bool trackClusterUse) {
    g_ = geometry;
    // A zero cluster size would divide by zero below and in ReadDirectory.
    if (g_.sectorsPerCluster == 0) {
        g_.sectorsPerCluster = 1;
    }
    fat_ = fat;
    const uint64_t end = g_.partitionStart + g_.partitionLength;
    // Whole clusters between the data area and the partition end, or 0 when the data area starts
    // at or past the end. Example: start 2048, length 1,000,000, data area 10,000, 8 sectors per
    // cluster: (1,002,048 - 10,000) / 8 = 124,006.
    dataClusters_ = end > g_.dataAreaStart ? (end - g_.dataAreaStart) / g_.sectorsPerCluster : 0;
    dataClusters_ = std::min(dataClusters_, kMaxClusters);
    if (trackClusterUse) {
        // Indexed by cluster number; clusters 2 .. dataClusters_ + 1 fit, with one slot to spare.
        clusterUse_.assign(static_cast<size_t>(dataClusters_ + 3), false);
    }
    extentCtx_.fat = fat_;
    extentCtx_.sectorsPerCluster = g_.sectorsPerCluster;
    extentCtx_.partitionLength = g_.partitionLength;
    extentCtx_.dataClusters = dataClusters_;
    extentCtx_.clusterUse = trackClusterUse ? &clusterUse_ : nullptr;
}

// Example: partition 0 of a FAT32 volume is named "1 " followed by FileSystemKindName's text for
// FAT32. The narrow text is widened byte by byte.
CFileNode* CFATVolumeReader::MakeRoot(int partitionNumber) {
    auto props = std::make_unique<CFATFileProperties>();
    const char* kindName = IsFatKind(g_.kind) ? FileSystemKindName(g_.kind) : "UNKNOWN";
    std::string text = std::to_string(partitionNumber + 1) + " " + kindName;
    props->SetName(std::u16string(text.begin(), text.end()));
    props->SetAttributes(kAttrDirectory);
    props->SetFirstCluster(0);
    props->SetParentCluster(kNoCluster);
    root_ = new CFileSystemNode(props.release());
    root_->SetVolumeInfo(g_.dataAreaStart, g_.sectorsPerCluster);
    root_->SetFileSystemKind(g_.kind);
    // Registering the root under cluster 0 makes ".." clusters of 0 resolve to the root. A folder
    // entry with first cluster 0 never replaces it, because the root carries no deleted or lost
    // state and CompareFolderPreference then returns 0 or 1.
    clusterMap_[0] = root_;
    return root_;
}

// `entryBytes` holds any long-name pieces followed by the short entry. Folders are merged by first
// cluster; files are filtered and get their extents here.
void CFATVolumeReader::CreateNode(std::span<const uint8_t> entryBytes, CFileNode* parent, bool parentDeleted,
                                  bool lostMode) {
    std::unique_ptr<CFATFileProperties> props = CreateFATFileProperties(entryBytes);
    if (!props) {
        LogA2("DisposeFileProperty fail.");
        return;
    }
    if (parentDeleted) {
        props->AddState(FileStateDeleted);
    }
    const CFATFileProperties* parentProps = FATProps(parent);
    // The parent's first cluster is recorded so WalkCandidate can later reattach folders by it.
    props->SetParentCluster(parentProps != nullptr ? parentProps->GetFirstCluster() : kNoCluster);
    const uint32_t fc = props->GetFirstCluster();
    // A folder with an unseen first cluster becomes a new node and is queued in pending_ so its
    // content gets read.
    if (props->IsFolder()) {
        auto it = clusterMap_.find(fc);
        if (it == clusterMap_.end()) {
            auto* node = new CFileNode(props.release());
            clusterMap_[fc] = node;
            pending_.push_back(node);
            AddChild(parent, node);
            return;
        }
        CFileNode* existing = it->second;
        CFATFileProperties* existingProps = FATProps(existing);
        // The existing folder stays unless the incoming entry is strictly preferred (< 0).
        if (existingProps == nullptr || CompareFolderPreference(*existingProps, *props) >= 0) {
            return;
        }
        // A folder naming one of its own ancestors would make the tree a cycle.
        if (IsAncestorOrSelf(existing, parent)) {
            return;
        }
        // In lost mode the node stays where it is: only its properties are swapped, and the old
        // parent cluster is kept.
        if (lostMode) {
            props->SetParentCluster(existingProps->GetParentCluster());
            existing->SetFoundFile(props.release());
            delete existingProps;
            return;
        }
        // Otherwise a fresh node takes the existing node's children and its place in clusterMap_,
        // and is moved under `parent`.
        auto* node = new CFileNode(props.release());
        if (existing->GetParent() != nullptr) {
            RemoveChild(existing->GetParent(), existing);
        }
        std::vector<CFileNode*> kids = ChildrenOf(existing);
        for (CFileNode* k : kids) {
            RemoveChild(existing, k);
        }
        for (auto k = kids.rbegin(); k != kids.rend(); ++k) {
            AddChild(node, *k);
        }
        it->second = node;
        // Removed from pending_ before DestroyTree so the queue holds no freed pointer. The new
        // node is queued, but WalkFromRoot skips it when it inherited children.
        pending_.remove(existing);
        DestroyTree(existing);
        pending_.push_back(node);
        AddChild(parent, node);
        return;
    }
    // Only files are filtered; an empty filter keeps everything.
    if (keepFile_ && !keepFile_(std::u16string(props->GetName()))) {
        return;
    }
    const bool deleted = (props->GetFileState() & FileStateDeleted) != 0;
    props->SetExtents(BuildFATExtents(extentCtx_, fc, props->GetFileSize(), deleted));
    AddChild(parent, new CFileNode(props.release()));
}

// pendingRun holds the offset where a run of long-name pieces began, and a short entry closes it.
// Any other outcome resets it, so long-name pieces without a short entry are dropped.
size_t CFATVolumeReader::ParseEntries(std::span<const uint8_t> buf, CFileNode* folder, bool lostMode,
                                      bool includeLive, bool& stop) {
    const CFATFileProperties* folderProps = FATProps(folder);
    const bool folderDeleted = folderProps != nullptr && (folderProps->GetFileState() & FileStateDeleted) != 0;
    const uint32_t folderCluster = folderProps != nullptr ? folderProps->GetFirstCluster() : 0;
    constexpr size_t kNone = SIZE_MAX;
    size_t pendingRun = kNone;
    int dots = 0;
    for (size_t off = 0; off + kDirEntrySize <= buf.size(); off += kDirEntrySize) {
        CFATDirEntry e(buf.subspan(off, kDirEntrySize));
        // In lost mode the first invalid entry ends the whole buffer; in a normal directory it is
        // only skipped.
        if (!e.IsValid(false, checks_)) {
            pendingRun = kNone;
            if (lostMode) {
                return buf.size();
            }
            continue;
        }
        if (e.IsLongNamePiece()) {
            if (pendingRun == kNone) {
                pendingRun = off;
            }
            continue;
        }
        if (e.IsVolumeLabel()) {
            // A deleted label entry is a former label, not the volume's.
            if (!lostMode && !e.IsDeleted() && root_ != nullptr) {
                root_->SetLabel(e.GetShortName(true));
            }
            pendingRun = kNone;
            continue;
        }
        // The dot counter restarts on each call. After "." and "..", a third entry starting with
        // '.' sets `stop`, and ReadDirectory then stops following the chain.
        if (e.Byte(entry::kName) == '.') {
            pendingRun = kNone;
            if (++dots == 3) {
                stop = true;
                return buf.size();
            }
            continue;
        }
        // Without includeLive, only folders and deleted entries are kept, except in a deleted
        // folder, where every entry is kept.
        if (!includeLive && !folderDeleted && !e.IsDirectory() && !e.IsDeleted()) {
            pendingRun = kNone;
            continue;
        }
        const uint32_t fc = e.GetFirstCluster();
        // This check applies only to partitions under 2^32 sectors. Example: 8 sectors per
        // cluster, length 1000, cluster 200: 198 * 8 = 1584 > 1000, so the entry is rejected.
        if (fc > 2 && g_.partitionLength < (uint64_t{1} << 32) &&
            uint64_t{fc - 2} * g_.sectorsPerCluster > g_.partitionLength) {
            pendingRun = kNone;
            if (lostMode) {
                return buf.size();
            }
            continue;
        }
        // An entry naming the folder's own cluster would make the folder its own child.
        if (fc == folderCluster) {
            pendingRun = kNone;
            continue;
        }
        // The node gets the whole long-name run plus its short entry, or the short entry alone.
        const size_t from = pendingRun != kNone ? pendingRun : off;
        CreateNode(buf.subspan(from, off + kDirEntrySize - from), folder, folderDeleted, lostMode);
        pendingRun = kNone;
    }
    // An open run's offset lets ReadDirectory carry those bytes in front of the next run.
    return pendingRun != kNone ? pendingRun : buf.size();
}

// The region is read in one call of rootDirSectors * kSectorSize bytes; true once it is read,
// whatever the parse finds.
bool CFATVolumeReader::ReadFixedRoot(CFileNode* root, bool includeLive) {
    if (g_.rootDirSectors == 0) {
        return false;
    }
    std::vector<uint8_t> buf(size_t{g_.rootDirSectors} * kSectorSize);
    if (!dev_.ReadSectors(buf.data(), g_.rootDirStart, g_.rootDirSectors)) {
        LogUnreadableSectors(dev_, g_.rootDirStart, g_.rootDirSectors, "FAT root folder");
        return false;
    }
    bool stop = false;
    ParseEntries(buf, root, false, includeLive, stop);
    return true;
}

// The hop bound of dataClusters_ + 1 iterations ends a chain that loops in the FAT.
bool CFATVolumeReader::ReadDirectory(CFileNode* folder, uint32_t firstCluster, bool includeLive, bool fat32Root) {
    const uint32_t spc = g_.sectorsPerCluster;
    // A run is whole clusters up to the first count reaching 128 sectors.
    const uint64_t maxRunSectors = (uint64_t{kRunSectors} + spc - 1) / spc * spc;
    // Room for one maximal run plus the carry. Example: 64 sectors per cluster gives (128 + 63) /
    // 64 * 64 = 128 sectors; 3 gives 129; 256 gives 256, a single cluster.
    std::vector<uint8_t> buf(static_cast<size_t>(maxRunSectors) * kSectorSize + kMaxCarry);
    size_t carry = 0;
    bool firstRun = true;
    uint32_t c = firstCluster;
    for (uint64_t hops = 0; c > 0 && c < kClusterEndMark && hops <= dataClusters_; ++hops) {
        // Clusters outside the data area have no sectors: the chain ends there.
        if (c < 2 || uint64_t{c} - 2 >= dataClusters_) {
            return !firstRun;
        }
        uint32_t runClusters = 1;
        uint32_t last = c;
        // The run grows while the FAT links each cluster to the next number and that number lies
        // in the data area.
        while (uint64_t{runClusters} * spc < kRunSectors && fat_ != nullptr) {
            const uint32_t nx = fat_->GetNextCluster(last);
            if (nx != last + 1 || uint64_t{nx} - 2 >= dataClusters_) {
                break;
            }
            ++runClusters;
            last = nx;
        }
        // `follow` is taken before the read, so a failed read can still skip to the rest of the
        // chain.
        const uint32_t follow = fat_ != nullptr ? fat_->GetNextCluster(last) : 0;
        if (progress_ != nullptr && progress_->IsCancelled() == -1) {
            state_ = kCancelled;
            return false;
        }
        // A start cluster that is already read means this content is already in the tree, so the
        // directory is refused.
        if (readClusters_.count(c) != 0) {
            return false;
        }
        const uint64_t runSectors = uint64_t{runClusters} * spc;
        const uint64_t sector = g_.dataAreaStart + uint64_t{c - 2} * spc;
        if (!dev_.ReadSectors(buf.data() + carry, sector, runSectors)) {
            LogUnreadableSectors(dev_, sector, runSectors, "FAT folder");
            // A failed first run rejects the directory; a later failure drops the carried bytes,
            // because they no longer join with what follows.
            if (firstRun) {
                return false;
            }
            carry = 0;
            c = follow;
            continue;
        }
        for (uint32_t k = 0; k < runClusters; ++k) {
            readClusters_.insert(c + k);
        }
        const size_t length = carry + static_cast<size_t>(runSectors * kSectorSize);
        std::span<const uint8_t> data(buf.data(), length);
        // Only the first run is checked: a sub-folder must open with "." then "..", while the
        // FAT32 root must have neither in those positions.
        if (firstRun) {
            CFATDirEntry e0(data.subspan(carry, kDirEntrySize));
            CFATDirEntry e1(data.subspan(carry + kDirEntrySize, kDirEntrySize));
            const bool dotsFirst = e0.IsDot() && e1.IsDotDot();
            if (fat32Root ? (e0.IsDot() || e1.IsDotDot()) : !dotsFirst) {
                return false;
            }
            firstRun = false;
        }
        bool stop = false;
        const size_t rest = ParseEntries(data, folder, false, includeLive, stop);
        if (stop) {
            break;
        }
        // An open long-name run of at most kMaxCarry bytes is moved to the front, and the next
        // read lands after it at buf.data() + carry.
        if (rest < length && length - rest <= kMaxCarry) {
            std::memmove(buf.data(), buf.data() + rest, length - rest);
            carry = length - rest;
        } else {
            carry = 0;
        }
        c = follow;
    }
    return true;
}

// Folders are read first in, first out, so the walk is breadth first.
CFileSystemNode* CFATVolumeReader::WalkFromRoot(int partitionNumber, bool includeLive) {
    CFileNode* root = MakeRoot(partitionNumber);
    if (progress_ != nullptr) {
        progress_->SetPosition(1);
    }
    if (g_.rootKnown) {
        if (g_.kind == FileSystemKind::FAT32) {
            ReadDirectory(root, g_.rootCluster, includeLive, true);
        } else {
            ReadFixedRoot(root, includeLive);
        }
    }
    uint64_t processed = 0;
    uint64_t lastPercent = 0;
    while (!pending_.empty() && state_ != kCancelled) {
        ++processed;
        // Example: 3 folders processed with 9 queued gives 300 / 12 = 25; the callback is told
        // only when the value grows.
        const uint64_t percent = processed * 100 / (processed + pending_.size());
        if (percent > lastPercent) {
            lastPercent = percent;
            if (progress_ != nullptr && progress_->SetPosition(percent) == -1) {
                state_ = kCancelled;
                break;
            }
        }
        CFileNode* folder = pending_.front();
        pending_.pop_front();
        // A folder that already has children was filled when it replaced another node, so it is
        // not read again.
        if (folder->GetFirstChild() != nullptr) {
            continue;
        }
        const CFATFileProperties* props = FATProps(folder);
        if (props != nullptr) {
            ReadDirectory(folder, props->GetFirstCluster(), includeLive, false);
        }
    }
    pending_.clear();
    // Cancellation discards the partial tree and the cluster map.
    if (state_ == kCancelled) {
        DestroyTree(root_);
        root_ = nullptr;
        clusterMap_.clear();
        return nullptr;
    }
    return root_;
}

namespace {
// Numbers of the "DIR%d" folders: process-wide, never reset.
std::atomic<int> g_lostFolderCounter{0};
} // namespace

// Names run DIR0, DIR1 and so on. The deleted state lets PostPass drop the folder if it stays
// empty.
CFileNode* CFATVolumeReader::MakeLostFolder(uint32_t firstCluster, uint32_t parentCluster) {
    auto props = std::make_unique<CFATFileProperties>();
    const std::string name = "DIR" + std::to_string(g_lostFolderCounter.fetch_add(1));
    props->SetName(std::u16string(name.begin(), name.end()));
    props->SetAttributes(kAttrDirectory);
    props->SetState(FileStateDeleted | FileStateLostRoot | FileStateLostFolder);
    props->SetFirstCluster(firstCluster);
    props->SetParentCluster(parentCluster);
    return new CFileNode(props.release());
}

// Created once, on first use, under the root and outside clusterMap_; later calls return the same
// node.
CFileNode* CFATVolumeReader::LostDir() {
    if (lostDir_ == nullptr) {
        auto props = std::make_unique<CFATFileProperties>();
        props->SetName(String(kStrLostDir));
        props->SetAttributes(kAttrDirectory);
        props->SetState(FileStateDeleted | FileStateLostRoot);
        props->SetFirstCluster(kNoCluster);
        props->SetParentCluster(kNoCluster);
        lostDir_ = new CFileNode(props.release());
        AddChild(root_, lostDir_);
    }
    return lostDir_;
}

// The root is read with live entries included.
CFileSystemNode* CFATVolumeReader::WalkCandidate(int partitionNumber, const std::vector<DirSectorRecord>& records) {
    CFileNode* root = MakeRoot(partitionNumber);
    if (g_.rootKnown) {
        if (g_.kind == FileSystemKind::FAT32) {
            ReadDirectory(root, g_.rootCluster, true, true);
        } else {
            ReadFixedRoot(root, true);
        }
        // Clearing pending_ keeps sub-folders from being walked here; each one is read only when
        // its own record appears below.
        pending_.clear();
    }
    const uint64_t end = g_.partitionStart + g_.partitionLength;
    const uint32_t spc = g_.sectorsPerCluster;
    std::vector<DirSectorRecord> inRange;
    for (const DirSectorRecord& r : records) {
        if (r.sector >= g_.dataAreaStart && r.sector < end) {
            inRange.push_back(r);
        }
    }
    // Sorting by sector makes the folders get read in disk order.
    std::sort(inRange.begin(), inRange.end());
    if (progress_ != nullptr) {
        progress_->BeginPhase(String(kStrBuildingFilesToDirectory), inRange.size());
    }
    // Example: data area at 10,000 with 8 sectors per cluster: sector 10,016 is cluster 4; sector
    // 10,020 is not on a cluster boundary, so the lambda returns false.
    auto clusterOf = [&](uint64_t sector, uint32_t& cluster) {
        const uint64_t off = sector - g_.dataAreaStart;
        if (off % spc != 0 || off / spc + 2 > kMaxClusters + 1) {
            return false;
        }
        cluster = static_cast<uint32_t>(off / spc + 2);
        return true;
    };
    // Folders that begin with "." and "..": read each from its own record.
    for (const DirSectorRecord& r : inRange) {
        if (state_ == kCancelled || (progress_ != nullptr && progress_->Step(1) == -1)) {
            state_ = kCancelled;
            break;
        }
        uint32_t cluster = 0;
        // Only a record whose "." entry names its own cluster starts a folder; other records are
        // left for the lost-sector pass.
        if (r.dotCluster == kNoCluster || !clusterOf(r.sector, cluster) || cluster != r.dotCluster) {
            continue;
        }
        CFileNode* folder = nullptr;
        auto it = clusterMap_.find(cluster);
        if (it != clusterMap_.end()) {
            folder = it->second;
        } else {
            folder = MakeLostFolder(r.dotCluster, r.dotDotCluster);
            clusterMap_[cluster] = folder;
        }
        // Reads the folder's chain into the existing or new node; the entries it creates are not
        // followed further.
        ReadDirectory(folder, cluster, true, false);
        pending_.clear();
    }
    // Folders without a parent go under the folder of their ".." cluster, else "LOST DIR".
    if (state_ != kCancelled) {
        std::vector<CFileNode*> orphans;
        // Orphans are collected before any are attached, so the map loop never sees a changing
        // tree. Nodes with a parent cluster of kNoCluster stay unattached.
        for (const auto& [cluster, node] : clusterMap_) {
            const CFATFileProperties* p = FATProps(node);
            if (node != root_ && node->GetParent() == nullptr && p != nullptr && p->GetParentCluster() != kNoCluster) {
                orphans.push_back(node);
            }
        }
        for (CFileNode* node : orphans) {
            if (progress_ != nullptr && progress_->Step(1) == -1) {
                state_ = kCancelled;
                break;
            }
            // A parent cluster of 0 finds the root through clusterMap_.
            auto parentIt = clusterMap_.find(FATProps(node)->GetParentCluster());
            CFileNode* target = parentIt != clusterMap_.end() ? parentIt->second : nullptr;
            // A parent inside the folder's own subtree would make a cycle.
            if (target == nullptr || IsAncestorOrSelf(node, target)) {
                target = LostDir();
            }
            AddChild(target, node);
        }
    }
    // Guarantees "LOST DIR" exists before lost sectors are placed and before pairing.
    LostDir();
    // Directory sectors that no folder reached: one "DIR%d" each under "LOST DIR".
    if (state_ != kCancelled) {
        std::vector<uint8_t> buf(size_t{spc} * kSectorSize);
        for (const DirSectorRecord& r : inRange) {
            if (r.dotCluster != kNoCluster) {
                continue;
            }
            if (progress_ != nullptr && progress_->Step(1) == -1) {
                state_ = kCancelled;
                break;
            }
            uint32_t cluster = 0;
            // Clusters that ReadDirectory or an earlier record already read are skipped.
            if (!clusterOf(r.sector, cluster) || readClusters_.count(cluster) != 0) {
                continue;
            }
            if (!dev_.ReadSectors(buf.data(), r.sector, spc)) {
                LogUnreadableSectors(dev_, r.sector, spc, "FAT folder");
                continue;
            }
            readClusters_.insert(cluster);
            CFileNode* folder = MakeLostFolder(kNoCluster, kNoCluster);
            AddChild(LostDir(), folder);
            bool stop = false;
            // Lost mode makes the first bad entry end the cluster, since the sector has no chain
            // or header to confirm it.
            ParseEntries(buf, folder, true, true, stop);
        }
    }
    if (state_ != kCancelled) {
        PairDeletedWithLost(root);
    }
    pending_.clear();
    if (state_ == kCancelled) {
        DestroyTree(root_);
        root_ = nullptr;
        lostDir_ = nullptr;
        clusterMap_.clear();
        return nullptr;
    }
    return root_;
}

// Works breadth first, one parent at a time: among siblings, each empty deleted folder takes the
// first unused lost folder whose cluster matches in its low 16 bits.
void CFATVolumeReader::PairDeletedWithLost(CFileNode* root) {
    std::deque<CFileNode*> queue{root};
    uint64_t visited = 0;
    while (!queue.empty()) {
        CFileNode* folder = queue.front();
        queue.pop_front();
        // Progress steps begin only after the first five folders.
        if (++visited > 5 && progress_ != nullptr && progress_->Step(1) == -1) {
            state_ = kCancelled;
            return;
        }
        std::vector<CFileNode*> lost;
        std::vector<CFileNode*> emptyDeleted;
        for (CFileNode* child : ChildrenOf(folder)) {
            const CFATFileProperties* p = FATProps(child);
            if (p == nullptr || !p->IsFolder()) {
                continue;
            }
            queue.push_back(child);
            if ((p->GetFileState() & FileStateLostRoot) != 0) {
                if (child != lostDir_) {
                    lost.push_back(child);
                }
            } else if ((p->GetFileState() & FileStateDeleted) != 0 && child->GetFirstChild() == nullptr) {
                emptyDeleted.push_back(child);
            }
        }
        std::vector<bool> used(lost.size(), false);
        for (CFileNode* del : emptyDeleted) {
            CFATFileProperties* dp = FATProps(del);
            for (size_t i = 0; i < lost.size(); ++i) {
                CFATFileProperties* lp = FATProps(lost[i]);
                // Example: lost cluster 0x00012345 matches a deleted folder whose first cluster is
                // 0x2345; that folder then takes the full 0x00012345.
                if (used[i] || (lp->GetFirstCluster() & 0xFFFF) != dp->GetFirstCluster()) {
                    continue;
                }
                used[i] = true;
                dp->SetFirstCluster(lp->GetFirstCluster());
                // The lost node holds the content; it takes the deleted folder's name and state.
                del->SetFoundFile(lp);
                lost[i]->SetFoundFile(dp);
                break;
            }
        }
    }
}

// Breadth first. A folder is judged before its children are pruned, so a deleted folder holding
// only an empty deleted folder is kept and ends up empty.
void CFATVolumeReader::PostPass(CFileNode* root) {
    std::deque<CFileNode*> queue{root};
    while (!queue.empty()) {
        CFileNode* folder = queue.front();
        queue.pop_front();
        // Deleted folders without children go.
        for (CFileNode* child : ChildrenOf(folder)) {
            const CFATFileProperties* p = FATProps(child);
            if (p == nullptr || !p->IsFolder()) {
                continue;
            }
            // A removed folder is not queued, so its subtree goes with it.
            if ((p->GetFileState() & FileStateDeleted) != 0 && child->GetFirstChild() == nullptr) {
                DestroyTree(child);
            } else {
                queue.push_back(child);
            }
        }
        // A small file repeated right after itself (same name, size and first cluster) is kept once.
        CFileNode* prev = nullptr;
        // The child list is taken again here, after the removals. When two neighbours match, the
        // earlier one is destroyed and the later one kept.
        for (CFileNode* child : ChildrenOf(folder)) {
            const CFATFileProperties* p = FATProps(child);
            const CFATFileProperties* q = FATProps(prev);
            if (p != nullptr && q != nullptr && p->GetFileSize() <= 1024 && p->GetExtents() != nullptr &&
                q->GetExtents() != nullptr && p->GetFileSize() == q->GetFileSize() &&
                std::u16string_view(p->GetName()) == std::u16string_view(q->GetName()) &&
                p->GetExtents()->GetCount() > 0 && q->GetExtents()->GetCount() > 0 &&
                p->GetExtents()->At(0).start == q->GetExtents()->At(0).start) {
                DestroyTree(prev);
            }
            prev = child;
        }
    }
}

} // namespace fat
