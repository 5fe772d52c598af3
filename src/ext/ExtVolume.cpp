/*
 * Reads an ext2/ext3/ext4 volume from a sector device. Open finds and checks a superblock, falling
 * back to group 1's backup, and loads the group descriptors; every later read depends on the
 * device, start sector, superblock and descriptors it sets. Inode accessors decode fields from the
 * raw inode bytes. MapBlocks turns an extent tree or direct and indirect pointers into runs of
 * physical blocks, with holes as sparse runs, and can read map blocks through a replaceable
 * reader. ParseDirBlock follows a folder block's record-length chain and scans slack space for
 * entries left behind. Small caches keep the last bitmap block of each kind and a few inode-table
 * blocks.
 */
#include "ext/ExtVolume.h"

#include "ext/ExtStructs.h"
#include "storage/ByteReader.h"

#include <algorithm>
#include <cstring>

namespace ext {
namespace {

using bytes::Le16Or0;
using bytes::Le32Or0;
using bytes::U8Or0;

constexpr uint64_t kFiletimeEpochSeconds = 11644473600ull; // 1601-01-01 to 1970-01-01
// These budgets are counted down across one MapBlocks call, and mapping fails once one reaches
// zero, so a corrupt map that loops or grows without end still stops.
constexpr uint32_t kMaxExtentNodes = 1u << 20;             // tree blocks read for one file
constexpr uint32_t kMaxIndirectBlocks = 1u << 22;          // indirect blocks read for one file

// v & (v - 1) clears the lowest set bit, so it is zero only when a single bit is set: 64 & 63 ==
// 0, but 48 & 47 == 32. Zero is excluded explicitly.
bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// x is a power of `base` (1 counts).
bool IsPowerOf(uint32_t x, uint32_t base) {
    // p is 64-bit, so p * base cannot overflow while p is below a 32-bit x. x = 25, base 5 gives p
    // = 1, 5, 25 and true; x = 21, base 3 stops at 27 and gives false; x = 0 gives false.
    uint64_t p = 1;
    while (p < x) {
        p *= base;
    }
    return p == x;
}

// Each entry is the byte's remainder after eight least-significant-bit-first shift steps with the
// constant, so Crc32c can consume a whole byte per table lookup.
std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

} // namespace

// The caller supplies the starting value, and no final inversion is applied. Calls therefore
// chain: feeding a and then b equals one pass over a followed by b, which InodeChecksumOk relies
// on. The table is built once, on the first call.
uint32_t Crc32c(uint32_t crc, std::span<const uint8_t> data) {
    static const std::array<uint32_t, 256> table = MakeCrcTable();
    for (uint8_t b : data) {
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

bool Superblock::Has64Bit() const { return (incompat & kIncompat64Bit) != 0; }
bool Superblock::HasMetadataCsum() const { return (roCompat & kRoCompatMetadataCsum) != 0; }
bool Superblock::HasExtentsFeature() const { return (incompat & kIncompatExtents) != 0; }
bool Superblock::HasFiletype() const { return (incompat & kIncompatFiletype) != 0; }

// Returns nothing when the magic is wrong or the geometry is implausible, so callers can try
// backups. checksumOk is computed only when metadata checksums are enabled.
std::optional<Superblock> ParseSuperblock(std::span<const uint8_t> b) {
    if (b.size() < sizeof(SuperblockLayout) || Le16Or0(b, offsetof(SuperblockLayout, magic)) != kSuperMagic) {
        return std::nullopt;
    }
    Superblock sb;
    const uint32_t logBlock = Le32Or0(b, offsetof(SuperblockLayout, logBlockSize));
    if (logBlock > kMaxBlockLog) {
        return std::nullopt;
    }
    // logBlockSize 0 gives 1024-byte blocks and 2 gives 4096. kMaxBlockLog bounds the shift.
    sb.blockSize = 1024u << logBlock;
    sb.compat = Le32Or0(b, offsetof(SuperblockLayout, featureCompat));
    sb.incompat = Le32Or0(b, offsetof(SuperblockLayout, featureIncompat));
    sb.roCompat = Le32Or0(b, offsetof(SuperblockLayout, featureRoCompat));
    sb.blocksCount = Le32Or0(b, offsetof(SuperblockLayout, blocksCountLo));
    // The high 32 bits of the block count exist only with the 64-bit feature.
    if (sb.Has64Bit()) {
        sb.blocksCount |= uint64_t{Le32Or0(b, offsetof(SuperblockLayout, blocksCountHi))} << 32;
    }
    sb.firstDataBlock = Le32Or0(b, offsetof(SuperblockLayout, firstDataBlock));
    sb.blocksPerGroup = Le32Or0(b, offsetof(SuperblockLayout, blocksPerGroup));
    sb.inodesPerGroup = Le32Or0(b, offsetof(SuperblockLayout, inodesPerGroup));
    sb.inodesCount = Le32Or0(b, offsetof(SuperblockLayout, inodesCount));
    if (sb.blocksCount > (1ull << 48)) {
        return std::nullopt; // keeps block * sectors-per-block within 64 bits
    }
    const uint64_t bitsPerBlock = uint64_t{sb.blockSize} * 8;
    // The first data block must be 0 or 1. Each per-group count must fit the bits of one bitmap
    // block: at most 32768 for 4096-byte blocks.
    if (sb.firstDataBlock > 1 || sb.blocksCount <= sb.firstDataBlock || sb.blocksPerGroup == 0 ||
        sb.blocksPerGroup > bitsPerBlock || sb.inodesPerGroup == 0 || sb.inodesPerGroup > bitsPerBlock) {
        return std::nullopt;
    }
    // The group count is rounded up. For example, 100000 blocks from block 0 at 32768 per group
    // give (100000 + 32767) / 32768 = 4 groups. The inode count must then equal exactly 4 times
    // inodesPerGroup.
    const uint64_t groups = (sb.blocksCount - sb.firstDataBlock + sb.blocksPerGroup - 1) / sb.blocksPerGroup;
    if (groups == 0 || groups * sb.inodesPerGroup != sb.inodesCount) {
        return std::nullopt;
    }
    sb.groupCount = static_cast<uint32_t>(groups);
    const uint32_t rev = Le32Or0(b, offsetof(SuperblockLayout, revLevel));
    // Revision 0 has a fixed inode size and first usable inode. Later revisions read both, and
    // these must pass the checks below.
    if (rev == 0) {
        sb.inodeSize = kGoodOldInodeSize;
        sb.firstIno = 11;
    } else {
        sb.inodeSize = Le16Or0(b, offsetof(SuperblockLayout, inodeSize));
        sb.firstIno = Le32Or0(b, offsetof(SuperblockLayout, firstIno));
        if (!IsPowerOfTwo(sb.inodeSize) || sb.inodeSize < kGoodOldInodeSize || sb.inodeSize > sb.blockSize ||
            sb.firstIno < 3 || sb.firstIno > sb.inodesCount) {
            return std::nullopt;
        }
    }
    // Without the 64-bit feature, descSize is not read here.
    if (sb.Has64Bit()) {
        sb.descSize = Le16Or0(b, offsetof(SuperblockLayout, descSize));
        if (sb.descSize < kGroupDescSmall || sb.descSize > 1024 || !IsPowerOfTwo(sb.descSize) ||
            sb.descSize > sb.blockSize) {
            return std::nullopt;
        }
    }
    sb.firstMetaBg = Le32Or0(b, offsetof(SuperblockLayout, firstMetaBg));
    sb.journalInum = Le32Or0(b, offsetof(SuperblockLayout, journalInum));
    sb.blockGroupNr = Le16Or0(b, offsetof(SuperblockLayout, blockGroupNr));
    sb.backupBgs = {Le32Or0(b, offsetof(SuperblockLayout, backupBgs)),
                    Le32Or0(b, offsetof(SuperblockLayout, backupBgs) + 4)};
    std::memcpy(sb.uuid.data(), b.data() + offsetof(SuperblockLayout, uuid), sb.uuid.size());
    for (size_t i = 0; i < sb.hashSeed.size(); ++i) {
        sb.hashSeed[i] = Le32Or0(b, offsetof(SuperblockLayout, hashSeed) + 4 * i);
    }
    sb.defHashVersion = U8Or0(b, offsetof(SuperblockLayout, defHashVersion));
    const auto* name = b.data() + offsetof(SuperblockLayout, volumeName);
    // The label is the raw bytes up to the first NUL, at most 16. It is not converted here.
    sb.label.assign(reinterpret_cast<const char*>(name), strnlen(reinterpret_cast<const char*>(name), 16));
    if (sb.HasMetadataCsum()) {
        // The checksum covers every byte before the checksum field. The checksum type must be 1.
        const uint32_t stored = Le32Or0(b, offsetof(SuperblockLayout, checksum));
        sb.checksumOk = U8Or0(b, offsetof(SuperblockLayout, checksumType)) == 1 &&
                        Crc32c(~0u, b.first(offsetof(SuperblockLayout, checksum))) == stored;
        // This seed starts every inode checksum in InodeChecksumOk. It comes from its own field
        // when the seed feature is set, else from the CRC of the UUID.
        sb.csumSeed = (sb.incompat & kIncompatCsumSeed) ? Le32Or0(b, offsetof(SuperblockLayout, checksumSeed))
                                                        : Crc32c(~0u, sb.uuid);
    }
    return sb;
}

FileSystemKind KindOf(const Superblock& sb) {
    // Any incompat or ro-compat feature outside these sets makes the volume EXT4; extents, for
    // example. Otherwise the journal flag alone separates EXT3 from EXT2.
    constexpr uint32_t ext3Incompat = kIncompatFiletype | kIncompatRecover | kIncompatMetaBg;
    constexpr uint32_t ext3RoCompat = kRoCompatSparseSuper | kRoCompatLargeFile | kRoCompatBtreeDir;
    if ((sb.incompat & ~ext3Incompat) != 0 || (sb.roCompat & ~ext3RoCompat) != 0) {
        return FileSystemKind::EXT4;
    }
    return (sb.compat & kCompatHasJournal) ? FileSystemKind::EXT3 : FileSystemKind::EXT2;
}

// Decides where superblock backups and their descriptor copies sit. Group 0 always has one. With
// sparse_super2, only the two listed groups have one. Without sparse_super, every group does.
// Otherwise group 1 and powers of 3, 5 and 7 do: 9, 25 and 49 yes, 10 no.
bool GroupHasSuperblock(const Superblock& sb, uint32_t group) {
    if (group == 0) {
        return true;
    }
    if (sb.compat & kCompatSparseSuper2) {
        return group == sb.backupBgs[0] || group == sb.backupBgs[1];
    }
    if ((sb.roCompat & kRoCompatSparseSuper) == 0 || group == 1) {
        return true;
    }
    return IsPowerOf(group, 3) || IsPowerOf(group, 5) || IsPowerOf(group, 7);
}

// ---- Inode accessors ----

uint16_t Inode::Mode() const { return Le16Or0(raw, offsetof(InodeLayout, mode)); }
bool Inode::IsDir() const { return Type() == kModeDir; }
bool Inode::IsRegular() const { return Type() == kModeRegular; }
bool Inode::IsSymlink() const { return Type() == kModeSymlink; }
uint32_t Inode::Flags() const { return Le32Or0(raw, offsetof(InodeLayout, flags)); }
uint64_t Inode::Size() const {
    return Le32Or0(raw, offsetof(InodeLayout, sizeLo)) | (uint64_t{Le32Or0(raw, offsetof(InodeLayout, sizeHigh))} << 32);
}
uint16_t Inode::Links() const { return Le16Or0(raw, offsetof(InodeLayout, linksCount)); }
uint32_t Inode::Dtime() const { return Le32Or0(raw, offsetof(InodeLayout, dtime)); }
uint32_t Inode::Generation() const { return Le32Or0(raw, offsetof(InodeLayout, generation)); }
// Returns 0 for 128-byte inodes and for a value that is not a multiple of 4 or runs past raw.
// Fields read through it therefore always stay inside raw.
uint16_t Inode::ExtraIsize() const {
    if (raw.size() <= kGoodOldInodeSize) {
        return 0;
    }
    const uint16_t extra = Le16Or0(raw, offsetof(InodeLayout, extraIsize));
    if (extra % 4 != 0 || extra > raw.size() - kGoodOldInodeSize) {
        return 0;
    }
    return extra;
}
// An empty span means the inode is too short to hold i_block. MapBlocks and InlineData then find
// nothing.
std::span<const uint8_t> Inode::BlockArea() const {
    if (raw.size() < offsetof(InodeLayout, block) + kInodeBlockBytes) {
        return {};
    }
    return std::span<const uint8_t>(raw).subspan(offsetof(InodeLayout, block), kInodeBlockBytes);
}

// Returns 100-nanosecond ticks counted from the epoch of kFiletimeEpochSeconds, with 0 meaning no
// time. Seconds are signed 32-bit. The extra word's low two bits extend them past bit 31, and its
// upper 30 bits are nanoseconds. Example: seconds 1 with extra (500 << 2) | 1 gives (1 + 2^32 +
// kFiletimeEpochSeconds) * 10^7 + 5.
uint64_t ExtTimeToFileTime(uint32_t seconds, std::optional<uint32_t> extra) {
    if (seconds == 0 && (!extra || *extra == 0)) {
        return 0;
    }
    int64_t secs = static_cast<int32_t>(seconds);
    uint32_t nanos = 0;
    if (extra) {
        secs += static_cast<int64_t>(*extra & 3) << 32;
        nanos = *extra >> 2;
        // An out-of-range nanosecond count is dropped rather than carried into the seconds.
        if (nanos > 999999999) {
            nanos = 0;
        }
    }
    // Times before the target epoch cannot be represented unsigned, so they read as no time.
    if (secs < -static_cast<int64_t>(kFiletimeEpochSeconds)) {
        return 0;
    }
    return (static_cast<uint64_t>(secs + static_cast<int64_t>(kFiletimeEpochSeconds))) * 10000000ull + nanos / 100;
}

namespace {
// The extra field at `offset` when the inode's extra size covers it.
std::optional<uint32_t> ExtraField(const Inode& inode, size_t offset) {
    // An extra field exists only if the inode's extra size reaches past its end. With ExtraIsize
    // 32, for example, fields ending by byte 160 are present.
    const uint32_t end = kGoodOldInodeSize + inode.ExtraIsize();
    if (offset + 4 > end) {
        return std::nullopt;
    }
    return Le32Or0(inode.raw, offset);
}
} // namespace

uint64_t Inode::ModificationTime() const {
    return ExtTimeToFileTime(Le32Or0(raw, offsetof(InodeLayout, mtime)), ExtraField(*this, offsetof(InodeLayout, mtimeExtra)));
}
uint64_t Inode::AccessTime() const {
    return ExtTimeToFileTime(Le32Or0(raw, offsetof(InodeLayout, atime)), ExtraField(*this, offsetof(InodeLayout, atimeExtra)));
}
uint64_t Inode::ChangeTime() const {
    return ExtTimeToFileTime(Le32Or0(raw, offsetof(InodeLayout, ctime)), ExtraField(*this, offsetof(InodeLayout, ctimeExtra)));
}
uint64_t Inode::CreationTime() const {
    // The creation time lives only in the extended area, so inodes without it report 0.
    auto crtime = ExtraField(*this, offsetof(InodeLayout, crtime));
    if (!crtime) {
        return 0;
    }
    return ExtTimeToFileTime(*crtime, ExtraField(*this, offsetof(InodeLayout, crtimeExtra)));
}
// i_blocks counts 512-byte units: 8 units are 4096 bytes. With the huge_file feature the count
// gains 16 high bits. When the inode also has the huge flag, the units are file-system blocks
// instead.
uint64_t Inode::AllocatedBytes(uint32_t blockSize, bool hugeFileFeature) const {
    uint64_t units = Le32Or0(raw, offsetof(InodeLayout, blocksLo));
    if (hugeFileFeature) {
        units |= uint64_t{Le16Or0(raw, offsetof(InodeLayout, blocksHigh))} << 32;
        if (Flags() & kInodeHugeFileFl) {
            return units * blockSize;
        }
    }
    return units * 512;
}

// ---- Volume ----

bool ExtVolume::ReadBytes(uint64_t offset, uint32_t count, std::vector<uint8_t>& out) {
    // Reads the whole 512-byte sectors covering the range and copies out the slice. Offset 1100
    // with count 100 reads sector 2 only and skips 76 bytes. bytesRead_ counts every sector read,
    // not just the slice.
    const uint64_t first = offset / 512;
    const uint64_t end = (offset + count + 511) / 512;
    std::vector<uint8_t> buf(static_cast<size_t>((end - first) * 512));
    if (!device_->ReadSectors(buf.data(), start_ + first, end - first)) {
        return false;
    }
    bytesRead_ += buf.size();
    const size_t skip = static_cast<size_t>(offset - first * 512);
    out.assign(buf.begin() + static_cast<std::ptrdiff_t>(skip), buf.begin() + static_cast<std::ptrdiff_t>(skip + count));
    return true;
}

bool ExtVolume::ReadBlock(uint64_t block, std::vector<uint8_t>& out) {
    // Blocks past the volume's count are refused before any device read. out is resized to
    // blockSize even when the read then fails.
    if (block >= sb_.blocksCount) {
        return false;
    }
    const uint64_t sectors = sb_.SectorsPerBlock();
    out.resize(sb_.blockSize);
    if (!device_->ReadSectors(out.data(), start_ + block * sectors, sectors)) {
        return false;
    }
    bytesRead_ += sb_.blockSize;
    return true;
}

namespace {
std::optional<Superblock> ReadSuperblockAt(IStorageDev& device, uint64_t startSector, uint64_t offset) {
    std::vector<uint8_t> buf(2048);
    // The offset is rounded down to a whole sector, and two sectors are read into the start of the
    // buffer.
    const uint64_t first = startSector + offset / 512;
    if (!device.ReadSectors(buf.data(), first, 2)) {
        return std::nullopt;
    }
    return ParseSuperblock(buf);
}
} // namespace

// Prefers a primary superblock whose checksum holds, then a checksummed backup of group 1 for each
// block size. Otherwise it returns the primary as read, or nothing.
std::optional<Superblock> FindSuperblock(IStorageDev& device, uint64_t startSector) {
    auto primary = ReadSuperblockAt(device, startSector, kSuperblockOffset);
    if (primary && primary->checksumOk) {
        return primary;
    }
    for (uint32_t log = kMinBlockLog; log <= kMaxBlockLog; ++log) {
        const uint64_t blockSize = 1024ull << log;
        // Group 1 starts at firstDataBlock + blocksPerGroup. This assumes the default group size
        // of one bitmap block's bits, and a first data block of 1 only for 1024-byte blocks.
        // 1024-byte blocks give block 8193, and 4096-byte blocks give block 32768.
        const uint64_t block = (log == 0 ? 1 : 0) + blockSize * 8;
        auto backup = ReadSuperblockAt(device, startSector, block * blockSize);
        // A backup is taken only if its block size matches the guess used to find it and it says
        // it belongs to group 1.
        if (backup && backup->blockSize == blockSize && backup->blockGroupNr == 1 && backup->checksumOk) {
            return backup;
        }
    }
    return primary;
}

bool ExtVolume::Open(IStorageDev& device, uint64_t startSector) {
    // Caches are reset so that blocks read from an earlier volume are never served for this one.
    device_ = &device;
    start_ = startSector;
    groups_.clear();
    inodeBitmapBlock_ = blockBitmapBlock_ = ~0ull;
    for (TableSlot& slot : tableCache_) {
        slot.block = ~0ull;
    }
    std::vector<uint8_t> buf;
    std::optional<Superblock> primary;
    if (ReadBytes(kSuperblockOffset, sizeof(SuperblockLayout), buf)) {
        primary = ParseSuperblock(buf);
    }
    // Each candidate superblock must also yield readable descriptors. Otherwise the next one is
    // tried, and sb_ is overwritten each time.
    if (primary && primary->checksumOk) {
        sb_ = *primary;
        if (ReadDescriptors()) {
            return true;
        }
    }
    // The backup of group 1, for each block size with the default group size.
    for (uint32_t log = kMinBlockLog; log <= kMaxBlockLog; ++log) {
        const uint64_t blockSize = 1024ull << log;
        const uint64_t block = (log == 0 ? 1 : 0) + blockSize * 8;
        if (!ReadBytes(block * blockSize, sizeof(SuperblockLayout), buf)) {
            continue;
        }
        auto backup = ParseSuperblock(buf);
        if (!backup || backup->blockSize != blockSize || backup->blockGroupNr != 1 || !backup->checksumOk) {
            continue;
        }
        sb_ = *backup;
        if (ReadDescriptors()) {
            return true;
        }
    }
    // A primary whose checksum is wrong is still better than nothing.
    if (primary) {
        sb_ = *primary;
        return ReadDescriptors();
    }
    return false;
}

bool ExtVolume::ReadDescriptors() {
    // For example, 4096-byte blocks with 64-byte descriptors hold 64 per block, so 100 groups need
    // 2 descriptor blocks.
    const uint32_t perBlock = sb_.blockSize / sb_.descSize;
    const uint64_t descBlocks = (uint64_t{sb_.groupCount} + perBlock - 1) / perBlock;
    const bool metaBg = (sb_.incompat & kIncompatMetaBg) != 0;
    // The copy next to the superblock that was read: group 0's, or the backup group's.
    const uint64_t copyGroup = metaBg ? 0 : sb_.blockGroupNr;
    const uint64_t tableBlocks = (uint64_t{sb_.inodesPerGroup} * sb_.inodeSize + sb_.blockSize - 1) / sb_.blockSize;
    // Groups past the device's end cannot be read: no descriptor is kept for them, which also
    // bounds the table by the device and not by a count from disk.
    const uint64_t deviceSectors = device_->GetSectorCount() > start_ ? device_->GetSectorCount() - start_ : 0;
    // For example, a device with 1,000,000 blocks at 32768 blocks per group keeps at most 31
    // descriptors. The + 1 keeps a partial last group.
    const uint64_t deviceGroups = deviceSectors / sb_.SectorsPerBlock() / sb_.blocksPerGroup + 1;
    groups_.assign(static_cast<size_t>(std::min<uint64_t>(sb_.groupCount, deviceGroups)), GroupDesc{});
    std::vector<uint8_t> block;
    uint32_t good = 0;
    // An unreadable descriptor block leaves its groups empty instead of failing the whole table.
    for (uint64_t d = 0; d < descBlocks && d * perBlock < groups_.size(); ++d) {
        uint64_t where = 0;
        // With meta_bg, each descriptor block from firstMetaBg on sits in the first group it
        // describes, just after that group's superblock backup if it has one. Otherwise the blocks
        // follow the chosen superblock's group contiguously: from block 1 for the primary with
        // 4096-byte blocks, or from 32769 for group 1's backup at 32768 blocks per group.
        if (metaBg && d >= sb_.firstMetaBg) {
            const uint64_t group = d * perBlock;
            where = sb_.firstDataBlock + group * sb_.blocksPerGroup +
                    (GroupHasSuperblock(sb_, static_cast<uint32_t>(group)) ? 1 : 0);
        } else {
            where = sb_.firstDataBlock + copyGroup * sb_.blocksPerGroup + 1 + d;
        }
        if (!ReadBlock(where, block)) {
            continue;
        }
        for (uint32_t i = 0; i < perBlock; ++i) {
            const uint64_t g = d * perBlock + i;
            if (g >= groups_.size()) {
                break;
            }
            auto desc = std::span<const uint8_t>(block).subspan(size_t{i} * sb_.descSize, sb_.descSize);
            GroupDesc gd;
            gd.blockBitmap = Le32Or0(desc, offsetof(GroupDescLayout, blockBitmapLo));
            gd.inodeBitmap = Le32Or0(desc, offsetof(GroupDescLayout, inodeBitmapLo));
            gd.inodeTable = Le32Or0(desc, offsetof(GroupDescLayout, inodeTableLo));
            gd.flags = Le16Or0(desc, offsetof(GroupDescLayout, flags));
            // The high halves exist only in descriptors large enough for the full layout.
            if (sb_.descSize >= sizeof(GroupDescLayout)) {
                gd.blockBitmap |= uint64_t{Le32Or0(desc, offsetof(GroupDescLayout, blockBitmapHi))} << 32;
                gd.inodeBitmap |= uint64_t{Le32Or0(desc, offsetof(GroupDescLayout, inodeBitmapHi))} << 32;
                gd.inodeTable |= uint64_t{Le32Or0(desc, offsetof(GroupDescLayout, inodeTableHi))} << 32;
            }
            // A descriptor pointing outside the volume is left empty: its group's inodes and
            // bitmaps read as unknown.
            if (gd.inodeTable == 0 || gd.inodeTable >= sb_.blocksCount || tableBlocks > sb_.blocksCount - gd.inodeTable) {
                continue;
            }
            // A bitmap pointer outside the volume becomes 0, which LoadBitmap treats as no bitmap.
            if (gd.blockBitmap >= sb_.blocksCount) {
                gd.blockBitmap = 0;
            }
            if (gd.inodeBitmap >= sb_.blocksCount) {
                gd.inodeBitmap = 0;
            }
            groups_[g] = gd;
            ++good;
        }
    }
    // The root folder's group must be readable.
    return good > 0 && groups_[0].inodeTable != 0;
}

// Inode numbers start at 1. With 8192 inodes per group, 256-byte inodes and 4096-byte blocks,
// inode 8195 is in group 1 at index 2. That is byte 512, in the table's first block at offset 512.
bool ExtVolume::InodeLocation(uint32_t number, uint64_t& block, uint32_t& offset) const {
    if (number == 0 || number > sb_.inodesCount) {
        return false;
    }
    const uint32_t group = (number - 1) / sb_.inodesPerGroup;
    const uint64_t index = (number - 1) % sb_.inodesPerGroup;
    if (group >= groups_.size() || groups_[group].inodeTable == 0) {
        return false;
    }
    const uint64_t byte = index * sb_.inodeSize;
    block = groups_[group].inodeTable + byte / sb_.blockSize;
    offset = static_cast<uint32_t>(byte % sb_.blockSize);
    return true;
}

bool ExtVolume::ReadInode(uint32_t number, Inode& out) {
    uint64_t block = 0;
    uint32_t offset = 0;
    if (!InodeLocation(number, block, offset)) {
        return false;
    }
    // A direct-mapped cache keyed by block % kTableCacheSlots. A miss replaces the slot's block,
    // and a failed read empties the slot so its stale bytes are never reused under another block
    // number.
    TableSlot& slot = tableCache_[block % kTableCacheSlots];
    if (slot.block != block) {
        if (!ReadBlock(block, slot.bytes)) {
            slot.block = ~0ull;
            return false;
        }
        slot.block = block;
    }
    out.number = number;
    out.raw.assign(slot.bytes.begin() + offset, slot.bytes.begin() + offset + sb_.inodeSize);
    return true;
}

// Returns true when checksums are off or the inode is too short to check. The CRC starts from the
// volume seed and runs over the inode number and generation as little-endian words, then over the
// inode with its checksum fields zeroed. Without the high field, only the low 16 bits are
// compared.
bool ExtVolume::InodeChecksumOk(const Inode& inode) const {
    if (!sb_.HasMetadataCsum() || inode.raw.size() < kGoodOldInodeSize) {
        return true;
    }
    std::vector<uint8_t> copy = inode.raw;
    const bool hasHi = inode.ExtraIsize() >= 4;
    uint32_t stored = Le16Or0(copy, offsetof(InodeLayout, checksumLo));
    copy[offsetof(InodeLayout, checksumLo)] = copy[offsetof(InodeLayout, checksumLo) + 1] = 0;
    if (hasHi) {
        stored |= uint32_t{Le16Or0(copy, offsetof(InodeLayout, checksumHi))} << 16;
        copy[offsetof(InodeLayout, checksumHi)] = copy[offsetof(InodeLayout, checksumHi) + 1] = 0;
    }
    uint8_t le[4];
    auto put = [&le](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            le[i] = static_cast<uint8_t>(v >> (8 * i));
        }
        return std::span<const uint8_t>(le, 4);
    };
    uint32_t crc = Crc32c(sb_.csumSeed, put(inode.number));
    crc = Crc32c(crc, put(inode.Generation()));
    crc = Crc32c(crc, copy);
    if (!hasHi) {
        crc &= 0xFFFF;
    }
    return crc == stored;
}

// Block 0 means the group has no usable bitmap. Callers then report the bit as unknown.
bool ExtVolume::LoadBitmap(uint64_t block, std::vector<uint8_t>& cache, uint64_t& cachedBlock) {
    if (block == 0) {
        return false;
    }
    if (block == cachedBlock) {
        return true;
    }
    if (!ReadBlock(block, cache)) {
        cachedBlock = ~0ull;
        return false;
    }
    cachedBlock = block;
    return true;
}

// Returns 1 for used, 0 for free and -1 for unknown. Inode 1 is bit 0 of the first byte of group
// 0's bitmap.
int ExtVolume::InodeInUse(uint32_t number) {
    if (number == 0 || number > sb_.inodesCount) {
        return -1;
    }
    const uint32_t group = (number - 1) / sb_.inodesPerGroup;
    const uint32_t bit = (number - 1) % sb_.inodesPerGroup;
    if (group >= groups_.size()) {
        return -1;
    }
    if (groups_[group].flags & 0x0001) { // inode table and bitmap not yet used
        return 0;
    }
    if (!LoadBitmap(groups_[group].inodeBitmap, inodeBitmapCache_, inodeBitmapBlock_)) {
        return -1;
    }
    return (inodeBitmapCache_[bit / 8] >> (bit % 8)) & 1;
}

// Uses the same 1/0/-1 result. A group flagged as block-uninitialised reads as all free without
// reading its bitmap.
int ExtVolume::BlockInUse(uint64_t block) {
    if (block < sb_.firstDataBlock || block >= sb_.blocksCount) {
        return -1;
    }
    const uint64_t group = (block - sb_.firstDataBlock) / sb_.blocksPerGroup;
    const uint64_t bit = (block - sb_.firstDataBlock) % sb_.blocksPerGroup;
    if (group >= groups_.size()) {
        return -1;
    }
    if (groups_[group].flags & kBgBlockUninit) {
        return 0;
    }
    if (!LoadBitmap(groups_[group].blockBitmap, blockBitmapCache_, blockBitmapBlock_)) {
        return -1;
    }
    return (blockBitmapCache_[bit / 8] >> (bit % 8)) & 1;
}

namespace {
// Appends a run, merging it with the last one when both are holes or when the new run starts where
// the last ends. {100,3} then {103,2} becomes {100,5}, while {104,1} starts a new run. Zero
// lengths are dropped.
void PushExtent(std::vector<Extent>& out, int64_t start, uint64_t length) {
    if (length == 0) {
        return;
    }
    if (!out.empty()) {
        Extent& last = out.back();
        const bool bothSparse = last.start == kSparseExtentStart && start == kSparseExtentStart;
        const bool adjacent = last.start != kSparseExtentStart && start != kSparseExtentStart &&
                              last.start + static_cast<int64_t>(last.length) == start;
        if (bothSparse || adjacent) {
            last.length += length;
            return;
        }
    }
    out.push_back(Extent{start, length});
}
// The logical blocks covered so far, holes included. It is summed afresh on each call.
uint64_t MappedBlocks(const std::vector<Extent>& out) {
    uint64_t n = 0;
    for (const auto& e : out) {
        n += e.length;
    }
    return n;
}
} // namespace

// Each node must have the magic, at most max entries, room for max 12-byte entries, and a depth no
// deeper than its parent allows. Because a child may be at most one level shallower, descent
// always ends. Returns true once maxBlocks logical blocks are covered.
bool ExtVolume::MapExtentTree(std::span<const uint8_t> node, uint32_t depthLimit, uint64_t maxBlocks,
                              std::vector<Extent>& out, std::vector<uint64_t>* metaBlocks, uint32_t& nodesLeft) {
    if (node.size() < sizeof(ExtentHeaderLayout) || Le16Or0(node, 0) != kExtentMagic) {
        return false;
    }
    const uint16_t entries = Le16Or0(node, offsetof(ExtentHeaderLayout, entries));
    const uint16_t max = Le16Or0(node, offsetof(ExtentHeaderLayout, max));
    const uint16_t depth = Le16Or0(node, offsetof(ExtentHeaderLayout, depth));
    if (entries > max || sizeof(ExtentHeaderLayout) + size_t{max} * 12 > node.size() || depth > depthLimit) {
        return false;
    }
    for (uint32_t i = 0; i < entries; ++i) {
        auto entry = node.subspan(sizeof(ExtentHeaderLayout) + size_t{i} * 12, 12);
        const uint64_t logical = Le32Or0(entry, 0);
        uint64_t mapped = MappedBlocks(out);
        if (mapped >= maxBlocks) {
            return true;
        }
        if (depth == 0) {
            uint32_t len = Le16Or0(entry, offsetof(ExtentLeafLayout, len));
            // A length above kExtentInitMaxLen marks an unwritten extent, whose true length is the
            // excess. It is mapped as a hole because its blocks hold no file data yet.
            const bool unwritten = len > kExtentInitMaxLen;
            if (unwritten) {
                len -= kExtentInitMaxLen;
            }
            const uint64_t start = Le32Or0(entry, offsetof(ExtentLeafLayout, startLo)) |
                                   (uint64_t{Le16Or0(entry, offsetof(ExtentLeafLayout, startHi))} << 32);
            // Leaves must come in logical order without overlap. A leaf starting before what is
            // already mapped, or one reaching past the volume, fails the whole map.
            if (len == 0 || logical < mapped || start >= sb_.blocksCount || len > sb_.blocksCount - start) {
                return false;
            }
            // A gap before a leaf becomes a hole. For example, with 10 blocks mapped, a leaf at
            // logical 15 of 3 blocks at block 500 adds a 5-block hole and then {500,3}.
            if (logical > mapped) {
                PushExtent(out, kSparseExtentStart, std::min(logical, maxBlocks) - mapped);
                mapped = MappedBlocks(out);
                if (mapped >= maxBlocks) {
                    return true;
                }
            }
            const uint64_t take = std::min<uint64_t>(len, maxBlocks - mapped);
            PushExtent(out, unwritten ? kSparseExtentStart : static_cast<int64_t>(start), take);
        } else {
            const uint64_t child = Le32Or0(entry, offsetof(ExtentIndexLayout, leafLo)) |
                                   (uint64_t{Le16Or0(entry, offsetof(ExtentIndexLayout, leafHi))} << 32);
            if (nodesLeft == 0 || child >= sb_.blocksCount) {
                return false;
            }
            --nodesLeft;
            std::vector<uint8_t> block;
            // When a reader is installed it replaces ReadBlock for tree nodes, and it must return
            // exactly one block.
            if (!(mapReader_ ? mapReader_(child, block) && block.size() == sb_.blockSize : ReadBlock(child, block))) {
                return false;
            }
            // Child nodes are recorded before descending, so callers learn which blocks the map
            // itself occupies.
            if (metaBlocks != nullptr) {
                metaBlocks->push_back(child);
            }
            if (!MapExtentTree(block, depth - 1, maxBlocks, out, metaBlocks, nodesLeft)) {
                return false;
            }
        }
    }
    return true;
}

bool ExtVolume::MapIndirect(uint64_t block, uint32_t level, uint64_t& logical, uint64_t maxBlocks,
                            std::vector<Extent>& out, std::vector<uint64_t>* metaBlocks, uint32_t& blocksLeft) {
    // span is the logical blocks one pointer covers inside a block at this level: 1 at level 1,
    // perBlock at level 2, perBlock squared at level 3.
    const uint64_t perBlock = sb_.blockSize / 4;
    uint64_t span = 1;
    for (uint32_t l = 1; l < level; ++l) {
        span *= perBlock;
    }
    // A zero pointer stands for a whole hole, clipped at maxBlocks. With 4096-byte blocks, a zero
    // double-indirect pointer is 1024 * 1024 hole blocks.
    if (block == 0) {
        const uint64_t hole = std::min(span * perBlock, maxBlocks - logical);
        PushExtent(out, kSparseExtentStart, hole);
        logical += hole;
        return true;
    }
    if (block >= sb_.blocksCount || blocksLeft == 0) {
        return false;
    }
    --blocksLeft;
    std::vector<uint8_t> data;
    if (!(mapReader_ ? mapReader_(block, data) && data.size() == sb_.blockSize : ReadBlock(block, data))) {
        return false;
    }
    if (metaBlocks != nullptr) {
        metaBlocks->push_back(block);
    }
    for (uint64_t i = 0; i < perBlock && logical < maxBlocks; ++i) {
        const uint32_t ptr = Le32Or0(data, i * 4);
        if (level == 1) {
            // A level-1 pointer outside the volume fails the whole map.
            if (ptr >= sb_.blocksCount) {
                return false;
            }
            PushExtent(out, ptr == 0 ? kSparseExtentStart : static_cast<int64_t>(ptr), 1);
            ++logical;
        } else if (!MapIndirect(ptr, level - 1, logical, maxBlocks, out, metaBlocks, blocksLeft)) {
            return false;
        }
    }
    return true;
}

bool ExtVolume::MapBlocks(const Inode& inode, uint64_t maxBlocks, std::vector<Extent>& out,
                          std::vector<uint64_t>* metaBlocks) {
    // On failure, out keeps the runs mapped before the failure; callers can still use them.
    out.clear();
    const auto area = inode.BlockArea();
    if (area.empty() || (inode.Flags() & kInodeInlineDataFl)) {
        return false;
    }
    if (inode.Flags() & kInodeExtentsFl) {
        uint32_t nodesLeft = kMaxExtentNodes;
        return MapExtentTree(area, kExtentMaxDepth, maxBlocks, out, metaBlocks, nodesLeft);
    }
    uint64_t logical = 0;
    // The direct pointers come first. The single, double and triple indirect pointers follow from
    // kIndirectSlot, and logical advances through all of them by reference.
    for (uint32_t i = 0; i < kDirectBlocks && logical < maxBlocks; ++i, ++logical) {
        const uint32_t ptr = Le32Or0(area, i * 4);
        if (ptr >= sb_.blocksCount) {
            return false;
        }
        PushExtent(out, ptr == 0 ? kSparseExtentStart : static_cast<int64_t>(ptr), 1);
    }
    uint32_t blocksLeft = kMaxIndirectBlocks;
    for (uint32_t level = 1; level <= 3 && logical < maxBlocks; ++level) {
        const uint32_t ptr = Le32Or0(area, (kIndirectSlot + level - 1) * 4);
        if (!MapIndirect(ptr, level, logical, maxBlocks, out, metaBlocks, blocksLeft)) {
            return false;
        }
    }
    return true;
}

// Inline content is the i_block area, followed by the value of the in-inode "system.data" extended
// attribute when the area after the extra fields starts with kXattrMagic. The result is cut to
// size but never padded to it.
std::vector<uint8_t> ExtVolume::InlineData(const Inode& inode, uint64_t size) const {
    std::vector<uint8_t> data;
    const auto area = inode.BlockArea();
    data.assign(area.begin(), area.end());
    const uint32_t start = kGoodOldInodeSize + inode.ExtraIsize();
    const std::span<const uint8_t> raw(inode.raw);
    if (inode.ExtraIsize() != 0 && Le32Or0(raw, start) == kXattrMagic) {
        const size_t first = start + 4;
        size_t pos = first;
        // Entries end with four zero bytes; each entry takes at least 16 bytes.
        while (pos + sizeof(XattrEntryLayout) <= raw.size() && Le32Or0(raw, pos) != 0) {
            const uint8_t nameLen = U8Or0(raw, pos);
            const uint8_t index = U8Or0(raw, pos + 1);
            const uint16_t valueOffs = Le16Or0(raw, pos + 2);
            const uint32_t valueSize = Le32Or0(raw, pos + 8);
            // An entry is its header plus a name padded up to a multiple of 4 bytes.
            const size_t next = pos + ((sizeof(XattrEntryLayout) + nameLen + 3) & ~size_t{3});
            if (next > raw.size()) {
                break;
            }
            if (index == kXattrIndexSystem && nameLen == 4 &&
                std::memcmp(raw.data() + pos + sizeof(XattrEntryLayout), "data", 4) == 0) {
                // Value offsets count from the first entry, not from the start of the inode. A
                // value that does not fit inside raw is skipped.
                if (auto value = bytes::Sub(raw, first + valueOffs, valueSize)) {
                    const size_t had = data.size();
                    data.resize(had + value->size());
                    std::copy(value->begin(), value->end(), data.begin() + static_cast<std::ptrdiff_t>(had));
                }
                break;
            }
            pos = next;
        }
    }
    if (data.size() > size) {
        data.resize(static_cast<size_t>(size));
    }
    return data;
}

// ---- Directory blocks ----

uint32_t DecodeRecLen(uint16_t stored, uint32_t blockSize) {
    // Below 64 KiB blocks, the stored length is used as is. Larger blocks store 0 or 65535 for the
    // whole block, and otherwise carry bits 16 and 17 in the two low bits: stored 1 means 65536.
    if (blockSize < 65536) {
        return stored;
    }
    if (stored == 65535 || stored == 0) {
        return blockSize;
    }
    return (stored & 65532u) | ((stored & 3u) << 16);
}

namespace {

// The bytes a record needs for its header and name, rounded up to a multiple of 4.
uint32_t EntryNeed(uint32_t nameLen) { return (kDirEntryHeader + nameLen + 3) & ~3u; }

// Names may not contain NUL or '/'.
bool NameBytesOk(std::span<const uint8_t> name) {
    for (uint8_t c : name) {
        if (c == 0 || c == '/') {
            return false;
        }
    }
    return true;
}

// Reads the entries left in [from, end) of `block`: each 4-byte aligned place that holds a
// plausible entry wholly inside the gap is taken, and the search goes on after its name.
void ScanGap(std::span<const uint8_t> block, uint32_t from, uint32_t end, bool filetype, uint32_t inodesCount,
             std::vector<DirEntry>& out) {
    const uint32_t blockSize = static_cast<uint32_t>(block.size());
    // The search starts at the next multiple of 4, as every record does.
    uint32_t g = (from + 3) & ~3u;
    while (g + kDirEntryHeader < end) {
        const uint32_t inode = Le32Or0(block, g);
        const uint32_t recLen = DecodeRecLen(Le16Or0(block, g + 4), blockSize);
        const uint32_t nameLen = filetype ? U8Or0(block, g + 6) : Le16Or0(block, g + 6);
        const uint8_t type = filetype ? U8Or0(block, g + 7) : 0;
        // A candidate needs an inode within the volume, a name length from 1 to kDirNameMax, a
        // record length that is a multiple of 4, holds the name and stays inside the gap, and,
        // with file types, a known type.
        const bool plausible = inode != 0 && inode <= inodesCount && nameLen != 0 && nameLen <= kDirNameMax &&
                               recLen % 4 == 0 && recLen >= EntryNeed(nameLen) && recLen <= end - g &&
                               (!filetype || (type >= 1 && type <= kFileTypeMax));
        if (plausible) {
            auto name = block.subspan(g + kDirEntryHeader, nameLen);
            const bool dots = (nameLen == 1 && name[0] == '.') || (nameLen == 2 && name[0] == '.' && name[1] == '.');
            if (NameBytesOk(name) && !dots) {
                DirEntry e;
                e.inode = inode;
                e.fileType = type;
                e.name.assign(reinterpret_cast<const char*>(name.data()), nameLen);
                e.deleted = true;
                e.offset = g;
                out.push_back(std::move(e));
                // The search resumes right after the name rather than after the record length,
                // because a removed entry's length may still span further removed entries.
                g += EntryNeed(nameLen);
                continue;
            }
        }
        g += 4;
    }
}

} // namespace

// Returns true only when the chain ends exactly at the block's end. Entries found in slack space
// are marked deleted; entries on the chain are not marked here. Dot entries and inode numbers
// above the count are skipped.
bool ParseDirBlock(std::span<const uint8_t> block, bool filetype, uint32_t inodesCount, std::vector<DirEntry>& out) {
    const uint32_t size = static_cast<uint32_t>(block.size());
    uint32_t pos = 0;
    while (pos + kDirEntryHeader <= size) {
        const uint32_t inode = Le32Or0(block, pos);
        const uint32_t recLen = DecodeRecLen(Le16Or0(block, pos + 4), size);
        const uint32_t nameLen = filetype ? U8Or0(block, pos + 6) : Le16Or0(block, pos + 6);
        const uint8_t type = filetype ? U8Or0(block, pos + 7) : 0;
        // A record that is too short, misaligned, past the block, or too small for its name breaks
        // the chain. Everything from there on is scanned as one gap.
        if (recLen < kDirEntryHeader || recLen % 4 != 0 || recLen > size - pos || kDirEntryHeader + nameLen > recLen) {
            // Broken chain: what follows is read as a gap.
            ScanGap(block, pos, size, filetype, inodesCount, out);
            return false;
        }
        // The checksum tail record holds a checksum, not names, so no gap scan runs over it.
        const bool tail = inode == 0 && recLen == kDirTailBytes && nameLen == 0 && type == kDirTailFileType;
        uint32_t used = EntryNeed(nameLen);
        if (inode != 0 && nameLen != 0 && inode <= inodesCount) {
            auto name = block.subspan(pos + kDirEntryHeader, nameLen);
            const bool dots = (nameLen == 1 && name[0] == '.') || (nameLen == 2 && name[0] == '.' && name[1] == '.');
            if (!dots) {
                DirEntry e;
                e.inode = inode;
                e.fileType = type;
                e.name.assign(reinterpret_cast<const char*>(name.data()), nameLen);
                e.offset = pos;
                out.push_back(std::move(e));
            }
        } else if (inode == 0 && !tail) {
            // An emptied first entry: its own name may be gone, what follows it may not.
            used = kDirEntryHeader;
        }
        if (!tail && used < recLen) {
            ScanGap(block, pos + used, pos + recLen, filetype, inodesCount, out);
        }
        // Every record length is at least the header and a multiple of 4, so pos always advances.
        pos += recLen;
    }
    return pos == size;
}

// An interior hash node looks like one empty entry spanning the block (inode 0, record length
// equal to the size, name length and type 0), followed by limit and count. limit must equal the
// number of entries that fit after the header, minus the checksum tail when checksums are on, and
// count must be between 1 and limit.
bool IsDxNodeBlock(std::span<const uint8_t> block, bool metadataCsum) {
    const uint32_t size = static_cast<uint32_t>(block.size());
    if (size < 16 || Le32Or0(block, 0) != 0 || DecodeRecLen(Le16Or0(block, 4), size) != size ||
        Le16Or0(block, 6) != 0) {
        return false;
    }
    const uint32_t limit = Le16Or0(block, kDxNodeEntriesOffset);
    const uint32_t count = Le16Or0(block, kDxNodeEntriesOffset + 2);
    const uint32_t expected = (size - kDxNodeEntriesOffset - (metadataCsum ? kDxTailBytes : 0)) / kDxEntryBytes;
    return limit == expected && count >= 1 && count <= limit;
}

} // namespace ext
