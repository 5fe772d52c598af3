/*
 * Builds small FAT12/FAT16 volume images byte by byte in a vector, with 512-byte sectors
 * throughout. Put16/Put32 write little-endian values, and they fill the 32-byte short and
 * long-name directory entries. The FatImage constructor writes the boot sector and the reserved
 * FAT entries 0 and 1 in both copies. Tests then place entries with RootEntries, ClusterEntries or
 * DotEntries and link clusters with SetFat or Chain. Device() finally wraps the bytes as a memory
 * device.
 */
#pragma once
// Small FAT12/FAT16 volumes built byte by byte in memory, for the malformation tests.

#include "storage/CMemoryDev.h"
#include "storage/FileSystemKind.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fattest {

// Low byte first: 0x1234 at off is stored as 34 12.
inline void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// A 32-byte short entry. `name11` is the 11 name bytes as stored.
inline std::vector<uint8_t> ShortEntry(const std::string& name11, uint8_t attr, uint32_t firstCluster, uint32_t size,
                                       uint16_t date = 0x4E21 /* 2019-01-01 */, uint16_t time = 0x6000 /* 12:00 */) {
    std::vector<uint8_t> e(32, 0);
    for (size_t i = 0; i < 11; ++i) {
        // Names shorter than 11 bytes are padded with spaces, and bytes past the 11th are dropped.
        e[i] = i < name11.size() ? static_cast<uint8_t>(name11[i]) : ' ';
    }
    e[11] = attr;
    Put16(e, 14, time);
    Put16(e, 16, date);
    Put16(e, 18, date);
    // The first cluster is split: its high 16 bits go at offset 20 and its low 16 bits at 26.
    Put16(e, 20, static_cast<uint16_t>(firstCluster >> 16));
    Put16(e, 22, time);
    Put16(e, 24, date);
    Put16(e, 26, static_cast<uint16_t>(firstCluster));
    Put32(e, 28, size);
    return e;
}

// Long-name pieces of `name` in disk order (last piece first); `deleted` marks them 0xE5.
inline std::vector<uint8_t> LongNameEntries(const std::u16string& name, bool deleted) {
    std::u16string padded = name;
    // The piece count rounds up: a 19-character name gives 2 pieces, and so does a 26-character
    // one.
    const size_t pieces = (name.size() + 12) / 13;
    // Only a name that leaves its last piece short gets a NUL and then 0xFFFF fill. With 19
    // characters, index 19 is NUL and indexes 20..25 are 0xFFFF.
    if (padded.size() % 13 != 0) {
        padded.push_back(u'\0');
        while (padded.size() % 13 != 0) {
            padded.push_back(u'\xFFFF');
        }
    }
    // These are the byte offsets of the 13 UTF-16 characters within a long-name entry. They skip
    // the sequence byte at 0 and bytes 11-13, and bytes 12, 13, 26 and 27 are left 0.
    static constexpr size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<uint8_t> out;
    // p counts down so the highest piece is written first. Its sequence byte is p+1, and the last
    // logical piece also gets 0x40.
    for (size_t p = pieces; p-- > 0;) {
        std::vector<uint8_t> e(32, 0);
        e[0] = deleted ? 0xE5 : static_cast<uint8_t>((p + 1) | (p + 1 == pieces ? 0x40 : 0));
        e[11] = 0x0F;
        for (size_t k = 0; k < 13; ++k) {
            Put16(e, kOffsets[k], padded[p * 13 + k]);
        }
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

inline std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// FAT12 or FAT16 volume: 1 reserved sector, two FAT copies, a 512-entry root, 1 sector per
// cluster. Both FAT copies start with the media signature.
class FatImage {
public:
    FatImage(FileSystemKind kind, uint32_t sectorsPerFAT, uint32_t dataClusters)
        : kind_(kind), spf_(sectorsPerFAT), clusters_(dataClusters) {
        // Sectors are 1 reserved, plus 2 FATs of spf sectors, plus 32 root sectors (512 entries of
        // 32 bytes), plus one per cluster. FAT16 with spf 16 and 200 clusters gives 1+32+32+200 =
        // 265.
        total_ = 1 + 2 * spf_ + 32 + clusters_;
        bytes_.assign(size_t{total_} * 512, 0);
        auto& b = bytes_;
        b[0] = 0xEB;
        b[1] = 0x3C;
        b[2] = 0x90;
        std::memcpy(&b[3], "MKFS.FAT", 8);
        Put16(b, 11, 512);
        b[13] = 1;          // sectors per cluster
        Put16(b, 14, 1);    // reserved
        b[16] = 2;          // FATs
        Put16(b, 17, 512);  // root entries
        // A total of 65536 or more goes in the 32-bit field at offset 32, and the 16-bit field
        // stays 0.
        Put16(b, 19, static_cast<uint16_t>(total_ < 65536 ? total_ : 0));
        b[21] = 0xF8;
        Put16(b, 22, static_cast<uint16_t>(spf_));
        Put32(b, 32, total_ < 65536 ? 0 : total_);
        b[38] = 0x29;
        std::memcpy(&b[54], kind == FileSystemKind::FAT12 ? "FAT12   " : "FAT16   ", 8);
        b[510] = 0x55;
        b[511] = 0xAA;
        for (int copy = 0; copy < 2; ++copy) {
            // Entry 0 carries the media byte 0xF8 with all higher bits set, and entry 1 holds an
            // end mark.
            SetFat(copy, 0, kind == FileSystemKind::FAT12 ? 0xFF8 : 0xFFF8);
            SetFat(copy, 1, kind == FileSystemKind::FAT12 ? 0xFFF : 0xFFFF);
        }
    }

    size_t FatOffset(int copy) const { return 512 + static_cast<size_t>(copy) * spf_ * 512; }
    size_t RootOffset() const { return 512 + size_t{2} * spf_ * 512; }
    // Data clusters are numbered from 2, so cluster 2 starts right after the root and cluster 10
    // starts 8 sectors later.
    size_t ClusterOffset(uint32_t c) const { return RootOffset() + 32 * 512 + size_t{c - 2} * 512; }
    uint64_t DataStartSector() const { return 1 + 2 * spf_ + 32; }

    // Writes the entry value of `cluster` in copy 0, 1 or both (-1).
    void SetFat(int copy, uint32_t cluster, uint32_t value) {
        if (copy < 0) {
            SetFat(0, cluster, value);
            SetFat(1, cluster, value);
            return;
        }
        const size_t base = FatOffset(copy);
        if (kind_ == FileSystemKind::FAT12) {
            // FAT12 packs two 12-bit entries into three bytes at offset cluster*3/2. An odd
            // cluster takes the top 12 bits of that 16-bit word and an even one the low 12, and
            // the neighbour's nibble is kept. Cluster 3, for example, lands at byte 4 as (v & 0xF)
            // | (value << 4).
            const size_t off = base + cluster * 3 / 2;
            uint16_t v = static_cast<uint16_t>(bytes_[off] | (bytes_[off + 1] << 8));
            if (cluster & 1) {
                v = static_cast<uint16_t>((v & 0x000F) | (value << 4));
            } else {
                v = static_cast<uint16_t>((v & 0xF000) | (value & 0xFFF));
            }
            Put16(bytes_, off, v);
        } else {
            // Only the low 16 bits of value are stored.
            Put16(bytes_, base + cluster * 2, static_cast<uint16_t>(value));
        }
    }
    // A chain c0 -> c1 -> ... -> end (all-ones).
    void Chain(const std::vector<uint32_t>& clusters) {
        for (size_t i = 0; i < clusters.size(); ++i) {
            SetFat(-1, clusters[i],
                   i + 1 < clusters.size() ? clusters[i + 1]
                                           : (kind_ == FileSystemKind::FAT12 ? 0xFFF : 0xFFFF));
        }
    }
    void RootEntries(size_t index, const std::vector<uint8_t>& entries) { Write(RootOffset() + index * 32, entries); }
    void ClusterEntries(uint32_t cluster, size_t index, const std::vector<uint8_t>& entries) {
        Write(ClusterOffset(cluster) + index * 32, entries);
    }
    // "." and ".." of a sub-folder at `cluster` whose parent is at `parent`.
    void DotEntries(uint32_t cluster, uint32_t parent) {
        ClusterEntries(cluster, 0, ShortEntry(".", 0x10, cluster, 0));
        ClusterEntries(cluster, 1, ShortEntry("..", 0x10, parent, 0));
    }
    void Fill(uint32_t cluster, uint8_t value) { std::memset(&bytes_[ClusterOffset(cluster)], value, 512); }
    void Write(size_t off, const std::vector<uint8_t>& data) {
        // Writing past the end grows the image, so Device() then covers more than total_ sectors.
        if (off + data.size() > bytes_.size()) {
            bytes_.resize(off + data.size());
        }
        std::memcpy(&bytes_[off], data.data(), data.size());
    }
    std::vector<uint8_t>& Bytes() { return bytes_; }
    CMemoryDev Device() const { return CMemoryDev(bytes_, kDevVolume); }

private:
    FileSystemKind kind_;
    uint32_t spf_;
    uint32_t clusters_;
    uint32_t total_;
    std::vector<uint8_t> bytes_;
};

} // namespace fattest
