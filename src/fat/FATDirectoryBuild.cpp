#include "fat/FATDirectoryBuild.h"

#include "app/ScanSettings.h"
#include "fat/CFATBootSector.h"
#include "fat/CFATVolumeReader.h"
#include "scan/CFileSystemNode.h"
#include "scan/FileTree.h"
#include "scan/IDIRBuildCallback.h"
#include "storage/IStorageDev.h"

#include <array>
#include <thread>

namespace fat {
namespace {

bool Cancelled(IDIRBuildCallback* progress) { return progress != nullptr && progress->IsCancelled() == -1; }

// Reads the boot sector at `sector` and applies the volume acceptance.
bool TryBootSector(IStorageDev& dev, uint64_t sector, uint64_t start, std::array<uint8_t, kSectorSize>& buf) {
    buf.fill(0);
    if (!dev.ReadSectors(buf.data(), sector, 1)) {
        return false;
    }
    CFATBootSector boot(buf);
    return AcceptFATVolume(dev, start, boot);
}

CFileSystemNode* BuildFromBootSectorNow(IDIRBuildCallback* progress, const FATPartitionInfo& info, IStorageDev& dev) {
    CFATVolumeReader reader(progress, dev);
    if (progress != nullptr) {
        progress->BeginPhase(reader.String(kStrReadingPartitionInfo, u"Reading partition information..."), 100);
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
        accepted = TryBootSector(dev, info.start + kFAT32BackupBootOffset, info.start, sector);
        if (progress != nullptr) {
            progress->Step(30);
        }
    }
    if (!accepted) {
        return nullptr;
    }
    CFATBootSector boot(sector);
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
        progress->BeginPhase(reader.String(kStrBuildingFATTree, u"Building FAT directory tree..."), 100);
    }
    CFileSystemNode* root = reader.WalkFromRoot(0, false);
    pair.reset();
    if (root == nullptr) {
        return nullptr;
    }
    if (Cancelled(progress)) {
        DestroyTree(root);
        return nullptr;
    }
    reader.PostPass(root);
    return root;
}

} // namespace

CFileSystemNode* BuildFromBootSector(IDIRBuildCallback* progress, const FATPartitionInfo& info, IStorageDev& dev) {
    CFileSystemNode* result = nullptr;
    std::thread worker([&] { result = BuildFromBootSectorNow(progress, info, dev); });
    worker.join();
    return result;
}

uint32_t DeletedRecoveryFATFlags(int kind) {
    uint32_t flags = kind == kFAT32 ? (kFlagBootFAT32 | kFlagBootFAT32Backup) : (kFlagBootFAT12 | kFlagBootFAT16);
    const ScanSettings& settings = GetScanSettings();
    if (settings.UseFirstFAT) {
        flags |= kFlagFirstFATFound | kFlagUseFirstFAT;
    }
    if (settings.UseSecondFAT) {
        flags |= kFlagSecondFATFound | kFlagUseSecondFAT;
    }
    return flags;
}

CFileSystemNode* BuildDeletedFATTree(IDIRBuildCallback* progress, IStorageDev& dev, uint64_t start, int kind) {
    FATPartitionInfo info;
    info.start = start;
    info.kind = kind;
    info.flags = DeletedRecoveryFATFlags(kind);
    return BuildFromBootSector(progress, info, dev);
}

} // namespace fat
