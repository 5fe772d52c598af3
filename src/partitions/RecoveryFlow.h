#pragma once
// The engine side of "Deleted Recovery": rebuild the tree of an existing volume through its own
// file system, keep the deleted files and the folders leading to them, drop empty files and
// wrap the result in "Root". The desktop program and rekvora-cli run this same code.

#include "base/ScanOptions.h"
#include "scan/CFileSystemNode.h"
#include "scan/FileTree.h"
#include "scan/IDIRBuildCallback.h"
#include "storage/IStorageDev.h"

enum DeletedRecoveryStatus : int {
    kDeletedDone = 0,         // `root` holds the result (possibly without files)
    kDeletedUnrecognised = 1, // "The file system cannot be recognized."
    kDeletedBitLocker = 2,    // locked BitLocker volume: nothing to read
    kDeletedCancelled = 3,    // the callback cancelled; nothing is kept
    kDeletedNoTree = 4,       // the build found nothing usable
};

struct DeletedRecoveryResult {
    int status = kDeletedNoTree;
    TreeHandle root; // the "Root" node when status is kDeletedDone
};

// The directory build of one file-system kind over the volume's own device (first sector 0),
// with the scan's options; returns the volume node or nullptr.
using VolumeTreeBuilder = VolumeTree (*)(IStorageDev& volume, IDIRBuildCallback& callback, const ScanOptions& options);
// The builder for a file-system kind, nullptr when the kind has none.
VolumeTreeBuilder DeletedRecoveryBuilderFor(FileSystemKind fileSystemKind);

// Runs the whole flow on `volume`, whose file-system kind is `fileSystemKind`, with the options
// the caller made for this scan.
DeletedRecoveryResult RunDeletedRecovery(IStorageDev& volume, FileSystemKind fileSystemKind,
                                         IDIRBuildCallback& callback, const ScanOptions& options);

// The reduction of a built volume tree: keep deleted files (state filter, mask 7) and the
// folders that lead to them, remove zero-size files, wrap in "Root". Takes ownership of
// `volumeRoot`.
CFileSystemNode* ReduceToDeletedFiles(CFileSystemNode* volumeRoot, IDIRBuildCallback& callback);
