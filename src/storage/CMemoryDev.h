#pragma once
// A device over bytes held in memory. Used by tests and fuzzers; reads follow the same
// end-of-device rules as the physical disk (a read that runs past the end is shortened and
// succeeds, a read that starts at or past the end fails). Single sectors can be made to fail.

#include "storage/IStorageDev.h"

#include <set>
#include <vector>

class CMemoryDev : public IStorageDev {
public:
    // The byte vector is rounded down to whole sectors for the sector count.
    explicit CMemoryDev(std::vector<uint8_t> bytes, int deviceType = kDevPhysicalDisk);

    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    uint64_t GetSectorCount() override { return bytes_.size() / kSectorSize; }
    int GetDeviceType() override { return deviceType_; }

    // Any read that touches one of these sectors fails.
    void FailSector(uint64_t sector) { failing_.insert(sector); }
    uint64_t ReadCount() const { return reads_; }
    std::vector<uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int deviceType_;
    std::set<uint64_t> failing_;
    uint64_t reads_ = 0;
};
