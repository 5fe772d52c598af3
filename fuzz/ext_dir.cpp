// ext directory blocks: the input (after one mode byte) as one directory block of 1, 4 or
// 64 KiB (zero-padded or cut), with and without the file-type byte: the record-length chain,
// the removed entries in its gaps and the hash-tree node test.
#include "FuzzSupport.h"
#include "ext/ExtVolume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    if (size < 1) {
        return 0;
    }
    static constexpr size_t kSizes[] = {1024, 4096, 65536, 56};
    const size_t blockSize = kSizes[data[0] & 3];
    const bool filetype = (data[0] & 4) == 0;
    std::vector<uint8_t> block(blockSize, 0);
    std::copy(data + 1, data + 1 + std::min(size - 1, blockSize), block.begin());
    std::vector<ext::DirEntry> entries;
    ext::ParseDirBlock(block, filetype, 1u << 20, entries);
    ext::IsDxNodeBlock(block, (data[0] & 8) != 0);
    return 0;
}
