// LZNT1: the input as one chunk's bytes through the chunk decompressor, and as the stored
// clusters of a compressed file's 16-cluster compression unit (chunk headers included) read
// through the compressed-data reader of the recovery path.
#include "FuzzSupport.h"
#include "ntfs/NTFSFileReader.h"
#include "scan/CNoneResidentNTFSDataRunList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    std::vector<uint8_t> out;
    Lznt1DecompressChunk(data, size, out);
    if (out.size() > 4096) {
        __builtin_trap(); // a chunk never decompresses to more than 4096 bytes
    }

    // 512-byte clusters: the unit is 16 clusters, of which the input fills the first (at most
    // 15, so that the unit counts as compressed); the rest is sparse.
    constexpr uint32_t kUnitClusters = 16;
    CMemoryDev device(fuzz::SectorBytes(data, size));
    const uint64_t stored = std::min<uint64_t>(device.GetSectorCount(), kUnitClusters - 1);
    CNoneResidentNTFSDataRunList list;
    list.AppendExtent({0, stored});
    list.AppendExtent({kSparseExtentStart, kUnitClusters - stored});
    ExtentReadContext context {nullptr, &device, 0, 1};
    CMemorySink sink(kUnitClusters * kSectorSize);
    ReadCompressedData(list, context, sink, kUnitClusters * kSectorSize);
    return 0;
}
