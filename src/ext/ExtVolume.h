#pragma once
// Reading an ext2/ext3/ext4 volume: the checked superblock and group descriptors, inodes,
// the block maps and extent trees that give a file's blocks, and the parse of directory
// blocks (live entries and the removed entries still readable in the gaps between them).
// Every value taken from disk is checked against the volume before use; every walk is bounded.

#include "scan/IDataRunList.h"
#include "storage/FileSystemKind.h"
#include "storage/IStorageDev.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ext {

// The superblock's values after the checks of ParseSuperblock.
struct Superblock {
    uint32_t blockSize = 0;       // 1024 .. 65536
    uint64_t blocksCount = 0;
    uint32_t firstDataBlock = 0;
    uint32_t blocksPerGroup = 0;
    uint32_t inodesPerGroup = 0;
    uint32_t inodesCount = 0;
    uint32_t inodeSize = 0;       // 128 .. block size, a power of two
    uint32_t firstIno = 11;
    uint32_t descSize = 32;
    uint32_t groupCount = 0;
    uint32_t firstMetaBg = 0;
    uint32_t compat = 0;
    uint32_t incompat = 0;
    uint32_t roCompat = 0;
    uint32_t journalInum = 0;
    uint16_t blockGroupNr = 0;    // the group this copy sits in
    std::array<uint32_t, 2> backupBgs{};
    std::array<uint8_t, 16> uuid{};
    std::array<uint32_t, 4> hashSeed{};
    uint8_t defHashVersion = 0;
    uint32_t csumSeed = 0;        // seed of the metadata checksums
    bool checksumOk = true;       // false when metadata_csum is set and the checksum differs
    std::string label;            // bytes of s_volume_name up to the first NUL

    bool Has64Bit() const;
    bool HasMetadataCsum() const;
    bool HasExtentsFeature() const;
    bool HasFiletype() const;
    uint32_t SectorsPerBlock() const { return blockSize / 512; }
};

// CRC-32C (Castagnoli) without the final inversion, as the metadata checksums use it.
uint32_t Crc32c(uint32_t crc, std::span<const uint8_t> data);

// Checks one 1024-byte superblock copy: magic, block size, group sizes, inode size and counts
// agreeing with each other. A bad checksum does not reject the copy (checksumOk tells it).
std::optional<Superblock> ParseSuperblock(std::span<const uint8_t> bytes);

// EXT4 when any feature beyond ext3's is set, EXT3 with a journal, else EXT2.
FileSystemKind KindOf(const Superblock& sb);

// True when group `group` holds a backup superblock (sparse_super: 0, 1 and powers of 3, 5, 7;
// sparse_super2: the two listed groups; neither: every group).
bool GroupHasSuperblock(const Superblock& sb, uint32_t group);

struct GroupDesc {
    uint64_t blockBitmap = 0;
    uint64_t inodeBitmap = 0;
    uint64_t inodeTable = 0;
    uint16_t flags = 0;
};

// An inode's bytes (the volume's inode size, at most one block) and its number.
struct Inode {
    uint32_t number = 0;
    std::vector<uint8_t> raw;

    uint16_t Mode() const;
    uint16_t Type() const { return static_cast<uint16_t>(Mode() & 0xF000); }
    bool IsDir() const;
    bool IsRegular() const;
    bool IsSymlink() const;
    uint32_t Flags() const;
    uint64_t Size() const;
    uint16_t Links() const;
    uint32_t Dtime() const;
    uint32_t Generation() const;
    uint16_t ExtraIsize() const; // 0 for 128-byte inodes or an impossible value
    std::span<const uint8_t> BlockArea() const; // the 60 bytes of i_block
    // Times as FILETIME (100 ns since 1601); 0 when not stored.
    uint64_t ModificationTime() const;
    uint64_t AccessTime() const;
    uint64_t ChangeTime() const;
    uint64_t CreationTime() const;
    // Allocated 512-byte units (huge_file aware); `blockSize` for the huge-file flag.
    uint64_t AllocatedBytes(uint32_t blockSize, bool hugeFileFeature) const;
};

// FILETIME of an ext time: 32-bit seconds since 1970 (signed), extended by the two epoch
// bits of `extra`, plus the nanoseconds of `extra`'s upper 30 bits.
uint64_t ExtTimeToFileTime(uint32_t seconds, std::optional<uint32_t> extra);

// The superblock of the volume at `startSector`: the primary when it holds (and its checksum,
// if any, agrees), else the backup of group 1 found by trying each block size, else a primary
// whose checksum differs. No group descriptor is read.
std::optional<Superblock> FindSuperblock(IStorageDev& device, uint64_t startSector);

class ExtVolume {
public:
    // Reads and checks the superblock (the primary, else the backup of group 1 found by
    // trying each block size) and the group descriptors. False when none holds.
    bool Open(IStorageDev& device, uint64_t startSector);

    const Superblock& Super() const { return sb_; }
    const std::vector<GroupDesc>& Groups() const { return groups_; }
    IStorageDev* Device() const { return device_; }
    uint64_t StartSector() const { return start_; }
    uint64_t BytesRead() const { return bytesRead_; }

    // Reads block `block` (checked against the block count) into `out` (one block).
    bool ReadBlock(uint64_t block, std::vector<uint8_t>& out);
    // Reads inode `number` (1 .. inodes count). False when out of range or unreadable.
    bool ReadInode(uint32_t number, Inode& out);
    // True when the inode's checksum holds (always true without metadata_csum).
    bool InodeChecksumOk(const Inode& inode) const;
    // The inode bitmap bit of `number`: 1 used, 0 free, -1 unknown.
    int InodeInUse(uint32_t number);
    // The block bitmap bit of `block`: 1 used, 0 free, -1 unknown.
    int BlockInUse(uint64_t block);
    // Where inode `number` lies: block of the inode table and byte offset in it.
    bool InodeLocation(uint32_t number, uint64_t& block, uint32_t& offset) const;

    // The file's data blocks in logical order as extents of physical blocks, holes and
    // unwritten extents as sparse; the list stops at `maxBlocks` logical blocks. `metaBlocks`,
    // when given, receives the blocks of the map itself (indirect and extent-tree blocks).
    // False when the map is corrupt (what was read before stays in `out`).
    bool MapBlocks(const Inode& inode, uint64_t maxBlocks, std::vector<Extent>& out,
                   std::vector<uint64_t>* metaBlocks = nullptr);
    // Reads the blocks of block maps (indirect and extent-tree blocks) through `reader` instead
    // of the device, for example from older copies; an empty function restores the device.
    using BlockReader = std::function<bool(uint64_t block, std::vector<uint8_t>& out)>;
    void SetMapBlockReader(BlockReader reader) { mapReader_ = std::move(reader); }
    // The inline data of an inode with the inline-data flag (i_block, then the "system.data"
    // attribute), cut to `size` bytes.
    std::vector<uint8_t> InlineData(const Inode& inode, uint64_t size) const;

private:
    bool ReadDescriptors();
    bool ReadBytes(uint64_t offset, uint32_t count, std::vector<uint8_t>& out);
    bool LoadBitmap(uint64_t block, std::vector<uint8_t>& cache, uint64_t& cachedBlock);
    bool MapExtentTree(std::span<const uint8_t> node, uint32_t depthLimit, uint64_t maxBlocks,
                       std::vector<Extent>& out, std::vector<uint64_t>* metaBlocks, uint32_t& nodesLeft);
    bool MapIndirect(uint64_t block, uint32_t level, uint64_t& logical, uint64_t maxBlocks,
                     std::vector<Extent>& out, std::vector<uint64_t>* metaBlocks, uint32_t& blocksLeft);

    IStorageDev* device_ = nullptr;
    uint64_t start_ = 0;
    Superblock sb_;
    std::vector<GroupDesc> groups_;
    uint64_t bytesRead_ = 0;
    // Inode-table blocks, direct-mapped by block number: the entries of a folder name inodes in
    // hash order, spread over the table blocks of the folder's group.
    static constexpr size_t kTableCacheSlots = 128;
    struct TableSlot {
        uint64_t block = ~0ull;
        std::vector<uint8_t> bytes;
    };
    std::vector<TableSlot> tableCache_ = std::vector<TableSlot>(kTableCacheSlots);
    std::vector<uint8_t> inodeBitmapCache_;
    uint64_t inodeBitmapBlock_ = ~0ull;
    std::vector<uint8_t> blockBitmapCache_;
    uint64_t blockBitmapBlock_ = ~0ull;
    BlockReader mapReader_;
};

// One entry of a directory block.
struct DirEntry {
    uint32_t inode = 0;
    uint8_t fileType = 0;    // 0 when the volume has no filetype feature
    std::string name;        // raw bytes
    bool deleted = false;    // read in a gap, not on the live chain
    uint32_t offset = 0;     // in the block
};

// Parses one directory block of `blockSize` bytes: the live entries along the record-length
// chain, then, in each gap after an entry and in every entry whose inode is 0, entries that
// were removed and still read as plausible entries. Names "." and ".." and the checksum tail
// are left out. `inodesCount` bounds inode numbers. Returns false when the chain is broken
// (the entries before the break are kept).
bool ParseDirBlock(std::span<const uint8_t> block, bool filetype, uint32_t inodesCount, std::vector<DirEntry>& out);

// The record length of an entry as stored (64 KiB blocks use the two low bits as bits 16-17).
uint32_t DecodeRecLen(uint16_t stored, uint32_t blockSize);

// True when `block` is an interior hash-tree node (a fake empty entry spanning the block
// whose count/limit fit it).
bool IsDxNodeBlock(std::span<const uint8_t> block, bool metadataCsum);

} // namespace ext
