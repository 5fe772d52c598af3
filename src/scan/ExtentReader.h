#pragma once
// Reading a found file's bytes through its extents, into a memory block (preview) or an
// output file (saving). Results: 0 done, 1 the destination failed, 2 cancelled.

#include "scan/IDataRunList.h"
#include "scan/IFileRecoverCallback.h"
#include "storage/IStorageDev.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum ReadResult : int { kReadDone = 0, kReadFailed = 1, kReadCancelled = 2 };

// Where read bytes go. Write succeeds only when every byte was taken.
class IDataSink {
public:
    virtual ~IDataSink() = default;
    virtual bool Write(const uint8_t* data, size_t count) = 0;

protected:
    IDataSink() = default;
};

// A memory block of fixed capacity: a write that would overflow it fails and takes nothing.
class CMemorySink : public IDataSink {
public:
    explicit CMemorySink(size_t capacity) : capacity_(capacity) {}
    bool Write(const uint8_t* data, size_t count) override;
    const std::vector<uint8_t>& Data() const { return data_; }

private:
    size_t capacity_;
    std::vector<uint8_t> data_;
};

// The device, where the file's volume starts, its unit size and the progress callback.
struct ExtentReadContext {
    IFileRecoverCallback* callback = nullptr;
    IStorageDev* device = nullptr;
    uint64_t base = 0;           // first sector of the file's volume on `device`
    uint32_t sectorsPerUnit = 1; // sectors per cluster (1 for carved files)
    // When set, counts the sectors of the file that could not be read (zeros stand in their
    // place), so that a partial file can be named as such.
    uint64_t* unreadable = nullptr;
};

// Pieces are at most this many sectors (64 KiB).
constexpr uint32_t kReadPieceSectors = 128;

// Reads `count` sectors at `first` into `buffer` (zero-filled first). A failed read is retried
// sector by sector so that only the sectors that cannot be read stay zero; sectors outside the
// device read as zeros. Returns false when any sector could not be read. Each sector that fails
// on its own is logged; `unreadable`, when given, is increased by the number of such sectors.
bool ReadSectorsOrZero(IStorageDev& device, uint8_t* buffer, uint64_t first, uint64_t count,
                       uint64_t* unreadable = nullptr);

// Logs "sector N unreadable (where[, medium])" the first time a sector is met unreadable in this
// process; later failures of the same sector (another scanner of the same scan, the save after
// the scan, a read through another view of the same disk) are not logged again. The sector is
// remembered by where it lies on its medium: `sector` of `device` is followed down through
// partitions, offset views, caches and dynamic volumes (IStorageDev::LocateSector) to the disk
// or image, named by its path (or, without one, told apart by its serial number). N is the
// sector's number on that medium. At most 1,000,000 sectors are remembered; beyond that every
// failure is logged.
void LogUnreadableSector(IStorageDev& device, uint64_t sector, const char* where);
// After a read of `count` sectors at `first` failed as a whole: reads them one by one and logs
// (once each, as above) those that cannot be read. Nothing is kept of what is read.
void LogUnreadableSectors(IStorageDev& device, uint64_t first, uint64_t count, const char* where);

// Device sector of `unit` plus `offsetSectors` in the volume at `base` with `sectorsPerUnit`,
// or false when the arithmetic overflows or `unit` is negative.
bool UnitToSector(uint64_t base, int64_t unit, uint32_t sectorsPerUnit, uint64_t offsetSectors,
                  uint64_t& sector);

// Writes the first `size` bytes of the file described by `extents` to `sink`, extent by
// extent in pieces of at most 128 sectors; sparse extents and unreadable sectors give zeros (the
// latter counted in context.unreadable).
// Stops early when the extents run out (the output is then short, result 0).
int ReadExtents(const IDataRunList& extents, const ExtentReadContext& context, IDataSink& sink,
                uint64_t size);
