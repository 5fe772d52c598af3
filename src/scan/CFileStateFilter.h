#pragma once
// Passes files by their state word. Mask -1 passes every file whose state is valid; a mask
// with any of the bits 0x1, 0x2, 0x4 passes files whose state is not 0 (the Deleted Recovery
// flow uses mask 7 to keep deleted and otherwise non-live files).

#include "scan/IFileFilter.h"

#include <cstdint>

class CFileStateFilter : public IFileFilter {
public:
    explicit CFileStateFilter(uint32_t mask) : mask_(mask) {}
    bool Matches(const IFileProperties& file) const override {
        if ((file.GetValidProperties() & kValidState) == 0) {
            return false;
        }
        if (mask_ == 0xFFFFFFFFu) {
            return true;
        }
        return (mask_ & 0x7u) != 0 && file.GetFileState() != 0;
    }

private:
    uint32_t mask_;
};
