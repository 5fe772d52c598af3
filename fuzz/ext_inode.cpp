// One ext inode and the blocks its map reaches: a fixed small volume (1 KiB blocks, 16 inodes
// of 256 bytes from block 5) whose inode 12 is the input's first 256 bytes and whose blocks
// 16..63 are the rest. The extent tree or block map is walked, the inline data and times read.
#include "FuzzSupport.h"
#include "ext/ExtStructs.h"
#include "ext/ExtVolume.h"

#include <cstring>

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

std::vector<uint8_t> BaseVolume() {
    std::vector<uint8_t> v(64 * 1024, 0);
    const size_t sb = ext::kSuperblockOffset;
    Put32(v, sb + 0, 16);     // inodes
    Put32(v, sb + 4, 64);     // blocks
    Put32(v, sb + 20, 1);     // first data block
    Put32(v, sb + 24, 0);     // 1 KiB blocks
    Put32(v, sb + 32, 8192);  // blocks per group
    Put32(v, sb + 40, 16);    // inodes per group
    Put16(v, sb + 56, ext::kSuperMagic);
    Put32(v, sb + 76, 1);     // dynamic revision
    Put32(v, sb + 84, 11);    // first inode
    Put16(v, sb + 88, 256);   // inode size
    Put32(v, sb + 96, ext::kIncompatExtents | ext::kIncompatFiletype | ext::kIncompatInlineData);
    Put32(v, sb + 100, ext::kRoCompatHugeFile | ext::kRoCompatLargeFile);
    const size_t gd = 2 * 1024;
    Put32(v, gd + 0, 3);      // block bitmap
    Put32(v, gd + 4, 4);      // inode bitmap
    Put32(v, gd + 8, 5);      // inode table
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    static const std::vector<uint8_t> base = BaseVolume();
    std::vector<uint8_t> bytes = base;
    const size_t inodeAt = 5 * 1024 + 11 * 256;
    std::memcpy(bytes.data() + inodeAt, data, std::min<size_t>(size, 256));
    if (size > 256) {
        std::memcpy(bytes.data() + 16 * 1024, data + 256, std::min<size_t>(size - 256, 48 * 1024));
    }
    CMemoryDev volume(std::move(bytes), kDevVolume);
    ext::ExtVolume vol;
    if (!vol.Open(volume, 0)) {
        return 0;
    }
    ext::Inode inode;
    if (!vol.ReadInode(12, inode)) {
        return 0;
    }
    std::vector<Extent> extents;
    std::vector<uint64_t> meta;
    const uint64_t blocks = std::min<uint64_t>((inode.Size() + 1023) / 1024, 1u << 20);
    vol.MapBlocks(inode, blocks, extents, &meta);
    vol.InlineData(inode, std::min<uint64_t>(inode.Size(), 1u << 16));
    inode.ModificationTime();
    inode.CreationTime();
    inode.AllocatedBytes(1024, true);
    vol.InodeChecksumOk(inode);
    return 0;
}
