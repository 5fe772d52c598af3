// The NTFS scanner of a full scan over a device from the input: boot sectors and their
// backups, FILE records and $MFT runs, index blocks, $LogFile restart pages, $AttrDef and
// $UpCase sectors; then the candidates it concludes with, rebuilt as trees.
#include "ScanTarget.h"
#include "partitions/FullScanFlow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    CMemoryDev device(fuzz::SectorBytes(data, size));
    auto scanner = DefaultScannerFactories().ntfs();
    fuzz::ScanAndBuild(device, *scanner);
    return 0;
}
