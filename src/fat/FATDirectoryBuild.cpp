/*
 * Rebuilds FAT directory trees by two routes. BuildFromBootSector finds an accepted boot sector,
 * trying the primary and then a FAT32 backup. BuildFromCandidate takes the geometry of a partition
 * found by the disk search. Both create a FAT table pair, fill a reader Geometry and call Setup
 * before walking. They then run the post pass and judge recoverability against the clusters the
 * table still assigns. BuildDeletedFATTree is the boot-sector route, with flags and entry checks
 * drawn from scan options.
 */
#include "fat/FATDirectoryBuild.h"

#include "fat/CFATBootSector.h"
#include "fat/CFATVolumeReader.h"
#include "scan/CFileSystemNode.h"
#include "scan/FileTree.h"
#include "scan/IDIRBuildCallback.h"
#include "scan/Recoverability.h"
#include "storage/IStorageDev.h"

#include <algorithm>
#include <array>

namespace fat {
namespace {

// Only a return of -1 from IsCancelled counts as a cancel; a null callback never cancels.
bool Cancelled(IDIRBuildCallback* progress) { return progress != nullptr && progress->IsCancelled() == -1; }

// Reads the boot sector at `sector` and applies the volume acceptance.
bool TryBootSector(IStorageDev& dev, uint64_t sector, uint64_t start, std::array<uint8_t, kSectorSize>& buf) {
    buf.fill(0);
    if (!dev.ReadSectors(buf.data(), sector, 1)) {
        return false;
    }
    CFATBootSector boot(buf);
    // Acceptance is judged against the partition start rather than the sector read, so a backup
    // copy is tested as a volume that begins at `start`.
    return AcceptFATVolume(dev, start, boot);
}

// The data-area clusters the table gives to a file now (any non-zero entry, bad marks
// included), in the extents' numbering (cluster - 2). Empty without a table.
CClusterBitmap ClustersInUse(const IFATTable* fat, uint64_t dataClusters) {
    if (fat == nullptr) {
        return CClusterBitmap(dataClusters);
    }
    // The cap of 0xFFFFFFF5 keeps the cluster number i + 2 within 32 bits.
    CClusterBitmap used(std::min<uint64_t>(dataClusters, 0xFFFFFFF5));
    for (uint64_t i = 0; i < used.Size(); ++i) {
        // Clusters 0 and 1 are not data, so bit 0 stands for cluster 2.
        if (fat->GetNextCluster(static_cast<uint32_t>(i + 2)) != 0) {
            used.Set(i);
        }
    }
    return used;
}

} // namespace

VolumeTree BuildFromBootSector(IDIRBuildCallback* progress, const FATPartitionInfo& info, IStorageDev& dev) {
    CFATVolumeReader reader(progress, dev, info.checks);
    if (progress != nullptr) {
        progress->BeginPhase(reader.String(kStrReadingPartitionInfo), 100);
    }
    std::array<uint8_t, kSectorSize> sector{};
    bool accepted = false;
    if ((info.flags & (kFlagBootFAT12 | kFlagBootFAT16 | kFlagBootFAT32)) != 0) {
        accepted = TryBootSector(dev, info.start, info.start, sector);
        if (progress != nullptr) {
            progress->Step(30);
        }
    }
    if (!accepted && (info.flags & kFlagBootFAT32Backup) != 0) {
        // The backup lies 6 file-system sectors on: 6 device sectors for 512-byte sectors, up
        // to 48 for 4096-byte ones; the copy that passes tells its own sector size.
        for (uint64_t ratio = 1; ratio <= 8 && !accepted; ratio *= 2) {
            // Ratios 1, 2, 4 and 8 are tried in turn. A copy counts only when its own
            // device-sectors-per-sector equals the ratio that located it, so a 512-byte layout
            // read at a later ratio's offset is not accepted.
            accepted = TryBootSector(dev, info.start + kFAT32BackupBootOffset * ratio, info.start, sector) &&
                       CFATBootSector(sector).DeviceSectorsPerSector() == ratio;
        }
        if (progress != nullptr) {
            progress->Step(30);
        }
    }
    if (!accepted) {
        return nullptr;
    }
    CFATBootSector boot(sector);
    // The two use flags pick which FAT copies are read.
    std::unique_ptr<CTwoFATTable> pair =
        CreateFATPair(&dev, boot.FirstFATSector(info.start), boot.GetKind(), boot.GetSectorsPerFAT(),
                      (info.flags & kFlagUseFirstFAT) != 0, (info.flags & kFlagUseSecondFAT) != 0);
    if (Cancelled(progress)) {
        return nullptr;
    }
    CFATVolumeReader::Geometry g;
    g.kind = boot.GetKind();
    g.partitionStart = info.start;
    g.partitionLength = boot.GetTotalSectors();
    g.sectorsPerCluster = boot.GetSectorsPerCluster();
    g.rootDirStart = boot.RootDirStart(info.start);
    g.rootDirSectors = boot.RootDirSectors();
    g.rootCluster = boot.GetRootCluster();
    g.rootKnown = true;
    g.dataAreaStart = boot.DataAreaStart(info.start);
    reader.Setup(g, pair.get(), false);
    if (progress != nullptr) {
        progress->BeginPhase(reader.String(kStrBuildingFATTree), 100);
    }
    VolumeTree root(reader.WalkFromRoot(0, false));
    if (root == nullptr || Cancelled(progress)) {
        return nullptr;
    }
    // The in-use bitmap reads the table, so it is taken before the pair is released.
    CClusterBitmap inUse = ClustersInUse(pair.get(), reader.DataClusters());
    pair.reset();
    reader.PostPass(root.get());
    AssessRecoverability(root.get(), std::move(inUse));
    return root;
}

VolumeTree BuildFromCandidate(IDIRBuildCallback* progress, const std::vector<DirSectorRecord>& records,
                              const FATPartitionInfo& c, IStorageDev& dev, int partitionNumber,
                              const FileNameFilter& keep, const RawFolderMaker& rawFolder) {
    CFATVolumeReader reader(progress, dev, c.checks);
    if (progress != nullptr) {
        progress->BeginPhase(reader.String(kStrReadingFATParameters), 100);
    }
    std::unique_ptr<CTwoFATTable> pair =
        CreateFATPair(&dev, c.start + c.reservedSectors, c.kind, c.sectorsPerFAT, (c.flags & kFlagUseFirstFAT) != 0,
                      (c.flags & kFlagUseSecondFAT) != 0);
    if (progress != nullptr) {
        progress->Step(55);
    }
    CFATVolumeReader::Geometry g;
    g.kind = c.kind;
    g.partitionStart = c.start;
    g.partitionLength = c.length;
    g.sectorsPerCluster = c.sectorsPerCluster;
    // The root location counts as known only when the candidate carries a boot sector flag.
    g.rootKnown = (c.flags & (kFlagBootFAT12 | kFlagBootFAT16 | kFlagBootFAT32 | kFlagBootFAT32Backup)) != 0;
    g.rootCluster = c.rootCluster;
    // The root directory is placed after the reserved sectors and two FAT copies.
    g.rootDirStart = c.start + c.reservedSectors + uint64_t{2} * c.sectorsPerFAT;
    // FAT32 has no fixed root region, so its data area begins right after the FATs.
    g.rootDirSectors = c.kind == FileSystemKind::FAT32 ? 0 : c.rootDirSectors;
    g.dataAreaStart = g.rootDirStart + g.rootDirSectors;
    reader.Setup(g, pair.get(), true);
    reader.SetFileFilter(keep);
    VolumeTree root(reader.WalkCandidate(partitionNumber, records));
    if (root != nullptr) {
        const uint64_t end = c.start + c.length;
        // Start 2048, length 1050624, data area 10240 and 8 sectors per cluster give (1052672 -
        // 10240) / 8 = 130304 clusters. max(1u, ...) avoids dividing by zero, and a data area past
        // the end gives 0.
        const uint64_t clusters = end > g.dataAreaStart ? (end - g.dataAreaStart) / std::max(1u, g.sectorsPerCluster) : 0;
        if (rawFolder) {
            if (TreeHandle raw = rawFolder(g.dataAreaStart, g.sectorsPerCluster, clusters, reader.ClusterUse(), progress)) {
                AddChild(root.get(), raw.release());
            }
        }
        if (progress != nullptr && !Cancelled(progress)) {
            reader.PostPass(root.get());
        }
        AssessRecoverability(root.get(), ClustersInUse(pair.get(), reader.DataClusters()));
        // A cancel seen at this point discards the whole tree, and nullptr is returned.
        if (Cancelled(progress)) {
            root.reset();
        }
    }
    return root;
}

uint32_t DeletedRecoveryFATFlags(FileSystemKind kind, const ScanOptions& options) {
    // FAT32 turns on both the primary and the backup boot flag; other kinds get the FAT12 and
    // FAT16 flags.
    uint32_t flags = kind == FileSystemKind::FAT32 ? (kFlagBootFAT32 | kFlagBootFAT32Backup)
                                                   : (kFlagBootFAT12 | kFlagBootFAT16);
    if (options.UseFirstFAT) {
        flags |= kFlagFirstFATFound | kFlagUseFirstFAT;
    }
    if (options.UseSecondFAT) {
        flags |= kFlagSecondFATFound | kFlagUseSecondFAT;
    }
    return flags;
}

VolumeTree BuildDeletedFATTree(IDIRBuildCallback* progress, IStorageDev& dev, uint64_t start, FileSystemKind kind,
                               const ScanOptions& options) {
    FATPartitionInfo info;
    info.start = start;
    info.kind = kind;
    info.flags = DeletedRecoveryFATFlags(kind, options);
    info.checks = DirEntryChecks::Of(options);
    // BuildFromBootSector reads only start, flags and checks from `info`; it takes the kind from
    // the boot sector itself.
    return BuildFromBootSector(progress, info, dev);
}

} // namespace fat
