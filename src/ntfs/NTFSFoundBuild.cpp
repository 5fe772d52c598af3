#include "ntfs/NTFSFoundBuild.h"

#include "ntfs/NTFSStructs.h"
#include "scan/FileTree.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

namespace {

constexpr uint64_t kWindowSectors = 128; // a multiple of every record size
constexpr uint64_t kMaxRecordBytes = 4096;
constexpr size_t kCleanUpEvery = 200000;
constexpr uint64_t kMaxResidentKeepSize = 900;
constexpr uint64_t kMaxMappedClusters = uint64_t{1} << 34; // the used-cluster map of the carved-files step

bool Cancelled(IDIRBuildCallback& callback) { return callback.IsCancelled() == -1; }

// VCN of the cluster `lcn` through the runs.
std::optional<uint64_t> VcnOfLcn(const std::vector<VcnRun>& runs, uint64_t lcn) {
    for (const VcnRun& r : runs) {
        if (r.lcn >= 0 && lcn >= static_cast<uint64_t>(r.lcn) && lcn - static_cast<uint64_t>(r.lcn) < r.length) {
            return r.vcn + (lcn - static_cast<uint64_t>(r.lcn));
        }
    }
    return std::nullopt;
}

int CompareU16(const IFileProperties& a, const IFileProperties& b) {
    const int la = a.GetNameLength();
    const int lb = b.GetNameLength();
    const char16_t* na = a.GetName();
    const char16_t* nb = b.GetName();
    for (int i = 0; i < std::min(la, lb); ++i) {
        if (na[i] != nb[i]) {
            return na[i] < nb[i] ? -1 : 1;
        }
    }
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

} // namespace

uint64_t GroupRecordNumber(const std::vector<VcnRun>& mftRuns, uint64_t firstSector, uint32_t sectorsPerCluster,
                           uint64_t recordSector, uint32_t sectorsPerRecord) {
    if (sectorsPerCluster == 0 || sectorsPerRecord == 0 || recordSector < firstSector) {
        return ntfs::kUnknownRecord;
    }
    const uint64_t offset = recordSector - firstSector;
    const uint64_t cluster = offset / sectorsPerCluster;
    const uint64_t remainder = offset % sectorsPerCluster;
    auto vcn = VcnOfLcn(mftRuns, cluster);
    if (!vcn || *vcn > (std::numeric_limits<uint64_t>::max() - remainder) / sectorsPerCluster) {
        return ntfs::kUnknownRecord;
    }
    const uint64_t mftSector = *vcn * sectorsPerCluster + remainder;
    if (mftSector % sectorsPerRecord != 0) {
        return ntfs::kUnknownRecord;
    }
    return mftSector / sectorsPerRecord;
}

bool GroupContainsSector(const std::vector<VcnRun>& mftRuns, uint64_t firstSector, uint32_t sectorsPerCluster,
                         uint64_t sector) {
    if (sectorsPerCluster == 0 || sector < firstSector) {
        return false;
    }
    return VcnOfLcn(mftRuns, (sector - firstSector) / sectorsPerCluster).has_value();
}

int CompareRecordInfos(const CCommonFileRecordInfo& a, const CCommonFileRecordInfo& b) {
    const auto ra = static_cast<int64_t>(a.recordNumber);
    const auto rb = static_cast<int64_t>(b.recordNumber);
    if (ra != rb) {
        return ra < rb ? -1 : 1;
    }
    const IFileProperties* fa = a.foundFile.get();
    const IFileProperties* fb = b.foundFile.get();
    if (fa == nullptr || fb == nullptr) {
        return fa == fb ? 0 : (fa == nullptr ? -1 : 1);
    }
    if (int c = CompareU16(*fa, *fb); c != 0) {
        return c;
    }
    if (a.parentRecordNumber != b.parentRecordNumber) {
        return a.parentRecordNumber < b.parentRecordNumber ? -1 : 1;
    }
    if (a.isDirectory != b.isDirectory) {
        return a.isDirectory ? -1 : 1;
    }
    if (fa->GetFileSize() == 0 && fb->GetFileSize() == 0) {
        return 0;
    }
    const IDataRunList* la = fa->GetDataRunList();
    const IDataRunList* lb = fb->GetDataRunList();
    if (la == nullptr || lb == nullptr) {
        return la == lb ? 0 : (la == nullptr ? -1 : 1);
    }
    const size_t n = std::min(la->GetCount(), lb->GetCount());
    for (size_t i = 0; i < n; ++i) {
        const Extent& ea = la->At(i);
        const Extent& eb = lb->At(i);
        if (ea.start != eb.start) {
            return ea.start < eb.start ? -1 : 1;
        }
        if (ea.length != eb.length) {
            return static_cast<int64_t>(ea.length) < static_cast<int64_t>(eb.length) ? -1 : 1;
        }
    }
    return la->GetCount() == lb->GetCount() ? 0 : (la->GetCount() < lb->GetCount() ? -1 : 1);
}

void RemoveDuplicateInfos(std::vector<CollectedInfo>& infos) {
    std::stable_sort(infos.begin(), infos.end(), [](const CollectedInfo& a, const CollectedInfo& b) {
        return CompareRecordInfos(*a.info, *b.info) < 0;
    });
    // Wherever two neighbours are equal the first goes, so the last of each set remains.
    std::vector<CollectedInfo> kept;
    kept.reserve(infos.size());
    for (size_t i = 0; i < infos.size(); ++i) {
        if (i + 1 < infos.size() && CompareRecordInfos(*infos[i].info, *infos[i + 1].info) == 0) {
            continue;
        }
        kept.push_back(std::move(infos[i]));
    }
    infos = std::move(kept);
}

namespace {

// The sectors of the device a candidate covers: its first sector, its cluster size and the end
// of its sectors on the device.
struct CandidateSpan {
    uint64_t first = 0;
    uint32_t spc = 0;
    uint64_t end = 0;

    uint64_t Clusters() const { return (end - first) / spc; }
};

std::optional<CandidateSpan> SpanOf(const CSearchedNTFSPartitionInfo& candidate, uint64_t deviceSectors) {
    if (candidate.sectorsPerCluster == 0 || candidate.firstSector >= deviceSectors) {
        return std::nullopt;
    }
    const uint64_t first = candidate.firstSector;
    return CandidateSpan{first, candidate.sectorsPerCluster,
                         first + std::min(candidate.sectorCount, deviceSectors - first)};
}

// A window of at most kWindowSectors sectors over a run of FILE records.
struct RecordWindow {
    uint64_t start;
    uint64_t sectors;
};

// The rebuild of one found candidate, step by step.
class FoundCandidateBuild {
public:
    FoundCandidateBuild(const NTFSScanEvidence& evidence, const CSearchedNTFSPartitionInfo& candidate,
                        const CandidateSpan& span, IStorageDev& device, IDIRBuildCallback& callback)
        : evidence_(evidence), candidate_(candidate), span_(span), device_(device), callback_(callback),
          volume_{span.first, span.spc, 1024, span.end - span.first} {
        const bool known = candidate.mftRecordSector != CSearchedPartitionInfo::kUnknown;
        groupOnly_ = known && candidate.groupOnly != 0;
        groupNumbering_ = known && candidate.groupNumbering != 0;
    }

    VolumeTree Run(int partitionNumber, const CNTFSSearchController::RawTreeHook& rawTreeHook) {
        MakeRecordGroups();
        const std::vector<RecordWindow> windows = RecordWindows();
        callback_.BeginPhase(callback_.GetString(kStrGetNtfsFileProperties), windows.size());
        std::vector<CollectedInfo> collected;
        if (!CollectRecords(windows, collected)) {
            return nullptr;
        }
        RemoveDuplicateInfos(collected);
        const size_t total = collected.size();
        std::vector<std::unique_ptr<CCommonFileRecordInfo>> ungrouped = DistributeToGroups(collected);
        callback_.BeginPhase(callback_.GetString(kStrBuildingNtfsTree), total);
        const bool built = BuildGroupTrees();
        VolumeTree root(MakeNTFSVolumeRoot(partitionNumber, span_.first, span_.spc, VolumeLabel()));
        MoveGroupTreesUnder(*root);
        if (!built || !AddLostRecords(*root, ungrouped)) {
            return nullptr;
        }
        if (rawTreeHook && !Cancelled(callback_)) {
            AddCarvedFiles(*root, rawTreeHook);
        }
        // The record infos die with the build; no node may keep pointing at them.
        WalkBreadthFirst(root.get(), [](CFileNode* n) {
            n->SetRecordInfo(nullptr);
            return true;
        });
        if (Cancelled(callback_) || root->GetFirstChild() == nullptr) {
            return nullptr;
        }
        // The $Bitmap of the MFT the candidate's $MFT record belongs to, when it can be read,
        // plus the clusters the live files claim.
        const std::vector<uint8_t> bitmap = VolumeBitmap();
        AssessRecoverability(root.get(), bitmap.empty() ? CClusterBitmap(MappedClusters())
                                                        : CClusterBitmap::FromBytes(bitmap, MappedClusters()));
        root->UpdateStatistics();
        return root;
    }

private:
    // Step 1: one record group per $MFT record whose place and runs fit the candidate.
    void MakeRecordGroups() {
        for (const NTFSMftDescriptor& d : evidence_.mftDescriptors) {
            if (!MftRecordFits(d) ||
                std::find(groupSectors_.begin(), groupSectors_.end(), d.sector) != groupSectors_.end()) {
                continue;
            }
            CNTFSRecordGroup g;
            g.mftRuns = d.runs;
            g.placeholder = std::make_unique<CFileNode>();
            groups_.push_back(std::move(g));
            groupSectors_.push_back(d.sector);
            groupRecordSectors_.push_back(d.recordSectors);
        }
    }

    bool MftRecordFits(const NTFSMftDescriptor& d) const {
        const uint64_t clusters = span_.Clusters();
        if (d.lcn0 < 0 || static_cast<uint64_t>(d.lcn0) > clusters ||
            d.sector != span_.first + static_cast<uint64_t>(d.lcn0) * span_.spc) {
            return false;
        }
        return std::all_of(d.runs.begin(), d.runs.end(), [&](const VcnRun& r) {
            return r.lcn < 0 ||
                   (static_cast<uint64_t>(r.lcn) <= clusters && r.length <= clusters - static_cast<uint64_t>(r.lcn));
        });
    }

    // Step 2: windows of at most kWindowSectors sectors over the runs of FILE records inside the
    // candidate, each run entered at one of its record boundaries.
    std::vector<RecordWindow> RecordWindows() const {
        std::vector<RecordWindow> windows;
        for (const NTFSRecordRun& r : evidence_.recordRuns) {
            const uint64_t stride = std::max<uint32_t>(r.recordSectors, 1);
            const uint64_t runEnd = r.first + stride * r.records;
            if (runEnd <= span_.first || r.first >= span_.end) {
                continue;
            }
            uint64_t s = r.first;
            if (s < span_.first) {
                s += (span_.first - s + stride - 1) / stride * stride;
            }
            const uint64_t e = std::min(runEnd, span_.end);
            for (; s < e; s += kWindowSectors) {
                windows.push_back({s, std::min(kWindowSectors, e - s)});
            }
        }
        return windows;
    }

    // Step 3: every FILE record of the windows worth keeping, with its group. False when the
    // callback cancelled.
    bool CollectRecords(const std::vector<RecordWindow>& windows, std::vector<CollectedInfo>& collected) {
        size_t sinceCleanUp = 0;
        std::vector<uint8_t> buffer(kWindowSectors * kSectorSize);
        for (const RecordWindow& w : windows) {
            ReadWindow(w, buffer);
            for (uint64_t o = 0; o < w.sectors; ++o) {
                uint64_t recordSectors = 0;
                if (CollectedInfo c = RecordAt(buffer, w, o, recordSectors); c.info) {
                    collected.push_back(std::move(c));
                    ++sinceCleanUp;
                    o += recordSectors - 1; // the record's other sectors
                }
            }
            if (sinceCleanUp >= kCleanUpEvery) {
                RemoveDuplicateInfos(collected);
                sinceCleanUp = 0;
            }
            if (callback_.Step(1) == -1 || Cancelled(callback_)) {
                return false;
            }
        }
        return true;
    }

    // The window's sectors; one sector at a time where the whole read fails, unreadable ones as
    // zeros.
    void ReadWindow(const RecordWindow& w, std::vector<uint8_t>& buffer) {
        if (device_.ReadSectors(buffer.data(), w.start, w.sectors)) {
            return;
        }
        for (uint64_t k = 0; k < w.sectors; ++k) {
            if (!device_.ReadSectors(buffer.data() + k * kSectorSize, w.start + k, 1)) {
                std::memset(buffer.data() + k * kSectorSize, 0, kSectorSize);
            }
        }
    }

    // The record that begins at sector `o` of the window, when it is a FILE record that fits the
    // window, belongs to a group where only grouped records count, and is worth keeping;
    // `recordSectors` receives its size.
    CollectedInfo RecordAt(const std::vector<uint8_t>& buffer, const RecordWindow& w, uint64_t o,
                           uint64_t& recordSectors) {
        const uint8_t* at = buffer.data() + o * kSectorSize;
        if (std::memcmp(at, "FILE", 4) != 0) {
            return {};
        }
        const uint32_t recordBytes = FileRecordBytes(ConstBytes(at, kSectorSize));
        recordSectors = recordBytes / kSectorSize;
        if (o + recordSectors > w.sectors) {
            return {};
        }
        const uint64_t sector = w.start + o;
        int groupIndex = GroupOf(sector);
        if (groupOnly_ && groupIndex < 0) {
            return {};
        }
        if (!groupNumbering_) {
            groupIndex = -1;
        }
        std::vector<uint8_t> record(at, at + recordBytes);
        const uint64_t number = RecordNumber(record, sector, recordSectors, groupIndex);
        static const std::vector<VcnRun> kNoRuns;
        const auto& runs = groupIndex >= 0 ? groups_[static_cast<size_t>(groupIndex)].mftRuns : kNoRuns;
        volume_.recordSize = recordBytes;
        auto info = ParseRecordSlot(std::move(record), sector, number, runs, volume_, device_);
        if (!info || !info->foundFile || !WorthKeeping(*info->foundFile)) {
            return {};
        }
        return {std::move(info), groupIndex};
    }

    // Index of the first group whose MFT runs hold `sector`, or -1.
    int GroupOf(uint64_t sector) const {
        for (size_t g = 0; g < groups_.size(); ++g) {
            if (GroupContainsSector(groups_[g].mftRuns, span_.first, span_.spc, sector)) {
                return static_cast<int>(g);
            }
        }
        return -1;
    }

    // The record's number: its place in its group's MFT when the sizes agree, else its header's.
    uint64_t RecordNumber(const std::vector<uint8_t>& record, uint64_t sector, uint64_t recordSectors,
                          int groupIndex) const {
        uint64_t number = ntfs::kUnknownRecord;
        if (groupIndex >= 0) {
            const auto g = static_cast<size_t>(groupIndex);
            if (recordSectors == groupRecordSectors_[g]) {
                number = GroupRecordNumber(groups_[g].mftRuns, span_.first, span_.spc, sector, groupRecordSectors_[g]);
            }
        }
        if (number == ntfs::kUnknownRecord) {
            std::array<uint8_t, kMaxRecordBytes> fixed;
            if (ParseFileRecord(record, fixed)) {
                number = GetHeaderRecordNumber(fixed).value_or(ntfs::kUnknownRecord);
            }
        }
        return number;
    }

    // Folders, files with data runs and small resident files; nothing of a negative size.
    static bool WorthKeeping(const IFileProperties& f) {
        if (static_cast<int64_t>(f.GetFileSize()) < 0) {
            return false;
        }
        return (f.GetAttributes() & kFileAttrDirectory) != 0 || f.GetDataRunList() != nullptr ||
               f.GetFileSize() <= kMaxResidentKeepSize;
    }

    // Step 4: every info to its group; the others are returned.
    std::vector<std::unique_ptr<CCommonFileRecordInfo>> DistributeToGroups(std::vector<CollectedInfo>& collected) {
        std::vector<std::unique_ptr<CCommonFileRecordInfo>> ungrouped;
        for (auto& c : collected) {
            if (c.group >= 0) {
                groups_[static_cast<size_t>(c.group)].infos.push_back(std::move(c.info));
            } else {
                ungrouped.push_back(std::move(c.info));
            }
        }
        collected.clear();
        return ungrouped;
    }

    // Step 5: the tree of every group under its placeholder. False when the callback cancelled.
    bool BuildGroupTrees() {
        for (auto& g : groups_) {
            if (!BuildGroupTree(g, callback_)) {
                return false;
            }
        }
        return true;
    }

    // The $Bitmap data of the MFT whose $MFT record the candidate holds; empty when the
    // candidate names none or its record group was not formed.
    std::vector<uint8_t> VolumeBitmap() {
        for (size_t g = 0; g < groups_.size(); ++g) {
            if (groupSectors_[g] == candidate_.mftRecordSector && groupRecordSectors_[g] > 0) {
                NTFSVolumeGeometry geometry = volume_;
                geometry.recordSize = groupRecordSectors_[g] * static_cast<uint32_t>(kSectorSize);
                return ReadVolumeBitmap(groups_[g].mftRuns, geometry, device_, MappedClusters());
            }
        }
        return {};
    }

    // The label of the $Volume record of the MFT whose $MFT record the candidate holds.
    std::u16string VolumeLabel() {
        std::u16string label;
        if (candidate_.mftRecordSector == CSearchedPartitionInfo::kUnknown) {
            return label;
        }
        uint64_t recordSectors = 2;
        for (const NTFSMftDescriptor& d : evidence_.mftDescriptors) {
            if (d.sector == candidate_.mftRecordSector) {
                recordSectors = d.recordSectors;
                break;
            }
        }
        std::vector<uint8_t> record(recordSectors * kSectorSize);
        if (device_.ReadSectors(record.data(), candidate_.mftRecordSector + ntfs::kRecordVolume * recordSectors,
                                recordSectors)) {
            ReadVolumeLabel(record, label);
        }
        return label;
    }

    void MoveGroupTreesUnder(CFileSystemNode& root) {
        for (auto& g : groups_) {
            while (CFileNode* child = g.placeholder->GetFirstChild()) {
                RemoveChild(g.placeholder.get(), child);
                AddChild(&root, child);
            }
        }
    }

    // Step 6: records outside every group get their own lost-files step. False when the callback
    // cancelled.
    bool AddLostRecords(CFileSystemNode& root, std::vector<std::unique_ptr<CCommonFileRecordInfo>>& ungrouped) {
        if (ungrouped.empty()) {
            return true;
        }
        std::vector<LostNode> nodes;
        nodes.reserve(ungrouped.size());
        for (auto& info : ungrouped) {
            auto* node = new CFileNode(info->foundFile.release());
            node->SetRecordInfo(info.get());
            nodes.push_back(LostNode{node, info->recordNumber, info->parentRecordNumber, info->isDirectory});
        }
        bool cancelled = false;
        if (CFileNode* lostRoot = BuildLostFiles(nodes, callback_, cancelled)) {
            AddChild(&root, lostRoot);
        }
        return !cancelled;
    }

    // Step 7: carved files that start in clusters no rebuilt file uses.
    void AddCarvedFiles(CFileSystemNode& root, const CNTFSSearchController::RawTreeHook& rawTreeHook) {
        const std::vector<bool> used = UsedClusters(root);
        auto isUsed = [&](uint64_t sector) {
            if (sector < span_.first) {
                return true;
            }
            const uint64_t c = (sector - span_.first) / span_.spc;
            return c >= used.size() || used[static_cast<size_t>(c)];
        };
        if (TreeHandle raw = rawTreeHook(isUsed, callback_)) {
            AddChild(&root, raw.release());
        }
    }

    // Clusters a map of this volume covers: those the volume states (else the candidate's),
    // never more than the device holds from its start.
    uint64_t MappedClusters() const {
        const uint64_t stated = candidate_.totalClusters != CSearchedPartitionInfo::kUnknown ? candidate_.totalClusters
                                                                                           : span_.Clusters();
        const uint64_t onDevice = (device_.GetSectorCount() - span_.first) / span_.spc + 1;
        return std::min({stated, onDevice, kMaxMappedClusters});
    }

    // The clusters the rebuilt files' data and records use. The map covers the clusters the
    // volume states (else the candidate's), never more than the device holds from its start.
    std::vector<bool> UsedClusters(CFileSystemNode& root) const {
        std::vector<bool> used(static_cast<size_t>(MappedClusters()), false);
        auto mark = [&](uint64_t cluster) {
            if (cluster < used.size()) {
                used[static_cast<size_t>(cluster)] = true;
            }
        };
        const uint64_t clusterBytes = static_cast<uint64_t>(span_.spc) * kSectorSize;
        WalkBreadthFirst(&root, [&](CFileNode* node) {
            IFileProperties* f = node->GetFoundFile();
            if (f == nullptr || node == &root) {
                return true;
            }
            const IDataRunList* list = f->GetDataRunList();
            if (list != nullptr && !list->IsResident()) {
                uint64_t covered = 0;
                for (size_t i = 0; i < list->GetCount() && covered < f->GetFileSize(); ++i) {
                    const Extent& e = list->At(i);
                    for (uint64_t k = 0; k < e.length && covered < f->GetFileSize(); ++k) {
                        if (e.start >= 0) {
                            mark(static_cast<uint64_t>(e.start) + k);
                        }
                        covered += clusterBytes;
                    }
                }
            }
            auto* nf = dynamic_cast<CNTFSFileProperties*>(f);
            if (nf != nullptr && nf->GetRecordSector() >= span_.first) {
                const uint64_t c = (nf->GetRecordSector() - span_.first) / span_.spc;
                mark(c);
                if (span_.spc == 1) {
                    mark(c + 1);
                }
            }
            return true;
        });
        return used;
    }

    const NTFSScanEvidence& evidence_;
    const CSearchedNTFSPartitionInfo& candidate_;
    const CandidateSpan span_;
    IStorageDev& device_;
    IDIRBuildCallback& callback_;
    NTFSVolumeGeometry volume_; // the record size is each record's own
    bool groupOnly_ = false;
    bool groupNumbering_ = false;
    std::vector<CNTFSRecordGroup> groups_;
    std::vector<uint64_t> groupSectors_;       // each group's $MFT record
    std::vector<uint32_t> groupRecordSectors_; // each group's record size in sectors
};

} // namespace

VolumeTree BuildFoundNTFSCandidate(const NTFSScanEvidence& evidence, const CSearchedNTFSPartitionInfo& candidate,
                                   IStorageDev& device, int partitionNumber, IDIRBuildCallback& callback,
                                   const CNTFSSearchController::RawTreeHook& rawTreeHook) {
    const std::optional<CandidateSpan> span = SpanOf(candidate, device.GetSectorCount());
    if (!span) {
        return nullptr;
    }
    return FoundCandidateBuild(evidence, candidate, *span, device, callback).Run(partitionNumber, rawTreeHook);
}
