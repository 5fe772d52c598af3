// The RAW scanner of a full scan over a device from the input, every file type selected:
// signature lookup on every sector, each analyser's sizing over the device, the carved-file
// set; then the "Raw Files" tree built from the set.
#include "ScanTarget.h"
#include "base/ScanOptions.h"
#include "partitions/MediaFlow.h"
#include "raw/RawFileTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScanOptions options = raw::ScanOptionsFor(RecoveryMode::Full);
    fuzz::InitEngineOnce();
    CMemoryDev device(fuzz::SectorBytes(data, size));
    CRawResultSet carved;
    CRAWSearchController scanner(carved);
    scanner.SetScanOptions(options);
    fuzz::ScanAndBuild(device, scanner, 0);
    CNullDIRBuildCallback callback;
    BuildRawFilesRoot(carved, device, &callback, options);
    return 0;
}
