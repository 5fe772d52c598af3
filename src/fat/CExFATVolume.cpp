/*
 * Reads exFAT volumes through an IStorageDev, starting at a base device sector. Mounting checks
 * the main boot region, or, when that fails, a backup 12 volume sectors in for each sector size;
 * it then reads the root directory for the allocation bitmap, the up-case table and the label.
 * ReadExFATDirectory streams a directory's clusters into CDirectoryParser, which collects deleted
 * entry sets, and live ones for folders or when keepLiveFiles is set, as ExFATNode children. FAT
 * and bitmap lookups each cache one device sector in the volume state, and UnmountExFAT resets
 * both caches. Every successful read adds to vol.bytesRead.
 */
#include "fat/CExFATVolume.h"

#include "base/Log.h"

#include "fat/ExFATStructs.h"
#include "scan/ExtentReader.h"
#include "storage/ByteReader.h"
#include "storage/IStorageDev.h"

#include <algorithm>
#include <cstring>

namespace fat {
namespace {

// A directory never exceeds 256 MiB in the exFAT format; reads stop there.
constexpr uint64_t kMaxDirectoryBytes = 256ull << 20;
// Directory content is read in blocks of at most 64 KiB.
constexpr uint64_t kDirBlockBytes = 64 * 1024;

// Reads only whole device sectors: an offset or length that is not a multiple of kSectorSize fails
// without reading, and only successful reads count in bytesRead.
bool ReadVolumeBytes(ExFATVolume& vol, uint64_t byteOffset, uint8_t* out, uint64_t length) {
    if (byteOffset % kSectorSize != 0 || length % kSectorSize != 0) {
        return false;
    }
    if (!vol.dev->ReadSectors(out, vol.base + byteOffset / kSectorSize, length / kSectorSize)) {
        return false;
    }
    vol.bytesRead += length;
    return true;
}

// Heap clusters are numbered from 2, so the valid numbers run from 2 to clusterCount + 1.
bool ClusterInHeap(const ExFATVolume& vol, uint32_t c) {
    return c >= 2 && uint64_t{c} - 2 < vol.clusterCount;
}

// Gives the byte offset from the volume start, so callers must pass c of at least 2. For example,
// with 512-byte sectors, heap offset 2048 and 4096-byte clusters, cluster 5 lies at 1048576 + 3 *
// 4096 = 1060864.
uint64_t ClusterByteOffset(const ExFATVolume& vol, uint32_t c) {
    return (uint64_t{vol.clusterHeapOffset} << vol.bytesPerSectorShift) + uint64_t{c - 2} * vol.ClusterBytes();
}

} // namespace

// Each step rotates the sum right by one bit and adds the next byte. The two VolumeFlags bytes and
// PercentInUse are skipped, so changes to those fields leave the checksum unchanged.
uint32_t ExFATBootChecksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        if (i == exfat::boot::kVolumeFlags || i == exfat::boot::kVolumeFlags + 1 || i == exfat::boot::kPercentInUse) {
            continue;
        }
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + data[i];
    }
    return sum;
}

// Sets the device and base before any check, so later reads use them even after a failure. An
// unreadable sector and a field that does not hold both return kExFATErrIO.
int ReadExFATBootSector(ExFATVolume& vol, IStorageDev& dev, uint64_t base, uint64_t bootSector) {
    vol.dev = &dev;
    vol.base = base;
    std::vector<uint8_t> sector(kSectorSize);
    if (!dev.ReadSectors(sector.data(), base + bootSector, 1)) {
        return kExFATErrIO;
    }
    vol.bytesRead += kSectorSize;
    if (std::memcmp(sector.data() + exfat::boot::kFileSystemName, exfat::kFileSystemName, exfat::boot::kFileSystemNameSize) != 0) {
        return kExFATErrIO;
    }
    std::span<const uint8_t> s(sector);
    const uint8_t minor = bytes::U8Or0(s, exfat::boot::kRevisionMinor);
    const uint8_t major = bytes::U8Or0(s, exfat::boot::kRevisionMajor);
    const uint8_t bps = bytes::U8Or0(s, exfat::boot::kBytesPerSectorShift);
    const uint8_t spc = bytes::U8Or0(s, exfat::boot::kSectorsPerClusterShift);
    const uint8_t fats = bytes::U8Or0(s, exfat::boot::kNumberOfFats);
    // The sector reader works in 512-byte units: sectors of 512 to 4096 bytes are handled.
    if (major != 1 || minor != 0 || fats != 1 || bps < 9 || bps > 12 || bps + spc >= 26) {
        return kExFATErrIO;
    }
    vol.bytesPerSectorShift = bps;
    vol.sectorsPerClusterShift = spc;
    vol.volumeLength = bytes::Le64Or0(s, exfat::boot::kVolumeLength);
    vol.fatOffset = bytes::Le32Or0(s, exfat::boot::kFatOffset);
    vol.fatLength = bytes::Le32Or0(s, exfat::boot::kFatLength);
    vol.clusterHeapOffset = bytes::Le32Or0(s, exfat::boot::kClusterHeapOffset);
    vol.clusterCount = bytes::Le32Or0(s, exfat::boot::kClusterCount);
    vol.rootCluster = bytes::Le32Or0(s, exfat::boot::kFirstClusterOfRootDir);
    // Positions must lie inside the volume and the FAT must describe every cluster.
    if (vol.volumeLength == 0 || vol.volumeLength > (UINT64_MAX >> 12) || vol.fatOffset == 0 ||
        vol.clusterHeapOffset <= vol.fatOffset || vol.clusterHeapOffset >= vol.volumeLength ||
        uint64_t{vol.fatLength} * (uint64_t{1} << bps) / 4 < uint64_t{vol.clusterCount} + 2 ||
        !ClusterInHeap(vol, vol.rootCluster)) {
        // Example of the FAT check: 8 FAT sectors of 512 bytes hold 1024 entries, which covers at
        // most 1022 clusters, since entries 0 and 1 are reserved. The volume-length bound keeps
        // byte offsets within 64 bits for sectors of up to 4096 bytes.
        return kExFATErrIO;
    }
    return kExFATOk;
}

// Returns the raw FAT entry of `cluster`: a next cluster, 0, or a bad or end mark. Only one FAT
// sector is cached, so a chain that crosses sectors causes a new read. For example, with 512-byte
// sectors and FatOffset 128, cluster 200 lies at byte 66336, which is device sector 129 at offset
// 288.
uint32_t ExFATNextCluster(ExFATVolume& vol, uint32_t cluster) {
    if (vol.fatOffset == 0) {
        return exfat::kClusterEnd; // no FAT known: every chain ends after its first cluster
    }
    const uint64_t byteOffset = (uint64_t{vol.fatOffset} << vol.bytesPerSectorShift) + uint64_t{cluster} * 4;
    const uint64_t sector = byteOffset / kSectorSize;
    if (sector != vol.cachedFatSector) {
        // An unreadable FAT sector is logged once and kept as zeros (every chain through it
        // ends there), so that it is not read again for each of its entries.
        vol.fatSector.assign(kSectorSize, 0);
        if (!ReadVolumeBytes(vol, sector * kSectorSize, vol.fatSector.data(), kSectorSize)) {
            LogUnreadableSector(*vol.dev, vol.base + sector, "exFAT FAT");
            // The buffer is zeroed again after a failed read, since the read may have filled part
            // of it.
            vol.fatSector.assign(kSectorSize, 0);
        }
        vol.cachedFatSector = sector;
    }
    // An entry never straddles two sectors, because the FAT starts on a sector boundary and
    // entries are 4 bytes wide.
    return bytes::Le32Or0(vol.fatSector, byteOffset % kSectorSize);
}

// Returns 1 for a cluster in use, 0 for a free one, and -1 for unknown. Unknown covers no bitmap
// entry seen, a cluster or bitmap cluster outside the heap, a cluster past the bitmap's length,
// and an unreadable bitmap sector.
int ExFATClusterInUse(ExFATVolume& vol, uint32_t cluster) {
    if (!vol.hasBitmap || !ClusterInHeap(vol, cluster) || !ClusterInHeap(vol, vol.bitmapCluster)) {
        return -1;
    }
    const uint64_t index = uint64_t{cluster} - 2;
    if (index / 8 >= vol.bitmapLength) {
        return -1;
    }
    // The bitmap is read as contiguous from its first cluster; a cluster's flag is bit index % 8
    // of byte index / 8. For example, cluster 20 is index 18, which is byte 2, bit 2.
    const uint64_t byteOffset = ClusterByteOffset(vol, vol.bitmapCluster) + index / 8;
    const uint64_t sector = byteOffset / kSectorSize;
    if (sector != vol.cachedBitmapSector) {
        vol.bitmapSector.assign(kSectorSize, 0);
        if (!ReadVolumeBytes(vol, sector * kSectorSize, vol.bitmapSector.data(), kSectorSize)) {
            LogUnreadableSector(*vol.dev, vol.base + sector, "exFAT allocation bitmap");
            // The cache is marked empty, so the next query reads this sector again.
            vol.cachedBitmapSector = UINT64_MAX;
            return -1;
        }
        vol.cachedBitmapSector = sector;
    }
    return (vol.bitmapSector[byteOffset % kSectorSize] >> (index % 8)) & 1;
}

// Reads the bitmap into memory, up to `capacity` bytes; the result is empty when the root named no
// bitmap or the bitmap starts outside the heap.
std::vector<uint8_t> ReadExFATBitmap(ExFATVolume& vol, uint64_t capacity) {
    std::vector<uint8_t> bytes;
    if (!vol.hasBitmap || !ClusterInHeap(vol, vol.bitmapCluster)) {
        return bytes;
    }
    // The bitmap's bytes that name heap clusters, as far as the heap holds them.
    const uint64_t first = ClusterByteOffset(vol, vol.bitmapCluster);
    const uint64_t heapEnd = ClusterByteOffset(vol, 2) + uint64_t{vol.clusterCount} * vol.ClusterBytes();
    // The length is the smallest of the entry's length, the bytes that clusterCount bits need
    // (1000 clusters need 125 bytes) and the capacity, and it is then cut at the end of the heap.
    uint64_t length = std::min({vol.bitmapLength, (uint64_t{vol.clusterCount} + 7) / 8, capacity});
    length = std::min(length, heapEnd > first ? heapEnd - first : 0);
    const uint64_t sectors = (length + kSectorSize - 1) / kSectorSize;
    bytes.assign(static_cast<size_t>(sectors * kSectorSize), 0);
    constexpr uint64_t kChunkSectors = 2048;
    for (uint64_t done = 0; done < sectors;) {
        const uint64_t n = std::min(kChunkSectors, sectors - done);
        // A failed chunk ends the read, and the bytes before it are kept, so a short result covers
        // only the leading clusters.
        if (!ReadVolumeBytes(vol, first + done * kSectorSize, bytes.data() + done * kSectorSize, n * kSectorSize)) {
            LogUnreadableSector(*vol.dev, vol.base + first / kSectorSize + done, "exFAT allocation bitmap");
            bytes.resize(static_cast<size_t>(done * kSectorSize));
            break;
        }
        done += n;
    }
    // Whole sectors were read, so the result is trimmed back to the length computed above.
    bytes.resize(std::min<size_t>(bytes.size(), static_cast<size_t>(length)));
    return bytes;
}

namespace {

// Builds the entry sets of one directory while its bytes stream in.
class CDirectoryParser {
public:
    // folderDeleted_ is fixed when the parser is built, from the folder's own state.
    CDirectoryParser(ExFATVolume& vol, ExFATNode& folder, bool isRoot)
        : vol_(vol), folder_(folder), isRoot_(isRoot), folderDeleted_(folder.deleted) {}

    // Returns false when the directory ends (end marker or a fatal entry).
    bool Feed(std::span<const uint8_t> block) {
        // Whole entries are parsed; a tail shorter than one entry is ignored.
        for (size_t off = 0; off + exfat::kEntrySize <= block.size(); off += exfat::kEntrySize) {
            if (!Entry(block.subspan(off, exfat::kEntrySize))) {
                return false;
            }
        }
        return true;
    }
    int Result() const { return result_; }
    // An unreadable sector of the directory: the entry set in progress is incomplete.
    void Gap() { DropSet(); }

private:
    // Forgets the set under construction and any pending skip, so an unfinished set is never
    // attached.
    void DropSet() {
        set_.reset();
        skip_ = 0;
    }

    // Handles one entry and returns false only at the end mark or at a malformed up-case entry. A
    // set is attached once its name is complete, and an entry that arrives out of order drops it.
    bool Entry(std::span<const uint8_t> e) {
        uint8_t type = bytes::U8Or0(e, exfat::kEntryTypeOffset);
        if (type == exfat::kTypeEndOfDirectory) {
            DropSet();
            return false;
        }
        if (folderDeleted_) {
            // Inside a deleted folder every entry is read as not in use, so its sets are collected
            // as deleted even when their in-use bits are still set.
            type &= static_cast<uint8_t>(~exfat::kInUseBit);
        }
        const bool inUse = (type & exfat::kInUseBit) != 0;
        // A live file's set is read past: its secondary entries are skipped.
        if (skip_ > 0 && (type & exfat::kSecondaryBit) != 0) {
            --skip_;
            return true;
        }
        skip_ = 0;
        // Types are matched with the in-use bit forced on, so a deleted entry takes the same case
        // as a live one of its kind.
        switch (type | exfat::kInUseBit) {
        case exfat::kTypeFile: {
            DropSet();
            const uint8_t secondary = bytes::U8Or0(e, exfat::file::kSecondaryCount);
            // Fewer than 2 secondaries cannot hold a stream entry and a name entry, so the File
            // entry is ignored.
            if (secondary < 2) {
                return true;
            }
            const uint16_t attributes = bytes::Le16Or0(e, exfat::file::kFileAttributes);
            const bool isDir = (attributes & exfat::kAttrDirectory) != 0;
            // Live files are skipped unless keepLiveFiles is set, while live folders are always
            // kept so the walk can read them.
            if (inUse && !isDir && !vol_.keepLiveFiles) {
                skip_ = secondary;
                return true;
            }
            set_ = std::make_unique<ExFATNode>();
            set_->attributes = attributes;
            set_->secondaryCount = secondary;
            set_->deleted = !inUse;
            set_->createTimestamp = bytes::Le32Or0(e, exfat::file::kCreateTimestamp);
            set_->modifiedTimestamp = bytes::Le32Or0(e, exfat::file::kLastModifiedTimestamp);
            set_->accessedTimestamp = bytes::Le32Or0(e, exfat::file::kLastAccessedTimestamp);
            set_->create10ms = bytes::U8Or0(e, exfat::file::kCreate10ms);
            set_->modified10ms = bytes::U8Or0(e, exfat::file::kLastModified10ms);
            set_->createUtcOffset = bytes::U8Or0(e, exfat::file::kCreateUtcOffset);
            set_->modifiedUtcOffset = bytes::U8Or0(e, exfat::file::kLastModifiedUtcOffset);
            set_->accessedUtcOffset = bytes::U8Or0(e, exfat::file::kLastAccessedUtcOffset);
            seen_ = 0;
            haveStream_ = false;
            return true;
        }
        case exfat::kTypeStreamExtension: {
            if (!set_) {
                return true;
            }
            // The stream must be the first secondary; a second stream, or a stream after a name,
            // drops the set.
            if (haveStream_ || seen_ != 0) {
                DropSet();
                return true;
            }
            haveStream_ = true;
            ++seen_;
            set_->contiguous = (bytes::U8Or0(e, exfat::stream::kFlags) & exfat::kFlagNoFatChain) != 0;
            nameLength_ = bytes::U8Or0(e, exfat::stream::kNameLength);
            set_->firstCluster = bytes::Le32Or0(e, exfat::stream::kFirstCluster);
            set_->dataLength = bytes::Le64Or0(e, exfat::stream::kDataLength);
            // A name needs at least one character and fits the set's remaining entries.
            const unsigned nameEntries = (nameLength_ + exfat::kNameCharsPerEntry - 1) / exfat::kNameCharsPerEntry;
            // For example, a 20-character name at 15 characters per entry needs 2 name entries, so
            // the set needs at least 3 secondaries. A folder's data length must also be whole
            // clusters.
            if (nameLength_ == 0 || nameEntries + 1u > set_->secondaryCount ||
                (set_->IsDirectory() && set_->dataLength % vol_.ClusterBytes() != 0)) {
                DropSet();
            }
            return true;
        }
        case exfat::kTypeFileName: {
            // A name entry that has no set, or comes before the stream, drops any set in progress.
            if (!set_ || !haveStream_) {
                DropSet();
                return true;
            }
            ++seen_;
            for (unsigned i = 0; i < exfat::kNameCharsPerEntry; ++i) {
                // Each name entry appends all of its characters; the surplus past nameLength is
                // cut once enough characters have arrived.
                set_->name.push_back(static_cast<char16_t>(bytes::Le16Or0(e, exfat::name::kFileName + 2 * i)));
            }
            // The set is complete when the name is: it is attached with its parent set, and any
            // further secondaries of the set land in the cases above as stray entries.
            if (set_->name.size() >= nameLength_) {
                set_->name.resize(nameLength_);
                set_->parent = &folder_;
                folder_.children.push_back(std::move(set_));
                DropSet();
            }
            return true;
        }
        default:
            break;
        }
        // Other entry types matter only when in use, and each ends the set in progress. The bitmap
        // and up-case entries set volume fields wherever they appear; the label is taken only in
        // the root.
        if (inUse) {
            DropSet();
            if (type == exfat::kTypeAllocationBitmap) {
                // Only the first bitmap entry sets the position and length; later ones just keep
                // the flag set.
                if (!vol_.hasBitmap) {
                    vol_.bitmapCluster = bytes::Le32Or0(e, exfat::bitmap::kFirstCluster);
                    vol_.bitmapLength = bytes::Le64Or0(e, exfat::bitmap::kDataLength);
                }
                vol_.hasBitmap = true;
            } else if (type == exfat::kTypeUpcaseTable) {
                const uint64_t length = bytes::Le64Or0(e, exfat::bitmap::kDataLength);
                // A malformed up-case length ends the directory with kExFATErrIO, and in the root
                // this fails the mount.
                if (length == 0 || length % 2 != 0 || length > exfat::kMaxUpcaseLength) {
                    result_ = kExFATErrIO;
                    return false;
                }
                vol_.hasUpcase = true;
            } else if (type == exfat::kTypeVolumeLabel && isRoot_) {
                // The character count is clamped to the label's maximum, so a bad count cannot
                // read past the entry.
                const unsigned count = std::min<unsigned>(bytes::U8Or0(e, exfat::label::kCharacterCount), exfat::label::kMaxCharacters);
                vol_.label.clear();
                for (unsigned i = 0; i < count; ++i) {
                    vol_.label.push_back(static_cast<char16_t>(bytes::Le16Or0(e, exfat::label::kVolumeLabel + 2 * i)));
                }
            }
        }
        return true;
    }

    ExFATVolume& vol_;
    ExFATNode& folder_;
    bool isRoot_;
    bool folderDeleted_;
    std::unique_ptr<ExFATNode> set_;
    unsigned seen_ = 0;
    unsigned skip_ = 0;
    unsigned nameLength_ = 0;
    bool haveStream_ = false;
    int result_ = kExFATOk;
};

} // namespace

// Reads a folder's entries into `folder.children`; a folder without a parent is the root. It fails
// when no block could be read or an up-case entry is malformed, and otherwise returns the parser's
// result.
int ReadExFATDirectory(ExFATVolume& vol, ExFATNode& folder) {
    const bool isRoot = folder.parent == nullptr;
    // Bytes to read: the root follows its chain to the end; a folder reads its data length.
    uint64_t remaining = isRoot ? kMaxDirectoryBytes : std::min(folder.dataLength, kMaxDirectoryBytes);
    // Without a known FAT a folder is taken to be contiguous (as most are).
    const bool contiguous = !isRoot && (folder.contiguous || vol.fatOffset == 0);
    CDirectoryParser parser(vol, folder, isRoot);
    const uint64_t clusterBytes = vol.ClusterBytes();
    // A block is a cluster or 64 KiB, whichever is smaller, so a larger cluster is read in several
    // blocks.
    const uint64_t blockBytes = std::min(clusterBytes, kDirBlockBytes);
    std::vector<uint8_t> block(static_cast<size_t>(blockBytes));
    uint32_t c = isRoot ? vol.rootCluster : folder.firstCluster;
    uint64_t hops = 0;
    bool readAny = false;
    // The hop count bounds the walk by the cluster count, so a FAT cycle ends.
    while (remaining > 0 && ClusterInHeap(vol, c) && hops <= vol.clusterCount) {
        ++hops;
        for (uint64_t off = 0; off < clusterBytes && remaining > 0; off += blockBytes) {
            std::fill(block.begin(), block.end(), 0);
            // Only `take` bytes are parsed, so a folder whose data length ends inside a block
            // stops at that length, although the whole block is still read.
            const uint64_t take = std::min(blockBytes, remaining);
            if (ReadVolumeBytes(vol, ClusterByteOffset(vol, c) + off, block.data(), blockBytes)) {
                readAny = true;
                remaining -= take;
                // A false return from the parser ends the read at once; the end mark leaves the
                // result at kExFATOk.
                if (!parser.Feed(std::span<const uint8_t>(block.data(), static_cast<size_t>(take)))) {
                    return parser.Result();
                }
                continue;
            }
            // Some sector of the block fails: the block is parsed sector by sector, and an
            // unreadable sector (logged once) breaks only the entry set it holds a part of;
            // the folder's later entries are still read.
            const uint64_t first = (ClusterByteOffset(vol, c) + off) / kSectorSize;
            for (uint64_t done = 0; done < take; done += kSectorSize) {
                uint8_t* sector = block.data() + done;
                if (!ReadVolumeBytes(vol, first * kSectorSize + done, sector, kSectorSize)) {
                    LogUnreadableSector(*vol.dev, vol.base + first + done / kSectorSize, "exFAT folder");
                    parser.Gap();
                    continue;
                }
                readAny = true;
                const uint64_t piece = std::min<uint64_t>(kSectorSize, take - done);
                if (!parser.Feed(std::span<const uint8_t>(sector, static_cast<size_t>(piece)))) {
                    return parser.Result();
                }
            }
            remaining -= take;
        }
        // A contiguous folder moves to the following cluster, and any other takes its FAT entry;
        // an entry that names no heap cluster ends the loop.
        c = contiguous ? c + 1 : ExFATNextCluster(vol, c);
    }
    // If nothing was readable, the read fails even though the parser saw nothing wrong.
    if (!readAny) {
        return kExFATErrIO;
    }
    return parser.Result();
}

namespace {
// Reads the root directory of a volume whose geometry is set: allocation bitmap, up-case table
// and label; the root's length is its chain length.
int MountRoot(ExFATVolume& vol);
} // namespace

namespace {

// Reads the boot region (boot sector, 10 further sectors, checksum sector) whose first sector is
// device sector `bootSector` of the volume, and checks the boot sector and the checksum.
int ReadBootRegion(ExFATVolume& vol, IStorageDev& dev, uint64_t base, uint64_t bootSector) {
    int rc = ReadExFATBootSector(vol, dev, base, bootSector);
    if (rc != kExFATOk) {
        return rc;
    }
    // Boot checksum over sectors 0..10; every word of sector 11 must hold it.
    const uint64_t sectorBytes = uint64_t{1} << vol.bytesPerSectorShift;
    // The region is read with the sector size the boot sector declares: 12 sectors of 512 to 4096
    // bytes each.
    std::vector<uint8_t> region(static_cast<size_t>(sectorBytes * exfat::kBootRegionSectors));
    if (!ReadVolumeBytes(vol, bootSector * kSectorSize, region.data(), region.size())) {
        return kExFATErrIO;
    }
    // Sectors 0 to 10 are summed; sector 11 is the one that must repeat the sum.
    const uint32_t sum = ExFATBootChecksum(region.data(), static_cast<size_t>(sectorBytes * 11));
    std::span<const uint8_t> checksumSector(region.data() + sectorBytes * 11, static_cast<size_t>(sectorBytes));
    // Every 4-byte word must match, which is 128 words for 512-byte sectors.
    for (uint64_t i = 0; i + 4 <= sectorBytes; i += 4) {
        if (bytes::Le32Or0(checksumSector, i) != sum) {
            return kExFATErrIO;
        }
    }
    return kExFATOk;
}

} // namespace

// Mounts the volume at device sector `base` from the main region, or else from the backup, and
// then reads the root. On failure the state is unmounted. `bytesRead`, when given, is increased by
// this mount's reads rather than set.
int MountExFAT(ExFATVolume& vol, IStorageDev& dev, uint64_t base, const char* /*options*/, uint64_t* bytesRead) {
    // Unmounting first keeps a previous volume's caches, flags and label from carrying over.
    UnmountExFAT(vol);
    vol.bytesRead = 0;
    int rc = ReadBootRegion(vol, dev, base, 0);
    if (rc != kExFATOk) {
        // The backup boot region follows the main one (sector 12 of the volume's sectors).
        // Its own sector size must agree with the distance it was found at.
        for (uint8_t shift = 9; shift <= 12 && rc != kExFATOk; ++shift) {
            // The backup lies 12 volume sectors in: 12 device sectors for 512-byte sectors and 96
            // for 4096-byte ones.
            const uint64_t backup = (uint64_t{exfat::kBootRegionSectors} << shift) / kSectorSize;
            rc = ReadBootRegion(vol, dev, base, backup);
            if (rc == kExFATOk && vol.bytesPerSectorShift != shift) {
                rc = kExFATErrIO;
            }
            if (rc == kExFATOk) {
                LogA2("exFAT volume at sector %llu: the main boot region is damaged, the backup boot region "
                      "at sector %llu is used",
                      static_cast<unsigned long long>(base), static_cast<unsigned long long>(base + backup));
            }
        }
    }
    if (rc == kExFATOk) {
        rc = MountRoot(vol);
    }
    if (bytesRead != nullptr) {
        *bytesRead += vol.bytesRead;
    }
    if (rc != kExFATOk) {
        UnmountExFAT(vol);
    }
    return rc;
}

// Mounts from a given geometry without reading any boot region, then reads the root. A fatOffset
// of 0 marks a volume with no known FAT: chains are then one cluster long and folders count as
// contiguous.
int MountExFATWithGeometry(ExFATVolume& vol, IStorageDev& dev, uint64_t base, const ExFATGeometry& g,
                           uint64_t* bytesRead) {
    UnmountExFAT(vol);
    vol.bytesRead = 0;
    vol.dev = &dev;
    vol.base = base;
    // The fields are set before the checks because ClusterInHeap reads clusterCount from the
    // volume.
    vol.bytesPerSectorShift = g.bytesPerSectorShift;
    vol.sectorsPerClusterShift = g.sectorsPerClusterShift;
    vol.volumeLength = g.volumeLength;
    vol.fatOffset = g.fatOffset;
    vol.fatLength = g.fatLength;
    vol.clusterHeapOffset = g.clusterHeapOffset;
    vol.clusterCount = g.clusterCount;
    vol.rootCluster = g.rootCluster;
    int rc = kExFATOk;
    if (g.bytesPerSectorShift < 9 || g.bytesPerSectorShift > 12 ||
        g.bytesPerSectorShift + g.sectorsPerClusterShift >= 26 || g.volumeLength == 0 ||
        g.volumeLength > (UINT64_MAX >> 12) || g.clusterHeapOffset >= g.volumeLength ||
        !ClusterInHeap(vol, g.rootCluster)) {
        rc = kExFATErrIO;
    }
    if (rc == kExFATOk) {
        rc = MountRoot(vol);
    }
    if (bytesRead != nullptr) {
        *bytesRead += vol.bytesRead;
    }
    if (rc != kExFATOk) {
        UnmountExFAT(vol);
    }
    return rc;
}

namespace {

int MountRoot(ExFATVolume& vol) {
    vol.root = std::make_unique<ExFATNode>();
    vol.root->attributes = exfat::kAttrDirectory;
    vol.root->firstCluster = vol.rootCluster;
    int rc = ReadExFATDirectory(vol, *vol.root);
    // A root without both a bitmap entry and an up-case entry fails the mount.
    if (rc == kExFATOk && (!vol.hasBitmap || !vol.hasUpcase)) {
        rc = kExFATErrIO;
    }
    // The root's length is its chain length in clusters.
    if (rc == kExFATOk) {
        // Counts the root's chain, up to clusterCount + 1 clusters. For example, 3 clusters of
        // 4096 bytes give a data length of 12288; with no known FAT the chain is one cluster.
        uint64_t clusters = 0;
        for (uint32_t c = vol.rootCluster; ClusterInHeap(vol, c) && clusters <= vol.clusterCount;
             c = ExFATNextCluster(vol, c)) {
            ++clusters;
        }
        vol.root->dataLength = clusters * vol.ClusterBytes();
    }
    return rc;
}

} // namespace

// Resets the per-volume state but leaves the geometry, device, base and bytesRead in place; the
// next mount sets those again.
void UnmountExFAT(ExFATVolume& vol) {
    vol.root.reset();
    vol.fatSector.clear();
    // UINT64_MAX marks a cache as empty.
    vol.cachedFatSector = UINT64_MAX;
    // A later mount of another volume through the same state must not see this bitmap.
    vol.bitmapSector.clear();
    vol.cachedBitmapSector = UINT64_MAX;
    vol.hasBitmap = false;
    vol.hasUpcase = false;
    vol.label.clear();
}

// Checks for a mountable volume at `firstSector`, including a read of its root, and reports its
// label and its length in 512-byte sectors. When the mount fails it returns false and leaves the
// outputs untouched.
bool IdentifyExFAT(IStorageDev& dev, uint64_t firstSector, std::u16string* label, uint64_t* volumeSectors) {
    ExFATVolume vol;
    if (MountExFAT(vol, dev, firstSector, "", nullptr) != kExFATOk) {
        return false;
    }
    if (label != nullptr) {
        *label = vol.label;
    }
    if (volumeSectors != nullptr) {
        *volumeSectors = vol.VolumeSectors512();
    }
    UnmountExFAT(vol);
    return true;
}

} // namespace fat
