#pragma once
// The part of the read-ahead cache that scanners use to read a chunk in place: a device that
// holds recently read sectors in memory answers them without a copy. Scanners reach it through
// IStorageDev::GetReadAheadCache(), so they work the same on a plain device (no cache: they read).

#include <cstdint>

class IReadAheadCache {
public:
    virtual ~IReadAheadCache() = default;

    // The sectors [first, first + count) when one filled batch holds them all, else null (then
    // read through the device). Valid until the batch is released; consumer thread only.
    virtual const uint8_t* PeekSectors(uint64_t first, uint64_t count) const = 0;
    // Sectors per batch: a window that crosses a multiple of it is never held whole.
    virtual uint64_t BatchSectors() const = 0;

protected:
    IReadAheadCache() = default;
    IReadAheadCache(const IReadAheadCache&) = default;
    IReadAheadCache& operator=(const IReadAheadCache&) = default;
};
