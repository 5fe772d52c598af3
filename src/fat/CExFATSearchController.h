#pragma once
// The exFAT scanner of a full scan. From single sectors of the device it infers where exFAT
// volumes lie, also when their partition table entry or their boot region is gone:
// - boot regions (boot sector "EXFAT   ", extended boot sectors, checksum sector) make a
//   candidate at their own sector and, read as the backup region, 12 sectors earlier;
// - the first sector of a FAT (0xFFFFFFF8, 0xFFFFFFFF) confirms a candidate's FatOffset;
// - directory sectors: entry sets (File, Stream Extension, File Name) whose set checksum holds
//   give folders' first clusters and the sectors where directories begin, which confirm a
//   candidate's cluster heap offset and cluster size; a root directory (its allocation-bitmap
//   and up-case entries) confirms a candidate, or derives one when no boot region survives:
//   the up-case table and the bitmap it names are looked for where each cluster size would
//   put them.
// When the scan ends it scores the candidates and hands the survivors over; a survivor opens
// through the exFAT reader over a partition device at its first sector.

#include "fat/CExFATVolume.h"
#include "fat/CFATSearchController.h"
#include "fat/FATDirectoryBuild.h"
#include "scan/IFileSystemSearchController.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fat {

// Controller kind of the exFAT scanner (after NTFS 0, FAT 1, RAW 2 and the base's 3).
constexpr int kControllerExFAT = 4;

// Evidence flags of an exFAT candidate.
enum ExFATEvidenceFlags : uint32_t {
    kExFlagMainBoot = 0x001,   // boot region with a valid checksum at the partition start
    kExFlagBackupBoot = 0x002, // the same at partition start + 12 sectors
    kExFlagRootSeen = 0x010,   // root directory (bitmap and up-case entries) where predicted
    kExFlagDerived = 0x020,    // made from a root directory, no boot region
    kExFlagFATSeen = 0x040,    // the FAT's first sector at partition start + FatOffset
};

// Limits that keep a disk full of look-alikes bounded in memory and time: new candidates stop
// beyond kMaxExFATCandidates; each collector stops at its limit; boot regions are verified at
// most kMaxExFATBootChecks times and derivations read at most kMaxExFATDerivationReads times.
constexpr size_t kMaxExFATCandidates = 4096;
constexpr size_t kMaxExFATDirStarts = 2000000;
constexpr size_t kMaxExFATFolderRefs = 1000000;
constexpr size_t kMaxExFATEntries = 1000000;
constexpr size_t kMaxExFATRootRecords = 4096;
constexpr size_t kMaxExFATMarkers = 65536; // FAT first sectors, up-case table starts
constexpr uint64_t kMaxExFATBootChecks = 100000;
constexpr uint64_t kMaxExFATDerivationReads = 20000;
constexpr uint64_t kMaxExFATMatchProbes = 32000000;

// The geometry a boot sector describes when its fields hold as the exFAT reader checks them:
// "EXFAT   ", zeros in 11..63, version 1.0, one FAT, sector shift 9..12, sector + cluster shift
// below 26, FAT after the boot regions and before the heap, a FAT that covers every cluster,
// clusters that fit the volume, the root cluster inside the heap, the signature 0x55 0xAA.
std::optional<ExFATGeometry> ExFATGeometryFromBootSector(std::span<const uint8_t> sector);

// Whether `region` (12 sectors of 1 << bytesPerSectorShift bytes, the boot sector first) is a
// boot region: a valid boot sector, extended boot sectors 1..8 ending in 0x00 0x00 0x55 0xAA,
// and every 32-bit word of sector 11 equal to the checksum of sectors 0..10.
bool ExFATBootRegionValid(std::span<const uint8_t> region);

// The set checksum of an entry set (`set` holds its entries, the File entry first), computed
// with every entry's in-use bit set, so that a deleted set checks as it did when it was live.
uint16_t ExFATEntrySetChecksum(std::span<const uint8_t> set);

// The checksum of an up-case table (the same rotation as the boot checksum, over every byte).
uint32_t ExFATTableChecksum(std::span<const uint8_t> table);

// A partition start for a volume found without boot region: its FAT at `fatStart`, its heap at
// `heapStart`. FatOffset and ClusterHeapOffset of formatted volumes are multiples of one
// alignment unit, the FAT one unit in: among the powers of two that divide heapStart -
// fatStart, the one that leaves the most aligned start (sector 0 counts as the most aligned;
// ties: the smaller unit). Without a FAT the start is the most aligned sector that leaves room
// for the boot regions and a FAT of `fatSectors` before the heap.
uint64_t GuessExFATPartitionStart(uint64_t heapStart, std::optional<uint64_t> fatStart, uint64_t fatSectors);

// An exFAT volume the scan found. Base fields: fileSystemKind exFAT, firstSector and
// reportedFirstSector = partition start, sectorCount = volume length in 512-byte sectors,
// sectorsPerCluster (0 when the cluster holds more than 255 sectors), indexMatches = root
// directory and folders found where the geometry predicts them, contentMatches = files whose
// first cluster holds a carved file of their type, score = rank.
class CExFATSearchedPartitionInfo : public CSearchedPartitionInfo {
public:
    CExFATSearchedPartitionInfo() = default;
    int GetFinderKind() const override { return kControllerExFAT; }
    uint64_t GetDisplayFirstSector() const override { return reportedFirstSector; }
    std::u16string GetDisplayLabel() const override { return label; }

    uint64_t PartitionStart() const { return reportedFirstSector; }
    // 512-byte device sectors per volume sector and per cluster.
    uint64_t SectorRatio() const { return uint64_t{1} << (geometry.bytesPerSectorShift - 9); }
    uint64_t ClusterSectors() const {
        return uint64_t{1} << (geometry.bytesPerSectorShift + geometry.sectorsPerClusterShift - 9);
    }
    // Device sector of the cluster heap, of a cluster, of the root directory, of the FAT.
    uint64_t HeapStart() const { return PartitionStart() + uint64_t{geometry.clusterHeapOffset} * SectorRatio(); }
    uint64_t ClusterSector(uint32_t cluster) const { return HeapStart() + (uint64_t{cluster} - 2) * ClusterSectors(); }
    uint64_t FATStart() const { return PartitionStart() + uint64_t{geometry.fatOffset} * SectorRatio(); }

    ExFATGeometry geometry;
    std::u16string label; // at most 15 characters
    uint32_t flags = 0;
};

// A candidate from a verified boot region read at `regionSector` as the main region (partition
// start = regionSector) or the backup one (start = regionSector - 12 volume sectors), on a
// device of `deviceSectors`. Null when the geometry does not hold or the heap lies past the
// device; a volume that runs past the device end is cut there.
std::unique_ptr<CExFATSearchedPartitionInfo> ExFATCandidateFromBootSector(uint64_t regionSector,
                                                                          std::span<const uint8_t> sector, bool main,
                                                                          uint64_t deviceSectors);

// What a root directory sector shows: its allocation bitmap, up-case table and label.
struct ExFATRootRecord {
    uint64_t sector = 0;
    uint32_t bitmapCluster = 0;
    uint64_t bitmapLength = 0;
    uint32_t upcaseCluster = 0;
    uint64_t upcaseLength = 0;
    uint32_t upcaseChecksum = 0;
    std::u16string label;
};

// A folder's first cluster as an entry set named it.
struct ExFATFolderRef {
    uint64_t sector = 0; // directory sector holding the set
    uint32_t cluster = 0;
};

class CExFATSearchController : public IFileSystemSearchController {
public:
    CExFATSearchController();
    ~CExFATSearchController() override;

    void SetStorageDevice(IStorageDev* device) override;
    void SetSectorsPerChunk(uint64_t count) override { chunkSectors_ = count; }
    void EndSearch() override {}
    int SearchSectors(uint64_t first, uint64_t count, CScanStatistics& statistics) override;
    void GetSearchedPartitions(FoundPartitionList& list) override;
    void SetSearchOptions(const ICarvedFileLookup* carved) override { carved_ = carved; }
    int GetControllerKind() override { return kControllerExFAT; }
    VolumeTree BuildDirectoryTree(CSearchedPartitionInfo& partition, IStorageDev& device, int partitionNumber,
                                        IDIRBuildCallback& callback) override;
    bool SupportsFileSystem(FileSystemKind kind) override { return kind == FileSystemKind::exFAT; }

    // Maps a name's extension (without the dot) to a carving type code; 0 or below when the
    // table has none. Without it no files are recorded for content matches.
    void SetFileTypeLookup(std::function<int32_t(const std::u16string&)> lookup) { typeLookup_ = std::move(lookup); }
    // The "Raw Files" folder of an opened volume (carved files in clusters its bitmap marks free).
    void SetRawFolderMaker(RawFolderMaker maker) { rawFolder_ = std::move(maker); }

    // Inspection for tests and diagnostics.
    std::vector<const CExFATSearchedPartitionInfo*> Candidates() const;
    size_t DirStartCount() const { return dirStarts_.size(); }
    size_t FolderRefCount() const { return folderRefs_.size(); }
    size_t RecordedEntryCount() const { return entries_.size(); }
    size_t RootRecordCount() const { return roots_.size(); }
    uint64_t BootChecks() const { return bootChecks_; }
    uint64_t DerivationReads() const { return derivationReads_; }

private:
    void ExamineSector(uint64_t s, const uint8_t* p, const uint8_t* pieceEnd, CScanStatistics& statistics);
    void BootSectorSeen(uint64_t s, const uint8_t* p, const uint8_t* pieceEnd);
    void WalkDirectorySector(uint64_t s, const uint8_t* p, const uint8_t* next, CScanStatistics& statistics);
    CExFATSearchedPartitionInfo* Insert(std::unique_ptr<CExFATSearchedPartitionInfo> c);
    void Confirm(CExFATSearchedPartitionInfo& c);
    bool IsBackupReadAsMain(const CExFATSearchedPartitionInfo& c) const;
    void Derive(const ExFATRootRecord& root);
    bool ReadBytes(uint64_t sector, uint64_t count, std::vector<uint8_t>& out);
    std::optional<uint32_t> UpcaseChecksumAt(uint64_t sector, uint64_t length);
    bool BitmapMarks(uint64_t bitmapSector, std::initializer_list<uint32_t> clusters);
    bool FATNamesChains(uint64_t fatSector, std::initializer_list<uint32_t> clusters);
    void Clear();

    IStorageDev* device_ = nullptr;
    uint64_t deviceSectors_ = 0;
    uint64_t chunkSectors_ = 6144;
    const ICarvedFileLookup* carved_ = nullptr;
    std::function<int32_t(const std::u16string&)> typeLookup_;
    RawFolderMaker rawFolder_;

    std::map<uint64_t, std::unique_ptr<CExFATSearchedPartitionInfo>> candidates_; // by heap start
    std::vector<uint64_t> dirStarts_;       // ascending
    std::vector<ExFATFolderRef> folderRefs_; // scan order
    std::vector<RecordedEntry> entries_;     // scan order
    std::map<uint64_t, ExFATRootRecord> roots_;
    std::vector<uint64_t> fatStarts_;        // ascending
    std::vector<uint64_t> upcaseStarts_;     // ascending
    std::map<std::pair<uint64_t, uint64_t>, std::optional<uint32_t>> upcaseChecks_;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> region_;
    uint64_t readFailures_ = 0;
    uint64_t bootChecks_ = 0;
    uint64_t derivationReads_ = 0;
};

} // namespace fat
