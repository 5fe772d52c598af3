// Partition tables read with the engine's volume registry, as the programs make it at start.

#include "partitions/RegisterVolumeProbes.h"
#include "storage/CMemoryDev.h"
#include "storage/DiskBuilder.h"
#include "storage/PartitionTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// The same random tables with the real file-system probes installed, and boot-sector-like
// bytes planted where the entries point: identification must stay inside the device too.
TEST(PartitionTableWithProbes, RandomTablesWithRealProbes) {
    const VolumeRegistry registry = MakeVolumeRegistry();
    std::mt19937_64 rng(7);
    const char* const oem[] = {"NTFS    ", "MSDOS5.0", "EXFAT   ", "-FVE-FS-", "mkfs.fat"};
    for (int round = 0; round < 200; ++round) {
        const uint64_t sectors = 64 + rng() % 512;
        DiskBuilder d(sectors);
        for (auto& b : d.bytes) {
            b = static_cast<uint8_t>(rng());
        }
        for (int slot = 0; slot < 4; ++slot) {
            const uint32_t start = static_cast<uint32_t>(rng() % sectors);
            d.Entry(0, slot, slot == 3 ? 0x05 : 0x07, start,
                    static_cast<uint32_t>(rng() % sectors));
            std::memcpy(d.Sector(start) + 3, oem[rng() % 5], 8);
            d.Sector(start)[510] = 0x55;
            d.Sector(start)[511] = 0xAA;
        }
        std::memcpy(d.Sector(0) + 3, oem[rng() % 5], 8);
        CMemoryDev dev(d.bytes);
        std::vector<PartitionRecord> list;
        AnalysePartitionTable(dev, registry, list);
        for (const auto& r : list) {
            ASSERT_LT(r.start, sectors);
            ASSERT_LE(r.count, sectors - r.start);
            ASSERT_LE(r.label.size(), VolumeInfo::kLabelMax);
        }
    }
}

} // namespace
