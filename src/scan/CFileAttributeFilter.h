#pragma once
// Passes files by their attribute bits. Mask -1 passes every file whose attributes are valid;
// any other mask passes the files that share one of the bits read-only, hidden, system,
// directory, archive, encrypted (0x40), 0x400 and compressed with it. The search leaves
// encrypted files out with the mask 0x40 (a file this filter passes is then not a result).

#include "scan/IFileFilter.h"

#include <cstdint>

class CFileAttributeFilter : public IFileFilter {
public:
    static constexpr uint32_t kKnownBits = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x400 | 0x800;

    explicit CFileAttributeFilter(uint32_t mask) : mask_(mask) {}
    bool Matches(const IFileProperties& file) const override {
        if ((file.GetValidProperties() & kValidAttributes) == 0) {
            return false;
        }
        if (mask_ == 0xFFFFFFFFu) {
            return true;
        }
        return (mask_ & file.GetAttributes() & kKnownBits) != 0;
    }
    uint32_t Mask() const { return mask_; }

private:
    uint32_t mask_;
};
