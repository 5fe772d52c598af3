#pragma once
// A read-only exFAT reader over an IStorageDev: mounts a volume (boot sector, boot checksum,
// root directory with allocation bitmap, up-case table and label), reads directories entry
// set by entry set, and keeps the retained sets (deleted files, deleted and live folders) as a
// tree of reader nodes. Every count and position read from disk is bounded before use.

#include "fat/ExFATStructs.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IStorageDev;

namespace fat {

// One retained entry set.
struct ExFATNode {
    ExFATNode* parent = nullptr;
    std::vector<std::unique_ptr<ExFATNode>> children; // reading order
    uint32_t firstCluster = 0;
    uint16_t attributes = 0;
    uint8_t secondaryCount = 0;
    bool contiguous = false; // NoFatChain
    bool deleted = false;
    uint64_t dataLength = 0;
    uint32_t createTimestamp = 0;   // DOS time in the low word, date in the high word
    uint32_t modifiedTimestamp = 0;
    uint32_t accessedTimestamp = 0;
    uint8_t create10ms = 0;          // 10 ms units added to the DOS time (0..199)
    uint8_t modified10ms = 0;
    uint8_t createUtcOffset = 0;     // bit 7 valid, bits 0-6 signed quarter hours
    uint8_t modifiedUtcOffset = 0;
    uint8_t accessedUtcOffset = 0;
    std::u16string name;

    bool IsDirectory() const { return (attributes & exfat::kAttrDirectory) != 0; }
};

// Error codes of MountExFAT and the directory reads.
constexpr int kExFATOk = 0;
constexpr int kExFATErrIO = -5;
constexpr int kExFATErrNoMemory = -12;

struct ExFATVolume {
    IStorageDev* dev = nullptr;
    uint64_t base = 0;               // first device sector of the volume
    uint64_t volumeLength = 0;       // in sectors of 1 << bytesPerSectorShift bytes
    uint32_t fatOffset = 0;          // sectors
    uint32_t fatLength = 0;          // sectors
    uint32_t clusterHeapOffset = 0;  // sectors
    uint32_t clusterCount = 0;
    uint32_t rootCluster = 0;
    uint8_t bytesPerSectorShift = 9;
    uint8_t sectorsPerClusterShift = 0;
    std::u16string label;
    bool hasBitmap = false;
    uint32_t bitmapCluster = 0;      // first cluster of the (first) allocation bitmap
    uint64_t bitmapLength = 0;       // bytes
    bool hasUpcase = false;
    // Live files are retained too (a found partition lists everything it holds); otherwise
    // only deleted entry sets and folders are kept.
    bool keepLiveFiles = false;
    std::unique_ptr<ExFATNode> root;
    uint64_t bytesRead = 0;

    // FAT sector cache (one 512-byte device sector).
    uint64_t cachedFatSector = UINT64_MAX;
    std::vector<uint8_t> fatSector;
    // Allocation-bitmap sector cache (one 512-byte device sector).
    uint64_t cachedBitmapSector = UINT64_MAX;
    std::vector<uint8_t> bitmapSector;

    uint64_t ClusterBytes() const { return uint64_t{1} << (bytesPerSectorShift + sectorsPerClusterShift); }
    uint32_t ClusterSectors512() const { return static_cast<uint32_t>(ClusterBytes() / 512); }
    // First device sector (512-byte units) of the cluster heap.
    uint64_t HeapStart512() const { return base + (uint64_t{clusterHeapOffset} << bytesPerSectorShift) / 512; }
    // Volume length in 512-byte sectors.
    uint64_t VolumeSectors512() const { return (volumeLength << bytesPerSectorShift) / 512; }
};

// Reads and checks the boot region of the exFAT volume at `base` on `dev`, then reads the root
// directory (allocation bitmap, up-case table, label). 0 or a negative error code; the bytes
// read are added to *bytesRead when given. `options` is accepted for the caller's symmetry and
// not used.
int MountExFAT(ExFATVolume& vol, IStorageDev& dev, uint64_t base, const char* options, uint64_t* bytesRead);

// The geometry of a volume whose boot region may be gone (a volume found by a scan): what the
// boot sector would say. A fatOffset of 0 means the FAT is unknown: chains end after their
// first cluster, contiguous (NoFatChain) entries are read whole.
struct ExFATGeometry {
    uint64_t volumeLength = 0;      // sectors of 1 << bytesPerSectorShift bytes
    uint32_t fatOffset = 0;
    uint32_t fatLength = 0;
    uint32_t clusterHeapOffset = 0;
    uint32_t clusterCount = 0;
    uint32_t rootCluster = 0;
    uint8_t bytesPerSectorShift = 9;
    uint8_t sectorsPerClusterShift = 0;
};

// Mounts the volume at `base` with `geometry` instead of its boot sector (no boot checks), then
// reads the root directory as MountExFAT does. The geometry's positions must lie inside the
// device; 0 or a negative error code.
int MountExFATWithGeometry(ExFATVolume& vol, IStorageDev& dev, uint64_t base, const ExFATGeometry& geometry,
                           uint64_t* bytesRead);

// Frees the reader's nodes and buffers.
void UnmountExFAT(ExFATVolume& vol);

// Only the boot-sector checks of the mount (name, version, FAT count, shifts); fills the
// geometry. Silent.
// `bootSector`: device sectors from `base` to the boot sector read (the backup region's, 12
// volume sectors on, when the main one is damaged).
int ReadExFATBootSector(ExFATVolume& vol, IStorageDev& dev, uint64_t base, uint64_t bootSector = 0);

// Reads one folder's entry sets into node->children. 0 or a negative error code.
int ReadExFATDirectory(ExFATVolume& vol, ExFATNode& folder);

// Next cluster from the FAT; 0 when the entry cannot be read.
uint32_t ExFATNextCluster(ExFATVolume& vol, uint32_t cluster);
// Whether the allocation bitmap marks `cluster` as used: 1 used, 0 free, -1 unknown (no
// bitmap, a cluster beyond it, or a read error). The bitmap is read where it starts, as one
// contiguous run of clusters.
int ExFATClusterInUse(ExFATVolume& vol, uint32_t cluster);

// The allocation bitmap's bytes for the heap's clusters, at most `capacity` of them; shorter
// (or empty) when the volume has no bitmap or a read fails (the rest counts as free).
std::vector<uint8_t> ReadExFATBitmap(ExFATVolume& vol, uint64_t capacity);

// Volume identification: true when an exFAT volume mounts at `firstSector`. `label` gets its
// label, `volumeSectors` its length in 512-byte sectors (boot sector offset 72).
bool IdentifyExFAT(IStorageDev& dev, uint64_t firstSector, std::u16string* label, uint64_t* volumeSectors);

// The boot-region checksum of the exFAT format over `sectors` (sectors 0..10 concatenated),
// skipping VolumeFlags and PercentInUse of sector 0.
uint32_t ExFATBootChecksum(const uint8_t* data, size_t length);

} // namespace fat
