#pragma once
// A partition found by a full scan: what a scanner concluded about one volume (where it
// starts, how large it is, how sure the scanner is). The NTFS and FAT scanners derive their own
// candidate records from it; the combined scan rates, sorts and selects them together.

#include "storage/FileSystemKind.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSearchedPartitionInfo {
public:
    static constexpr uint64_t kUnknown = ~0ull;

    CSearchedPartitionInfo() = default;
    virtual ~CSearchedPartitionInfo() = default;
    CSearchedPartitionInfo(const CSearchedPartitionInfo&) = default;
    CSearchedPartitionInfo& operator=(const CSearchedPartitionInfo&) = default;

    // Controller kind of the scanner that found it: NTFS 0, FAT 1; 3 for the base.
    virtual int GetFinderKind() const { return 3; }

    // What the found-partition list shows. The first sector shown is the volume's first
    // device sector (a FAT candidate answers its partition start, not its data area).
    virtual uint64_t GetDisplayFirstSector() const { return firstSector; }
    virtual std::u16string GetDisplayLabel() const { return {}; }
    // Option items of the row, each introduced by a tab ("\t$MFT Only"); empty when none.
    virtual std::string GetOptionText() const { return {}; }
    // The row's option bits; -1 when the kind has no options.
    virtual int GetOptionValue() const { return -1; }
    virtual void SetOptionValue(int /*value*/) {}

    FileSystemKind fileSystemKind = FileSystemKind::Unknown;
    uint32_t sectorsPerCluster = 0; // 512-byte sectors (up to 4096: 2 MiB clusters)
    uint64_t firstSector = 0;
    uint64_t reportedFirstSector = 0;
    uint64_t contentMatches = 0;
    uint64_t indexMatches = 0;
    uint64_t sectorCount = 0;
    uint64_t score = 0;
    double confidence = 0.0;
    int32_t selected = 0;
};

// The pooled list of a scan; the list owns its partitions.
using FoundPartitionList = std::vector<std::unique_ptr<CSearchedPartitionInfo>>;

// Value that the rating takes from a partition: (index matches x 15 + content matches) x 2 +
// score, saturating instead of wrapping.
uint64_t PartitionRatingValue(const CSearchedPartitionInfo& partition);
