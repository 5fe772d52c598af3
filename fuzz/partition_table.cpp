// A disk whose partition tables (MBR, extended chains, GPT behind a protective MBR, or a file
// system in sector 0) come from the input; each partition found is identified by the
// file-system probes, which read its boot sector from the same device.
#include "FuzzSupport.h"
#include "storage/PartitionTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    CMemoryDev disk(fuzz::SectorBytes(data, size));
    std::vector<PartitionRecord> list;
    AnalysePartitionTable(disk, fuzz::Registry(), list);
    for (auto& p : list) {
        if (p.device) {
            uint8_t sector[kSectorSize];
            p.device->ReadSectors(sector, 0, 1); // the partition device maps onto the disk
        }
    }
    return 0;
}
