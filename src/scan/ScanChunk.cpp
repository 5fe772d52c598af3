/*
 * Takes the chunk from the read-ahead cache when present, else reads it into the caller's buffer
 * with one whole read, falling back to 64-sector pieces and then single sectors.
 */
#include "scan/ScanChunk.h"

#include "base/Log.h"
#include "scan/ExtentReader.h"
#include "storage/IReadAheadCache.h"

#include <algorithm>
#include <cstring>

const uint8_t* ReadScanChunk(IStorageDev& device, uint64_t first, uint64_t count, std::vector<uint8_t>& buffer,
                             uint64_t& failures, const char* scanner) {
    if (const IReadAheadCache* cache = device.GetReadAheadCache()) {
        // A null peek means the chunk is not cached, so it is read from the device.
        if (const uint8_t* data = cache->PeekSectors(first, count)) {
            return data;
        }
    }
    // The buffer only grows and is reused across chunks.
    if (buffer.size() < count * kSectorSize) {
        buffer.resize(count * kSectorSize);
    }
    uint8_t* buf = buffer.data();
    if (device.ReadSectors(buf, first, count)) {
        return buf;
    }
    constexpr uint64_t kPiece = 64;
    // For example, count 130 gives pieces of 64, 64 and 2 sectors.
    for (uint64_t o = 0; o < count; o += kPiece) {
        const uint64_t n = std::min(kPiece, count - o);
        if (device.ReadSectors(buf + o * kSectorSize, first + o, n)) {
            continue;
        }
        for (uint64_t k = o; k < o + n; ++k) {
            if (!device.ReadSectors(buf + k * kSectorSize, first + k, 1)) {
                // Zeroed so that the sector does not keep bytes from an earlier chunk in the
                // reused buffer.
                std::memset(buf + k * kSectorSize, 0, kSectorSize);
                ++failures;
                LogUnreadableSector(device, first + k, scanner);
            }
        }
    }
    return buf;
}
