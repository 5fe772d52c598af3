/*
 * Computes a found partition's rating value with saturating 64-bit arithmetic.
 */
#include "scan/CSearchedPartitionInfo.h"

#include <limits>

namespace {

uint64_t SatMul(uint64_t a, uint64_t b) {
    // An overflowing product yields the maximum, so a huge match count ranks highest instead of
    // wrapping to a small value.
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
        return std::numeric_limits<uint64_t>::max();
    }
    return a * b;
}

uint64_t SatAdd(uint64_t a, uint64_t b) {
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

} // namespace

uint64_t PartitionRatingValue(const CSearchedPartitionInfo& partition) {
    return SatAdd(SatMul(SatAdd(SatMul(partition.indexMatches, 15), partition.contentMatches), 2), partition.score);
}
