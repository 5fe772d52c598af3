#pragma once
// The directory rebuild of an NTFS volume found by a full scan. Its records are read from the
// runs of FILE records that the scan saw inside the candidate, grouped by the $MFT records
// whose data runs cover them; record numbers come from the group's MFT runs (or the record
// header), parents from the $FILE_NAME attributes. The tree building itself is shared with
// the known-volume rebuild (CNTFSDirectoryBuilder.h).

#include "ntfs/CNTFSDirectoryBuilder.h"
#include "ntfs/CNTFSSearchController.h"

#include <cstdint>
#include <memory>
#include <vector>

// Builds the tree of `candidate` ("%d NTFS" with partitionNumber + 1). Null when no usable
// record was found or the callback cancelled.
VolumeTree BuildFoundNTFSCandidate(const NTFSScanEvidence& evidence, const CSearchedNTFSPartitionInfo& candidate,
                                   IStorageDev& device, int partitionNumber, IDIRBuildCallback& callback,
                                   const CNTFSSearchController::RawTreeHook& rawTreeHook);

// Record number of the record at `recordSector` through the MFT runs of its group: the sector
// offset from the volume start, split into cluster and remainder, the cluster turned from LCN
// into VCN, then (VCN x sectors per cluster + remainder) / sectors per record. Unknown
// (ntfs::kUnknownRecord) when the cluster lies outside the runs or the division is not exact.
uint64_t GroupRecordNumber(const std::vector<VcnRun>& mftRuns, uint64_t firstSector, uint32_t sectorsPerCluster,
                           uint64_t recordSector, uint32_t sectorsPerRecord = 2);

// True when the runs contain the cluster of `sector` of the volume at `firstSector`.
bool GroupContainsSector(const std::vector<VcnRun>& mftRuns, uint64_t firstSector, uint32_t sectorsPerCluster,
                         uint64_t sector);

// Order of record infos for the removal of copies of one record: record number (signed),
// name, parent, directory before file, then (unless both sizes are 0) the extent lists.
// Negative, 0 or positive.
int CompareRecordInfos(const CCommonFileRecordInfo& a, const CCommonFileRecordInfo& b);

// The clean-up of the collected infos: sorts them and keeps one of every set of equal ones.
struct CollectedInfo {
    std::unique_ptr<CCommonFileRecordInfo> info;
    int group = -1; // index of its record group, -1: none
};
void RemoveDuplicateInfos(std::vector<CollectedInfo>& infos);
