// A whole small exFAT volume from the input: identification (boot checksum, label), the mount
// (boot region, root directory, allocation bitmap, up-case table) and the Deleted Recovery
// tree of every entry set, with the extents of each file built from its FAT chain or bitmap.
#include "FuzzSupport.h"
#include "fat/CExFATTreeBuilder.h"
#include "fat/CExFATVolume.h"
#include "partitions/RecoveryFlow.h"

#include <functional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    CMemoryDev volume(fuzz::SectorBytes(data, size), kDevVolume);
    std::u16string label;
    uint64_t sectors = 0;
    fat::IdentifyExFAT(volume, 0, &label, &sectors);

    fat::ExFATVolume vol;
    if (fat::MountExFAT(vol, volume, 0, nullptr, nullptr) == fat::kExFATOk && vol.root) {
        // Extents of every retained node, as the recovery of each file would ask for them.
        std::function<void(const fat::ExFATNode&, int)> walk = [&](const fat::ExFATNode& n, int depth) {
            fat::BuildExFATExtents(vol, n);
            for (const auto& c : n.children) {
                if (depth < 64) {
                    walk(*c, depth + 1);
                }
            }
        };
        walk(*vol.root, 0);
    }
    fat::UnmountExFAT(vol);

    CNullDIRBuildCallback callback;
    RunDeletedRecovery(volume, FileSystemKind::exFAT, callback, ScanOptions{});
    return 0;
}
