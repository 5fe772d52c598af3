/*
 * Serves reads from an owned byte vector. It counts every call, even rejected ones, and fails any
 * read that touches a sector marked by FailSector.
 */
#include "storage/CMemoryDev.h"

#include <cstring>

CMemoryDev::CMemoryDev(std::vector<uint8_t> bytes, int deviceType)
    : bytes_(std::move(bytes)), deviceType_(deviceType) {}

bool CMemoryDev::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    ++reads_;
    const uint64_t total = GetSectorCount();
    if (first >= total || buffer == nullptr) {
        return false;
    }
    if (count > total - first) {
        count = total - first;
    }
    // lower_bound finds the first marked sector at or after first. With {7} marked, first 5 and
    // count 2 cover 5 and 6, so the read succeeds.
    auto it = failing_.lower_bound(first);
    if (it != failing_.end() && *it < first + count) {
        return false;
    }
    std::memcpy(buffer, bytes_.data() + first * kSectorSize, count * kSectorSize);
    return true;
}
