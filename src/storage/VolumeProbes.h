#pragma once
// Identification of the file system that starts at a given sector: type, size and label.
// The NTFS, FAT and exFAT readers live above the storage layer, so their probes are
// registered here at start-up (RegisterFileSystemProbes in src/partitions); the BitLocker
// probe is this layer's own. Probes run in the order NTFS, FAT, exFAT, BitLocker; the first
// that recognises the volume fills the result.

#include "storage/IStorageDev.h"

#include <cstdint>
#include <span>
#include <string>

// File-system kind codes.
enum FileSystemType : int {
    kFsFat12 = 0,
    kFsFat16 = 1,
    kFsFat32 = 2,
    kFsNtfs = 3,
    kFsRaw = 6,
    kFsUnknown = 7,
    kFsExFat = 8,
    kFsBitLocker = 9,
};

// Display name of a kind code: "FAT12", "FAT16", "FAT32", "NTFS", "RAW", "exFAT",
// "BITLOCKER"; "UNKNOWN" for 7 and every other value.
const char* FileSystemName(int type);

struct VolumeInfo {
    static constexpr size_t kLabelMax = 100;
    int type = kFsUnknown;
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
};

// Installs the file-system probes (any may be null: that kind is then not recognised).
void SetVolumeProbes(const VolumeProbes& probes);
VolumeProbes GetVolumeProbes();

// True for a BitLocker boot sector: the 9 bytes at offset 3 are "-FVE-FS-" or "MSWIN4.1"
// followed by a zero byte.
bool IsBitLockerBootSector(std::span<const uint8_t> sector);

// Runs the probes. Callers preset info.type = 7 and an empty label; those stay when nothing is
// recognised (the exFAT step empties the label even when it fails).
bool IdentifyVolume(VolumeInfo& info, IStorageDev& device, uint64_t start);
