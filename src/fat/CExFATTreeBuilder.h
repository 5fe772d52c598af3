#pragma once
// Turns a mounted exFAT volume's retained entry sets into a found-file tree of the FAT
// engine's kind under an exFAT volume node.

#include "fat/CExFATVolume.h"
#include "scan/CFATDataRunList.h"

#include <memory>

class CFileSystemNode;
class IDIRBuildCallback;

namespace fat {

// Mounts `vol` (already given its device and base through MountExFAT's arguments), walks
// every folder depth first, converts the tree and unmounts. None on a mount failure or
// cancellation.
CFileSystemNode* BuildExFATTree(ExFATVolume& vol, IStorageDev& dev, uint64_t base, IDIRBuildCallback* progress);

// Extents of one exFAT entry in clusters of the heap (start = cluster - 2): consecutive
// clusters for a NoFatChain entry, else the FAT chain; bounded by the data length, the end
// and bad marks, and the heap. None when no cluster was taken.
std::unique_ptr<CFATDataRunList> BuildExFATExtents(ExFATVolume& vol, const ExFATNode& node);

} // namespace fat
