#pragma once
// The FAT scanner of a full scan. From single sectors of the device (FAT boot sectors, FAT32
// backup boot sectors, first sectors of FAT copies, directory sectors) it infers where FAT
// volumes lie, of which kind and with which geometry, also when no boot sector survives. When
// the scan ends it scores the candidates and hands the survivors over; a survivor can then be
// opened as a tree (BuildDirectoryTree, through fat::BuildFromCandidate).

#include "fat/CFATVolumeReader.h"
#include "fat/FATDirectoryBuild.h"
#include "fat/FATPartitionInfo.h"
#include "scan/IFileSystemSearchController.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace fat {

// Evidence flag of a candidate besides the boot-sector and FAT-copy flags of FATPartitionInfo.h:
// made from, or confirmed by, the first sector of a sub-folder.
constexpr uint32_t kFlagFolderEvidence = 0x010;
constexpr uint32_t kFlagAnyBootSector = kFlagBootFAT12 | kFlagBootFAT16 | kFlagBootFAT32 | kFlagBootFAT32Backup;

// Limits that keep a disk full of look-alikes bounded in memory and time. New candidates stop
// being made beyond kMaxCandidates (existing ones still gather evidence); directory-sector
// records, recorded entries and labels stop being collected at their limits; the file matches
// of all candidates together examine at most kMaxFileMatchProbes recorded entries.
constexpr size_t kMaxCandidates = 20000;
constexpr size_t kMaxDirSectorRecords = 4000000;
constexpr size_t kMaxRecordedEntries = 2000000;
constexpr size_t kMaxLabels = 65536;
constexpr uint64_t kMaxFileMatchProbes = 32000000;

// Cluster-count ranges of the three kinds, [low, high).
constexpr uint64_t kFAT12MinClusters = 1;
constexpr uint64_t kFAT16MinClusters = 4085;
constexpr uint64_t kFAT32MinClusters = 0xFFF4;
constexpr uint64_t kFAT32MaxClusters = 0x0FFFFFF4;

// A FAT volume the scan found. The base fields hold: fileSystemKind (FAT12, FAT16, FAT32),
// sectorsPerCluster, firstSector = data area start (the key of the candidate set),
// reportedFirstSector = partition start, sectorCount = partition length, indexMatches = folder
// matches, contentMatches = file matches, score = rank.
class CFATSearchedPartitionInfo : public CSearchedPartitionInfo {
public:
    CFATSearchedPartitionInfo() = default;
    int GetFinderKind() const override { return kControllerFAT; }
    uint64_t GetDisplayFirstSector() const override { return reportedFirstSector; }
    std::u16string GetDisplayLabel() const override { return label; }
    // "\tFAT1" when the first FAT copy was seen, then "\tFAT2" when the second was.
    std::string GetOptionText() const override;
    // Bit 0: use the first FAT copy (0x080); bit 1: use the second (0x200).
    int GetOptionValue() const override;
    void SetOptionValue(int value) override;

    uint64_t DataAreaStart() const { return firstSector; }
    uint64_t PartitionStart() const { return reportedFirstSector; }
    // The rebuild's view of this candidate.
    FATPartitionInfo ToPartitionInfo() const;

    std::u16string label; // at most 15 characters
    uint32_t reservedSectors = 0;
    uint32_t sectorsPerFAT = 0;
    uint32_t clusterCount = 0;
    uint32_t root = 0; // FAT12/FAT16: root directory sectors; FAT32: root cluster
    uint32_t flags = 0;
};

// What one 512-byte sector looks like as directory content.
struct CFATDirSectorInfo {
    enum Kind : int { kNone = 0, kDirectory = 1, kFirstOfFolder = 2 };
    int kind = kNone;
    uint32_t counted = 0;
    uint32_t dotCluster = 0;
    uint32_t dotDotCluster = 0;
    uint32_t highestCluster = 0;
};

// Classifies one sector (16 entries), testing entries as `checks` asks; `sector` shorter than
// 512 bytes gives kNone.
CFATDirSectorInfo ClassifyDirectorySector(std::span<const uint8_t> sector, DirEntryChecks checks = {});

// Candidate made from a boot sector taken to lie at partition start `start` (for a FAT32 backup
// boot sector: the partition start, i.e. its own sector - 6) on a device of `deviceSectors`.
// Null when the geometry does not hold.
std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromBootSector(uint64_t start, std::span<const uint8_t> sector,
                                                                   bool primary, uint64_t deviceSectors);
// Candidate whose data area starts at `dataStart` with `sectorsPerCluster`, its kind and FAT
// size derived from the device size. Null when no kind fits.
std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromGeometry(uint64_t dataStart, uint32_t sectorsPerCluster,
                                                                 uint64_t deviceSectors);

// A directory entry the scan saw, kept for the file matches against carved files.
struct RecordedEntry {
    uint64_t directorySector = 0;
    uint32_t firstCluster = 0; // >= 2
    int32_t typeCode = 0;
};

class CFATSearchController : public IFileSystemSearchController {
public:
    CFATSearchController();
    ~CFATSearchController() override;

    void SetStorageDevice(IStorageDev* device) override;
    void SetSectorsPerChunk(uint64_t count) override { chunkSectors_ = count; }
    void BeginSearch() override {}
    void EndSearch() override;
    int SearchSectors(uint64_t first, uint64_t count, CScanStatistics& statistics) override;
    void GetSearchedPartitions(FoundPartitionList& list) override;
    void SetSearchOptions(const ICarvedFileLookup* carved) override { carved_ = carved; }
    // Keeps SearchBootSectors, UseFirstFAT, UseSecondFAT and the entry checks of the options.
    void SetScanOptions(const ScanOptions& options) override;
    int GetControllerKind() override { return kControllerFAT; }
    VolumeTree BuildDirectoryTree(CSearchedPartitionInfo& partition, IStorageDev& device, int partitionNumber,
                                        IDIRBuildCallback& callback) override;
    bool SupportsFileSystem(FileSystemKind kind) override { return IsFatKind(kind); }

    // Maps a short name's extension (upper case, without the dot) to a carving type code; 0 or
    // below when the table has none. Without it no entries are recorded for file matches.
    void SetFileTypeLookup(std::function<int32_t(const std::u16string&)> lookup) { typeLookup_ = std::move(lookup); }
    // The "Raw Files" folder of a rebuilt candidate (carved files in its unused clusters).
    void SetRawFolderMaker(RawFolderMaker maker) { rawFolder_ = std::move(maker); }

    // Inspection for tests and diagnostics.
    std::vector<const CFATSearchedPartitionInfo*> Candidates() const;
    const std::vector<DirSectorRecord>& DirectorySectors() const { return dirSectors_; }
    size_t RecordedEntryCount() const { return entries_.size(); }
    size_t LabelCount() const { return labels_.size(); }
    size_t ExpectationCount() const { return expectations_.size(); }
    uint64_t ReadFailures() const { return readFailures_; }

private:
    void ExamineSector(uint64_t s, std::span<const uint8_t> sector, CScanStatistics& statistics);
    bool BootSectorSeen(uint64_t s, std::span<const uint8_t> sector);
    void FATSectorSeen(uint64_t s);
    void DirectoryDerivation(uint64_t s, uint32_t dotCluster);
    void RecordEntries(uint64_t s, std::span<const uint8_t> sector);
    // Inserts unless the key is taken or the limit is reached; the candidate stays owned here.
    CFATSearchedPartitionInfo* Insert(std::unique_ptr<CFATSearchedPartitionInfo> c, bool withExpectations);
    void Clear();

    IStorageDev* device_ = nullptr;
    uint64_t deviceSectors_ = 0;
    uint64_t chunkSectors_ = 6144;
    const ICarvedFileLookup* carved_ = nullptr;
    std::function<int32_t(const std::u16string&)> typeLookup_;
    RawFolderMaker rawFolder_;

    std::map<uint64_t, std::unique_ptr<CFATSearchedPartitionInfo>> candidates_; // by data area start
    std::multimap<uint64_t, CFATSearchedPartitionInfo*> expectations_;           // FAT copy sector
    std::vector<DirSectorRecord> dirSectors_;                                    // ascending
    std::vector<RecordedEntry> entries_;                                         // scan order
    std::map<uint64_t, std::u16string> labels_;
    std::vector<uint8_t> buffer_;
    uint64_t readFailures_ = 0;
    bool searchBootSectors_ = true;
    bool useFirstFAT_ = true;
    bool useSecondFAT_ = true;
    DirEntryChecks checks_;
};

} // namespace fat
