#include "partitions/RecoveryFlow.h"

#include "fat/FATDirectoryBuild.h"
#include "ntfs/CNTFSDirectoryBuilder.h"
#include "scan/CFileStateFilter.h"

namespace {

CFileSystemNode* BuildNtfs(IStorageDev& volume, IDIRBuildCallback& callback) {
    return BuildKnownNTFSVolume(0, volume, callback);
}

// FAT12/16/32: the boot-sector rebuild with candidate flags from UseFirstFAT/UseSecondFAT.
CFileSystemNode* BuildFat(IStorageDev& volume, IDIRBuildCallback& callback, int kind) {
    return fat::BuildDeletedFATTree(&callback, volume, 0, kind);
}
CFileSystemNode* BuildFat12(IStorageDev& volume, IDIRBuildCallback& callback) { return BuildFat(volume, callback, kFsFat12); }
CFileSystemNode* BuildFat16(IStorageDev& volume, IDIRBuildCallback& callback) { return BuildFat(volume, callback, kFsFat16); }
CFileSystemNode* BuildFat32(IStorageDev& volume, IDIRBuildCallback& callback) { return BuildFat(volume, callback, kFsFat32); }

// exFAT: mounted and walked on a worker thread.
CFileSystemNode* BuildExFat(IStorageDev& volume, IDIRBuildCallback& callback) {
    return fat::BuildDeletedExFATTree(&callback, volume, 0);
}

} // namespace

VolumeTreeBuilder DeletedRecoveryBuilderFor(int fileSystemKind) {
    switch (fileSystemKind) {
    case kFsNtfs:
        return &BuildNtfs;
    case kFsFat12:
        return &BuildFat12;
    case kFsFat16:
        return &BuildFat16;
    case kFsFat32:
        return &BuildFat32;
    case kFsExFat:
        return &BuildExFat;
    default:
        return nullptr;
    }
}

CFileSystemNode* ReduceToDeletedFiles(CFileSystemNode* volumeRoot, IDIRBuildCallback& callback) {
    FilterTree(volumeRoot, CFileStateFilter(7));
    RemoveZeroSizeFiles(volumeRoot);
    volumeRoot->UpdateStatistics();
    return MakeRootAbove(volumeRoot, callback.GetString(kStrRoot));
}

DeletedRecoveryResult RunDeletedRecovery(IStorageDev& volume, int fileSystemKind, IDIRBuildCallback& callback) {
    DeletedRecoveryResult result;
    if (fileSystemKind == kFsBitLocker) {
        result.status = kDeletedBitLocker;
        return result;
    }
    VolumeTreeBuilder build = DeletedRecoveryBuilderFor(fileSystemKind);
    if (build == nullptr) {
        result.status = kDeletedUnrecognised;
        return result;
    }
    CFileSystemNode* tree = build(volume, callback);
    if (callback.IsCancelled() == -1) {
        DestroyTree(tree);
        result.status = kDeletedCancelled;
        return result;
    }
    if (tree == nullptr) {
        result.status = kDeletedNoTree;
        return result;
    }
    result.root.reset(ReduceToDeletedFiles(tree, callback));
    result.status = kDeletedDone;
    return result;
}
