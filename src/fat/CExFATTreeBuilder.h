#pragma once
// Turns a mounted exFAT volume's retained entry sets into a found-file tree of the FAT
// engine's kind under an exFAT volume node.

#include "fat/CExFATVolume.h"
#include "scan/CFATDataRunList.h"
#include "scan/FileTree.h"

#include <memory>

class CFileSystemNode;
class IDIRBuildCallback;

namespace fat {

// Mounts `vol` (already given its device and base through MountExFAT's arguments), walks
// every folder depth first, converts the tree and unmounts. None on a mount failure or
// cancellation.
VolumeTree BuildExFATTree(ExFATVolume& vol, IStorageDev& dev, uint64_t base, IDIRBuildCallback* progress);

// Walks every folder of a mounted volume and converts the tree under a volume node named
// "%d exFAT" with `partitionNumber` + 1. The volume node's first sector is the heap's first
// sector plus `deviceOffset` (the volume's start on the device the tree is read from, when the
// reader ran over a partition device). Does not unmount. None on cancellation.
VolumeTree BuildMountedExFATTree(ExFATVolume& vol, IDIRBuildCallback* progress, int partitionNumber,
                                 uint64_t deviceOffset);

// Extents of one exFAT entry in clusters of the heap (start = cluster - 2): consecutive
// clusters for a NoFatChain entry, else the FAT chain; bounded by the data length, the end
// and bad marks, and the heap. None when no cluster was taken.
std::unique_ptr<CFATDataRunList> BuildExFATExtents(ExFATVolume& vol, const ExFATNode& node);

} // namespace fat
