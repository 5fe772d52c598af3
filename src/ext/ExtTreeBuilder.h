#pragma once
// Builds the found-file tree of an ext2/ext3/ext4 volume: the live folders and files from the
// root folder down, and the removed entries still readable in directory blocks (with their
// data when the inode still maps it and the blocks are free).

#include "scan/FileTree.h"
#include "storage/IStorageDev.h"

#include <cstdint>

class IDIRBuildCallback;

namespace ext {

// The tree of the volume at `start` of `device` under a volume node named
// "<partitionNumber + 1> EXT4" (EXT2, EXT3). The volume node's first sector is `start` plus
// `deviceOffset` and its unit is the block. None when the volume cannot be opened or the
// callback cancels.
VolumeTree BuildExtTree(IStorageDev& device, uint64_t start, IDIRBuildCallback* progress, int partitionNumber = 0,
                        uint64_t deviceOffset = 0);

} // namespace ext
