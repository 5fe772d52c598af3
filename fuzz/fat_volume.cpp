// A whole small FAT12/16/32 volume from the input: the Deleted Recovery build of the kind its
// boot sector declares (boot sector or FAT32 backup, both FAT copies, the tree walk), then the
// reduction to deleted files.
#include "FuzzSupport.h"
#include "fat/CFATBootSector.h"
#include "partitions/RecoveryFlow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    CMemoryDev volume(fuzz::SectorBytes(data, size), kDevVolume);
    std::vector<uint8_t> sector(kSectorSize);
    volume.ReadSectors(sector.data(), 0, 1);
    FileSystemKind kind = fat::DecideFATKind(sector);
    if (kind == FileSystemKind::Unknown) {
        kind = FileSystemKind::FAT32; // the backup boot sector may still be good
    }
    CNullDIRBuildCallback callback;
    RunDeletedRecovery(volume, kind, callback, ScanOptions{});
    return 0;
}
