/*
 * Keeps extents in a vector, merging contiguous ones on AddExtent, and walks them with a cursor
 * that First resets and Next advances.
 */
#include "scan/IDataRunList.h"

#include <limits>

void IDataRunList::AddExtent(const Extent& extent) {
    if (!extents_.empty()) {
        Extent& last = extents_.back();
        // Only two non-sparse extents merge, and only when their summed length fits. Example:
        // {100, 4} then {104, 2} becomes {100, 6}; {100, 4} then {105, 2} stays two extents.
        if (last.start >= 0 && extent.start >= 0) {
            const uint64_t end = static_cast<uint64_t>(last.start) + last.length;
            if (end == static_cast<uint64_t>(extent.start) &&
                last.length <= std::numeric_limits<uint64_t>::max() - extent.length) {
                last.length += extent.length;
                return;
            }
        }
    }
    extents_.push_back(extent);
}

void IDataRunList::AppendExtent(const Extent& extent) { extents_.push_back(extent); }

const Extent* IDataRunList::First() {
    cursor_ = 0;
    return extents_.empty() ? nullptr : &extents_[0];
}

const Extent* IDataRunList::Next() {
    // The cursor stops at the size, so further Next calls keep returning nullptr.
    if (cursor_ < extents_.size()) {
        ++cursor_;
    }
    return cursor_ < extents_.size() ? &extents_[cursor_] : nullptr;
}

uint64_t IDataRunList::TotalUnits() const {
    uint64_t total = 0;
    for (const auto& e : extents_) {
        if (e.length > std::numeric_limits<uint64_t>::max() - total) {
            return std::numeric_limits<uint64_t>::max();
        }
        total += e.length;
    }
    return total;
}
