/*
 * Builds the found-file tree of an exFAT volume. WalkFolders reads each folder's entry sets into
 * the ExFATNode tree and drops folders that end up with no children. Convert then copies every
 * node into a CFileNode with its properties and cluster extents, and the allocation bitmap, read
 * last, rates how recoverable each file is. BuildDeletedExFATTree and BuildExFATTree mount the
 * volume and unmount it around BuildMountedExFATTree, which needs a mounted volume whose root is
 * already read. Extents come from BuildExFATExtents, which follows the FAT chain or counts
 * consecutive clusters.
 */
#include "fat/CExFATTreeBuilder.h"

#include "fat/CFATFileProperties.h"
#include "fat/DosTime.h"
#include "fat/ExFATStructs.h"
#include "fat/FATDirectoryBuild.h"
#include "scan/CFileSystemNode.h"
#include "scan/FileTree.h"
#include "scan/IDIRBuildCallback.h"
#include "scan/Recoverability.h"
#include "storage/IStorageDev.h"

#include <set>
#include <string>
#include <vector>

namespace fat {
namespace {


// Reads every folder below the root, depth first, dropping folders that retained nothing.
// Each folder cluster is read once, so folders naming an ancestor's cluster end there.
bool WalkFolders(ExFATVolume& vol, IDIRBuildCallback* progress) {
    // The root's cluster is marked as read before the walk starts, so a folder entry that names
    // the root cluster is dropped and not read again.
    std::set<uint32_t> readFolders{vol.rootCluster};
    // One level of the walk holds the folder and the index of its next child to look at; `next`
    // advances only past kept children, because an erased child shifts the next one into its slot.
    struct Frame {
        ExFATNode* folder;
        size_t next;
    };
    std::vector<Frame> stack{{vol.root.get(), 0}};
    while (!stack.empty()) {
        // `top` is used only before the push at the end of the iteration, since a push can move
        // the frames.
        Frame& top = stack.back();
        ExFATNode* folder = top.folder;
        if (top.next >= folder->children.size()) {
            stack.pop_back();
            continue;
        }
        const size_t index = top.next;
        ExFATNode* child = folder->children[index].get();
        if (!child->IsDirectory()) {
            ++top.next;
            continue;
        }
        // IsCancelled returning -1 aborts the whole build, and the caller then gets no tree.
        if (progress != nullptr && progress->IsCancelled() == -1) {
            return false;
        }
        const uint64_t before = vol.bytesRead;
        // A child is read only when its first cluster is at least 2 and not read before; because
        // of the && order a repeated cluster is never read, and a cluster stays marked even when
        // its read fails.
        bool ok = child->firstCluster >= 2 && readFolders.insert(child->firstCluster).second &&
                  ReadExFATDirectory(vol, *child) == kExFATOk;
        if (progress != nullptr && progress->SetPosition(vol.bytesRead) == -1) {
            return false;
        }
        (void)before;
        // A failed read may already have attached some entry sets; they are cleared so the folder
        // counts as empty and is pruned.
        if (!ok) {
            child->children.clear();
        }
        // Erasing leaves `next` unchanged, so the following sibling, which now sits at `index`, is
        // looked at next.
        if (child->children.empty()) {
            folder->children.erase(folder->children.begin() + static_cast<std::ptrdiff_t>(index));
            continue;
        }
        ++top.next;
        // The walk descends here: a child's own folders are walked before its later siblings.
        stack.push_back({child, 0});
    }
    return true;
}

// Copies the tree below `from` under `to` breadth first, through a growing work list in which each
// item carries the CFileNode its node attaches to. Items are reached by index because push_back
// may move them.
void Convert(ExFATVolume& vol, const ExFATNode& from, CFileNode* to) {
    struct Item {
        const ExFATNode* node;
        CFileNode* parent;
    };
    std::vector<Item> work;
    for (const auto& c : from.children) {
        work.push_back({c.get(), to});
    }
    for (size_t i = 0; i < work.size(); ++i) {
        const ExFATNode& n = *work[i].node;
        auto props = std::make_unique<CFATFileProperties>();
        props->SetName(n.name);
        props->SetSize(n.dataLength);
        props->SetAttributes(n.attributes);
        // The accessed timestamp has no 10 ms field, so 0 is passed in its place.
        props->SetTimes(ExFATTimeToFileTimeOr0(n.createTimestamp, n.create10ms, n.createUtcOffset),
                        ExFATTimeToFileTimeOr0(n.modifiedTimestamp, n.modified10ms, n.modifiedUtcOffset),
                        ExFATTimeToFileTimeOr0(n.accessedTimestamp, 0, n.accessedUtcOffset));
        props->SetState(n.deleted ? FileStateDeleted : 0);
        props->SetFirstCluster(n.firstCluster);
        // Children of the root get parent cluster 0, because the root node itself has no parent;
        // every other node gets its containing folder's first cluster.
        props->SetParentCluster(n.parent != nullptr && n.parent->parent != nullptr ? n.parent->firstCluster : 0);
        // Folders get no extents, and neither do entries whose first cluster is below 2, such as
        // empty files.
        if (!n.IsDirectory() && n.firstCluster >= 2) {
            props->SetExtents(BuildExFATExtents(vol, n));
        }
        auto* node = new CFileNode(props.release());
        AddChild(work[i].parent, node);
        for (const auto& c : n.children) {
            work.push_back({c.get(), node});
        }
    }
}

} // namespace

// Adds one extent of length 1 for each cluster taken, in chain order, with each start given
// relative to the first heap cluster.
std::unique_ptr<CFATDataRunList> BuildExFATExtents(ExFATVolume& vol, const ExFATNode& node) {
    auto list = std::make_unique<CFATDataRunList>();
    const uint64_t clusterBytes = vol.ClusterBytes();
    uint64_t counted = 0;
    uint32_t c = node.firstCluster;
    // A deleted file kept in a FAT chain whose first cluster the bitmap shows free: where the
    // chain was cleared, the file goes on in the next free cluster (clusters in use belong to
    // other files). A file whose first cluster is in use again was overwritten and is read
    // as its entry says.
    // Without a known FAT (a volume found without its FAT) files are taken to be contiguous.
    const bool contiguous = node.contiguous || vol.fatOffset == 0;
    const bool freeGuess = node.deleted && !contiguous && ExFATClusterInUse(vol, c) == 0;
    // The loop ends once the clusters taken cover the data length, or after clusterCount hops, so
    // a FAT cycle cannot loop forever. For example, 10000 bytes in 4096-byte clusters take 3
    // clusters, since 12288 is at least 10000.
    for (uint64_t hops = 0; counted < node.dataLength && hops < vol.clusterCount; ++hops) {
        // A cluster outside the heap (0, 1, or past the last one) ends the list.
        if (c < 2 || uint64_t{c} - 2 >= vol.clusterCount) {
            break;
        }
        list->AddExtent(Extent{static_cast<int64_t>(c) - 2, 1});
        counted += clusterBytes;
        if (contiguous) {
            ++c;
            continue;
        }
        const uint32_t next = ExFATNextCluster(vol, c);
        // Under the free-cluster guess, a cleared FAT entry (0) means the chain is gone. The walk
        // then steps on to the first cluster the bitmap does not show in use (free or unknown),
        // and each step counts toward the hop limit.
        if (freeGuess && next == 0) {
            do {
                ++c;
            } while (uint64_t{c} - 2 < vol.clusterCount && ExFATClusterInUse(vol, c) == 1 && ++hops < vol.clusterCount);
            continue;
        }
        c = next;
        // Bad and end marks stop the list. Any other value, including 0 when no guess applies,
        // becomes the next cluster and is checked at the top of the loop.
        if (c == exfat::kClusterBad || c == exfat::kClusterEnd) {
            break;
        }
    }
    // If no cluster could be taken, the result is null rather than an empty list.
    if (list->GetCount() == 0) {
        return nullptr;
    }
    return list;
}

VolumeTree BuildMountedExFATTree(ExFATVolume& vol, IDIRBuildCallback* progress, int partitionNumber,
                                 uint64_t deviceOffset) {
    // Without a root node the volume is not mounted.
    if (!vol.root) {
        return nullptr;
    }
    if (progress != nullptr) {
        // The phase length is the volume size in bytes, and the start position counts the bytes
        // the mount already read.
        progress->BeginPhase(u"Building directory tree...", vol.VolumeSectors512() * 512);
        progress->SetPosition(vol.bytesRead);
    }
    if (!WalkFolders(vol, progress)) {
        return nullptr;
    }
    auto props = std::make_unique<CFATFileProperties>();
    // Partition number 0 gives the name "1 exFAT"; the ASCII characters are widened byte by byte
    // to UTF-16.
    const std::string name = std::to_string(partitionNumber + 1) + " exFAT";
    props->SetName(std::u16string(name.begin(), name.end()));
    props->SetAttributes(exfat::kAttrDirectory);
    props->SetFirstCluster(kNoCluster);
    props->SetParentCluster(kNoCluster);
    VolumeTree root(new CFileSystemNode(props.release()));
    // Extents count clusters from the start of the cluster heap, so the volume node's first
    // sector is the heap's first sector.
    root->SetVolumeInfo(deviceOffset + vol.HeapStart512(), vol.ClusterSectors512());
    root->SetFileSystemKind(FileSystemKind::exFAT);
    root->SetLabel(vol.label);
    Convert(vol, *vol.root, root.get());
    // The bitmap read is capped at kMaxUnits / 8 bytes, the most CClusterBitmap takes as units. An
    // empty read (no bitmap entry, or an unreadable first chunk) falls back to a bitmap sized by
    // the cluster count alone.
    const std::vector<uint8_t> bitmap = ReadExFATBitmap(vol, CClusterBitmap::kMaxUnits / 8);
    AssessRecoverability(root.get(), bitmap.empty() ? CClusterBitmap(vol.clusterCount)
                                                    : CClusterBitmap::FromBytes(bitmap, vol.clusterCount));
    return root;
}

VolumeTree BuildExFATTree(ExFATVolume& vol, IStorageDev& dev, uint64_t base, IDIRBuildCallback* progress) {
    uint64_t bytesRead = 0;
    // The local byte count is not passed on; progress starts from vol.bytesRead, which the mount
    // sets.
    if (MountExFAT(vol, dev, base, "", &bytesRead) != kExFATOk) {
        return nullptr;
    }
    // Device offset 0 places the volume node's first sector at the heap's sector as counted from
    // `base`.
    VolumeTree root = BuildMountedExFATTree(vol, progress, 0, 0);
    // Unmounting waits until conversion ends, because extents and the bitmap are read through the
    // mounted state.
    UnmountExFAT(vol);
    return root;
}

// Mounts a fresh volume state at device sector `start`.
VolumeTree BuildDeletedExFATTree(IDIRBuildCallback* progress, IStorageDev& dev, uint64_t start) {
    ExFATVolume vol;
    return BuildExFATTree(vol, dev, start, progress);
}

} // namespace fat
