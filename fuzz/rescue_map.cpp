// Rescue map: the input as a mapfile's text. A map that parses is written out and read back
// (the same blocks), marked over and queried without leaving its extent or its block order.
#include "FuzzSupport.h"
#include "storage/RescueMap.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rescue::RescueMap map;
    if (!map.Parse(std::string_view(reinterpret_cast<const char*>(data), size))) {
        if (map.Extent() != 0 || map.BlockCount() != 0) {
            __builtin_trap(); // a refused text leaves the map empty
        }
        return 0;
    }
    rescue::RescueMap again;
    if (!again.Parse(map.Format({"fuzz"})) || again.Extent() != map.Extent() || again.BlockCount() != map.BlockCount()) {
        __builtin_trap(); // what we write reads back the same
    }
    const uint64_t extent = map.Extent();
    if (extent == 0) {
        return 0;
    }
    const uint64_t a = size > 8 ? (data[size - 1] * 0x1000193ull) % extent : 0;
    const uint64_t b = size > 8 ? (data[size - 2] * 0x100000001b3ull) % extent : extent;
    map.Mark(a, b, rescue::kFinished);
    map.Mark(b / 2, a + 1, rescue::kBadSector);
    map.Extend(extent + 512);
    uint64_t position = 0;
    for (const auto& block : map.Blocks()) {
        if (block.position != position || block.size == 0) {
            __builtin_trap(); // contiguous from 0, no empty block
        }
        position += block.size;
    }
    if (position != map.Extent() || map.IsFinished(map.Extent() - 1, 2)) {
        __builtin_trap();
    }
    return 0;
}
