/*
 * Wires the shared carved-file set into the full-scan scanners and builds the Digital Media
 * Recovery tree. WithCarving wraps each scanner factory so that the NTFS, FAT and exFAT scanners
 * it makes get hooks turning carved files in unused clusters into a folder, and it adds a RAW
 * factory over the same set. Every lambda holds that set through a shared_ptr, so it lives as long
 * as any factory or hook. After the scan, BuildMediaTree matches found partitions to the target's
 * volumes and rebuilds them. It then merges carved alternatives into FAT32 and exFAT trees, prunes
 * by file type through SelectedTypeFilter, and falls back to a carved-files tree when nothing
 * matched.
 */
#include "partitions/MediaFlow.h"

#include "fat/CExFATSearchController.h"
#include "fat/CFATSearchController.h"
#include "fat/FATAlternatives.h"
#include "ntfs/CNTFSSearchController.h"
#include "raw/RawFileTree.h"
#include "scan/FileTree.h"
#include "scan/IFileFilter.h"

#include <algorithm>

ScannerFactories WithCarving(ScannerFactories base, std::shared_ptr<CRawResultSet> carved, const ScanOptions& options) {
    // Without a carved set nothing is wrapped and no RAW factory is added.
    if (!carved) {
        return base;
    }
    if (base.ntfs) {
        ScannerFactory ntfs = base.ntfs;
        // The tree options are taken from `options` once, here; every scanner that the wrapped
        // factory makes later uses this copy.
        base.ntfs = [ntfs, carved, treeOptions = raw::RawTreeOptionsOf(options)]() {
            std::unique_ptr<IFileSystemSearchController> c = ntfs();
            // The hook is attached only when the wrapped factory really returns an NTFS scanner; a
            // scanner of any other type is returned untouched.
            if (auto* n = dynamic_cast<CNTFSSearchController*>(c.get())) {
                n->SetRawTreeHook([carved, treeOptions](const std::function<bool(uint64_t)>& isUsed,
                                                        IDIRBuildCallback& callback) {
                    // The tree is built with no device, using the scanner's isUsed predicate as
                    // the cluster query.
                    raw::CClusterUseQuery used(isUsed);
                    TreeHandle files = raw::BuildRAWTree(nullptr, *carved, &used, &callback, treeOptions);
                    if (files != nullptr && files->GetFirstChild() == nullptr) {
                        files.reset(); // no carved file in free clusters: no empty folder
                    }
                    return files;
                });
            }
            return c;
        };
    }
    if (base.fat) {
        ScannerFactory fatFactory = base.fat;
        // One folder maker is made per WithCarving call and is shared by every FAT scanner this
        // factory creates; the exFAT branch makes its own.
        base.fat = [fatFactory, maker = MakeFatRawFolderMaker(carved, options)]() {
            std::unique_ptr<IFileSystemSearchController> c = fatFactory();
            if (auto* f = dynamic_cast<fat::CFATSearchController*>(c.get())) {
                f->SetRawFolderMaker(maker);
            }
            return c;
        };
    }
    if (base.exfat) {
        ScannerFactory exfatFactory = base.exfat;
        base.exfat = [exfatFactory, maker = MakeFatRawFolderMaker(carved, options)]() {
            std::unique_ptr<IFileSystemSearchController> c = exfatFactory();
            if (auto* x = dynamic_cast<fat::CExFATSearchController*>(c.get())) {
                x->SetRawFolderMaker(maker);
            }
            return c;
        };
    }
    // Added even when `base` had no RAW factory. Each RAW scanner is built over the same set that
    // the NTFS and FAT hooks read.
    base.raw = [carved]() {
        auto c = std::make_unique<CRAWSearchController>(*carved);
        c->SetDiagnosticsFolder(DefaultRawDiagnosticsFolder());
        return std::unique_ptr<IFileSystemSearchController>(std::move(c));
    };
    return base;
}

TreeHandle BuildRawFilesRoot(const CRawResultSet& carved, IStorageDev& device, IDIRBuildCallback* callback,
                             const ScanOptions& options) {
    VolumeTree files = raw::BuildRAWTree(&device, carved, nullptr, callback, raw::RawTreeOptionsOf(options));
    // A null tree and a tree with no children both yield null, so callers never get a Root holding
    // an empty folder.
    if (files == nullptr || files->GetFirstChild() == nullptr) {
        return nullptr;
    }
    // The Root name comes from the callback's strings when a callback is given, and otherwise from
    // the engine defaults.
    TreeHandle root(MakeRootNode(callback != nullptr ? callback->GetString(kStrRoot) : DefaultEngineString(kStrRoot)));
    AddChild(root.get(), files.release());
    return root;
}

std::vector<CSearchedPartitionInfo*> MatchMediaPartitions(const FoundPartitionList& found, const MediaTarget& target) {
    std::vector<CSearchedPartitionInfo*> out;
    // Compares the absolute difference with kMediaSizeTolerance. For example, 1,000,000 against
    // 1,000,100 sectors differs by 100 and matches, while 1,000,000 against 1,000,200 does not.
    auto sizeClose = [](uint64_t a, uint64_t b) { return (a > b ? a - b : b - a) <= kMediaSizeTolerance; };
    for (const auto& p : found) {
        bool match = false;
        for (const MediaVolume& v : target.volumes) {
            // For a volume target the found partition must start at sector 0 whatever v.start
            // holds; a disk target compares against each volume's own start.
            const uint64_t start = target.isVolume ? 0 : v.start;
            // The volume's first sector: a FAT candidate keeps its data area start in firstSector.
            if (p->fileSystemKind == v.kind && p->GetDisplayFirstSector() == start &&
                sizeClose(p->sectorCount, v.sectors)) {
                match = true;
                break;
            }
        }
        if (match) {
            out.push_back(p.get());
            if (target.isVolume) {
                break; // the first match only
            }
        }
    }
    return out;
}

int32_t FileTypeOfName(const std::u16string& name) {
    const size_t dot = name.rfind(u'.');
    // A name without a dot, or one ending in a dot such as "a.", has no extension. rfind takes the
    // last dot, so "archive.tar.gz" yields "GZ".
    if (dot == std::u16string::npos || dot + 1 >= name.size()) {
        return -1;
    }
    std::string ext;
    for (size_t i = dot + 1; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c >= 0x80) {
            return -1;
        }
        // Only a to z are uppercased; digits and other ASCII pass unchanged, and any unit at or
        // above 0x80 ends the lookup with -1.
        ext.push_back(static_cast<char>(c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c));
    }
    for (const raw::RawFileType& t : raw::FileTypeTable()) {
        if (ext == t.extension) {
            return t.code;
        }
    }
    return -1;
}

namespace {

class SelectedTypeFilter : public IFileFilter {
public:
    explicit SelectedTypeFilter(const std::vector<int>& selected) : selected_(selected) {}
    bool Matches(const IFileProperties& file) const override {
        // Folders never match on their own; whether a folder stays is left to FilterTree.
        if (file.IsFolder()) {
            return false;
        }
        const int32_t t = FileTypeOfName(file.GetName());
        return t >= 0 && std::find(selected_.begin(), selected_.end(), t) != selected_.end();
    }

private:
    // Held by reference, so the vector must outlive the filter. PruneToSelectedTypes keeps both in
    // the same stack frame.
    const std::vector<int>& selected_;
};

// Carved files inside a rebuilt FAT32 partition become "#2" alternatives of its files.
void MergeCarvedIntoFat32(CFileSystemNode* tree, const CSearchedPartitionInfo& partition, const CRawResultSet& carved) {
    uint64_t dataStart = 0;
    uint32_t spc = 0;
    // When the tree reports no volume information, nothing is merged.
    if (!tree->GetVolumeInfo(dataStart, spc)) {
        return;
    }
    std::vector<fat::CarvedRef> refs;
    refs.reserve(carved.Size());
    for (const CRawFileInfo* r : carved.Records()) {
        refs.push_back({r->StartSector, r->TypeCode});
    }
    // The partition's end is its displayed first sector plus its sector count.
    // CollectCarvedInPartition is given the range from the tree's data start to this end.
    const uint64_t end = partition.GetDisplayFirstSector() + partition.sectorCount;
    const std::vector<fat::CarvedRef> inside = fat::CollectCarvedInPartition(dataStart, end, refs);
    // The extension gets a dot prefix so that FileTypeOfName reads it as a name's extension. An
    // unlisted extension maps to 0 instead of -1.
    fat::AddFAT32Alternatives(tree, inside, [](const std::u16string& ext) {
        const int32_t t = FileTypeOfName(u"." + ext);
        return t < 0 ? 0 : t;
    });
}

} // namespace

fat::RawFolderMaker MakeFatRawFolderMaker(std::shared_ptr<CRawResultSet> carved, const ScanOptions& options) {
    return [carved, treeOptions = raw::RawTreeOptionsOf(options)](uint64_t dataAreaStart, uint32_t sectorsPerCluster, uint64_t clusterCount,
                    const std::vector<bool>& clusterUse, IDIRBuildCallback* progress) -> TreeHandle {
        if (!carved) {
            return nullptr;
        }
        // Copies the first clusterCount entries, but never more than clusterUse holds. With
        // clusterCount 1000 and 1024 entries the map gets 1000; with clusterCount 2000 it gets all
        // 1024.
        std::vector<bool> used(clusterUse.begin(),
                               clusterUse.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(clusterCount, clusterUse.size())));
        raw::CClusterUseBitMap map(dataAreaStart, sectorsPerCluster, std::move(used));
        TreeHandle files = raw::BuildRAWTree(nullptr, *carved, &map, progress, treeOptions);
        // A folder with no carved file becomes null, so the rebuilt FAT tree gets no empty folder.
        if (files != nullptr && files->GetFirstChild() == nullptr) {
            files.reset();
        }
        return files;
    };
}

Fat32TreeHook MakeFat32CarvedHook(std::shared_ptr<CRawResultSet> carved) {
    return [carved](CFileSystemNode* tree, CSearchedPartitionInfo& partition) {
        // With no carved set or no tree the hook does nothing, so callers may call it
        // unconditionally.
        if (carved && tree != nullptr) {
            MergeCarvedIntoFat32(tree, partition, *carved);
        }
    };
}

void PruneToSelectedTypes(CFileNode* top, const std::vector<int>& selectedTypes) {
    SelectedTypeFilter filter(selectedTypes);
    FilterTree(top, filter);
}

MediaResult BuildMediaTree(FullScanSession& session, IStorageDev& device, const MediaTarget& target,
                           IDIRBuildCallback& callback) {
    return BuildMediaTree(session, device, target, callback, raw::SelectedTypeCodes(session.options));
}

MediaResult BuildMediaTree(FullScanSession& session, IStorageDev& device, const MediaTarget& target,
                           IDIRBuildCallback& callback, const std::vector<int>& selectedTypes) {
    MediaResult result;
    result.opened = MatchMediaPartitions(session.found, target);
    CFileSystemNode* rootNode = MakeRootNode(callback.GetString(kStrRoot));
    TreeHandle root(rootNode);
    const std::vector<IFileSystemSearchController*> scanners = session.ScannerPointers();
    const Fat32TreeHook fat32Hook = MakeFat32CarvedHook(session.carved);
    // Numbers follow match order and advance for every opened partition, including ones that build
    // no tree or are pruned to nothing.
    int number = 0;
    for (CSearchedPartitionInfo* p : result.opened) {
        VolumeTree tree = BuildFoundPartitionTree(scanners, *p, device, number++, callback);
        // Checked after every build. Returning here lets `root` free the trees already added, and
        // result.root stays empty.
        if (callback.IsCancelled() == -1) {
            result.status = kMediaCancelled;
            return result;
        }
        if (tree == nullptr) {
            continue;
        }
        // Carved alternatives are merged before pruning, so the type filter applies to the merged
        // tree.
        if (tree->GetFileSystemKind() == FileSystemKind::FAT32 || tree->GetFileSystemKind() == FileSystemKind::exFAT) {
            fat32Hook(tree.get(), *p);
        }
        PruneToSelectedTypes(tree.get(), selectedTypes);
        // A partition left with no files after pruning is not appended.
        if (tree->GetFirstChild() == nullptr) {
            continue;
        }
        AddChild(root.get(), tree.release());
    }
    // The carved-file fallback runs only when no partition matched. If matched partitions were all
    // pruned to nothing, Root stays empty.
    if (result.opened.empty() && session.carved) {
        raw::RawTreeOptions options = raw::RawTreeOptionsOf(session.options);
        // The given types replace those derived from the session options, so the fallback keeps
        // the same types as the pruned partitions.
        options.selectedTypes = selectedTypes;
        if (VolumeTree files = raw::BuildRAWTree(&device, *session.carved, nullptr, &callback, options)) {
            if (files->GetFirstChild() != nullptr) {
                AddChild(root.get(), files.release());
            }
        }
    }
    // Zero-size files are removed before the statistics are recomputed, so the counts exclude
    // them.
    RemoveZeroSizeFiles(rootNode);
    rootNode->UpdateStatistics();
    result.root = std::move(root);
    return result;
}
