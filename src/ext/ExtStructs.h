#pragma once
// On-disk layouts of ext2, ext3 and ext4: superblock, group descriptors, inodes, extent trees,
// block maps, directory entries, hash-tree blocks, in-inode extended attributes and the
// journal (JBD2). Byte arrays only, all little-endian except the journal, which is big-endian;
// values are read through storage/ByteReader.h at the offsets named here.

#include <cstddef>
#include <cstdint>

namespace ext {

constexpr uint64_t kSuperblockOffset = 1024; // bytes from the volume's start
constexpr uint16_t kSuperMagic = 0xEF53;
constexpr uint32_t kRootInode = 2;
constexpr uint32_t kJournalInode = 8;
constexpr uint32_t kMinBlockLog = 0;  // 1 KiB
constexpr uint32_t kMaxBlockLog = 6;  // 64 KiB

struct SuperblockLayout {
    uint8_t inodesCount[4];        // 0
    uint8_t blocksCountLo[4];      // 4
    uint8_t rBlocksCountLo[4];     // 8
    uint8_t freeBlocksCountLo[4];  // 12
    uint8_t freeInodesCount[4];    // 16
    uint8_t firstDataBlock[4];     // 20  1 for 1 KiB blocks, else 0
    uint8_t logBlockSize[4];       // 24  block size = 1024 << value
    uint8_t logClusterSize[4];     // 28
    uint8_t blocksPerGroup[4];     // 32
    uint8_t clustersPerGroup[4];   // 36
    uint8_t inodesPerGroup[4];     // 40
    uint8_t mtime[4];              // 44
    uint8_t wtime[4];              // 48
    uint8_t mntCount[2];           // 52
    uint8_t maxMntCount[2];        // 54
    uint8_t magic[2];              // 56  0xEF53
    uint8_t state[2];              // 58
    uint8_t errors[2];             // 60
    uint8_t minorRevLevel[2];      // 62
    uint8_t lastCheck[4];          // 64
    uint8_t checkInterval[4];      // 68
    uint8_t creatorOs[4];          // 72
    uint8_t revLevel[4];           // 76  0: fixed 128-byte inodes, first inode 11
    uint8_t defResuid[2];          // 80
    uint8_t defResgid[2];          // 82
    uint8_t firstIno[4];           // 84
    uint8_t inodeSize[2];          // 88
    uint8_t blockGroupNr[2];       // 90  group of this copy
    uint8_t featureCompat[4];      // 92
    uint8_t featureIncompat[4];    // 96
    uint8_t featureRoCompat[4];    // 100
    uint8_t uuid[16];              // 104
    uint8_t volumeName[16];        // 120
    uint8_t lastMounted[64];       // 136
    uint8_t algorithmBitmap[4];    // 200
    uint8_t preallocBlocks;        // 204
    uint8_t preallocDirBlocks;     // 205
    uint8_t reservedGdtBlocks[2];  // 206
    uint8_t journalUuid[16];       // 208
    uint8_t journalInum[4];        // 224
    uint8_t journalDev[4];         // 228
    uint8_t lastOrphan[4];         // 232
    uint8_t hashSeed[16];          // 236
    uint8_t defHashVersion;        // 252
    uint8_t jnlBackupType;         // 253
    uint8_t descSize[2];           // 254 with 64bit
    uint8_t defaultMountOpts[4];   // 256
    uint8_t firstMetaBg[4];        // 260
    uint8_t mkfsTime[4];           // 264
    uint8_t jnlBlocks[68];         // 268
    uint8_t blocksCountHi[4];      // 336
    uint8_t rBlocksCountHi[4];     // 340
    uint8_t freeBlocksCountHi[4];  // 344
    uint8_t minExtraIsize[2];      // 348
    uint8_t wantExtraIsize[2];     // 350
    uint8_t flags[4];              // 352
    uint8_t raidStride[2];         // 356
    uint8_t mmpInterval[2];        // 358
    uint8_t mmpBlock[8];           // 360
    uint8_t raidStripeWidth[4];    // 368
    uint8_t logGroupsPerFlex;      // 372
    uint8_t checksumType;          // 373 1 = crc32c
    uint8_t encryptionLevel;       // 374
    uint8_t reservedPad;           // 375
    uint8_t kbytesWritten[8];      // 376
    uint8_t snapshot[20];          // 384
    uint8_t errorInfo[108];        // 404
    uint8_t mountOpts[64];         // 512
    uint8_t usrQuotaInum[4];       // 576
    uint8_t grpQuotaInum[4];       // 580
    uint8_t overheadClusters[4];   // 584
    uint8_t backupBgs[8];          // 588 sparse_super2: the two groups holding backups
    uint8_t encryptAlgos[4];       // 596
    uint8_t encryptPwSalt[16];     // 600
    uint8_t lpfIno[4];             // 616
    uint8_t prjQuotaInum[4];       // 620
    uint8_t checksumSeed[4];       // 624 with csum_seed
    uint8_t timeHi[8];             // 628
    uint8_t encoding[2];           // 636
    uint8_t encodingFlags[2];      // 638
    uint8_t orphanFileInum[4];     // 640
    uint8_t reserved[376];         // 644
    uint8_t checksum[4];           // 1020 crc32c of bytes 0..1019 with metadata_csum
};
static_assert(sizeof(SuperblockLayout) == 1024);
static_assert(offsetof(SuperblockLayout, magic) == 56);
static_assert(offsetof(SuperblockLayout, featureCompat) == 92);
static_assert(offsetof(SuperblockLayout, volumeName) == 120);
static_assert(offsetof(SuperblockLayout, descSize) == 254);
static_assert(offsetof(SuperblockLayout, blocksCountHi) == 336);
static_assert(offsetof(SuperblockLayout, backupBgs) == 588);
static_assert(offsetof(SuperblockLayout, checksumSeed) == 624);
static_assert(offsetof(SuperblockLayout, checksum) == 1020);

// Feature bits.
constexpr uint32_t kCompatHasJournal = 0x0004;
constexpr uint32_t kCompatDirIndex = 0x0020;
constexpr uint32_t kCompatSparseSuper2 = 0x0200;
constexpr uint32_t kIncompatFiletype = 0x0002;
constexpr uint32_t kIncompatRecover = 0x0004;
constexpr uint32_t kIncompatJournalDev = 0x0008;
constexpr uint32_t kIncompatMetaBg = 0x0010;
constexpr uint32_t kIncompatExtents = 0x0040;
constexpr uint32_t kIncompat64Bit = 0x0080;
constexpr uint32_t kIncompatFlexBg = 0x0200;
constexpr uint32_t kIncompatCsumSeed = 0x2000;
constexpr uint32_t kIncompatLargeDir = 0x4000;
constexpr uint32_t kIncompatInlineData = 0x8000;
constexpr uint32_t kRoCompatSparseSuper = 0x0001;
constexpr uint32_t kRoCompatLargeFile = 0x0002;
constexpr uint32_t kRoCompatBtreeDir = 0x0004;
constexpr uint32_t kRoCompatHugeFile = 0x0008;
constexpr uint32_t kRoCompatGdtCsum = 0x0010;
constexpr uint32_t kRoCompatMetadataCsum = 0x0400;

// Group descriptor: 32 bytes, or desc_size (64) with 64bit.
struct GroupDescLayout {
    uint8_t blockBitmapLo[4];      // 0
    uint8_t inodeBitmapLo[4];      // 4
    uint8_t inodeTableLo[4];       // 8
    uint8_t freeBlocksCountLo[2];  // 12
    uint8_t freeInodesCountLo[2];  // 14
    uint8_t usedDirsCountLo[2];    // 16
    uint8_t flags[2];              // 18  1 inode table unused, 2 block bitmap uninit, 4 zeroed
    uint8_t excludeBitmapLo[4];    // 20
    uint8_t blockBitmapCsumLo[2];  // 24
    uint8_t inodeBitmapCsumLo[2];  // 26
    uint8_t itableUnusedLo[2];     // 28
    uint8_t checksum[2];           // 30
    uint8_t blockBitmapHi[4];      // 32 (64-byte descriptors only)
    uint8_t inodeBitmapHi[4];      // 36
    uint8_t inodeTableHi[4];       // 40
    uint8_t freeBlocksCountHi[2];  // 44
    uint8_t freeInodesCountHi[2];  // 46
    uint8_t usedDirsCountHi[2];    // 48
    uint8_t itableUnusedHi[2];     // 50
    uint8_t excludeBitmapHi[4];    // 52
    uint8_t blockBitmapCsumHi[2];  // 56
    uint8_t inodeBitmapCsumHi[2];  // 58
    uint8_t reserved[4];           // 60
};
static_assert(sizeof(GroupDescLayout) == 64);
static_assert(offsetof(GroupDescLayout, inodeTableLo) == 8);
static_assert(offsetof(GroupDescLayout, blockBitmapHi) == 32);
static_assert(offsetof(GroupDescLayout, inodeTableHi) == 40);
constexpr uint32_t kGroupDescSmall = 32;
constexpr uint16_t kBgBlockUninit = 0x0002;

// Inode: 128 bytes, plus extra fields up to the volume's inode size.
struct InodeLayout {
    uint8_t mode[2];               // 0
    uint8_t uid[2];                // 2
    uint8_t sizeLo[4];             // 4
    uint8_t atime[4];              // 8
    uint8_t ctime[4];              // 12
    uint8_t mtime[4];              // 16
    uint8_t dtime[4];              // 20 deletion time
    uint8_t gid[2];                // 24
    uint8_t linksCount[2];         // 26
    uint8_t blocksLo[4];           // 28 512-byte units (file-system blocks with huge_file + flag)
    uint8_t flags[4];              // 32
    uint8_t osd1[4];               // 36
    uint8_t block[60];             // 40 block map, extent tree root, inline data or symlink text
    uint8_t generation[4];         // 100
    uint8_t fileAclLo[4];          // 104
    uint8_t sizeHigh[4];           // 108
    uint8_t obsoFaddr[4];          // 112
    uint8_t blocksHigh[2];         // 116
    uint8_t fileAclHigh[2];        // 118
    uint8_t uidHigh[2];            // 120
    uint8_t gidHigh[2];            // 122
    uint8_t checksumLo[2];         // 124
    uint8_t reserved[2];           // 126
    uint8_t extraIsize[2];         // 128 bytes used beyond 128
    uint8_t checksumHi[2];         // 130
    uint8_t ctimeExtra[4];         // 132 bits 0-1 epoch, 2-31 nanoseconds
    uint8_t mtimeExtra[4];         // 136
    uint8_t atimeExtra[4];         // 140
    uint8_t crtime[4];             // 144 creation time
    uint8_t crtimeExtra[4];        // 148
    uint8_t versionHi[4];          // 152
    uint8_t projid[4];             // 156
};
static_assert(sizeof(InodeLayout) == 160);
static_assert(offsetof(InodeLayout, block) == 40);
static_assert(offsetof(InodeLayout, sizeHigh) == 108);
static_assert(offsetof(InodeLayout, checksumLo) == 124);
static_assert(offsetof(InodeLayout, extraIsize) == 128);
static_assert(offsetof(InodeLayout, crtime) == 144);
constexpr uint32_t kGoodOldInodeSize = 128;
constexpr uint32_t kInodeBlockBytes = 60;

constexpr uint16_t kModeTypeMask = 0xF000;
constexpr uint16_t kModeFifo = 0x1000;
constexpr uint16_t kModeDir = 0x4000;
constexpr uint16_t kModeRegular = 0x8000;
constexpr uint16_t kModeSymlink = 0xA000;

constexpr uint32_t kInodeIndexFl = 0x00001000;      // hash-indexed directory
constexpr uint32_t kInodeHugeFileFl = 0x00040000;   // i_blocks in file-system blocks
constexpr uint32_t kInodeExtentsFl = 0x00080000;
constexpr uint32_t kInodeEaInodeFl = 0x00200000;
constexpr uint32_t kInodeInlineDataFl = 0x10000000;

// Block map in i_block: 12 direct pointers, then single, double and triple indirect.
constexpr uint32_t kDirectBlocks = 12;
constexpr uint32_t kIndirectSlot = 12;
constexpr uint32_t kDoubleSlot = 13;
constexpr uint32_t kTripleSlot = 14;

// Extent tree: a 12-byte header followed by 12-byte index or leaf entries; in a tree block
// the entries are followed by a 4-byte checksum tail.
struct ExtentHeaderLayout {
    uint8_t magic[2];              // 0 0xF30A
    uint8_t entries[2];            // 2
    uint8_t max[2];                // 4
    uint8_t depth[2];              // 6 0 = leaves follow
    uint8_t generation[4];         // 8
};
static_assert(sizeof(ExtentHeaderLayout) == 12);
struct ExtentIndexLayout {
    uint8_t block[4];              // 0 first logical block covered
    uint8_t leafLo[4];             // 4 physical block of the next level
    uint8_t leafHi[2];             // 8
    uint8_t unused[2];             // 10
};
static_assert(sizeof(ExtentIndexLayout) == 12);
struct ExtentLeafLayout {
    uint8_t block[4];              // 0 first logical block
    uint8_t len[2];                // 4 > 32768: unwritten, length - 32768
    uint8_t startHi[2];            // 6
    uint8_t startLo[4];            // 8
};
static_assert(sizeof(ExtentLeafLayout) == 12);
constexpr uint16_t kExtentMagic = 0xF30A;
constexpr uint16_t kExtentInitMaxLen = 32768;
constexpr uint16_t kExtentMaxDepth = 5;

// Directory entry; version 2 (filetype feature) splits the 16-bit name length into a length
// byte and a type byte.
struct DirEntryLayout {
    uint8_t inode[4];              // 0
    uint8_t recLen[2];             // 4
    uint8_t nameLen;               // 6
    uint8_t fileType;              // 7 (high byte of the name length without filetype)
    // 8: name, not NUL-terminated, padded to 4 bytes
};
static_assert(sizeof(DirEntryLayout) == 8);
constexpr uint32_t kDirEntryHeader = 8;
constexpr uint32_t kDirNameMax = 255;
constexpr uint8_t kFileTypeMax = 7;
constexpr uint8_t kFileTypeDir = 2;
constexpr uint8_t kFileTypeSymlink = 7;
constexpr uint8_t kDirTailFileType = 0xDE; // checksum tail: inode 0, rec_len 12, name_len 0
constexpr uint32_t kDirTailBytes = 12;

// Hash-tree root (logical block 0 of an indexed directory): "." and ".." entries, the root
// info, then the count/limit header and the (hash, block) pairs.
struct DxRootInfoLayout {
    uint8_t reservedZero[4];       // 24
    uint8_t hashVersion;           // 28
    uint8_t infoLength;            // 29 8
    uint8_t indirectLevels;        // 30
    uint8_t unusedFlags;           // 31
};
static_assert(sizeof(DxRootInfoLayout) == 8);
struct DxCountLimitLayout {
    uint8_t limit[2];              // 0
    uint8_t count[2];              // 2
    uint8_t block[4];              // 4 block of hashes below the first
};
static_assert(sizeof(DxCountLimitLayout) == 8);
constexpr uint32_t kDxRootInfoOffset = 24;
constexpr uint32_t kDxRootEntriesOffset = 32;
constexpr uint32_t kDxNodeEntriesOffset = 8; // after a fake empty entry spanning the block
constexpr uint32_t kDxEntryBytes = 8;
constexpr uint32_t kDxTailBytes = 8;

// Extended attributes kept in the inode after the extra fields.
struct XattrIbodyHeaderLayout {
    uint8_t magic[4];              // 0 0xEA020000
};
struct XattrEntryLayout {
    uint8_t nameLen;               // 0
    uint8_t nameIndex;             // 1 7 = "system."
    uint8_t valueOffs[2];          // 2 from the first entry
    uint8_t valueInum[4];          // 4
    uint8_t valueSize[4];          // 8
    uint8_t hash[4];               // 12
    // 16: name, padded to 4 bytes
};
static_assert(sizeof(XattrEntryLayout) == 16);
constexpr uint32_t kXattrMagic = 0xEA020000;
constexpr uint8_t kXattrIndexSystem = 7;

// Journal (big-endian). Every journal block that is not data starts with this header.
struct JournalHeaderLayout {
    uint8_t magic[4];              // 0 0xC03B3998
    uint8_t blockType[4];          // 4
    uint8_t sequence[4];           // 8 transaction id
};
static_assert(sizeof(JournalHeaderLayout) == 12);
constexpr uint32_t kJournalMagic = 0xC03B3998;
constexpr uint32_t kJournalDescriptor = 1;
constexpr uint32_t kJournalCommit = 2;
constexpr uint32_t kJournalSuperV1 = 3;
constexpr uint32_t kJournalSuperV2 = 4;
constexpr uint32_t kJournalRevoke = 5;

struct JournalSuperblockLayout {
    JournalHeaderLayout header;    // 0
    uint8_t blockSize[4];          // 12
    uint8_t maxLen[4];             // 16 blocks of the journal
    uint8_t first[4];              // 20 first log block
    uint8_t sequence[4];           // 24 first expected transaction
    uint8_t start[4];              // 28 block of the log's start, 0 = clean
    uint8_t errno_[4];             // 32
    uint8_t featureCompat[4];      // 36 (v2 from here)
    uint8_t featureIncompat[4];    // 40
    uint8_t featureRoCompat[4];    // 44
    uint8_t uuid[16];              // 48
    uint8_t nrUsers[4];            // 64
    uint8_t dynsuper[4];           // 68
    uint8_t maxTransaction[4];     // 72
    uint8_t maxTransData[4];       // 76
    uint8_t checksumType;          // 80
    uint8_t padding2[3];           // 81
    uint8_t numFcBlocks[4];        // 84
    uint8_t head[4];               // 88
    uint8_t padding[160];          // 92
    uint8_t checksum[4];           // 252
    uint8_t users[768];            // 256
};
static_assert(sizeof(JournalSuperblockLayout) == 1024);
static_assert(offsetof(JournalSuperblockLayout, featureIncompat) == 40);
static_assert(offsetof(JournalSuperblockLayout, checksum) == 252);
constexpr uint32_t kJournalIncompatRevoke = 0x1;
constexpr uint32_t kJournal64Bit = 0x2;
constexpr uint32_t kJournalAsyncCommit = 0x4;
constexpr uint32_t kJournalCsumV2 = 0x8;
constexpr uint32_t kJournalCsumV3 = 0x10;

// Descriptor block tags: classic (flags 16-bit, checksum 16-bit), csum v3 (flags 32-bit, full
// checksum). The 64-bit block number high half follows with the 64bit feature; a 16-byte UUID
// follows unless SAME_UUID is set.
struct JournalTagLayout {
    uint8_t blockNr[4];            // 0
    uint8_t checksum[2];           // 4 csum v2: low 16 bits of the data block's checksum
    uint8_t flags[2];              // 6
    uint8_t blockNrHigh[4];        // 8 with 64bit
};
static_assert(sizeof(JournalTagLayout) == 12);
struct JournalTag3Layout {
    uint8_t blockNr[4];            // 0
    uint8_t flags[4];              // 4
    uint8_t blockNrHigh[4];        // 8 with 64bit
    uint8_t checksum[4];           // 12
};
static_assert(sizeof(JournalTag3Layout) == 16);
constexpr uint32_t kJournalTagEscape = 0x1;
constexpr uint32_t kJournalTagSameUuid = 0x2;
constexpr uint32_t kJournalTagDeleted = 0x4;
constexpr uint32_t kJournalTagLast = 0x8;
constexpr uint32_t kJournalBlockTailBytes = 4; // descriptor and revoke tail with csum v2/v3

struct JournalRevokeHeaderLayout {
    JournalHeaderLayout header;    // 0
    uint8_t count[4];              // 12 bytes used in the block, header included
};
static_assert(sizeof(JournalRevokeHeaderLayout) == 16);

struct JournalCommitLayout {
    JournalHeaderLayout header;    // 0
    uint8_t checksumType;          // 12
    uint8_t checksumSize;          // 13
    uint8_t padding[2];            // 14
    uint8_t checksum[32];          // 16
    uint8_t commitSec[8];          // 48
    uint8_t commitNsec[4];         // 56
};
static_assert(sizeof(JournalCommitLayout) == 60);

} // namespace ext
