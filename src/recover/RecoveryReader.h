#pragma once
// Reading a whole found file into memory (thumbnails, preview), through the same extent, NTFS
// resident and compressed readers that saving uses. Unreadable sectors read as zeros.

#include "scan/CFileNode.h"
#include "storage/IStorageDev.h"

#include <cstdint>
#include <vector>

// Reads the file of `node` into `out`. False (and `out` empty) for folders, encrypted files,
// files larger than `maxBytes`, files without data, and when reading fails; a file of size 0
// gives true and an empty `out`. Bytes after an NTFS file's valid data length are zeros.
bool ReadFileToMemory(IStorageDev& device, CFileNode& node, std::vector<uint8_t>& out, uint64_t maxBytes);
