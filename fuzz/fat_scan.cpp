// The FAT scanner of a full scan over a device from the input: boot sectors (and FAT32
// backups), FAT copies, directory sectors and their "." / ".." clusters, the geometry derived
// from them; then the candidates it concludes with, rebuilt as trees (including lost folders).
#include "ScanTarget.h"
#include "partitions/FullScanFlow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    CMemoryDev device(fuzz::SectorBytes(data, size));
    auto scanner = DefaultScannerFactories().fat();
    fuzz::ScanAndBuild(device, *scanner);
    return 0;
}
