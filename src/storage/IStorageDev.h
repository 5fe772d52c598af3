#pragma once
// The one sector-reading interface of the engine. Every device (disk, partition, volume,
// dynamic volume, cache, image file, memory) implements it. There is deliberately no write
// operation: nothing in the program ever writes to a source.

#include <atomic>
#include <cstdint>
#include <string>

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

    // Where sector `sector` of this device lies when the device shows sectors of another one
    // unchanged (a partition, an offset view, a read-ahead cache, a simple, spanned or striped
    // dynamic volume): the device below and the sector there. False for a medium of its own
    // (disk, image file, volume device, memory) and for a device whose sectors are made from
    // several others (mirror, RAID-5) or decrypted (an inner volume).
    virtual bool LocateSector(uint64_t sector, IStorageDev*& below, uint64_t& belowSector) {
        (void)sector;
        (void)below;
        (void)belowSector;
        return false;
    }
    // The name of a medium of its own: the path of a disk, image file or volume device; empty
    // for a device that has none (memory) or is not a medium (see LocateSector).
    virtual std::string GetMediumName() const { return {}; }
    // A number that no other device made in this process has, to tell apart media without a
    // name.
    uint64_t GetSerial() const { return serial_; }

protected:
    IStorageDev() = default;

private:
    static uint64_t NextSerial() {
        static std::atomic<uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
    }
    const uint64_t serial_ = NextSerial();
};
