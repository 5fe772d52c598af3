// A dynamic disk: the PRIVHEAD at sector 6 (or the last sector or sector 2081) and the LDM
// database it points to, both from the input; the volumes are rebuilt from the database and
// their first and last sectors read through the volume devices.
#include "FuzzSupport.h"
#include "storage/DynamicVolumes.h"
#include "storage/LdmDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    CMemoryDev a(fuzz::SectorBytes(data, size, 8));
    ldm::PrivHead head;
    ldm::FindPrivHead(a, head);
    IsLdmDisk(a);
    std::vector<DynamicVolumeEntry> volumes;
    BuildDynamicVolumes({&a}, fuzz::Registry(), volumes);
    for (auto& v : volumes) {
        if (v.device) {
            uint8_t sector[kSectorSize];
            const uint64_t n = v.device->GetSectorCount();
            v.device->ReadSectors(sector, 0, 1);
            if (n > 0) {
                v.device->ReadSectors(sector, n - 1, 1);
            }
        }
    }
    return 0;
}
