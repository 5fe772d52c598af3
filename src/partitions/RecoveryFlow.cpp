/*
 * Maps a file-system kind to its directory builder and runs Deleted Recovery. BitLocker and
 * unknown kinds are rejected, the tree is built from sector 0 of the volume device, cancellation
 * is checked, and the tree is reduced to deleted files under a new Root node. Each small builder
 * adapts one file system's build call to the common VolumeTreeBuilder signature, so
 * DeletedRecoveryBuilderFor can hand out plain function pointers.
 */
#include "partitions/RecoveryFlow.h"

#include "ext/ExtTreeBuilder.h"
#include "fat/FATDirectoryBuild.h"
#include "ntfs/CNTFSDirectoryBuilder.h"
#include "scan/CFileStateFilter.h"

namespace {

// The options go unused; the NTFS build gets only first sector 0, the device and the callback.
VolumeTree BuildNtfs(IStorageDev& volume, IDIRBuildCallback& callback, const ScanOptions& /*options*/) {
    return BuildKnownNTFSVolume(0, volume, callback);
}

// FAT12/16/32: the boot-sector rebuild with candidate flags from UseFirstFAT/UseSecondFAT.
VolumeTree BuildFat(IStorageDev& volume, IDIRBuildCallback& callback, FileSystemKind kind, const ScanOptions& options) {
    // The kind is forwarded, so this one call serves FAT12, FAT16 and FAT32.
    return fat::BuildDeletedFATTree(&callback, volume, 0, kind, options);
}
VolumeTree BuildFat12(IStorageDev& volume, IDIRBuildCallback& callback, const ScanOptions& options) {
    return BuildFat(volume, callback, FileSystemKind::FAT12, options);
}
VolumeTree BuildFat16(IStorageDev& volume, IDIRBuildCallback& callback, const ScanOptions& options) {
    return BuildFat(volume, callback, FileSystemKind::FAT16, options);
}
VolumeTree BuildFat32(IStorageDev& volume, IDIRBuildCallback& callback, const ScanOptions& options) {
    return BuildFat(volume, callback, FileSystemKind::FAT32, options);
}

// exFAT: mounted and walked.
VolumeTree BuildExFat(IStorageDev& volume, IDIRBuildCallback& callback, const ScanOptions& /*options*/) {
    return fat::BuildDeletedExFATTree(&callback, volume, 0);
}

// ext2/3/4: the live tree from the root folder with the removed entries its folders still hold.
VolumeTree BuildExt(IStorageDev& volume, IDIRBuildCallback& callback, const ScanOptions& /*options*/) {
    return ext::BuildExtTree(volume, 0, &callback);
}

} // namespace

VolumeTreeBuilder DeletedRecoveryBuilderFor(FileSystemKind fileSystemKind) {
    switch (fileSystemKind) {
    case FileSystemKind::NTFS:
        return &BuildNtfs;
    case FileSystemKind::FAT12:
        return &BuildFat12;
    case FileSystemKind::FAT16:
        return &BuildFat16;
    case FileSystemKind::FAT32:
        return &BuildFat32;
    case FileSystemKind::exFAT:
        return &BuildExFat;
    // The three ext generations share one builder.
    case FileSystemKind::EXT2:
    case FileSystemKind::EXT3:
    case FileSystemKind::EXT4:
        return &BuildExt;
    // Any other kind, BitLocker included, has no builder and gets nullptr.
    default:
        return nullptr;
    }
}

CFileSystemNode* ReduceToDeletedFiles(CFileSystemNode* volumeRoot, IDIRBuildCallback& callback) {
    // Filtering comes first, then empty files go, and statistics are recounted only after both
    // removals, so the counts match the reduced tree before it is wrapped.
    FilterTree(volumeRoot, CFileStateFilter(7));
    RemoveZeroSizeFiles(volumeRoot);
    volumeRoot->UpdateStatistics();
    return MakeRootAbove(volumeRoot, callback.GetString(kStrRoot));
}

DeletedRecoveryResult RunDeletedRecovery(IStorageDev& volume, FileSystemKind fileSystemKind,
                                         IDIRBuildCallback& callback, const ScanOptions& options) {
    DeletedRecoveryResult result;
    // BitLocker is tested before the builder lookup so it gets its own status instead of
    // kDeletedUnrecognised.
    if (fileSystemKind == FileSystemKind::BitLocker) {
        result.status = kDeletedBitLocker;
        return result;
    }
    VolumeTreeBuilder build = DeletedRecoveryBuilderFor(fileSystemKind);
    if (build == nullptr) {
        result.status = kDeletedUnrecognised;
        return result;
    }
    VolumeTree tree = build(volume, callback, options);
    // Cancellation is checked before the null test, so a cancelled build reports kDeletedCancelled
    // even when it returned a tree, and that tree is dropped.
    if (callback.IsCancelled() == -1) {
        result.status = kDeletedCancelled;
        return result;
    }
    if (tree == nullptr) {
        result.status = kDeletedNoTree;
        return result;
    }
    // release hands the tree to ReduceToDeletedFiles, and the result's handle owns the Root node
    // it returns.
    result.root.reset(ReduceToDeletedFiles(tree.release(), callback));
    result.status = kDeletedDone;
    return result;
}
