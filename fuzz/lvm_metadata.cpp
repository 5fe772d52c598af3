// LVM2 metadata text from the input: parsed, made into a volume group, and every logical volume
// of it read through a device over two small physical volumes (its first, last and a middle
// sector, and one read across all of it when it is small).
#include "FuzzSupport.h"
#include "lvm/LvmVolumes.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    lvm::Section root;
    std::string why;
    if (!lvm::ParseMetadata(text, root, &why)) {
        return 0;
    }
    lvm::VolumeGroup vg;
    if (!lvm::BuildVolumeGroup(root, vg, &why)) {
        return 0;
    }
    CMemoryDev pv0(std::vector<uint8_t>(64 * kSectorSize, 0xA0));
    CMemoryDev pv1(std::vector<uint8_t>(64 * kSectorSize, 0xB1));
    std::vector<IStorageDev*> devices;
    for (size_t i = 0; i < vg.pvs.size(); ++i) {
        devices.push_back(i == 0 ? &pv0 : i == 1 ? &pv1 : nullptr);
    }
    std::vector<uint8_t> buffer(64 * kSectorSize);
    for (const auto& lv : vg.lvs) {
        lvm::CLvmVolumeDevice dev(vg, lv, devices);
        const uint64_t n = dev.GetSectorCount();
        if (n == 0) {
            continue;
        }
        for (uint64_t s : {uint64_t {0}, n / 2, n - 1}) {
            dev.ReadSectors(buffer.data(), s, 1);
            IStorageDev* below = nullptr;
            uint64_t at = 0;
            dev.LocateSector(s, below, at);
        }
        if (n <= 64) {
            dev.ReadSectors(buffer.data(), 0, n);
        }
    }
    return 0;
}
