// The RAW scanner of a full scan over a device from the input, every file type selected:
// signature lookup on every sector, each analyser's sizing over the device, the carved-file
// set; then the "Raw Files" tree built from the set.
#include "ScanTarget.h"
#include "base/ScanSettings.h"
#include "partitions/MediaFlow.h"
#include "raw/RawFileTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool selected = [] {
        raw::FillSelectedFileTypes(GetScanSettings(), 1);
        return true;
    }();
    (void)selected;
    fuzz::InitEngineOnce();
    CMemoryDev device(fuzz::SectorBytes(data, size));
    CRawResultSet carved;
    CRAWSearchController scanner(carved);
    fuzz::ScanAndBuild(device, scanner, 0);
    CNullDIRBuildCallback callback;
    BuildRawFilesRoot(carved, device, &callback);
    return 0;
}
