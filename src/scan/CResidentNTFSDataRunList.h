#pragma once
// Extent list of NTFS data held inside the file record itself: one extent whose start is the
// device sector (not relative to the volume) of the record that holds the $DATA value, length
// 1; the value starts GetResidentOffset() bytes into that record.

#include "scan/IDataRunList.h"

class CResidentNTFSDataRunList : public IDataRunList {
public:
    CResidentNTFSDataRunList(uint64_t recordSector, uint64_t length, int32_t residentOffset)
        : residentOffset_(residentOffset) {
        AppendExtent(Extent{static_cast<int64_t>(recordSector), length});
    }
    bool IsResident() const override { return true; }
    int32_t GetResidentOffset() const override { return residentOffset_; }

private:
    int32_t residentOffset_;
};
