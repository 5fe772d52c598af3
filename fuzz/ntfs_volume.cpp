// A whole small NTFS volume from the input: the known-volume build of Deleted Recovery (boot
// sector, $MFT runs, every record, attribute lists, parents, lost files), then the reduction
// to deleted files.
#include "FuzzSupport.h"
#include "partitions/RecoveryFlow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    CMemoryDev volume(fuzz::SectorBytes(data, size), kDevVolume);
    CNullDIRBuildCallback callback;
    RunDeletedRecovery(volume, FileSystemKind::NTFS, callback, ScanOptions{});
    return 0;
}
