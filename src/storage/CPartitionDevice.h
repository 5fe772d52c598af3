#pragma once
// Part of a parent device shown as a device of its own. Reads outside the partition fail
// without touching the parent. An inner volume (set for a partition that the system decrypts)
// replaces the parent for every read and for the size.

#include "storage/IStorageDev.h"

#include <memory>

class CPartitionDevice : public IStorageDev {
public:
    // `parent` is not owned and must outlive the partition.
    CPartitionDevice(IStorageDev* parent, uint64_t start, uint64_t count);
    ~CPartitionDevice() override = default;

    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    uint64_t GetSectorCount() override;
    int GetDeviceType() override { return kDevPartition; }
    bool LocateSector(uint64_t sector, IStorageDev*& below, uint64_t& belowSector) override;

    void SetInnerVolume(std::unique_ptr<IStorageDev> volume) { inner_ = std::move(volume); }
    IStorageDev* GetInnerVolume() const { return inner_.get(); }
    IStorageDev* GetParent() const { return parent_; }
    uint64_t GetStart() const { return start_; }

private:
    IStorageDev* parent_;
    uint64_t start_;
    uint64_t count_;
    std::unique_ptr<IStorageDev> inner_;
};
