#pragma once
// The FAT12/16/32 boot sector: a view over a caller-owned 512-byte sector that decides the FAT
// kind once and answers the geometry fields for that kind (0 for an unknown kind). Also the
// FAT signature test and the volume-label lookup used by volume identification.

#include "fat/FATStructs.h"

#include <cstdint>
#include <span>
#include <string>

class IStorageDev;

namespace fat {

class CFATBootSector {
public:
    CFATBootSector() = default;
    explicit CFATBootSector(std::span<const uint8_t> sector) { Attach(sector); }

    // Stores the view (not the bytes: the buffer must outlive the view) and decides the kind.
    // A span shorter than 512 bytes gives Unknown.
    void Attach(std::span<const uint8_t> sector);

    FileSystemKind GetKind() const { return kind_; }
    bool IsKnown() const { return kind_ != FileSystemKind::Unknown; }

    // Bytes per file-system sector: 512, 1024, 2048 or 4096 (0 for an unknown kind).
    uint32_t GetBytesPerSector() const;
    // 512-byte device sectors per file-system sector (1, 2, 4 or 8).
    uint32_t DeviceSectorsPerSector() const { return GetBytesPerSector() / 512; }

    // Geometry in 512-byte device sectors, whatever the file-system sector size: every reader
    // of the volume addresses the device in those.
    uint32_t GetSectorsPerCluster() const;
    uint32_t GetReservedSectors() const;
    uint32_t GetFATCount() const;
    uint32_t GetRootEntryCount() const;
    uint32_t GetSectorsPerFAT() const;
    uint64_t GetTotalSectors() const;
    uint32_t GetRootCluster() const;
    // Where a FAT32 volume keeps its backup boot sector, in device sectors after the first.
    uint64_t BackupBootOffset() const { return kFAT32BackupBootOffset * DeviceSectorsPerSector(); }

    // Derived positions for a volume whose boot sector lies at `start` (64-bit sectors).
    uint64_t FirstFATSector(uint64_t start) const { return start + GetReservedSectors(); }
    uint64_t RootDirStart(uint64_t start) const {
        return start + GetReservedSectors() + uint64_t{GetFATCount()} * GetSectorsPerFAT();
    }
    // The root directory of FAT12/16 fills whole file-system sectors.
    uint32_t RootDirSectors() const {
        if (GetKind() == FileSystemKind::FAT32 || GetBytesPerSector() == 0) {
            return 0;
        }
        const uint32_t bps = GetBytesPerSector();
        return (GetRootEntryCount() * uint32_t{kDirEntrySize} + bps - 1) / bps * DeviceSectorsPerSector();
    }
    uint64_t DataAreaStart(uint64_t start) const { return RootDirStart(start) + RootDirSectors(); }

private:
    std::span<const uint8_t> s_;
    FileSystemKind kind_ = FileSystemKind::Unknown;
};

// Decides the kind of a boot sector (its first 512 bytes: FAT12, FAT16, FAT32 or Unknown) from
// its type text and fields. Bytes per sector must be a power of two from 512 to 4096.
FileSystemKind DecideFATKind(std::span<const uint8_t> sector);

// True when `sector` begins like the first sector of a FAT of any width.
bool HasFATSignature(std::span<const uint8_t> sector);
bool HasFAT12Signature(std::span<const uint8_t> sector);
bool HasFAT16Signature(std::span<const uint8_t> sector);
bool HasFAT32Signature(std::span<const uint8_t> sector);

// Volume acceptance of a boot sector for a directory rebuild: known kind, total sectors not
// below the FAT area, and one of the two FAT copies (one sector each) carrying a signature.
bool AcceptFATVolume(IStorageDev& dev, uint64_t start, const CFATBootSector& boot);

// Finds the volume label in the root directory of the FAT volume at `start`. `label` gets at
// most 20 characters. False when there is no label, the kind is unknown or a read fails.
bool ReadFATVolumeLabel(IStorageDev& dev, uint64_t start, const CFATBootSector& boot,
                        std::u16string& label);

// Convenience for volume identification: reads the boot sector at `start`, decides the kind
// and looks for the label. Returns the kind (Unknown when not FAT, or when the sector is
// unreadable); `totalSectors` and `label` are filled for a known kind.
FileSystemKind IdentifyFAT(IStorageDev& dev, uint64_t start, uint64_t* totalSectors,
                           std::u16string* label);

} // namespace fat
