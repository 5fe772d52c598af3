#pragma once
// A raw disk for CDiskDev tests: answers the geometry, length and READ CAPACITY queries with
// whatever the test sets, and serves reads from a byte vector.

#include "platform/BlockDevice.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

class FakeRawDevice : public platform::IRawBlockDevice {
public:
    bool open = true;
    std::optional<platform::RawGeometry> geometry;
    std::optional<uint64_t> length;
    // READ CAPACITY(10) replies per target id: the last block address, or nullopt = request fails.
    std::optional<uint32_t> lastLba[2];
    int capacityRequests = 0;
    std::vector<uint8_t> data;
    bool readError = false;
    uint64_t readLimit = UINT64_MAX; // delivers at most this many bytes per read
    platform::RawDescriptor descriptor;

    bool IsOpen() const override { return open; }
    bool ReadAt(void* buffer, uint64_t offset, uint64_t len, uint64_t* got) override {
        if (readError) {
            return false;
        }
        uint64_t n = offset >= data.size() ? 0 : std::min<uint64_t>(len, data.size() - offset);
        n = std::min(n, readLimit);
        if (n != 0) {
            std::memcpy(buffer, data.data() + offset, n);
        }
        *got = n;
        return true;
    }
    bool GetGeometry(platform::RawGeometry& g) override {
        if (!geometry) {
            return false;
        }
        g = *geometry;
        return true;
    }
    bool GetLength(uint64_t& bytes) override {
        if (!length) {
            return false;
        }
        bytes = *length;
        return true;
    }
    bool ReadCapacity10(int targetId, uint8_t out[8]) override {
        ++capacityRequests;
        if (targetId < 0 || targetId > 1 || !lastLba[targetId]) {
            return false;
        }
        const uint32_t v = *lastLba[targetId];
        const uint8_t bytes[8] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 0, 0, 2, 0};
        std::memcpy(out, bytes, 8);
        return true;
    }
    bool QueryDescriptor(platform::RawDescriptor& d) override {
        d = descriptor;
        return true;
    }
};

// Geometry with `cylinders` x 255 x 63, fixed media, 512-byte sectors.
inline platform::RawGeometry Chs(uint64_t cylinders) {
    platform::RawGeometry g;
    g.cylinders = cylinders;
    g.tracksPerCylinder = 255;
    g.sectorsPerTrack = 63;
    g.bytesPerSector = 512;
    g.mediaType = platform::kMediaFixed;
    return g;
}
