#include "partitions/RecoveryFlow.h"

#include "ntfs/CNTFSDirectoryBuilder.h"
#include "scan/CFileStateFilter.h"

namespace {

CFileSystemNode* BuildNtfs(IStorageDev& volume, IDIRBuildCallback& callback) {
    return BuildKnownNTFSVolume(0, volume, callback);
}

} // namespace

VolumeTreeBuilder DeletedRecoveryBuilderFor(int fileSystemKind) {
    switch (fileSystemKind) {
    case kFsNtfs:
        return &BuildNtfs;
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
