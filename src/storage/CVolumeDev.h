#pragma once
// An offset view of a parent device: sector 0 of the view is sector `start` of the parent.

#include "storage/IStorageDev.h"

class CVolumeDev : public IStorageDev {
public:
    // `parent` is not owned.
    CVolumeDev(IStorageDev* parent, uint64_t start) : start_(start), parent_(parent) {}

    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        if (parent_ == nullptr || first > UINT64_MAX - start_) {
            return false;
        }
        return parent_->ReadSectors(buffer, start_ + first, count);
    }
    uint64_t GetSectorCount() override {
        const uint64_t total = parent_ == nullptr ? 0 : parent_->GetSectorCount();
        return total > start_ ? total - start_ : 0;
    }
    int GetDeviceType() override { return kDevVolume; }
    bool LocateSector(uint64_t sector, IStorageDev*& below, uint64_t& belowSector) override {
        if (parent_ == nullptr || sector > UINT64_MAX - start_) {
            return false;
        }
        below = parent_;
        belowSector = start_ + sector;
        return true;
    }

private:
    uint64_t start_;
    IStorageDev* parent_;
};
