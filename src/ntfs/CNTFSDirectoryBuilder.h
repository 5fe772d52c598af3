#pragma once
// Rebuilding the folder tree of an NTFS volume from its FILE records. The known-volume entry
// reads the MFT along its own data runs; the pieces here (record infos, record groups, the
// tree of a group, the lost-files step) are shared with the rebuild of volumes found by a full
// scan.

#include "ntfs/CNTFSFileProperties.h"
#include "ntfs/NTFSRecord.h"
#include "ntfs/NTFSStructs.h"
#include "scan/CFileSystemNode.h"
#include "scan/FileTree.h"
#include "scan/IDIRBuildCallback.h"
#include "storage/IStorageDev.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// One usable FILE record.
struct CCommonFileRecordInfo {
    bool isDirectory = false;
    uint64_t recordSector = 0;
    uint64_t parentRecordNumber = ntfs::kUnknownRecord;
    std::unique_ptr<CNTFSFileProperties> foundFile; // moved to the tree node when it is made
    uint64_t recordNumber = ntfs::kUnknownRecord;
    // The file's other names (hard links), each a found file of its own in its own folder.
    std::vector<std::unique_ptr<CCommonFileRecordInfo>> links;
};

// The records of one MFT, with the MFT's runs and the folder that collects the rebuilt tree.
struct CNTFSRecordGroup {
    std::vector<VcnRun> mftRuns;
    std::vector<std::unique_ptr<CCommonFileRecordInfo>> infos;
    std::unique_ptr<CFileNode> placeholder;
};

// Geometry of the volume a build works on.
struct NTFSVolumeGeometry {
    uint64_t firstSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t recordSize = 0; // bytes
    uint64_t totalSectors = 0;
};

// Parent rule: the second $FILE_NAME's parent when it is at least 5, else the first's when it
// is at least 5, else unknown. Works on a fixed-up record.
uint64_t ParentFromFileNames(const CNTFSParsedRecord& record);

// Device sector of MFT record `recordNumber` through the MFT runs, or nullopt when unmapped.
std::optional<uint64_t> MapRecordToSector(const std::vector<VcnRun>& mftRuns, const NTFSVolumeGeometry& volume,
                                          uint64_t recordNumber);

// Parses one record slot (a copy of its bytes) at `sector` into a record info; nullptr for a
// system file, an invalid record or an extension record. The attribute list (resident or not)
// is resolved through `mftRuns`.
std::unique_ptr<CCommonFileRecordInfo> ParseRecordSlot(std::vector<uint8_t> record, uint64_t sector,
                                                       uint64_t recordNumber, const std::vector<VcnRun>& mftRuns,
                                                       const NTFSVolumeGeometry& volume, IStorageDev& device);

// Builds the tree of a group under its placeholder (breadth-first from record 5, then the lost
// files). False when the callback cancelled.
bool BuildGroupTree(CNTFSRecordGroup& group, IDIRBuildCallback& callback);

// The lost-files step over nodes whose parents were not reached; returns the "LostFiles" node
// or nullptr when every node found a parent. `nodes` are created by the caller from infos
// (node, its info's record number, its parent number, is directory). False in `cancelled`
// when the callback cancelled.
struct LostNode {
    CFileNode* node;
    uint64_t recordNumber;
    uint64_t parentRecordNumber;
    bool isDirectory;
};
CFileNode* BuildLostFiles(std::vector<LostNode> nodes, IDIRBuildCallback& callback, bool& cancelled);

// Makes the volume root "%d NTFS" (partitionNumber + 1) carrying the geometry, kind NTFS and the
// label when it has 1 to 64 characters.
CFileSystemNode* MakeNTFSVolumeRoot(int partitionNumber, uint64_t firstSector, uint32_t sectorsPerCluster,
                                    const std::u16string& label);

// The volume's cluster allocation map ($Bitmap's data, record 6 found through `mftRuns`), read
// along the record's runs; empty when the record or its runs cannot be used, shorter where a
// run is missing. At most enough bytes for `clusters` clusters and for CClusterBitmap::kMaxUnits.
std::vector<uint8_t> ReadVolumeBitmap(const std::vector<VcnRun>& mftRuns, const NTFSVolumeGeometry& volume,
                                      IStorageDev& device, uint64_t clusters);

// Known-volume build: the NTFS volume whose boot sector is at `firstSector` of `device`.
// Returns the volume root ("1 NTFS") or nullptr (not NTFS, no readable $MFT, no usable
// records, or cancelled).
VolumeTree BuildKnownNTFSVolume(uint64_t firstSector, IStorageDev& device, IDIRBuildCallback& callback);
