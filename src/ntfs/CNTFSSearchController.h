#pragma once
// The NTFS scanner of a full scan. It looks at every sector of the device for evidence that an
// NTFS volume lies somewhere (boot and backup boot sectors, the first MFT records and their
// mirror copy, $LogFile restart and log pages, directory index blocks, the default $AttrDef
// and up-case contents, ordinary FILE records), turns every piece of evidence that fixes a
// first sector and a cluster size into a candidate volume, and scores the candidates when the
// scan ends. The survivors can be opened as trees (BuildDirectoryTree).

#include "ntfs/NTFSRecord.h"
#include "scan/IFileSystemSearchController.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Evidence flags of an NTFS candidate.
enum NTFSEvidence : uint32_t {
    kEvBootSector = 0x01,       // boot sector at the first sector
    kEvBackupBootSector = 0x02, // boot sector in the last sector
    kEvMirroredMft = 0x04,      // the real $MFT lies where the mirror copy puts it
    kEvMftAlone = 0x08,         // a $MFT record at the place its own $DATA implies
    kEvMftMirrorPair = 0x10,    // $MFT + $MFTMirr pair taken as the mirror copy
    kEvIndex = 0x20,            // directory index evidence
    kEvRestartPage1 = 0x40,     // first $LogFile restart page where predicted
    kEvRestartPage2 = 0x80,     // second restart page where predicted
};

class CSearchedNTFSPartitionInfo : public CSearchedPartitionInfo {
public:
    CSearchedNTFSPartitionInfo() { fileSystemKind = FileSystemKind::NTFS; }
    int GetFinderKind() const override { return 0; }
    // "\t$MFT Only" when the $MFT record is known; the value is the candidate's GroupOnly.
    std::string GetOptionText() const override { return mftRecordSector != kUnknown ? "\t$MFT Only" : ""; }
    int GetOptionValue() const override { return mftRecordSector != kUnknown ? groupOnly : -1; }
    void SetOptionValue(int value) override { groupOnly = value; }

    uint64_t volumeSerial = kUnknown;
    uint32_t flags = 0;
    int32_t groupNumbering = 0;
    int32_t groupOnly = 0;
    uint64_t totalClusters = kUnknown;
    uint64_t logSectorsMatched = 0;
    uint64_t attrDefSectorsMatched = 0;
    uint64_t upCaseSectorsMatched = 0;
    uint64_t mftRecordSector = kUnknown;
    uint64_t logFileRecordSector = kUnknown;
    uint64_t attrDefRecordSector = kUnknown;
    uint64_t upCaseRecordSector = kUnknown;
};

// A $MFT record the scan saw: where it is and the MFT runs it describes.
struct NTFSMftDescriptor {
    uint64_t sector = 0;
    std::vector<VcnRun> runs;
    uint32_t sectorsPerCluster = 0; // estimate from its $DATA
    int64_t lcn0 = -1;              // LCN of VCN 0
    uint32_t recordSectors = 2;     // sectors per FILE record of its MFT (2 or 8)
};

// A run of FILE records of one size, recordSectors apart (2 for 1024-byte records, 8 for
// 4096-byte ones). The scan's lists of matched sectors use it as a run of single sectors.
struct NTFSRecordRun {
    uint64_t first = 0;
    uint64_t records = 0;
    uint32_t recordSectors = 2;
};

// What the directory rebuild of a found candidate reads from the scan.
struct NTFSScanEvidence {
    std::vector<NTFSMftDescriptor> mftDescriptors;
    std::vector<NTFSRecordRun> recordRuns;
};

// Limits of the collectors. Lists of system-record descriptors, restart pages, recorded sector
// runs, kept directories, index blocks and content entries stop at kMaxCollected; the runs of
// FILE records stop at kMaxLargeCollected, so that a disk full of look-alikes stays bounded.
constexpr size_t kMaxCollected = 500000;
constexpr size_t kMaxLargeCollected = 4000000;
// New candidates stop being made beyond this many (existing ones still gather evidence), so
// that a disk full of boot-sector or index-block look-alikes cannot exhaust memory.
constexpr size_t kMaxCandidates = 200000;
constexpr size_t kCandidateKeepLimit = 1000;

class CNTFSSearchController : public IFileSystemSearchController {
public:
    CNTFSSearchController();
    ~CNTFSSearchController() override;

    void SetStorageDevice(IStorageDev* device) override;
    void SetSectorsPerChunk(uint64_t count) override { chunkSectors_ = count; }
    void BeginSearch() override;
    void EndSearch() override;
    int SearchSectors(uint64_t first, uint64_t count, CScanStatistics& statistics) override;
    void GetSearchedPartitions(FoundPartitionList& list) override;
    void SetSearchOptions(const ICarvedFileLookup* carved) override { carved_ = carved; }
    // Keeps SearchBootSectors, UseNTFSBitmap, GroupNumbering and GroupOnly of the options.
    void SetScanOptions(const ScanOptions& options) override;
    int GetControllerKind() override { return kControllerNTFS; }
    VolumeTree BuildDirectoryTree(CSearchedPartitionInfo& partition, IStorageDev& device, int partitionNumber,
                                  IDIRBuildCallback& callback) override;
    bool SupportsFileSystem(FileSystemKind kind) override { return kind == FileSystemKind::NTFS; }

    // Maps a file-name extension (upper or lower case, without the dot) to a carving type code,
    // or -1; used for the content cross-check. Without it no content entries are kept.
    void SetFileTypeLookup(std::function<int32_t(const std::u16string&)> lookup) { typeLookup_ = std::move(lookup); }

    // The carved-file tree of a rebuilt volume ("Raw Files"), made over the volume's unused
    // clusters; set by whoever owns the carving engine. May be empty.
    using RawTreeHook = std::function<TreeHandle(const std::function<bool(uint64_t)>& isClusterUsedAtSector,
                                                 IDIRBuildCallback& callback)>;
    void SetRawTreeHook(RawTreeHook hook) { rawTreeHook_ = std::move(hook); }

    const NTFSScanEvidence& Evidence() const { return evidence_; }
    // Candidates currently held (before GetSearchedPartitions hands them over).
    size_t CandidateCount() const { return candidates_.size(); }
    std::vector<const CSearchedNTFSPartitionInfo*> Candidates() const;
    uint64_t ReadFailures() const { return readFailures_; }

private:
    struct State;
    using Key = std::pair<int64_t, uint32_t>;
    // The scan options this scanner reads (defaults as in ScanOptions).
    struct Options {
        int32_t searchBootSectors = 1;
        int32_t useBitmap = 1;
        int32_t groupNumbering = 1;
        int32_t groupOnly = 0;
    };
    Options options_;

    void ExamineSector(uint64_t p, ConstBytes window, uint64_t& validRecords, uint64_t& bootSectors);
    void BootEvidence(uint64_t s, ConstBytes boot);
    void RestartEvidence(uint64_t s);
    void IndexEvidence(uint64_t s, ConstBytes window);
    // A fixed-up FILE record the scan looks at: its first sector, its bytes, its size in sectors
    // and its system-file number (negative for an ordinary record).
    struct RecordSlot {
        uint64_t sector;
        ConstBytes record;
        uint32_t sectors;
        int systemNumber;
    };
    bool FileRecordEvidence(uint64_t s, ConstBytes window);
    void FollowMftGroup(const RecordSlot& slot, bool valid);
    void MftGroupRecordEvidence(const RecordSlot& slot);
    void MftRecordEvidence(const RecordSlot& slot);
    void MirrorRecordEvidence(ConstBytes record);
    void BitmapRecordEvidence(ConstBytes record);
    void DirectoryRecordEvidence(ConstBytes record);
    void PlacementRecordEvidence(const RecordSlot& slot);
    void RestartPagesOfLogFile(uint64_t lcn, uint32_t spc);
    void RecordRunEvidence(const RecordSlot& slot);
    void ContentEvidence(const RecordSlot& slot);
    void CloseGroup();
    void RecordSector(std::vector<NTFSRecordRun>& runs, uint64_t sector, uint64_t length);

    std::unique_ptr<CSearchedNTFSPartitionInfo> MakeBootCandidate(uint64_t f, ConstBytes boot, uint32_t flag) const;
    std::unique_ptr<CSearchedNTFSPartitionInfo> MakeDerived(uint64_t p, uint64_t lcn, uint32_t c, uint32_t flag) const;
    // Merges into the equal candidates (flags & ~remove | add) or inserts; returns the
    // candidates that now stand for it.
    std::vector<CSearchedNTFSPartitionInfo*> AddCandidate(std::unique_ptr<CSearchedNTFSPartitionInfo> c, uint32_t add,
                                                          uint32_t remove);
    void AddIndexCandidate(std::unique_ptr<CSearchedNTFSPartitionInfo> c);
    std::vector<CSearchedNTFSPartitionInfo*> Equal(const Key& key);
    void TakeMftAndBitmap(CSearchedNTFSPartitionInfo& c, uint64_t mftSector, uint64_t bitmapClusters) const;
    void Score(CSearchedNTFSPartitionInfo& c);

    IStorageDev* device_ = nullptr;
    uint64_t deviceSectors_ = 0;
    uint64_t chunkSectors_ = 6144;
    const ICarvedFileLookup* carved_ = nullptr;
    std::function<int32_t(const std::u16string&)> typeLookup_;
    RawTreeHook rawTreeHook_;
    std::multimap<Key, std::unique_ptr<CSearchedNTFSPartitionInfo>> candidates_;
    NTFSScanEvidence evidence_;
    std::unique_ptr<State> state_;
    uint64_t readFailures_ = 0;
};
