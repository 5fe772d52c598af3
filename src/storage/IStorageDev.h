#pragma once
// The one sector-reading interface of the engine. Every device (disk, partition, volume,
// dynamic volume, cache, image file, memory) implements it. There is deliberately no write
// operation: nothing in the program ever writes to a source.

#include <cstdint>

class IReadAheadCache;

constexpr uint32_t kSectorSize = 512;

// Device kinds returned by GetDeviceType.
enum StorageDevKind : int {
    kDevPhysicalDisk = 0,
    kDevPartition = 1,
    kDevVolume = 3,
    kDevCache = 4,
    kDevDynamicVolume = 5,
};

class IStorageDev {
public:
    virtual ~IStorageDev() = default;
    IStorageDev(const IStorageDev&) = delete;
    IStorageDev& operator=(const IStorageDev&) = delete;

    // Reads `count` sectors starting at `first` into `buffer` (at least count * 512 bytes).
    // True only when the device delivered every sector it agreed to read. No retry and no
    // zero-filling here; the buffer content after a failure is undefined.
    virtual bool ReadSectors(void* buffer, uint64_t first, uint64_t count) = 0;
    virtual uint64_t GetSectorCount() = 0;
    virtual int GetDeviceType() = 0;
    // Bytes of the medium's own logical block (BLKSSZGET of a disk: 512 or 4096). Partition
    // tables count in it; reads through this interface are always in 512-byte sectors.
    virtual uint32_t GetLogicalSectorSize() { return kSectorSize; }
    // The in-memory sectors of a read-ahead cache; null for every device that is not one.
    virtual IReadAheadCache* GetReadAheadCache() { return nullptr; }

protected:
    IStorageDev() = default;
};
