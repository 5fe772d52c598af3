#pragma once
// Identification of the file system that starts at a given sector: type, size and label.
// The file-system readers live above the storage layer and hand their probes to a
// VolumeRegistry (storage/VolumeRegistry.h); the BitLocker probe is this layer's own.

#include "storage/FileSystemKind.h"
#include "storage/IStorageDev.h"

#include <cstdint>
#include <span>
#include <string>

struct VolumeInfo {
    static constexpr size_t kLabelMax = 100;
    FileSystemKind type = FileSystemKind::Unknown;
    uint64_t size = 0;              // sectors; 0 when the probe gives none
    uint32_t sectorsPerCluster = 0; // NTFS only
    std::u16string label;
};

// A probe fills `info` and returns true when the volume at `start` of `device` is its kind.
// A failed read means "not recognised".
using VolumeProbeFn = bool (*)(IStorageDev& device, uint64_t start, VolumeInfo& info);

// True for a BitLocker boot sector: the 9 bytes at offset 3 are "-FVE-FS-" or "MSWIN4.1"
// followed by a zero byte.
bool IsBitLockerBootSector(std::span<const uint8_t> sector);

// BitLocker's probe: type BitLocker, no size, no label.
bool ProbeBitLockerVolume(IStorageDev& device, uint64_t start, VolumeInfo& info);
