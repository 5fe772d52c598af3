/*
 * Turns a found file's extents into device sector reads and hands the bytes to a sink. ReadExtents
 * walks the extents in pieces of at most kReadPieceSectors, maps each piece with UnitToSector and
 * reads it with ReadSectorsOrZero. ReadSectorsOrZero retries sector by sector and leaves zeros
 * where reads fail. Each failing sector goes to LogUnreadableSector, whose process-wide map and
 * set, under one mutex, keep a medium's sector from being logged twice.
 */
#include "scan/ExtentReader.h"

#include "base/Log.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

bool CMemorySink::Write(const uint8_t* data, size_t count) {
    // Written as a subtraction so it cannot wrap: data_ only grows here, so its size never exceeds
    // capacity_.
    if (count > capacity_ - data_.size()) {
        return false;
    }
    data_.insert(data_.end(), data, data + count);
    return true;
}

void LogUnreadableSector(IStorageDev& device, uint64_t sector, const char* where) {
    // Down to the medium; the depth bound guards against a device that names itself below.
    IStorageDev* medium = &device;
    uint64_t position = sector;
    // Stops at the first device whose LocateSector fails or names no device below; medium and
    // position then describe that bottom layer.
    for (int depth = 0; depth < 32; ++depth) {
        IStorageDev* below = nullptr;
        uint64_t belowSector = 0;
        if (!medium->LocateSector(position, below, belowSector) || below == nullptr) {
            break;
        }
        medium = below;
        position = belowSector;
    }
    const std::string name = medium->GetMediumName();

    static std::mutex mutex;
    // Media by name ("path") or, without one, by serial ("#serial"), numbered in order of
    // appearance; the remembered sectors are (medium number, sector) pairs.
    static std::unordered_map<std::string, uint64_t> media;
    static std::set<std::pair<uint64_t, uint64_t>> logged;
    constexpr size_t kMaxRemembered = 1000000;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string key = name.empty() ? "#" + std::to_string(medium->GetSerial()) : name;
        auto known = media.find(key);
        // A new medium is numbered by the map's size before insertion (0, 1, 2, ...); once the map
        // is full, a new medium gets no number and its failures are always logged.
        if (known == media.end() && media.size() < kMaxRemembered) {
            known = media.emplace(key, media.size()).first;
        }
        // emplace reports false for a (medium, sector) pair that is already present, the one case
        // that returns without logging; once the set is full, nothing more is stored.
        if (known != media.end() && logged.size() < kMaxRemembered &&
            !logged.emplace(known->second, position).second) {
            return;
        }
    }
    if (name.empty()) {
        LogA2("sector %llu unreadable (%s)", static_cast<unsigned long long>(position), where);
    } else {
        LogA2("sector %llu unreadable (%s, %s)", static_cast<unsigned long long>(position), where, name.c_str());
    }
}

void LogUnreadableSectors(IStorageDev& device, uint64_t first, uint64_t count, const char* where) {
    const uint64_t total = device.GetSectorCount();
    uint8_t sector[kSectorSize];
    // The i < total - first test keeps first + i on the device without ever computing first +
    // count, which could overflow.
    for (uint64_t i = 0; i < count && first < total && i < total - first; ++i) {
        if (!device.ReadSectors(sector, first + i, 1)) {
            LogUnreadableSector(device, first + i, where);
        }
    }
}

bool ReadSectorsOrZero(IStorageDev& device, uint8_t* buffer, uint64_t first, uint64_t count,
                       uint64_t* unreadable) {
    if (count == 0) {
        return true; // nothing asked; the buffer may even be empty (a run of no clusters)
    }
    std::memset(buffer, 0, count * kSectorSize);
    const uint64_t total = device.GetSectorCount();
    if (first >= total) {
        return false;
    }
    bool complete = true;
    uint64_t readable = count;
    if (readable > total - first) {
        readable = total - first;
        complete = false;
    }
    if (device.ReadSectors(buffer, first, readable)) {
        return complete;
    }
    // The bulk read failed, so each sector is read alone; the memset clears whatever a failed
    // single read left behind.
    for (uint64_t i = 0; i < readable; ++i) {
        uint8_t* p = buffer + i * kSectorSize;
        if (!device.ReadSectors(p, first + i, 1)) {
            std::memset(p, 0, kSectorSize);
            complete = false;
            LogUnreadableSector(device, first + i, "read as zeros");
            if (unreadable != nullptr) {
                ++*unreadable;
            }
        }
    }
    return complete;
}

bool UnitToSector(uint64_t base, int64_t unit, uint32_t sectorsPerUnit, uint64_t offsetSectors,
                  uint64_t& sector) {
    if (unit < 0) {
        return false;
    }
    const uint64_t u = static_cast<uint64_t>(unit);
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (sectorsPerUnit != 0 && u > kMax / sectorsPerUnit) {
        return false;
    }
    uint64_t s = u * sectorsPerUnit;
    // Both additions are checked before they are done. Example: base 2048, unit 10, 8 sectors per
    // unit and offset 3 give 2048 + 80 + 3 = 2131.
    if (s > kMax - base || s + base > kMax - offsetSectors) {
        return false;
    }
    sector = base + s + offsetSectors;
    return true;
}

int ReadExtents(const IDataRunList& extents, const ExtentReadContext& context, IDataSink& sink,
                uint64_t size) {
    std::vector<uint8_t> buffer(static_cast<size_t>(kReadPieceSectors) * kSectorSize);
    uint64_t missing = size;
    for (size_t i = 0; i < extents.GetCount() && missing > 0; ++i) {
        const Extent& e = extents.At(i);
        // Sectors of this extent, capped so that the multiplication cannot overflow; the cap is
        // harmless since reading stops once `size` bytes are delivered.
        const uint64_t maxUnits = std::numeric_limits<uint64_t>::max() / 1024 /
                                  std::max<uint32_t>(context.sectorsPerUnit, 1);
        const uint64_t total = std::min(e.length, maxUnits) * context.sectorsPerUnit;
        for (uint64_t done = 0; done < total && missing > 0;) {
            const uint64_t piece = std::min<uint64_t>(kReadPieceSectors, total - done);
            uint64_t sector = 0;
            // A sparse extent, an unmappable sector or a missing device each give a piece of
            // zeros, so the output keeps its length.
            if (e.start == kSparseExtentStart ||
                !UnitToSector(context.base, e.start, context.sectorsPerUnit, done, sector) ||
                context.device == nullptr) {
                std::memset(buffer.data(), 0, piece * kSectorSize);
            } else {
                // The result is ignored: failed sectors are already zeros and are counted when
                // context.unreadable is set.
                ReadSectorsOrZero(*context.device, buffer.data(), sector, piece, context.unreadable);
            }
            // The last piece is trimmed to the file size: with 1000 bytes missing and a 2-sector
            // piece of 1024 bytes, 1000 are written.
            const uint64_t n = std::min<uint64_t>(piece * kSectorSize, missing);
            if (!sink.Write(buffer.data(), static_cast<size_t>(n))) {
                return kReadFailed;
            }
            missing -= n;
            done += piece;
            // Cancellation is checked only after a piece was delivered, so the sink may already
            // hold that piece.
            if (context.callback != nullptr && context.callback->OnBytesWritten(n) == -1) {
                return kReadCancelled;
            }
        }
    }
    return kReadDone;
}
