#pragma once
// Shared pieces of the fuzz targets: the input as a memory device, a log sink that formats
// every message and drops it, the one-time set-up of the engine (the log) and the volume
// registry the programs make at start. Every target includes this and defines LLVMFuzzerTestOneInput.

#include "base/Log.h"
#include "partitions/RegisterVolumeProbes.h"
#include "storage/CMemoryDev.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

// Formats nothing away: the engine formats every message (so format bugs show) and the bytes
// are thrown away instead of filling a log file on every run.
class DiscardLog : public ILog {
public:
    bool OpenW(const wchar_t*) override { return true; }
    bool OpenA(const char*) override { return true; }
    bool Write(const void*, size_t) override { return true; }
};

inline void InitEngineOnce() {
    static const bool done = [] {
        static DiscardLog sink;
        logging_internal::InstallForTests(&sink, 0);
        return true;
    }();
    (void)done;
}

// The engine's file-system probes and volume-manager steps, made once.
inline const VolumeRegistry& Registry() {
    static const VolumeRegistry registry = MakeVolumeRegistry();
    return registry;
}

// The input padded with zeros to whole sectors (at least `minSectors`), as a device.
inline std::vector<uint8_t> SectorBytes(const uint8_t* data, size_t size, size_t minSectors = 1) {
    const size_t sectors = std::max((size + kSectorSize - 1) / kSectorSize, minSectors);
    std::vector<uint8_t> bytes(sectors * kSectorSize, 0);
    if (size > 0) {
        std::copy(data, data + size, bytes.begin());
    }
    return bytes;
}

} // namespace fuzz
