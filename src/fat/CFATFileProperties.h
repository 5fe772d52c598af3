#pragma once
// The found-file record of a FAT or exFAT entry, and the extent builder of FAT files: chains
// for live files, contiguous clusters for deleted ones.

#include "fat/FATStructs.h"
#include "scan/CFATDataRunList.h"
#include "scan/IFileProperties.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace fat {

class IFATTable;

constexpr uint32_t kNoCluster = 0xFFFFFFFF; // "LOST DIR", lost directory sectors, unknown parent

class CFATFileProperties : public IFileProperties {
public:
    CFATFileProperties() = default;
    ~CFATFileProperties() override = default;

    int GetNameLength() const override { return static_cast<int>(name_.size()); }
    const char16_t* GetName() const override { return name_.c_str(); }
    uint64_t GetFileSize() const override { return size_; }
    uint16_t GetAttributes() const override { return attributes_; }
    FILETIME GetCreationTime() const override { return creationTime_; }
    FILETIME GetModificationTime() const override { return modificationTime_; }
    FILETIME GetAccessTime() const override { return accessTime_; }
    uint16_t GetFileState() const override { return state_; }
    uint8_t GetCheckState() const override { return checkState_; }
    void SetCheckState(uint8_t state) override { checkState_ = state; }
    IDataRunList* GetDataRunList() const override { return extents_.get(); }
    uint32_t GetValidProperties() const override { return kValidPropertiesEngine; }
    int GetMarker() const override { return marker_; }
    int SetMarker(int value) override {
        marker_ = static_cast<uint8_t>(value);
        return 1;
    }

    // Names are kept to at most 65535 characters (the name length is 16-bit).
    void SetName(std::u16string name);
    void SetSize(uint64_t size) { size_ = size; }
    void SetAttributes(uint16_t attributes) { attributes_ = attributes; }
    void SetState(uint8_t state) { state_ = state; }
    void AddState(uint8_t bits) { state_ = static_cast<uint8_t>(state_ | bits); }
    void SetFirstCluster(uint32_t cluster) { firstCluster_ = cluster; }
    uint32_t GetFirstCluster() const { return firstCluster_; }
    void SetParentCluster(uint32_t cluster) { parentCluster_ = cluster; }
    uint32_t GetParentCluster() const { return parentCluster_; }
    void SetExtents(std::unique_ptr<CFATDataRunList> extents) { extents_ = std::move(extents); }
    CFATDataRunList* GetExtents() const { return extents_.get(); }
    // The DOS date and time plus the 10 ms units of entry byte 13 (see FATCreationTimeToFileTimeOr0).
    void SetCreationTime(uint16_t date, uint16_t time, uint8_t fine10ms = 0);
    void SetModificationTime(uint16_t date, uint16_t time);
    void SetAccessTime(uint16_t date);
    void SetTimes(FILETIME creation, FILETIME modification, FILETIME access) {
        creationTime_ = creation;
        modificationTime_ = modification;
        accessTime_ = access;
    }

    // A copy of every field except the extents and the check state.
    std::unique_ptr<CFATFileProperties> CloneWithoutExtents() const;

private:
    std::u16string name_;
    uint64_t size_ = 0;
    uint16_t attributes_ = 0;
    FILETIME creationTime_ = 0;
    FILETIME modificationTime_ = 0;
    FILETIME accessTime_ = 0;
    uint8_t state_ = 0;
    uint8_t checkState_ = 0;
    uint8_t marker_ = 0;
    uint32_t firstCluster_ = 0;
    uint32_t parentCluster_ = 0;
    std::unique_ptr<CFATDataRunList> extents_;
};

// Builds the record of one name: zero or more long-name pieces followed by the short entry.
// None when the bytes hold no short entry.
std::unique_ptr<CFATFileProperties> CreateFATFileProperties(std::span<const uint8_t> entries);

// What the extent builder needs to know of the rebuild.
struct FATExtentContext {
    const IFATTable* fat = nullptr;     // may be null (no usable copy)
    uint32_t sectorsPerCluster = 1;
    uint64_t partitionLength = 0;       // sectors
    uint64_t dataClusters = 0;          // clusters of the data area (numbers 2 .. dataClusters + 1)
    std::vector<bool>* clusterUse = nullptr; // live files mark their clusters; may be null
};

// Extents in clusters of the data area (start = cluster - 2). Deleted files: the clusters that
// follow the first one; when the first cluster is free, skipping those the FAT marks as used,
// else (clusters reused) skipping only those the FAT marks as the all-ones end of a live chain.
// Live files: the FAT chain, the last run sized from the remaining bytes. None when no extent
// was formed or one would run past the partition.
std::unique_ptr<CFATDataRunList> BuildFATExtents(const FATExtentContext& ctx, uint32_t firstCluster, uint64_t size,
                                                 bool deleted);

} // namespace fat
