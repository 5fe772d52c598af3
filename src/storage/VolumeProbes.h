#pragma once
// Identification of the file system that starts at a given sector: type, size and label.
// The NTFS, FAT and exFAT readers live above the storage layer, so their probes are
// registered here at start-up (RegisterFileSystemProbes in src/partitions); the BitLocker
// probe is this layer's own. Probes run in the order NTFS, FAT, exFAT, BitLocker; the first
// that recognises the volume fills the result.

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

struct VolumeProbes {
    VolumeProbeFn ntfs = nullptr;
    VolumeProbeFn fat = nullptr;
    VolumeProbeFn exfat = nullptr;
    VolumeProbeFn ext = nullptr;
};

// Installs the file-system probes (any may be null: that kind is then not recognised).
void SetVolumeProbes(const VolumeProbes& probes);
VolumeProbes GetVolumeProbes();

// True for a BitLocker boot sector: the 9 bytes at offset 3 are "-FVE-FS-" or "MSWIN4.1"
// followed by a zero byte.
bool IsBitLockerBootSector(std::span<const uint8_t> sector);

// Runs the probes. Callers preset info.type = FileSystemKind::Unknown and an empty label; those
// stay when nothing is recognised (the exFAT step empties the label even when it fails).
bool IdentifyVolume(VolumeInfo& info, IStorageDev& device, uint64_t start);
