#pragma once
// One FAT directory rebuild: geometry, FAT pair, the folder map keyed by first cluster, the set
// of directory clusters already read, and the tree being built. Lives for one rebuild.

#include "fat/CFATDirEntry.h"
#include "fat/CFATFileProperties.h"
#include "fat/CFATTable.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

class CFileNode;
class CFileSystemNode;
class IDIRBuildCallback;
class IStorageDev;

namespace fat {

// One 512-byte sector that the FAT search took for directory content: the cluster named by
// its "." entry and by its ".." entry, or kNoCluster when the sector does not begin with them.
struct DirSectorRecord {
    uint64_t sector = 0;
    uint32_t dotCluster = kNoCluster;
    uint32_t dotDotCluster = kNoCluster;
    bool operator<(const DirSectorRecord& o) const { return sector < o.sector; }
};

class CFATVolumeReader {
public:
    // Directory entries are tested as `checks` asks (the scan options CheckDates, CheckTimes).
    CFATVolumeReader(IDIRBuildCallback* progress, IStorageDev& dev, DirEntryChecks checks = {});
    ~CFATVolumeReader();
    CFATVolumeReader(const CFATVolumeReader&) = delete;
    CFATVolumeReader& operator=(const CFATVolumeReader&) = delete;

    struct Geometry {
        FileSystemKind kind = FileSystemKind::Unknown;
        uint64_t partitionStart = 0;
        uint64_t partitionLength = 0;
        uint32_t sectorsPerCluster = 1;
        uint64_t rootDirStart = 0;    // FAT12/FAT16
        uint32_t rootDirSectors = 0;  // FAT12/FAT16
        uint32_t rootCluster = 0;     // FAT32
        bool rootKnown = false;
        uint64_t dataAreaStart = 0;
    };

    // `fat` may be null or hold no copy. With `trackClusterUse` live files mark their clusters.
    void Setup(const Geometry& geometry, const IFATTable* fat, bool trackClusterUse);

    // The boot-sector tree walk: the root directory, then every folder met, breadth first.
    // Returns the root (owned by the caller) or nullptr when cancelled.
    CFileSystemNode* WalkFromRoot(int partitionNumber, bool includeLive);

    // The found-partition walk: the root directory when known, then every directory sector
    // record that begins a folder, orphan placement under "LOST DIR", lost directory sectors,
    // and the pairing of deleted folders with lost ones. Returns the root or nullptr when
    // cancelled.
    CFileSystemNode* WalkCandidate(int partitionNumber, const std::vector<DirSectorRecord>& records);

    // Keeps a file (by its name) or drops it; folders are never filtered. May be empty.
    void SetFileFilter(std::function<bool(const std::u16string&)> keep) { keepFile_ = std::move(keep); }

    // Removes deleted folders left empty and duplicate small files (both paths).
    void PostPass(CFileNode* root);

    bool Cancelled() const { return state_ == kCancelled; }
    const std::vector<bool>& ClusterUse() const { return clusterUse_; }
    // Clusters of the data area (numbers 2 .. DataClusters() + 1), known after Setup.
    uint64_t DataClusters() const { return dataClusters_; }

    // Reads the directory that starts at `firstCluster` into `folder`. `fat32Root` selects the
    // rule of the FAT32 root (no "." / ".." first entries) instead of the sub-folder rule.
    bool ReadDirectory(CFileNode* folder, uint32_t firstCluster, bool includeLive, bool fat32Root);
    // The fixed FAT12/FAT16 root region.
    bool ReadFixedRoot(CFileNode* root, bool includeLive);

    std::u16string String(int id) const;

private:
    enum State { kRunning = 0, kCancelled = 2 };

    // Parses the 32-byte entries of `buf` into `folder`. Returns the offset of a long-name run
    // left open at the end of the buffer, or the buffer length; `stop` on a third "." entry.
    size_t ParseEntries(std::span<const uint8_t> buf, CFileNode* folder, bool lostMode, bool includeLive, bool& stop);
    void CreateNode(std::span<const uint8_t> entryBytes, CFileNode* parent, bool parentDeleted, bool lostMode);
    CFileNode* MakeRoot(int partitionNumber);
    CFileNode* MakeLostFolder(uint32_t firstCluster, uint32_t parentCluster);
    CFileNode* LostDir();
    void PairDeletedWithLost(CFileNode* root);

    IDIRBuildCallback* progress_;
    IStorageDev& dev_;
    DirEntryChecks checks_;
    Geometry g_;
    const IFATTable* fat_ = nullptr;
    uint64_t dataClusters_ = 0;
    FATExtentContext extentCtx_;
    int state_ = kRunning;
    std::map<uint32_t, CFileNode*> clusterMap_;
    std::set<uint32_t> readClusters_;
    std::vector<bool> clusterUse_;
    std::list<CFileNode*> pending_;
    CFileSystemNode* root_ = nullptr;
    CFileNode* lostDir_ = nullptr;
    std::function<bool(const std::u16string&)> keepFile_;
};

// The properties of a node built by the FAT engine.
CFATFileProperties* FATProps(const CFileNode* node);

// Preference between two folders with the same first cluster: < 0 when `incoming` wins.
int CompareFolderPreference(const CFATFileProperties& existing, const CFATFileProperties& incoming);

} // namespace fat
