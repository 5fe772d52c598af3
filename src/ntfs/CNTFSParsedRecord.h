#pragma once
// One FILE record prepared for parsing: the validated, fixed-up base record and the extension
// records its attribute list names. Attribute searches run across the base record first and
// then the extension records in list order.

#include "ntfs/NTFSRecord.h"
#include "storage/IStorageDev.h"

#include <cstdint>
#include <optional>
#include <vector>

class CNTFSParsedRecord {
public:
    // Takes a record buffer as read from the disk. Valid() is false when the record fails
    // ValidateFileRecord. Extension records are read from `extensionSectors` (one record of
    // `extensionSize` bytes each); those that fail validation or are not extension records are
    // left out.
    CNTFSParsedRecord(std::vector<uint8_t> record, uint64_t sector, IStorageDev* device,
                      const std::vector<uint64_t>& extensionSectors, uint32_t extensionSize = 1024);

    bool Valid() const { return valid_; }
    // Reads and keeps the extension records at `sectors` (as the constructor does).
    void AddExtensionRecords(IStorageDev& device, const std::vector<uint64_t>& sectors, uint32_t size = 1024);
    ConstBytes Base() const { return base_; }
    uint64_t Sector() const { return sector_; }

    struct Found {
        ConstBytes record;    // the record holding the attribute
        ConstBytes attribute; // bounded by its length
        uint32_t offset = 0;  // of the attribute within `record`
        uint64_t sector = 0;  // device sector of `record`
    };
    // The index-th attribute of `type` across the base and the extension records.
    std::optional<Found> FindAttribute(uint32_t type, int index) const;

private:
    struct Record {
        std::vector<uint8_t> bytes;
        uint64_t sector;
    };
    std::vector<uint8_t> base_;
    uint64_t sector_;
    std::vector<Record> extensions_;
    bool valid_ = false;
};
