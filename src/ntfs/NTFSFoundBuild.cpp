#include "ntfs/NTFSFoundBuild.h"

#include "ntfs/NTFSStructs.h"
#include "scan/FileTree.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace {

constexpr uint64_t kWindowSectors = 128; // a multiple of every record size
constexpr uint64_t kMaxRecordBytes = 4096;
constexpr size_t kCleanUpEvery = 200000;
constexpr uint64_t kMaxResidentKeepSize = 900;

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

CFileSystemNode* BuildFoundNTFSCandidate(const NTFSScanEvidence& evidence, const CSearchedNTFSPartitionInfo& candidate,
                                         IStorageDev& device, int partitionNumber, IDIRBuildCallback& callback,
                                         const CNTFSSearchController::RawTreeHook& rawTreeHook) {
    const uint64_t first = candidate.firstSector;
    const uint32_t spc = candidate.sectorsPerCluster;
    const uint64_t deviceSectors = device.GetSectorCount();
    if (spc == 0 || first >= deviceSectors) {
        return nullptr;
    }
    const uint64_t end = first + std::min(candidate.sectorCount, deviceSectors - first);
    NTFSVolumeGeometry volume{first, spc, 1024, end - first}; // record size: each record's own
    const bool known = candidate.mftRecordSector != CSearchedPartitionInfo::kUnknown;
    const bool groupOnly = known && candidate.groupOnly != 0;
    const bool groupNumbering = known && candidate.groupNumbering != 0;

    // 1. One record group per $MFT record that fits the candidate.
    std::vector<CNTFSRecordGroup> groups;
    std::vector<uint64_t> groupSectors;
    std::vector<uint32_t> groupRecordSectors;
    for (const NTFSMftDescriptor& d : evidence.mftDescriptors) {
        if (d.lcn0 < 0 || static_cast<uint64_t>(d.lcn0) > (end - first) / spc ||
            d.sector != first + static_cast<uint64_t>(d.lcn0) * spc ||
            std::find(groupSectors.begin(), groupSectors.end(), d.sector) != groupSectors.end()) {
            continue;
        }
        bool inside = true;
        for (const VcnRun& r : d.runs) {
            if (r.lcn >= 0 && (static_cast<uint64_t>(r.lcn) > (end - first) / spc ||
                               r.length > (end - first) / spc - static_cast<uint64_t>(r.lcn))) {
                inside = false;
            }
        }
        if (!inside) {
            continue;
        }
        CNTFSRecordGroup g;
        g.mftRuns = d.runs;
        g.placeholder = std::make_unique<CFileNode>();
        groups.push_back(std::move(g));
        groupSectors.push_back(d.sector);
        groupRecordSectors.push_back(d.recordSectors);
    }

    // 2. Windows of at most 128 sectors over the runs of FILE records inside the candidate.
    struct Window {
        uint64_t start;
        uint64_t sectors;
    };
    std::vector<Window> windows;
    for (const NTFSRecordRun& r : evidence.recordRuns) {
        const uint64_t stride = std::max<uint32_t>(r.recordSectors, 1);
        const uint64_t runEnd = r.first + stride * r.records;
        if (runEnd <= first || r.first >= end) {
            continue;
        }
        uint64_t s = r.first;
        if (s < first) {
            s += (first - s + stride - 1) / stride * stride; // keep the run's record alignment
        }
        const uint64_t e = std::min(runEnd, end);
        for (; s < e; s += kWindowSectors) {
            windows.push_back({s, std::min(kWindowSectors, e - s)});
        }
    }
    callback.BeginPhase(callback.GetString(kStrGetNtfsFileProperties), windows.size());

    std::vector<CollectedInfo> collected;
    size_t sinceCleanUp = 0;
    std::vector<uint8_t> buffer(kWindowSectors * kSectorSize);
    bool cancelled = false;
    for (const Window& w : windows) {
        if (!device.ReadSectors(buffer.data(), w.start, w.sectors)) {
            for (uint64_t k = 0; k < w.sectors; ++k) {
                if (!device.ReadSectors(buffer.data() + k * kSectorSize, w.start + k, 1)) {
                    std::memset(buffer.data() + k * kSectorSize, 0, kSectorSize);
                }
            }
        }
        for (uint64_t o = 0; o < w.sectors; ++o) {
            const uint8_t* at = buffer.data() + o * kSectorSize;
            if (std::memcmp(at, "FILE", 4) != 0) {
                continue;
            }
            const uint32_t recordBytes = FileRecordBytes(ConstBytes(at, kSectorSize));
            const uint64_t recordSectors = recordBytes / kSectorSize;
            if (o + recordSectors > w.sectors) {
                continue;
            }
            const uint64_t sector = w.start + o;
            std::vector<uint8_t> record(at, at + recordBytes);
            int groupIndex = -1;
            for (size_t g = 0; g < groups.size(); ++g) {
                if (GroupContainsSector(groups[g].mftRuns, first, spc, sector)) {
                    groupIndex = static_cast<int>(g);
                    break;
                }
            }
            if (groupOnly && groupIndex < 0) {
                continue;
            }
            if (!groupNumbering) {
                groupIndex = -1;
            }
            uint64_t number = ntfs::kUnknownRecord;
            if (groupIndex >= 0) {
                const auto g = static_cast<size_t>(groupIndex);
                number = recordSectors == groupRecordSectors[g]
                             ? GroupRecordNumber(groups[g].mftRuns, first, spc, sector, groupRecordSectors[g])
                             : ntfs::kUnknownRecord;
            }
            if (number == ntfs::kUnknownRecord) {
                std::array<uint8_t, kMaxRecordBytes> fixed;
                if (ParseFileRecord(record, fixed)) {
                    number = GetHeaderRecordNumber(fixed).value_or(ntfs::kUnknownRecord);
                }
            }
            static const std::vector<VcnRun> kNoRuns;
            const auto& runs = groupIndex >= 0 ? groups[static_cast<size_t>(groupIndex)].mftRuns : kNoRuns;
            volume.recordSize = recordBytes;
            auto info = ParseRecordSlot(std::move(record), sector, number, runs, volume, device);
            if (!info || !info->foundFile) {
                continue;
            }
            const IFileProperties& f = *info->foundFile;
            const bool sizeOk = static_cast<int64_t>(f.GetFileSize()) >= 0;
            const bool keep = sizeOk && ((f.GetAttributes() & kFileAttrDirectory) != 0 || f.GetDataRunList() != nullptr ||
                                         f.GetFileSize() <= kMaxResidentKeepSize);
            if (!keep) {
                continue;
            }
            collected.push_back({std::move(info), groupIndex});
            ++sinceCleanUp;
            o += recordSectors - 1; // the record's other sectors
        }
        if (sinceCleanUp >= kCleanUpEvery) {
            RemoveDuplicateInfos(collected);
            sinceCleanUp = 0;
        }
        if (callback.Step(1) == -1 || Cancelled(callback)) {
            cancelled = true;
            break;
        }
    }
    if (cancelled) {
        return nullptr;
    }
    RemoveDuplicateInfos(collected);

    // 4. Every info to its group; the others stay apart.
    std::vector<std::unique_ptr<CCommonFileRecordInfo>> ungrouped;
    const size_t total = collected.size();
    for (auto& c : collected) {
        if (c.group >= 0) {
            groups[static_cast<size_t>(c.group)].infos.push_back(std::move(c.info));
        } else {
            ungrouped.push_back(std::move(c.info));
        }
    }
    collected.clear();
    callback.BeginPhase(callback.GetString(kStrBuildingNtfsTree), total);

    bool built = true;
    for (auto& g : groups) {
        if (!BuildGroupTree(g, callback)) {
            built = false;
            break;
        }
    }

    std::u16string label;
    if (candidate.mftRecordSector != CSearchedPartitionInfo::kUnknown) {
        // $Volume is record 3 of the MFT whose $MFT record the candidate holds.
        uint64_t recordSectors = 2;
        for (const NTFSMftDescriptor& d : evidence.mftDescriptors) {
            if (d.sector == candidate.mftRecordSector) {
                recordSectors = d.recordSectors;
                break;
            }
        }
        std::vector<uint8_t> record(recordSectors * kSectorSize);
        if (device.ReadSectors(record.data(), candidate.mftRecordSector + ntfs::kRecordVolume * recordSectors,
                               recordSectors)) {
            ReadVolumeLabel(record, label);
        }
    }
    CFileSystemNode* root = MakeNTFSVolumeRoot(partitionNumber, first, spc, label);
    for (auto& g : groups) {
        while (CFileNode* child = g.placeholder->GetFirstChild()) {
            RemoveChild(g.placeholder.get(), child);
            AddChild(root, child);
        }
    }
    if (!built) {
        DestroyTree(root);
        return nullptr;
    }

    // 9. Records outside every group: their own lost-files step.
    if (!ungrouped.empty()) {
        std::vector<LostNode> nodes;
        for (auto& info : ungrouped) {
            auto* node = new CFileNode(info->foundFile.release());
            node->SetRecordInfo(info.get());
            nodes.push_back(LostNode{node, info->recordNumber, info->parentRecordNumber, info->isDirectory});
        }
        bool lostCancelled = false;
        CFileNode* lostRoot = BuildLostFiles(nodes, callback, lostCancelled);
        if (lostRoot != nullptr) {
            AddChild(root, lostRoot);
        }
        if (lostCancelled) {
            DestroyTree(root);
            return nullptr;
        }
    }

    // 10. Carved files that start in clusters no rebuilt file uses.
    if (rawTreeHook && !Cancelled(callback)) {
        const uint64_t clusters = candidate.totalClusters != CSearchedPartitionInfo::kUnknown
                                      ? candidate.totalClusters
                                      : (end - first) / spc;
        std::vector<bool> used(static_cast<size_t>(std::min<uint64_t>(clusters, 1ull << 34)), false);
        auto mark = [&](uint64_t cluster) {
            if (cluster < used.size()) {
                used[static_cast<size_t>(cluster)] = true;
            }
        };
        WalkBreadthFirst(root, [&](CFileNode* node) {
            IFileProperties* f = node->GetFoundFile();
            auto* nf = dynamic_cast<CNTFSFileProperties*>(f);
            if (f == nullptr || node == root) {
                return true;
            }
            const IDataRunList* list = f->GetDataRunList();
            const uint64_t clusterBytes = static_cast<uint64_t>(spc) * kSectorSize;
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
            if (nf != nullptr && nf->GetRecordSector() >= first) {
                const uint64_t c = (nf->GetRecordSector() - first) / spc;
                mark(c);
                if (spc == 1) {
                    mark(c + 1);
                }
            }
            return true;
        });
        auto isUsed = [&](uint64_t sector) {
            if (sector < first) {
                return true;
            }
            const uint64_t c = (sector - first) / spc;
            return c >= used.size() || used[static_cast<size_t>(c)];
        };
        if (CFileNode* raw = rawTreeHook(isUsed, callback)) {
            AddChild(root, raw);
        }
    }
    if (Cancelled(callback) || root->GetFirstChild() == nullptr) {
        DestroyTree(root);
        return nullptr;
    }
    root->UpdateStatistics();
    return root;
}
