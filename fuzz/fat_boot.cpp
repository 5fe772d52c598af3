// A FAT12/16/32 boot sector (the input's first sector) with the sectors after it: the kind
// decision, geometry, volume acceptance (the FAT signatures behind the reserved sectors), the
// label lookup in the root directory and the FAT tables made from the geometry.
#include "FuzzSupport.h"
#include "fat/CFATBootSector.h"
#include "fat/CFATTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    CMemoryDev device(fuzz::SectorBytes(data, size), kDevVolume);
    std::vector<uint8_t> sector(kSectorSize);
    device.ReadSectors(sector.data(), 0, 1);
    fat::CFATBootSector boot(sector);
    fat::HasFATSignature(sector);
    if (!boot.IsKnown()) {
        return 0;
    }
    boot.GetSectorsPerCluster();
    boot.GetRootCluster();
    boot.GetTotalSectors();
    boot.DataAreaStart(0);
    fat::AcceptFATVolume(device, 0, boot);
    std::u16string label;
    fat::ReadFATVolumeLabel(device, 0, boot, label);
    uint64_t total = 0;
    fat::IdentifyFAT(device, 0, &total, &label);
    auto table = fat::CreateFATPair(&device, boot.FirstFATSector(0), boot.GetKind(), boot.GetSectorsPerFAT(), true, true);
    uint32_t cluster = 2;
    for (int i = 0; i < 4096 && cluster >= 2 && cluster < 0x0FFFFFF0; ++i) {
        cluster = table->GetNextCluster(cluster);
    }
    return 0;
}
