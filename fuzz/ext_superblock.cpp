// ext superblock and group descriptors: the input as the start of a volume (the superblock at
// byte 1024, the descriptors after it), identified, opened (backup superblocks tried) and, when
// it opens, every inode bitmap and inode of the first groups read.
#include "FuzzSupport.h"
#include "ext/ExtProbe.h"
#include "ext/ExtVolume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    CMemoryDev volume(fuzz::SectorBytes(data, size, 4), kDevVolume);
    VolumeInfo info;
    ext::ProbeExtVolume(volume, 0, info);
    if (size >= 2048) {
        ext::ParseSuperblock(std::span<const uint8_t>(data + 1024, 1024));
    }
    ext::ExtVolume vol;
    if (vol.Open(volume, 0)) {
        const uint32_t last = std::min<uint32_t>(vol.Super().inodesCount, 256);
        ext::Inode inode;
        for (uint32_t n = 1; n <= last; ++n) {
            vol.InodeInUse(n);
            if (vol.ReadInode(n, inode)) {
                vol.InodeChecksumOk(inode);
            }
        }
    }
    return 0;
}
