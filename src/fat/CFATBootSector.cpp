/*
 * Recognizes FAT12, FAT16 and FAT32 boot sectors by their signature, type text and bounds on their
 * fields, then confirms a volume by checking the FAT's first entries and reads its label.
 * DecideFATKind fixes the kind once, in Attach, and the getters read the attached span, most of
 * them returning 0 while the kind is unknown. AcceptFATVolume and IdentifyFAT build on a
 * CFATBootSector. ReadFATVolumeLabel walks the fixed root region on FAT12/16 or the root cluster
 * chain on FAT32, handing each cluster to ScanForLabel.
 */
#include "fat/CFATBootSector.h"

#include "fat/CFATDirEntry.h"
#include "storage/ByteReader.h"
#include "storage/IStorageDev.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace fat {
namespace {

// Compares boot::kTypeTextSize bytes without regard to case, so `text` must hold at least that
// many characters. A byte past the end of the span reads as 0 and so never matches the padding
// spaces.
bool TypeTextIs(std::span<const uint8_t> s, size_t offset, const char* text) {
    for (size_t i = 0; i < boot::kTypeTextSize; ++i) {
        const uint8_t c = bytes::U8Or0(s, offset + i);
        if (std::toupper(c) != std::toupper(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

bool HasBootSignature(std::span<const uint8_t> s) {
    return bytes::U8Or0(s, boot::kSignature) == kBootSig0 && bytes::U8Or0(s, boot::kSignature + 1) == kBootSig1;
}

// Bounds the FAT12/16 root entry count: 512 passes, while 520 fails the multiple-of-16 rule and
// 112 fails the lower bound.
bool RootEntriesPlausible(uint32_t rootEntries) {
    return rootEntries >= 224 && rootEntries <= 2048 && rootEntries % 16 == 0;
}

} // namespace

// FAT12 is tried before FAT16 because both read the type text at the same offset. FAT12 also needs
// a 16-bit FAT length of 1..200. Every kind needs exactly two FATs and a power-of-two cluster size
// up to 128.
FileSystemKind DecideFATKind(std::span<const uint8_t> s) {
    if (s.size() < boot::kSize || !HasBootSignature(s)) {
        return FileSystemKind::Unknown;
    }
    const uint32_t bps = bytes::Le16Or0(s, boot::kBytesPerSector);
    if (!IsFATSectorSize(bps)) {
        return FileSystemKind::Unknown;
    }
    const uint32_t spc = bytes::U8Or0(s, boot::kSectorsPerCluster);
    const uint32_t fats = bytes::U8Or0(s, boot::kFatCount);
    const uint32_t rootEntries = bytes::Le16Or0(s, boot::kRootEntryCount);
    const uint32_t fat16Len = bytes::Le16Or0(s, boot::kSectorsPerFat16);
    const uint32_t fat32Len = bytes::Le32Or0(s, boot::kSectorsPerFat32);
    if (TypeTextIs(s, boot::kFat16TypeText, "FAT12   ") && fats == 2 && IsPowerOfTwoUpTo128(spc) &&
        RootEntriesPlausible(rootEntries) && fat16Len >= 1 && fat16Len <= 200) {
        return FileSystemKind::FAT12;
    }
    if (TypeTextIs(s, boot::kFat16TypeText, "FAT16   ") && fats == 2 && IsPowerOfTwoUpTo128(spc) &&
        RootEntriesPlausible(rootEntries) && fat16Len != 0) {
        return FileSystemKind::FAT16;
    }
    if (TypeTextIs(s, boot::kFat32TypeText, "FAT32   ") && fats == 2 && IsPowerOfTwoUpTo128(spc) && fat32Len != 0) {
        return FileSystemKind::FAT32;
    }
    return FileSystemKind::Unknown;
}

void CFATBootSector::Attach(std::span<const uint8_t> sector) {
    s_ = sector;
    kind_ = DecideFATKind(sector);
}

uint32_t CFATBootSector::GetBytesPerSector() const {
    return IsKnown() ? bytes::Le16Or0(s_, boot::kBytesPerSector) : 0;
}
uint32_t CFATBootSector::GetSectorsPerCluster() const {
    // Scaled by DeviceSectorsPerSector, so the result is in device sectors, not in the volume's
    // own sectors.
    return IsKnown() ? bytes::U8Or0(s_, boot::kSectorsPerCluster) * DeviceSectorsPerSector() : 0;
}
uint32_t CFATBootSector::GetReservedSectors() const {
    return IsKnown() ? bytes::Le16Or0(s_, boot::kReservedSectors) * DeviceSectorsPerSector() : 0;
}
uint32_t CFATBootSector::GetFATCount() const { return IsKnown() ? bytes::U8Or0(s_, boot::kFatCount) : 0; }
// Unlike the getters around it, this one is not gated by IsKnown and reads the raw field for any
// kind.
uint32_t CFATBootSector::GetRootEntryCount() const { return bytes::Le16Or0(s_, boot::kRootEntryCount); }

uint32_t CFATBootSector::GetSectorsPerFAT() const {
    // At most 2^32 - 1 device sectors: a FAT32 of 2^28 entries needs 2^21 of them.
    uint64_t fs = 0;
    switch (kind_) {
    case FileSystemKind::FAT12:
    case FileSystemKind::FAT16:
        fs = bytes::Le16Or0(s_, boot::kSectorsPerFat16);
        break;
    case FileSystemKind::FAT32:
        fs = bytes::Le32Or0(s_, boot::kSectorsPerFat32);
        break;
    default:
        return 0;
    }
    // For example, a 32-bit FAT length of 0xFFFFFFFF times a scale of 8 overflows 32 bits and is
    // clamped to UINT32_MAX.
    return static_cast<uint32_t>(std::min<uint64_t>(fs * DeviceSectorsPerSector(), UINT32_MAX));
}

uint64_t CFATBootSector::GetTotalSectors() const {
    uint64_t fs = 0;
    switch (kind_) {
    case FileSystemKind::FAT12:
        fs = bytes::Le16Or0(s_, boot::kTotalSectors16);
        break;
    case FileSystemKind::FAT16: {
        // FAT16 prefers the 16-bit count and falls back to the 32-bit one when it is zero. FAT12
        // uses only the 16-bit count.
        const uint32_t small = bytes::Le16Or0(s_, boot::kTotalSectors16);
        fs = small != 0 ? small : bytes::Le32Or0(s_, boot::kTotalSectors32);
        break;
    }
    case FileSystemKind::FAT32: {
        // The 32-bit count, or the 16-bit one when that is zero: mkfs.fat writes a small
        // FAT32's size there and leaves the 32-bit one zero.
        const uint32_t large = bytes::Le32Or0(s_, boot::kTotalSectors32);
        fs = large != 0 ? large : bytes::Le16Or0(s_, boot::kTotalSectors16);
        break;
    }
    default:
        return 0;
    }
    return fs * DeviceSectorsPerSector();
}

uint32_t CFATBootSector::GetRootCluster() const {
    return kind_ == FileSystemKind::FAT32 ? bytes::Le32Or0(s_, boot::kRootCluster) : 0;
}

// The first three bytes hold FAT entries 0 and 1. The mask ignores only the low nibble of byte 0,
// so bytes F8 FF FF give 0xFFFFF8, which matches.
bool HasFAT12Signature(std::span<const uint8_t> s) {
    if (s.size() < 3) {
        return false;
    }
    const uint32_t v = uint32_t{s[0]} | (uint32_t{s[1]} << 8) | (uint32_t{s[2]} << 16);
    return (v & 0xFFFFF0) == 0xFFFFF0;
}

// Accepts only the exact bytes F8 FF FF FF, that is a media byte of F8 followed by set bits.
bool HasFAT16Signature(std::span<const uint8_t> s) {
    auto w0 = bytes::Le32(s, 0);
    return w0 && *w0 == 0xFFFFFFF8;
}

// Entry 0 must end in 0x0FFFFFF8 in its low 28 bits. Entry 1's low three bits and top four bits
// are ignored.
bool HasFAT32Signature(std::span<const uint8_t> s) {
    auto w0 = bytes::Le32(s, 0);
    auto w1 = bytes::Le32(s, 4);
    return w0 && w1 && (*w0 & 0x0FFFFFFF) == 0x0FFFFFF8 && (*w1 & 0x0FFFFFF8) == 0x0FFFFFF8;
}

// Any of the three signatures is enough, whatever kind the boot sector claims.
bool HasFATSignature(std::span<const uint8_t> s) {
    return HasFAT32Signature(s) || HasFAT16Signature(s) || HasFAT12Signature(s);
}

bool AcceptFATVolume(IStorageDev& dev, uint64_t start, const CFATBootSector& boot) {
    if (!boot.IsKnown()) {
        return false;
    }
    // Rejects a boot sector whose FAT copies alone would not fit in the volume's total sectors.
    if (uint64_t{boot.GetTotalSectors()} < uint64_t{boot.GetSectorsPerFAT()} * boot.GetFATCount()) {
        return false;
    }
    std::array<uint8_t, kSectorSize> sector{};
    const uint64_t first = boot.FirstFATSector(start);
    if (dev.ReadSectors(sector.data(), first, 1) && HasFATSignature(sector)) {
        return true;
    }
    // Cleared so that a failed read of the second copy cannot be judged on the first copy's bytes.
    sector.fill(0);
    return dev.ReadSectors(sector.data(), first + boot.GetSectorsPerFAT(), 1) && HasFATSignature(sector);
}

namespace {

enum class LabelScan { kFound, kNone, kGoOn };

// Examines one cluster of root directory entries for the label entry.
LabelScan ScanForLabel(std::span<const uint8_t> cluster, std::u16string& label) {
    // An entry failing IsValid ends this cluster with kGoOn, so the caller moves on to the next
    // cluster. Deleted entries and non-label entries are skipped.
    for (size_t off = 0; off + kDirEntrySize <= cluster.size(); off += kDirEntrySize) {
        CFATDirEntry e(cluster.subspan(off, kDirEntrySize));
        if (!e.IsValid(false)) {
            return LabelScan::kGoOn;
        }
        if (e.IsDeleted() || !e.IsVolumeLabel()) {
            continue;
        }
        if (e.IsEndMarker()) {
            return LabelScan::kNone;
        }
        label = e.GetShortName(true);
        if (label.size() > 20) {
            label.resize(20);
        }
        return LabelScan::kFound;
    }
    return LabelScan::kGoOn;
}

} // namespace

bool ReadFATVolumeLabel(IStorageDev& dev, uint64_t start, const CFATBootSector& boot, std::u16string& label) {
    if (!boot.IsKnown()) {
        return false;
    }
    const uint32_t spc = boot.GetSectorsPerCluster();
    if (spc == 0) {
        return false;
    }
    std::vector<uint8_t> cluster(size_t{spc} * kSectorSize);
    if (boot.GetKind() != FileSystemKind::FAT32) {
        const uint32_t rootSectors = boot.RootDirSectors();
        // Rounds the root region up to whole reads: 32 root sectors with spc 4 gives 8 reads of 4
        // sectors each.
        const uint32_t pieces = (rootSectors + spc - 1) / spc;
        for (uint32_t i = 0; i < pieces; ++i) {
            if (!dev.ReadSectors(cluster.data(), boot.RootDirStart(start) + uint64_t{i} * spc, spc)) {
                return false;
            }
            switch (ScanForLabel(cluster, label)) {
            case LabelScan::kFound: return true;
            case LabelScan::kNone: return false;
            case LabelScan::kGoOn: break;
            }
        }
        return false;
    }
    // FAT32: follow the root directory's chain through the first FAT copy, read one block of
    // sectors-per-cluster sectors at a time. The hop count is bounded by the FAT's entries so
    // that a looping chain ends.
    const uint64_t dataStart = boot.DataAreaStart(start);
    // Each 512-byte sector holds 128 four-byte entries. With spc 8 a block covers 1024 entries, so
    // cluster 2500 lies in block 2 at byte (2500 % 1024) * 4 = 1808.
    const uint64_t entriesPerBlock = uint64_t{spc} * 128;
    // One more hop than the FAT has entries, so even a chain that visits every entry finishes,
    // while a loop still stops.
    const uint64_t maxHops = uint64_t{boot.GetSectorsPerFAT()} * 128 + 1;
    std::vector<uint8_t> fatBlock(size_t{spc} * kSectorSize);
    uint64_t loadedBlock = UINT64_MAX;
    uint32_t c = boot.GetRootCluster();
    // Only values from 2 to 0x0FFFFFEF name data clusters. Free entries, reserved values and
    // end-of-chain values stop the walk.
    for (uint64_t hops = 0; c >= 2 && c <= 0x0FFFFFEF && hops < maxHops; ++hops) {
        if (!dev.ReadSectors(cluster.data(), dataStart + uint64_t{c - 2} * spc, spc)) {
            return false;
        }
        switch (ScanForLabel(cluster, label)) {
        case LabelScan::kFound: return true;
        case LabelScan::kNone: return false;
        case LabelScan::kGoOn: break;
        }
        const uint64_t block = c / entriesPerBlock;
        // The FAT block is reread only when the chain crosses into another block, so runs of
        // nearby clusters cost one FAT read.
        if (block != loadedBlock) {
            if (!dev.ReadSectors(fatBlock.data(), boot.FirstFATSector(start) + block * spc, spc)) {
                return false;
            }
            loadedBlock = block;
        }
        // The top four bits of a FAT32 entry are masked off, because they are not part of the
        // cluster number.
        c = bytes::Le32Or0(fatBlock, (c % entriesPerBlock) * 4) & 0x0FFFFFFF;
    }
    return false;
}

FileSystemKind IdentifyFAT(IStorageDev& dev, uint64_t start, uint64_t* totalSectors,
                           std::u16string* label) {
    std::array<uint8_t, kSectorSize> sector{};
    if (!dev.ReadSectors(sector.data(), start, 1)) {
        return FileSystemKind::Unknown;
    }
    CFATBootSector boot(sector);
    if (!boot.IsKnown()) {
        return FileSystemKind::Unknown;
    }
    if (totalSectors != nullptr) {
        *totalSectors = boot.GetTotalSectors();
    }
    // The label is cleared first, so it stays empty when no label entry is found or a read fails,
    // and the kind is still returned.
    if (label != nullptr) {
        label->clear();
        std::u16string text;
        if (ReadFATVolumeLabel(dev, start, boot, text)) {
            *label = text;
        }
    }
    return boot.GetKind();
}

} // namespace fat
